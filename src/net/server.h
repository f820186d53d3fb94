// The dedicated server's side of a networked race, without a socket: the
// program hands it every datagram it receives, with the sender's address
// and the time, and calls its tick often (every few milliseconds); it
// answers and sends through a table of operations. One race runs at a time
// on one track; every client packet gets the answer the client waits for.
//
// Slots. 40 client slots, each with a random token; a client is known by
// its slot, its token and its address together, so nothing sent from
// elsewhere or with another token touches its slot. The race's rider slot
// of a client is its client slot; a spectator rides none. A client not
// heard from for net_silence_ms is dropped, except a spectator in the race,
// who has nothing to send: he has to answer the next restart.
//
// A client's way in, by the packets it sends (each resent by the client
// once a second until the answer comes, so the server answers each copy and
// keeps no timer of its own for them):
//   contact        -> welcome (slot, token), or "server full"
//   client info    -> track (after the password proof is checked; a wrong
//                     one is kicked with "Wrong password")
//   track ack      -> the rider-slot packet of the first other rider
//   bike ack of s  -> the next rider after s, in ascending slot order;
//                     after the last, race start
//   ready          -> time packets; then states every fourth frame
//
// The race's lifecycle:
//   idle     no client has joined; no frame clock.
//   open     the first client sent the race's track (its client info, or
//            its acknowledgment of a restart) starts the frame clock
//            (frame 1) and fixes the start frame countdown_seconds later. Clients that
//            join now are on the grid: they ride their own slot. Their race
//            start is held until the grid closes (net_grid_lead before the
//            start), so that every rider has been told of every other one:
//            a client takes rider descriptions only before its race start.
//            While held, each acknowledgment it repeats is answered with
//            the packet the client ignores, so that it does not give up.
//   running  the grid is closed. Later clients spectate (riding slot 40):
//            their bike would appear on the grid with the gates long
//            down, and the others could never be told of it. The riders'
//            gate crossings are relayed to everyone in the race and decide
//            the finish: when the leader has completed the laps (with a time
//            limit: the lap under way when the limit passed and the extra
//            laps) and every rider has finished, gone silent, left, or
//            crossed no gate for net_retire_frames after the flag.
//            A grid that closes empty (nobody came back after a restart)
//            leaves the race idle, to open again with the first client.
//   over     the results are handed out (race_over); after
//            net_results_pause_ms the next race follows by itself, as a
//            restart does. When every rider has left before the finish,
//            the race is abandoned and restarted the same way.
// A restart (asked by a client, or after the results) raises the race id
// and sends every client in the race the restart packet until it answers,
// then the track again: everyone goes through the way in anew, and the
// race opens again. A client still on its way into the race before gets
// to its race start as a spectator and is restarted from its ready: the
// client takes a restart only once in the race.
//
// Input is hostile: every number is range-checked, packets of another slot,
// token, address or race are ignored, and nothing grows without bound (a
// client's queue of reliable messages is capped; a client that does not
// take them is dropped).
#pragma once
#include "base/random.h"
#include "net/packets.h"
#include "net/rider_text.h"
#include "net/udp.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

enum {
    net_frames_per_second = 128,
    net_states_every = 4,                // frames between two rounds of states packets
    net_silence_ms = 10000,              // a client heard from for no longer is dropped
    net_resend_ms = 500,                 // reliable messages and restarts are resent this often
    net_rider_silent_ms = 5000,          // a rider without a state this long does not hold up the results
    net_grid_lead = 5 * net_frames_per_second, // the grid closes this many frames before the start
    net_results_pause_ms = 15000,        // from the results to the next race
    net_reliable_limit = 128,            // messages waiting for one client
    net_position_limit = 4096,           // gate positions kept per rider
    net_retire_frames = 90 * net_frames_per_second, // after the flag, no gate this long: done
    net_full_log_ms = 10000,             // "server full" is logged at most this often
    net_text_gap_ms = 1000,              // a client's chat lines and rider changes relayed at most this often
    net_chat_gap_ms = 250,               // and everyone's chat lines together
};

// The start of the message every client in the race is sent when the
// results are out: everything relayed to that client before it, every
// crossing of the race among it, has reached him.
constexpr char net_race_over_text[] = "Race over.";

// What the race needs of its track: the folder name the clients load, the
// checksum they compare theirs with, and the lap sequence's length (the
// positions of the first lap, and of every later one).
struct NetCourse {
    std::string track;
    uint8_t checksum[20] = {};
    int32_t first_lap_count = 0;
    int32_t normal_lap_count = 0;
};

struct NetServerSettings {
    std::string password;          // empty: no password
    int32_t laps = 3;              // with a time limit, the laps after it
    int32_t time_limit_minutes = 0; // 0: laps only
    int32_t max_clients = net_slot_count;
    int32_t countdown_seconds = 20; // from the race's opening to its start
};

// One rider's line of the results.
struct NetResultRow {
    uint32_t slot = 0;
    RiderDescription rider;
    int32_t laps = 0;          // completed
    int32_t gates = 0;         // positions passed
    int32_t total_frames = 0;  // from the start to the last crossing
    int32_t best_lap_frames = 0; // the best lap after the first, 0 without one
    bool finished = false;
};

struct NetResults {
    uint32_t race_id = 0;
    std::string track;
    int32_t laps = 0;              // the race's length in laps, as settled
    int32_t time_limit_frames = 0;
    std::vector<NetResultRow> rows; // finishers first, in order; then the rest
};

// What the core calls out to.
struct NetServerOps {
    void* context = nullptr;
    void (*send)(void* context, const NetAddress& to, const uint8_t* data, size_t size) = nullptr;
    // One line of the log, without its line feed.
    void (*log)(void* context, const char* line) = nullptr;
    // A race is over: its results, to keep.
    void (*race_over)(void* context, const NetResults& results) = nullptr;
};

// Where a client is on its way into the race.
enum NetClientPhase {
    client_free,      // the slot is free
    client_welcomed,  // welcome sent; waiting for the client info
    client_tracked,   // track sent; waiting for the track ack
    client_riders,    // rider slots being acknowledged one at a time
    client_started,   // race start sent; waiting for ready
    client_in_game,   // time and states flow
    client_restarted, // restart sent; waiting for its acknowledgment
};

// A reliable message waiting to be taken: a text, or gate crossings.
struct NetOutMessage {
    uint32_t sequence = 0;
    uint8_t subtype = reliable_text;
    uint32_t race_id = 0;
    std::vector<GateCrossing> crossings;
    std::string text;
};

struct NetClient {
    NetClientPhase phase = client_free;
    NetAddress address;
    uint32_t token = 0;
    RiderDescription rider;
    uint32_t race_id = 0;        // of the track it was sent
    int64_t heard_ms = 0;        // the last packet of its own
    uint32_t acked_slot = net_no_slot;   // the last rider slot it acknowledged
    uint32_t pending_slot = net_no_slot; // the rider slot sent and not yet acknowledged
    uint32_t riding_slot = net_no_slot;  // from its race start
    // Its latest state: the client's frame (echoed back), the snapshot and
    // its ping in frames.
    bool has_state = false;
    int64_t state_ms = 0;
    uint32_t state_frame = 0;
    uint32_t ping = 0;
    uint8_t snapshot[snapshot_v5_size] = {};
    // The frame of each rider's state last sent to this client.
    uint32_t sent_frames[net_slot_count] = {};
    // Reliable messages: the next number expected from it, and those to it.
    uint32_t expected_sequence = 0;
    uint32_t next_sequence = 0;
    std::deque<NetOutMessage> queue;
    bool head_sent = false;
    int64_t head_sent_ms = 0;
    int64_t restart_sent_ms = 0;
    int64_t text_ms = -net_text_gap_ms; // its last chat or rider change relayed
    const char* drop_reason = nullptr;  // set: dropped at the next tick
};

// A rider of the current race, kept after his client has left: his
// crossings count for the results.
struct NetRider {
    bool on_grid = false;
    bool gone = false; // his client left or was dropped
    RiderDescription rider;
    std::vector<int32_t> frames; // crossing frame of each position, -1 missed
    int32_t gates = 0;           // positions passed: the highest crossed + 1
    int32_t last_frame = 0;      // of the crossing of the highest position
};

enum NetRacePhase {
    net_race_idle,
    net_race_open,
    net_race_running,
    net_race_over,
};

struct NetRace {
    NetRacePhase phase = net_race_idle;
    uint32_t id = 1;
    int64_t epoch_ms = 0; // frame 1 of the race's clock
    int32_t start_frame = 0;
    int32_t time_limit_frames = 0; // counted from frame 0, as the game counts it
    int32_t laps = 0;              // the race's length once settled, 0 while not
    int64_t over_ms = 0;
    uint32_t states_round = 0; // the frame / net_states_every of the last round
    NetRider riders[net_slot_count];
};

struct NetServer {
    NetServerOps ops;
    NetServerSettings settings;
    NetCourse course;
    Random random;
    NetClient clients[net_slot_count];
    NetRace race;
    uint32_t next_slot = 0;     // slots are handed out round the table from here
    int64_t full_logged_ms = -net_full_log_ms;
    int64_t chat_ms = -net_chat_gap_ms; // the last chat line relayed
};

// A server with every slot free and the race idle; seed draws the tokens.
void net_server_start(NetServer* server, const NetServerSettings& settings, const NetCourse& course,
                      const NetServerOps& ops, uint32_t seed);

// One datagram from a client.
void net_server_receive(NetServer* server, const uint8_t* data, size_t size, const NetAddress& from, int64_t now_ms);

// What time alone brings: silent clients dropped, reliable messages and
// restarts resent, the grid closed, states sent, the race ended and the
// next one begun.
void net_server_tick(NetServer* server, int64_t now_ms);

// Shutting down: "disconnected" to every client, every slot freed.
void net_server_stop(NetServer* server);

// The race clock's frame at a time: 0 while the race is idle.
int32_t net_server_frame(const NetServer& server, int64_t now_ms);

// The clients in a slot.
int net_server_client_count(const NetServer& server);

// The results as lines of text: the race, then a line per rider.
std::string net_results_text(const NetResults& results);
// Writes them to "race-<stamp>-<id>.txt" in the folder (empty: the working
// folder), never half-written: a temporary beside it is renamed into place.
// The file's path in path; false, with what went wrong in error, on
// failure.
bool write_net_results(const NetResults& results, const std::string& folder, const std::string& stamp,
                       std::string* path, std::string* error);
