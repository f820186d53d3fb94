// A robot field races a lap of every shipped track to the end: the results
// become final, with every rider classified.
#include "bike/bike.h"
#include "core/session.h"
#include "core/simulation.h"
#include "race/race_state.h"
#include "support/session_fixture.h"
#include "track/objects.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using FieldFinish = ShippedTrackTest;

TEST_P(FieldFinish, TwelveRobotsRaceALapToFinalResults)
{
    constexpr int robots = 12;
    int32_t kinds[rider_slot_count] = {};
    for (int m = 0; m < robots; m++)
        kinds[m] = kind_robot;
    ASSERT_NE(session_setup(kinds, false, false, 0, 1, 2), nullptr);
    SimulationHooks hooks = {};
    hooks.tilt_gate = [](void*, int object, float angle) { tilt_statue(object, angle); };
    set_simulation_hooks(hooks);

    // A lap takes the robots 30 to 70 s on the shipped tracks; the last of
    // twelve is home well within three minutes.
    const int32_t end = race.start_frame + 180 * 128;
    while (race.frame < end && !race.results_final)
        simulation_step();
    ASSERT_TRUE(race.results_final) << "not final after 180 s";
    for (int m = 0; m < robots; m++) {
        SCOPED_TRACE("slot " + std::to_string(m));
        const Bike* bike = session.slots[m].bike;
        ASSERT_NE(bike, nullptr);
        EXPECT_TRUE(bike->timing.finished);
        EXPECT_FALSE(bike->timing.retired);
    }
}

INSTANTIATE_TEST_SUITE_P(ShippedTracks, FieldFinish, ::testing::Values("rabbithill", "dunebowl", "stadium", "seadunes"));

} // namespace
