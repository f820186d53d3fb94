// Roost and the ground it moves: the pool of 2000 particles that spinning
// and sliding wheels throw (each the first billboards of the track, hidden
// while free), their flight and landing, the dig that lowers the ground
// where a particle leaves the wheel and raises it where it lands, the
// relighting and darkening of the ground's shading around every dig, and the
// static ground decals of a track's "decals" file.
#pragma once
#include "track/material.h"

#include <cstdint>

struct DataStream;
struct Terrain;

enum {
    roost_particle_count = 2000,
    decal_bins_per_side = 8,
};

struct RoostParticle {
    float position[3];
    float velocity[3]; // per second
    int32_t sprite;    // its billboard
    uint8_t dirt;      // 0..255, 255 standing for 0.25 ft of ground
    const RoostType* roost;
    int32_t next; // the next of its list, -1 at the end
};

// Free particles on one list, flying ones on another, both threaded through
// the fixed pool: throwing and landing allocate nothing.
struct RoostPool {
    RoostParticle particles[roost_particle_count];
    int32_t free_head = -1; // empty until reset_roost fills it
    int32_t live_head = -1;
    int32_t live = 0;
    // Since the track was loaded: particles thrown and landed, and the pool
    // found empty.
    int64_t thrown = 0;
    int64_t landed = 0;
    int64_t refused = 0;
};

extern RoostPool roost_pool;

// Every particle free, its billboard hidden: after a track load.
void reset_roost(RoostPool* pool);
// Takes a free particle for the roost type at position with velocity,
// carrying amount of dirt (0..0.25 ft), which the ground gives up there
// times the erosion rate (launch.erode_rate, 0..1: 0 leaves the ground as it
// is).
// False, and nothing thrown, when the pool is empty or a number is not
// finite.
bool spawn_particle(RoostPool* pool, Terrain* terrain, const float position[3], const float velocity[3], float amount,
                    const RoostType* roost, int32_t frame);
// One simulation step of every flying particle: moved, slowed, fallen, its
// billboard grown and faded; one falling below the ground lands there and
// drops its dirt. Particles off the field land on its edge.
void update_roost(RoostPool* pool, Terrain* terrain, int32_t frame);
// The height of ground the live particles carry, at the erosion rate now:
// what the ground gave up and gets back when they land.
double dirt_in_flight(const RoostPool* pool);

// Raises (amount > 0) or lowers the ground around (x, z), spread over the
// samples within two spacings, and relights and darkens the shading there.
// With the heights locked only the shading changes. Samples outside the
// grid are left alone.
void dig(Terrain* terrain, float x, float z, float amount, int32_t frame);
// The shading sample (i, j) as the current ground and the track's light
// give it, in the half-intensity form of the stored shading.
void relight_sample(const Terrain* terrain, int32_t i, int32_t j, uint8_t out[3]);
// Stores relight_sample over the rectangle (clamped to the grid).
void relight_rect(Terrain* terrain, int32_t i0, int32_t j0, int32_t i1, int32_t j1);

// A static picture on the ground.
struct Decal {
    uint32_t texture; // the renderer's handle; 0 headless
    const char* texture_name; // interned
    float x, z;  // centre
    float angle; // about the vertical, radians
    float size;  // depth of the rectangle
    float aspect; // width / depth
    float sin_angle, cos_angle;
};

struct DecalBin {
    int32_t* decals; // indices, ascending
    int32_t count;
    int32_t capacity;
};

// A track's decals, and in which of the 8 x 8 bins over the field each one
// lies.
struct Decals {
    Decal* list;
    int32_t count;
    int32_t capacity;
    DecalBin bins[decal_bins_per_side][decal_bins_per_side]; // [z][x]
};

// Reads a "decals" file (null: none) into the list and its bins. A line that
// cannot be used is named with the file and skipped; at most max_decals.
void load_decals(Decals* decals, float world_size, DataStream* stream, const char* file = "decals");
void add_decal_to_bins(Decals* decals, float world_size, int32_t index);
// Writes the list in the file's form; false when it could not be written.
bool save_decals(const Decals* decals, DataStream* out);
void free_decals(Decals* decals);
