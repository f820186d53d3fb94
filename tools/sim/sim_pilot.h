// The runner's own scripted rider: it rides the course's centre line lap
// after lap, braking for the bends, riding the jumps at the speed they are
// built for and finding its way back when it leaves the line, until the
// robots can ride the lines it will teach them.
#pragma once
#include "pilot_line.h"

struct Bike;

#include <cstdint>

enum { sim_pilot_slots = 40 };

struct PilotRider {
    bool placed;       // measured where it stands on the grid
    double along;      // how far round the line it is, laps included
    float offset;      // ft left of the centre line it rides on the loop
    float grid_offset; // ft left of the centre line where it lined up
    int32_t gate_position; // the lap-sequence position of the next gate ...
    double gate_along;     // ... and how far round the line it stands; -1 unknown
    bool returning;        // gone past that gate untimed: riding back to it
    int32_t stuck_frames;  // steps at walking pace or less, not thrown off
    int32_t backing_frames; // steps left of backing away from what holds it
};

struct SimPilot {
    PilotLine line;
    PilotRider riders[sim_pilot_slots];
    float pace; // share of the speeds the line allows, 0.5..1
};

// Takes the loaded track's centre line (without one, the pilot rides from
// gate to gate) and gives the riders it may drive the player's riding assists. With
// `robots` the pilot is installed as every robot's driver; otherwise the
// robots keep the auto pilot and their own settings, and the caller drives
// the riders it wants with drive_sim_pilot. False when the track offers
// neither a centre line nor gates.
bool start_sim_pilot(SimPilot* pilot, bool robots, float pace = 1);
// The controls of one step for the rider in the slot (the runner's teacher
// rides a human slot this way, before each step).
void drive_sim_pilot(SimPilot* pilot, int slot, Bike* bike);
