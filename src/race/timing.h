// Lap timing and scoring: every step each rider's front wheel is tested
// against the timing gates of the lap sequence, and every crossing is kept as
// its frame number. Laps, lap times, best laps, the running order, the
// chequered flag, cutting penalties and the final classification all follow
// from those frames.
#pragma once
#include "race/race_state.h"

#include <cstdint>

struct Bike;

// What timing needs from above it: the riders of the slots, and the line
// learner, the robots and the points series it tells about the race. Any
// operation may be null.
struct TimingOps {
    void* context;
    // The bike of a slot 0..39, null when the slot is empty.
    Bike* (*rider)(void* context, int32_t slot);
    // Line learning: a section ended at position (a section gate was
    // crossed at that search offset, 0 for the very next position); the
    // current section is cancelled (slow riding in it).
    void (*section_finished)(void* context, Bike* bike, int32_t position, int32_t offset);
    void (*section_cancelled)(void* context, Bike* bike);
    // A robot took the chequered flag.
    void (*robot_finished)(void* context, Bike* bike);
    // A remote rider whose news is a second old does not hold up the
    // results.
    bool (*rider_silent)(void* context, int32_t slot);
    // The final classification is complete (the results file is written).
    void (*results_final)(void* context);
};
void set_timing_ops(const TimingOps& ops);

// The track has timing gates and a lap sequence: crossings are recorded.
bool timing_active();

// A new session: the running order and the final classification emptied,
// results_final cleared (the race clock and length are set by the caller).
void timing_reset();

// The crossing test of one step for one rider (after the physics step).
// Nothing while timing is off or the rider has finished.
void update_rider_timing(Bike* bike);
// Rebuilds the running order, settles a timed race's length and, once every
// rider is done, makes the final classification and writes the results.
void update_standings();

// The entry of the lap sequence for sequence position g, and whether a
// position finishes a lap.
int32_t sequence_entry(int32_t position);
bool finishes_lap(int32_t position);
// The position that finishes lap k (k >= 1).
int32_t lap_end_position(int32_t lap);
// Laps completed for a count of positions passed, and the positions already
// passed in the lap under way.
int32_t laps_for_gates(int32_t gates);
int32_t laps_completed(const Bike* bike);
int32_t positions_into_lap(const Bike* bike);

// Crossing i of the rider: its frame, -1 when missed or not reached.
int32_t crossing_frame(const Bike* bike, int32_t i);
// Lap k in seconds (a negative k: the last completed lap); 0 without it.
float lap_time(const Bike* bike, int32_t lap);
// The best lap's number: lap 1 never counts; 0 with fewer than two laps.
int32_t best_lap(const Bike* bike);
// Whether the rider has taken the flag (and marks him so when he has).
bool is_finished(Bike* bike);
// The same test without marking anything, for those who only look (the
// HUD, the results overlay); false for no bike.
bool has_finished(const Bike* bike);
// The field's average frames from position a to position b (a < b); 7680
// (60 s) when no rider has a valid value.
int32_t reference_time(int32_t a, int32_t b);
// The time penalty in frames for the course the rider cut so far: at every
// crossing after missed positions, what the field needed for that stretch
// plus a second, less what the rider took, when that is more.
int32_t cutting_penalty(const Bike* bike);
// Puts the rider's progress at a count of positions (restart, time trial,
// demos, the network).
void set_progress(Bike* bike, int32_t gates);
// A crossing this program did not see, as the server reports a remote
// rider's: his crossing frame at a sequence position (the crossing array
// grown to it, positions skipped on the way missed) and his progress
// position + 1. Nothing for a position below 0. Final results made
// without a new crossing are open again until the next update_standings.
void set_crossing(Bike* bike, int32_t position, int32_t frame);

// The frame of the rider's last crossing; the start frame before any.
int32_t last_crossing_frame(const Bike* bike);
// The frame the leader of the running order took the chequered flag; -1
// while he has not.
int32_t flag_frame();
// The leader of the running order (not a retired rider) has taken the
// chequered flag.
bool flag_fallen();
// Whether the rider is to be retired now: the leader has finished, the
// rider has not, and his last gate (or the start) lies 90 s of race time
// back. Never in a time trial or once the results are final.
bool due_to_retire(const Bike* bike);
// Once a step: retires every rider due (a remote rider whose news is old
// is left to the network's own rule) and settles the standings. A rider
// stuck for good (a bike wedged on an object, a player who walked away)
// would otherwise keep the results from ever being final.
void retire_stalled_riders();

// The bike of a row's slot, through the operations.
Bike* standing_rider(const StandingEntry& row);
