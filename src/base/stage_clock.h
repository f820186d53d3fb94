// Where the time of a simulation step goes, for the benchmarks. The step
// marks the end of each stage it runs through, and each mark adds the time
// since the mark before to that stage. Off unless a benchmark turns it on:
// then a mark is one test of a flag. Nothing the step computes depends on
// it.
#pragma once
#include <cstdint>

enum StepStage {
    stage_tyres,     // the bikes' ground searches (tyres and part shapes) and the
                     // bike pairs' probes, on the workers
    stage_collision, // everything else of the collision pass and the bike pairs
    stage_solver,    // the world step
    stage_updates,   // the rest: robots, per-bike update, timing, demo, gates
    stage_roost,     // roost thrown, flying and landing, and the ground it digs
    stage_count
};

struct StageClock {
    bool on;
    int64_t last_mark; // monotonic nanoseconds
    int64_t ns[stage_count];
};
extern StageClock stage_clock;

// Clears the stages and turns the clock on (or off).
void stage_clock_reset(bool on);
// Monotonic nanoseconds.
int64_t stage_clock_now();

// The time since the last mark goes to stage.
inline void stage_lap(StepStage stage)
{
    if (stage_clock.on) {
        int64_t now = stage_clock_now();
        stage_clock.ns[stage] += now - stage_clock.last_mark;
        stage_clock.last_mark = now;
    }
}
// Starts the next lap from now, the time since the last mark going nowhere.
inline void stage_mark()
{
    if (stage_clock.on)
        stage_clock.last_mark = stage_clock_now();
}
