// What a bike's wheels throw: roost off a spinning or sliding tyre and
// splashes off a rolling one, from the ground material under each contact
// the tyre search found in this step.
#pragma once
#include <cstdint>

struct Bike;
struct Random;
struct RoostPool;
struct Terrain;

// The particles one bike may throw in this step with frequency k (0..1000):
// k / 100, and one more on k mod 100 of every 100 draws. One draw always.
int32_t roost_budget(Random* random, int32_t frequency);
// Throws from the front wheel within a cone of pi/8 and from the rear wheel
// without a limit, up to the bike's budget for each roost of the ground.
// Every number drawn comes from random, so a race stays the same with any
// number of threads when the bikes throw in slot order.
// A bike the step does not simulate (not `simulated`: a demo's rider) has
// its wheels' contacts found here.
void emit_roost(Bike* bike, Terrain* terrain, RoostPool* pool, Random* random, int32_t frequency, int32_t frame,
                bool simulated = true);
