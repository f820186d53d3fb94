// The race clock and the race's timing record: the frame counter every
// subsystem times the race with, the start frame, the race length, the
// running order and the final classification.
#pragma once
#include <cstdint>

enum {
    standing_capacity = 40,
    length_unknown = 1000000,
    // Once the leader has finished, a rider who has crossed no gate for this
    // long (90 s of race time) is retired, so that every race ends.
    retire_frames = 90 * 128,
};

// One row of an order: a rider slot, the sequence positions it has passed
// (less lap penalties in the final order) and the frame of its last
// crossing (0 without one; with the time penalty in the final order).
struct StandingEntry {
    int32_t slot;
    int32_t gates;
    int32_t last_frame;
    bool retired; // did not finish: after every rider still in the race
};

struct RaceTiming {
    int32_t frame;             // steps since session set-up
    int32_t start_frame;       // the frame the start gates drop; race time runs from it
    int32_t time_limit_frames; // 0 = a race of laps only
    int32_t race_laps;         // length_unknown until a timed race settles it
    int32_t extra_laps;        // the laps of a laps-only race, or those after the time limit
    int32_t halfway_lap;       // length_unknown until known
    int32_t prestart_frames;   // the robots and the camera get ready this long before the start
    bool time_trial;
    bool results_final; // final classification made and results written
    bool results_unwritten; // the results file of the final classification could not be written
    StandingEntry running_order[standing_capacity];
    int32_t running_count;
    StandingEntry final_order[standing_capacity];
    int32_t final_count;
};

extern RaceTiming race;
