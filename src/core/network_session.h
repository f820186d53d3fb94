// A race that a server runs, ridden in this program's race session: the
// multiplayer client (net/client.h) with its operations over the session,
// the set-up of the server's race, and what the simulation step does with
// the riders the server moves.
//
// The one client of the program lives here, as the session does. Whoever
// runs the steps (the game's main loop, the headless runner) calls
// network_step before every simulation step and skips the simulation step
// when it says so; simulation_step brings the remote riders up to date
// first thing (network_update_riders), tests the local bike against them
// and leaves their timing to the crossings the server relays.
#pragma once
#include "core/session.h"
#include "net/client.h"

#include <cstdint>
#include <string>
#include <string_view>

enum {
    // A remote rider without a state this long (a second) is silent: he
    // meets no bike and does not hold up the results.
    network_silence_frames = 128,
};

// How the client's datagrams leave instead of straight on its socket: the
// runner's simulated bad network on the way out. send null: the socket.
struct NetworkSendHook {
    void* context;
    bool (*send)(void* context, const UdpSocket& socket, const uint8_t* data, size_t size, std::string* error);
};

struct NetworkSession {
    GameClient client;
    GameClientOps ops; // over the session, the race clock and the message log
    // Who rides the local slot: kind_human in the game (the player as the
    // configuration has him); the runner puts a numbered robot there
    // (kind_numbered_robot + his number), so that the others are told of
    // the very rider it sets up.
    int32_t local_kind = kind_human;
    int32_t skill = 0; // the robots' skill for the lines the session loads
    bool record = false; // the server's races are recorded to the demo
    NetworkSendHook send_hook = {};
    bool silent[rider_slot_count] = {}; // remote riders found silent at the last step
};

extern NetworkSession network_session;

// A client with nothing to do until network_connect, for a local rider of
// that kind, recording the server's races when record is set; the
// simulated bad network on the way in as net_client_init takes it (lag in
// seconds, loss in percent, its seed). Leaves a connection still open
// first.
void network_start(int32_t local_kind, int skill, bool record, double fake_lag, int32_t fake_loss, uint32_t seed,
                   const NetworkSendHook& send_hook = {});
// Asks for a connection to a server ("host" or "host:port"); the next step
// opens it.
void network_connect(std::string_view address, const char* password);

// Once before every simulation step: the client is serviced
// (net_network_step). Whether a simulation step may follow: always when
// not connected; connected, only once the session is set up for the
// server's race and the server has told its frame.
bool network_step();
// The rider's name, number, bike or graphics changed: the client sends his
// new description to the server.
void network_rider_changed();

// Connected, with the session set up for the server's race.
bool network_race_active();
// Joining or in a server's race (or asked to join one on the command line):
// the game does not pause then, neither for a menu nor for the pause key.
bool online();
// The slot of the rider this program rides in the server's race, with a
// bike; -1 when spectating, not connected, or before the race is set up.
int32_t network_local_slot();
// A remote rider of the server's race whose newest state is a second old
// (or who has sent none, or whose connection is gone); false for every
// other slot and offline.
bool network_rider_silent(int32_t slot);
// A rider's state at a frame from the client's history of him (the local
// rider's as he rode, a remote rider's as it arrived), for the demo of a
// server's race.
void network_rider_state(int32_t slot, int32_t frame, uint8_t out[snapshot_v5_size]);

// For the simulation step, before the riders move: every remote rider
// carried on from his last state (or, spectating, shown as he was 127
// frames ago); when one has just gone silent, the standings are rebuilt,
// since he may have been all the results were waiting for.
void network_update_riders();

// How the local rider looks to the others (the client's local_rider
// operation): the player as the configuration has him, or the runner's
// numbered robot.
void network_describe_local(RiderDescription* out);
