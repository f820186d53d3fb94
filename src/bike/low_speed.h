// The low-speed riding aids: the rider's foot put down (by the sit/dab
// input, or by the speed alone with "Dab When Stopped"), which holds the
// bike up at walking pace; pushing the bike backwards and turning it with
// the bars; and, during a race, lifting a bike that lies over at a
// standstill and turning it towards the track. All of it is forces and
// one-step motors on the frame, run from the per-bike update.
#pragma once
#include "base/vec3.h"

#include <ode/ode.h>

struct Bike;
struct Terrain;

// What the aids need from above the bike library. Either operation may be
// null.
struct LowSpeedOps {
    void* context;
    // The rider is in a race under way: timing runs and he has not taken
    // the flag (the finish test may mark him finished). Without it no bike
    // is ever picked up.
    bool (*racing)(void* context, Bike* bike);
    // A point a little ahead of the rider on the way the track goes, depth
    // sections on. False leaves it to the next timing gate.
    bool (*line_point_ahead)(void* context, const Bike* bike, int depth, Vec3* point);
};
void set_low_speed_ops(const LowSpeedOps& ops);

// A horizontal force of at most force_limit that drives the body's velocity
// towards target; it fades out below 0.25 ft/s of difference.
void push_toward_velocity(dBodyID body, float force_limit, Vec3 target);

// Before the rider springs: the back-up push and turn, or the foot put down
// and the brakes held by "Dab When Stopped". May change dab and both brakes
// for this step; the per-bike update gives the rider's own values back.
// frame is the race frame number, which paces the back-up pulses.
void back_up_or_auto_dab(Bike* bike, int frame);
// After the steering aids: the foot goes down while dabbing slowly, the
// fallen bike is picked up and turned in a race, and the foot levels the
// bike. The terrain may be null: then a bike with its front wheel in the
// air finds no ground for the foot.
void dab_assist(Bike* bike, const Terrain* terrain);

// A point a little ahead of the rider on the way the track goes: the
// operations' line point when they give one, otherwise the timing gate the
// rider has to pass next. False without either.
bool line_point_ahead(const Bike* bike, int depth, Vec3* point);
