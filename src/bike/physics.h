// The one physics world that every bike lives in, and its contact joints.
#pragma once
#include "base/units.h"

#include <ode/ode.h>

struct IslandTeam;

struct PhysicsWorld {
    dWorldID world;
    dJointGroupID contact_group; // every contact joint of a step, emptied after it
    IslandTeam* islands; // the threads sharing out the step's islands; null: serial
    int island_workers; // threads asked to step the islands, the caller's included (0 or 1: serial)
};

extern PhysicsWorld physics;

// Creates the world with gravity (0, -32, 0) ft/s^2 and the contact group.
// A second call while the world exists does nothing.
void physics_start();
// Destroys both and closes the library; nothing happens when not started.
void physics_stop();
// One world step of step_length, then the step's contact joints are dropped.
void physics_step();
// The world's islands are stepped by `workers` threads, the caller's
// included, from the next step on (1 or less: the library's serial step).
// The world comes out the same with any number. Nothing happens when the
// world is not started or already has that number; a team that cannot
// start leaves the step serial.
void physics_set_workers(int workers);
