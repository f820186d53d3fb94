// The multiplayer client: joins a race that a server runs, and keeps the
// game's race in step with it.
//
// The client announces itself, learns its slot and the track, acknowledges
// the description of every other rider, has the race session set up with
// the server's settings, then sends its rider's state every fourth frame
// and its gate crossings reliably, and takes the other riders' states and
// crossings from the server. The server decides the race: start frame,
// length, riders and restarts.
//
// Everything runs on the caller's thread and nothing blocks: the game calls
// net_network_step once before every simulation step, and the step calls
// net_update_remote_riders for the riders the server moves. All of the
// client's state is one GameClient record that the caller owns; what the
// client needs from the race (the session, the clock, the bikes, timing,
// the message line) it asks through a GameClientOps table, so the same code
// runs in the game, the headless runner and the tests.
//
// Connection states, and what each sends once a second:
//
//   state                 sends                 leaves on
//   net_contacting        contact               welcome: sending info; other version: disconnecting
//   net_sending_info      client info           track: track acknowledged (unknown track: disconnecting)
//   net_track_acked       track acknowledgment  rider slot: rider acknowledged; race start: ready
//   net_rider_acked       bike acknowledgment   rider slot: rider acknowledged; race start: ready
//   net_ready             ready                 time or states: in game
//   net_in_game           (every step) states every 4th frame, gate crossings, rider changes
//                                               restart: restarting; kick: disconnecting
//   net_restarting        restart acknowledgment  track: track acknowledged
//   net_disconnecting     disconnect            "disconnected": closed
//
// Everything a datagram says is checked before it is used: a slot must name
// one of the 40 (a rider slot another than our own), a frame must fit the
// race's frame counter, a gate position must lie in the race's lap
// sequence; anything else is ignored without a log line (anyone can send
// datagrams, and a flood would fill the log). The one line written is
// "State packet too small", for a states packet that declares more records
// than it holds.
#pragma once
#include "base/random.h"
#include "net/history.h"
#include "net/packets.h"
#include "net/rider_text.h"
#include "net/udp.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

// The connection states; the numbers are those of the protocol.
enum GameClientState {
    net_contacting = 0,
    net_sending_info = 3,
    net_track_acked = 5,
    net_rider_acked = 7,
    net_ready = 9,
    net_in_game = 11,
    net_restarting = 14,
    net_disconnecting = 15,
};

// Who rides a slot, as the server told us.
enum ClientRiderCode {
    net_rider_none = 0,
    net_rider_remote = 1, // another player, moved by the states the server relays
    net_rider_local = 2,  // this client's own rider
};

enum {
    net_remote_prediction_limit = 64, // frames a remote rider is carried on past his last state
    net_spectator_delay = 127,        // a spectator sees the riders this many frames back
    net_state_interval = 4,           // a state packet goes out on every frame divisible by it
    net_fake_queue_limit = 1024,      // datagrams held back by the simulated bad network
};

// Seconds of the client's clock.
constexpr double net_action_interval = 1.0; // a state's packet is repeated this often
constexpr double net_resend_interval = 0.5; // the head of the reliable queue is resent this often
constexpr double net_silence_limit = 10.0;  // with nothing heard this long the connection is given up

// What the server told us of a rider slot.
struct ClientRider {
    int32_t code = net_rider_none;
    RiderDescription description;
    int32_t newest_frame = 0; // frame of the newest state received, 0 for none
    int32_t ping = 0;         // frames, as the server measured it
    SnapshotHistory history;  // his states, for spectating and network demos
};

// The race as the server set it.
struct ClientRaceSettings {
    int32_t time_limit = 0; // frames, 0 for a race of laps only
    int32_t laps = 0;
    int32_t start_frame = 0;
    std::string track; // the track's folder name, known to the track list
    uint8_t checksum[20] = {};
};

// A reliable message waiting for the server's acknowledgment, as sent.
struct ClientOutgoing {
    double send_time = 0; // the clock when it is (re)sent next, 0 for at once
    uint32_t sequence = 0;
    size_t size = 0;
    uint8_t bytes[net_datagram_limit] = {};
};

// What went through the connection, for the player's curiosity and for
// tests of a bad network; counted from net_client_init on, across
// connections.
struct ClientCounters {
    uint64_t sent = 0;         // datagrams handed to the socket (or to the send operation)
    uint64_t received = 0;     // datagrams read from the socket
    uint64_t fake_dropped = 0; // of those, dropped by the simulated loss (or a full delay queue)
    uint64_t resends = 0;      // reliable messages sent again for want of an acknowledgment
};

// A received datagram held back by the simulated lag.
struct ClientDelayed {
    double arrival = 0;
    size_t size = 0;
    uint8_t bytes[net_datagram_limit] = {};
};

struct GameClient {
    // What the player asked for.
    bool enabled = false; // the step opens a connection when there is none
    std::string address;  // "host" or "host:port" (net_default_port without one)
    std::string password; // empty for none
    // The simulated bad network, for testing: every received datagram is
    // held back fake_lag seconds, and fake_loss percent of them vanish, as
    // random decides (seeded, so that a run can be repeated).
    double fake_lag = 0;
    int32_t fake_loss = 0;
    Random random;
    std::deque<ClientDelayed> delayed;

    // The connection.
    UdpSocket socket; // closed when not connected
    int32_t state = net_contacting;
    uint32_t client_slot = net_no_slot; // from the welcome
    uint32_t token = 0;
    uint32_t race_id = 0; // 0 until the first track
    uint32_t riding_slot = net_no_slot; // net_no_slot while spectating or before the start
    uint32_t nonce = 0;
    uint32_t acknowledged_slot = net_no_slot; // the last rider slot acknowledged
    double last_send = 0;  // clock of the last once-a-second send
    double last_heard = 0; // clock of the last datagram from the server (or of opening)
    uint32_t latest_server_frame = 0; // largest server frame seen, 0 for none yet
    uint32_t server_frame_estimate = 0; // the latest server frame, counted on every step
    int32_t ping = 0; // frames from our state packet to the server's echo of it
    int32_t last_reported_gates = 0;
    std::deque<ClientOutgoing> reliable; // stop and wait: only the head is ever sent
    uint32_t next_sequence = 0;
    uint32_t expected_sequence = 0; // the server's next reliable message
    bool rider_changed = false;
    ClientRaceSettings race;
    ClientRider riders[net_slot_count];
    ClientCounters counters;
};

// What the client asks of the game. Every operation must be set but send;
// context is handed back to each.
struct GameClientOps {
    void* context;
    // The clock in seconds (any origin; it must not go back).
    double (*now)(void* context);
    // A line for the player: the game logs it and shows it a while. Texts
    // end with a line feed, except those the server sends.
    void (*post_message)(void* context, const char* text);
    // Whether the track list has a track of that folder name.
    bool (*track_known)(void* context, const char* name);
    // Sets the race session up for the server's race: client.race (track,
    // time limit, laps, start frame), client.riders (who rides which slot,
    // with the descriptions), client.client_slot (the local rider's slot)
    // and client.riding_slot (the start place he rides from, net_no_slot
    // for a spectator). Gives the checksum of the track it loaded; false
    // when the track could not be loaded.
    bool (*setup_session)(void* context, const GameClient& client, uint8_t checksum[20]);
    // The race's frame counter, and setting it.
    int32_t (*frame)(void* context);
    void (*set_frame)(void* context, int32_t frame);
    // How the local player looks to the others.
    void (*local_rider)(void* context, RiderDescription* out);
    // Whether a slot has a bike.
    bool (*has_bike)(void* context, int32_t slot);
    // The timing gates a rider has passed, and the frame he crossed the
    // gate of a sequence position in (-1 when missed or not reached).
    int32_t (*gates_passed)(void* context, int32_t slot);
    int32_t (*crossing_frame)(void* context, int32_t slot, int32_t position);
    // The last sequence position a crossing of this race can have: a
    // crossing beyond it (or below 0) is refused. -1 without timing gates.
    int32_t (*last_position)(void* context);
    // The compact state of a slot's bike as it is now; false without one.
    bool (*pack_snapshot)(void* context, int32_t slot, uint8_t out[snapshot_v5_size]);
    // Moves a remote rider's bike to a state, with the steps since the
    // state applied before it (0: its velocities are not derived).
    void (*apply_snapshot)(void* context, int32_t slot, const uint8_t snapshot[snapshot_v5_size], int32_t steps);
    // Carries a remote rider on from his last state by that many steps.
    void (*extrapolate)(void* context, int32_t slot, int32_t steps);
    // A remote rider crossed the gate of a sequence position in a frame:
    // his crossing frame there is set and his progress becomes position + 1.
    void (*set_crossing)(void* context, int32_t slot, int32_t position, int32_t frame);
    // Rebuilds the running order after crossings changed.
    void (*update_standings)(void* context);
    // Sends a datagram on the client's socket instead of udp_send; null
    // for udp_send. False, with a message in error, when it could not go.
    // The runner's simulated bad network drops and holds back what leaves
    // here.
    bool (*send)(void* context, const UdpSocket& socket, const uint8_t* data, size_t size, std::string* error);
};

// A client with nothing to do until net_connect. fake_lag in seconds,
// fake_loss in percent (kept to 0..100); seed starts the generator that
// decides which datagrams the simulated loss drops.
void net_client_init(GameClient* client, double fake_lag, int32_t fake_loss, uint32_t seed);

// Asks for a connection to the server at address ("host" or "host:port";
// empty for the default host, "localhost"), with the server password (null
// or empty for none); the next step opens it. A connection already open is
// left first, as by net_leave.
void net_connect(GameClient* client, const GameClientOps& ops, std::string_view address, const char* password);

// The player disconnects: a client still contacting stops at once
// ("Disconnected"); otherwise it sends a disconnect once a second until the
// server confirms (or goes silent).
void net_disconnect(GameClient* client, const GameClientOps& ops);

// Leaves the server at once: one disconnect packet ("Disconnecting") and
// the connection reset. For when the player starts a race, time trial or
// demo of his own while connected. Nothing when not connected.
void net_leave(GameClient* client, const GameClientOps& ops);

// Asks the server to restart the race: one restart request
// ("Requesting restart"). False when not connected.
bool net_request_restart(GameClient* client, const GameClientOps& ops);

// Queues a chat line for the server, at most net_chat_limit bytes of it.
// False when not connected, or not yet (or no longer) in the server's race
// with a slot of our own.
bool net_send_chat(GameClient* client, std::string_view text);

// The local rider's description changed: the others hear of it in the
// race. Call it once the rider set-up menu has closed.
void net_rider_changed(GameClient* client);

// Closes the socket and forgets the connection, the riders and the queues;
// networking is disabled. The simulated bad network's settings stay.
void net_client_reset(GameClient* client);

// Whether a connection is open (a socket, whatever the state).
bool net_connected(const GameClient& client);

// Once before every simulation step. Opens the connection when networking
// is enabled and there is none, handles every datagram that came, resends
// what is due and sends what the state asks for. Nothing while networking
// is disabled.
void net_network_step(GameClient* client, const GameClientOps& ops);

// A datagram received from the server, as the step hands each one on: into
// the simulated bad network's queue when it is on, otherwise handled at
// once. At most net_datagram_limit bytes of it are read.
void net_client_datagram(GameClient* client, const GameClientOps& ops, const uint8_t* data, size_t size);

// For the simulation step, before the riders move: while riding, each
// remote rider whose newest state is n > 0 frames old is carried on
// min(n, 64) frames from it; while spectating, each is put at his state of
// 127 frames ago. Nothing when not connected.
void net_update_remote_riders(GameClient* client, const GameClientOps& ops);

// The state of a slot's rider at a frame from his history (net/history.h),
// for spectating and for network demos; before anything arrived, his bike
// as it is now (39 zero bytes without one, or for a slot that is none).
void net_history_state(const GameClient& client, const GameClientOps& ops, int32_t slot, int32_t frame,
                       uint8_t out[snapshot_v5_size]);

// Own ping and how far the local frame runs behind the server's, both in
// milliseconds; and the HUD's line of them, "Ping - 47ms (16ms offset)".
void net_ping(const GameClient& client, int32_t frame, int32_t* own_ms, int32_t* offset_ms);
std::string net_ping_text(const GameClient& client, int32_t frame);
