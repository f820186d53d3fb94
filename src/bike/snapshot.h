// The compact state of a bike and its rider: the frame's place and
// orientation, the joints' coordinates, the torso, a byte of gear, throttle
// and crash state, and the engine speed. Demos record one per rider every
// step and the network carries them. Version 5 is written; version 4 (with
// the torso as one slide along the seat) is still read.
//
// Every field is a fraction of its range in 1, 2 or 3 little-endian bytes,
// stored as floor(fraction x (2^(8 bytes) - 1)) and read back as the middle
// of the step that code stands for. Positions are fractions of
// the terrain: x and z over [0, W], y over [H0, H0 + W], with W the
// terrain's world size and H0 its lowest height.
#pragma once
#include <cstdint>

struct Bike;
struct Terrain;

enum {
    snapshot_version = 5, // the one pack_snapshot writes
    snapshot_v5_size = 39,
    snapshot_v4_size = 26,
};

// The state byte: bits 0-2 the gear (0 first), or 7 while the rider is
// thrown off; bit 3 a foot put down; bits 4-7 the throttle in fifteenths,
// or, thrown off, how long he has left (15 for 128 steps or more).
enum {
    state_gear_mask = 0x07,
    state_thrown_off = 7,
    state_dab = 0x08,
    state_high_shift = 4,
};

// Bytes in a record of that version; 0 for a version this program does not
// read.
int snapshot_size(int version);

// The state byte of the bike as it is now.
uint8_t snapshot_state(const Bike* bike);

// Writes a version 5 record of the bike. A value beyond its field's range
// is stored at the nearer end; one that is not a number (NaN, infinite) at
// the field's minimum. False, with a log line, without a terrain that has a
// size.
bool pack_snapshot(const Bike* bike, const Terrain* terrain, uint8_t out[snapshot_v5_size]);

// Rebuilds all seven bodies from a record of version 5 or 4, kinematically:
// each body at its rest offset from the body that carries it, turned or slid
// by the stored joint coordinate. Sets gear, throttle, crash state and
// engine speed, and moves the thrown-off rider's feet on by a step.
//
// steps: simulation steps since the previous record applied to this bike (1
// for demos, the update interval for network states). frame: the race's
// frame number. With both above 0 the bodies' velocities are derived from
// the previous record; otherwise they are left as they are.
//
// False, with a log line and the bike untouched, for another version or
// without a terrain that has a size.
bool unpack_snapshot(Bike* bike, const Terrain* terrain, const uint8_t* bytes, int version, int steps, int frame);

// Carries a bike that has had no record for the given number of steps (the
// caller keeps it to 64) on from its last record at the frame's velocity,
// raised where that would bury the rear tyre. Orientations and velocities
// stay. The terrain may be null: there is no ground then.
void extrapolate_bike(Bike* bike, const Terrain* terrain, int steps);
