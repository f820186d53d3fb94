// Robots from across the start grid of the shipped tracks, 40 places side
// by side: one next to the places taught with three laps, one in the middle
// of the grid and one at its far end each ride off the grid onto the course
// at once and pass the first gates without stopping on the way.
#include "bike/bike.h"
#include "core/session.h"
#include "core/simulation.h"
#include "race/race_state.h"
#include "support/session_fixture.h"
#include "track/objects.h"
#include "track/timing_gates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using GridStart = ShippedTrackTest;

TEST_P(GridStart, RobotsFromAcrossTheGridGetUnderWay)
{
    // Across the grid: next to the taught places, its middle, its far end.
    const int slots[] = {12, 25, 39};
    int32_t kinds[rider_slot_count] = {};
    for (int m : slots)
        kinds[m] = kind_robot;
    ASSERT_NE(session_setup(kinds, false, false, 0, 2, 2), nullptr);
    // The start gates fall as in the game.
    SimulationHooks hooks = {};
    hooks.tilt_gate = [](void*, int object, float angle) { tilt_statue(object, angle); };
    set_simulation_hooks(hooks);

    // Three gates: the start straight's and the loop's first two, passed
    // within about 17 s of the gate drop.
    constexpr int32_t gates = 3;
    const double seconds = 20;
    double longest_stop[rider_slot_count] = {};
    double stop[rider_slot_count] = {};
    const int32_t launched = race.start_frame + 3 * 128; // reaction and launch
    const int32_t end = race.start_frame + int32_t(seconds * 128);
    while (race.frame < end) {
        simulation_step();
        for (int m : slots) {
            const Bike* bike = session.slots[m].bike;
            ASSERT_NE(bike, nullptr);
            const dReal* v = dBodyGetLinearVel(bike->bodies[body_frame]);
            const bool slow = v[0] * v[0] + v[1] * v[1] + v[2] * v[2] < 4; // below 2 ft/s
            stop[m] = race.frame > launched && slow ? stop[m] + 1.0 / 128 : 0;
            longest_stop[m] = std::fmax(longest_stop[m], stop[m]);
        }
    }
    for (int m : slots) {
        SCOPED_TRACE("slot " + std::to_string(m));
        const Bike* bike = session.slots[m].bike;
        EXPECT_GE(bike->timing.gates_passed, gates);
        EXPECT_LT(longest_stop[m], 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(ShippedTracks, GridStart, ::testing::Values("rabbithill", "dunebowl", "stadium", "seadunes"));

} // namespace
