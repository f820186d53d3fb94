// One simulation step of 1/128 s for the whole race, in a fixed order that
// timing, demos, robots and the network all rely on.
#pragma once

#include "base/worker_pool.h"

struct Bike;

// What drives the robots instead of the auto pilot (the runner's scripted
// pilot, tests): called for every robot slot after the world step, before
// the bike's own update. Without it the auto pilot rides them.
struct SimulationHooks {
    void* context;
    void (*robot_step)(void* context, int slot, Bike* bike);
    // Turns a start-gate object to its tilt angle (radians about its x axis).
    void (*tilt_gate)(void* context, int object, float angle);
    // Shows a status line at once while set-up works ("Resetting...",
    // "Loading track..."); the game draws it over the title.
    void (*show_status)(void* context, const char* text);
    // A rider's bike has just been made and placed, or is about to go:
    // the engine sounds follow the riders through these.
    void (*rider_added)(void* context, int slot);
    void (*rider_removed)(void* context, int slot);
};
void set_simulation_hooks(const SimulationHooks& hooks);
extern SimulationHooks simulation_hooks;

// The threads that share the work of a step that is each bike's own (the
// collision passes' ground searches). Serial, with no thread, until
// started: the game starts it from the worker_threads setting, the runner
// from --threads. The race is the same with any number of them.
extern WorkerPool simulation_workers;

void simulation_step();

// Lets the start gates fall once the start frame has passed, for the first
// ten seconds of the race; a gate a bike leans on in this step holds.
void update_start_gates();

// The simulated bikes (not driven from outside) in the order the bike pairs
// are tested: fastest first, by the program's heap sort. Returns the count.
int contact_order(Bike* order[], int capacity);
