// Race sessions: one track with up to 40 riders on it, set up for every race,
// restart, time trial and demo, and released at shut-down.
#pragma once
#include "base/random.h"

#include <cstdint>

struct Bike;
struct EngineVoice;
struct RiderDescription;

enum {
    rider_slot_count = 40,
    kind_empty = 0,
    kind_human = 1,
    kind_robot = 2,
    kind_robot_two_stroke = 3,
    kind_robot_four_stroke = 4,
    kind_remote = 5,
    kind_numbered_robot = 1000, // + the robot's number
};

enum SlotController { controller_local = 0, controller_outside = 1, controller_robot = 2 };

enum { slot_texture_length = 128 };

struct RiderSlot {
    int32_t kind;
    Bike* bike;
    int32_t controller;
    const char* personality; // robots only
    // The textures the rider was made with (rider body, helmet, bike
    // graphics, wheels); empty for the bike's own. Demos describe him so.
    char textures[4][slot_texture_length];
    EngineVoice* engine_sound; // none without audio
    int32_t reset_hold; // steps he still stands after Reset To Track
};

struct StartGate {
    int32_t object;        // track object, -1 for none
    float tilt;            // 1 closed, 0 down
};

struct RaceSession {
    RiderSlot slots[rider_slot_count];
    int32_t roster_order[80];
    StartGate start_gates[rider_slot_count];
    int32_t start_gate_count;
    int32_t viewed_slot;
    float free_camera[3];
    Random random; // the robots' generator, seeded at every set-up
    // What the steps since set-up made; the runner reports them.
    int64_t bike_contacts; // bike pairs that touched, counted per step
    int64_t object_contacts; // statues touched by a bike, counted per step
    int32_t recovered_bikes; // bikes put back after their bodies turned non-finite
    bool bike_contacts_enabled; // bike pairs are tested (on unless the runner turns them off)
    bool network; // set up for a server's race (network_session_setup)
};

extern RaceSession session;

// Sets up a session. kinds null means a time trial. With playback, the demo
// named in demo_session.wanted (the default demo when empty) is opened: its
// track is raced, its length and start taken, and every empty slot takes
// its next rider. With record the session is recorded to the default demo.
// Returns the viewed rider's bike, or null when the track cannot be loaded
// (no bikes then).
Bike* session_setup(const int32_t* kinds, bool playback, bool record, int32_t time_limit_frames, int32_t laps,
                    int skill);
// A race that a server runs, as the session sets it up for the multiplayer
// client (core/network_session.h).
struct NetworkRaceSetup {
    const char* track;   // the server's track, a folder of the track list
    int32_t start_frame; // the server's start frame
    // The slot the local rider starts from, on the grid; every other rider
    // stands aside until his states come. rider_slot_count: none (a
    // spectator).
    int32_t local_slot;
    const RiderDescription* riders; // rider_slot_count of them: how each remote rider looks
};
// Sets up a session for a server's race: the kinds as for session_setup,
// kind_remote for the riders the server moves (driven from outside, on the
// bike their description names when this program has it, the
// configuration's default otherwise), the server's track and start frame,
// no demo played, every rider recorded when record is set (each block
// 127 frames late, write_frame), and never a robot added to an empty
// line-up.
// A remote rider whose news is a second old does not hold up the results
// (network_rider_silent). Null when the track cannot be loaded.
Bike* network_session_setup(const int32_t kinds[rider_slot_count], const NetworkRaceSetup& setup,
                            int32_t time_limit_frames, int32_t laps, int skill, bool record);

// The player's rider as the configuration has him: bike, number and the
// textures of rider body, helmet, bike graphics and wheels (null for the
// bike's own). He rides the human slot; the network describes him so.
struct PlayerRider {
    const char* bike;
    const char* number;
    const char* textures[4];
};
PlayerRider configured_player();

// Puts the time-trial rider back before the line, alone: no ghost, nothing
// played or recorded until he crosses it.
void time_trial_restart();
// Every rider but slot 0's leaves the race.
void remove_other_riders();
// The playback demo's riders take the empty slots from `first` on, in order.
void add_demo_riders(int first);
// Releases the bikes, the track and the physics world.
void session_free();

// The start place of slot m: with G start gates, gate m mod G, rows 10 ft
// apart behind it; without gates a row across the middle of the field.
void start_grid_position(int slot, float* x, float* z, float* heading);
// Puts the bike at (x, z) turned by heading, raised until it clears the
// ground.
void place_bike(Bike* bike, float x, float z, float heading);
// Puts a slot's bike back on the track at the last gate it passed (its
// start place before the first), keeping its race progress.
void recover_bike(int slot);
// "Reset To Track": the player's bike put back standing at the last gate
// he passed, facing on, where in a race under way he stands reset_hold_steps
// (3 s, the time it costs him); in time trial the attempt is given up.
// Null when done, otherwise why not: refused in a server's race, and for a
// slot without a bike.
enum { reset_hold_steps = 384 };
const char* reset_to_track(int slot);
// Each step: the riders standing after a reset count down (held again if
// a touch woke them), and ride on when it runs out.
void release_reset_holds();

