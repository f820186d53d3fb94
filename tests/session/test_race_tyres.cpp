// The tyres of a race on the shipped tracks: at every step, every wheel's
// search of the ground finds what the plain search finds, bit for bit; and
// the benchmarks' stage clock, which times the step's stages, changes
// nothing in the race.
#include "base/launch.h"
#include "base/stage_clock.h"
#include "bike/bike.h"
#include "bike/wheel_contact.h"
#include "core/session.h"
#include "core/simulation.h"
#include "race/race_state.h"
#include "support/session_fixture.h"
#include "track/objects.h"
#include "track/terrain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct RaceTyres : ShippedTrackTest {
    int saved_learning = 0;
    void SetUp() override
    {
        ShippedTrackTest::SetUp();
        // What one race teaches the robots would change the next.
        saved_learning = launch.learning_enabled;
        launch.learning_enabled = 0;
    }
    void TearDown() override
    {
        stage_clock_reset(false);
        launch.learning_enabled = saved_learning;
        ShippedTrackTest::TearDown();
    }
    // Eight robots, the start gates falling as in the game, two seconds
    // before the drop.
    void start_race()
    {
        int32_t kinds[rider_slot_count] = {};
        for (int m = 0; m < 8; m++)
            kinds[m] = kind_robot;
        race.frame = 0; // seeds the roster shuffle
        ASSERT_NE(session_setup(kinds, false, false, 0, 1000, 2), nullptr);
        SimulationHooks hooks = {};
        hooks.tilt_gate = [](void*, int object, float angle) { tilt_statue(object, angle); };
        set_simulation_hooks(hooks);
        race.frame = race.start_frame - 2 * 128;
        update_start_gates(); // standing closed, whatever a race before left them
    }
    // Every body's position and orientation, slot by slot.
    std::vector<dReal> body_states()
    {
        std::vector<dReal> states;
        for (const RiderSlot& slot : session.slots)
            if (slot.bike)
                for (dBodyID body : slot.bike->bodies) {
                    states.insert(states.end(), dBodyGetPosition(body), dBodyGetPosition(body) + 3);
                    states.insert(states.end(), dBodyGetQuaternion(body), dBodyGetQuaternion(body) + 4);
                }
        return states;
    }
};

TEST_P(RaceTyres, EveryWheelFindsWhatThePlainSearchFinds)
{
    ASSERT_NO_FATAL_FAILURE(start_race());
    int compared = 0, touching = 0;
    for (int step = 0; step < 10 * 128; step++) {
        // The poses the step's own search is about to meet.
        for (const RiderSlot& slot : session.slots) {
            if (!slot.bike)
                continue;
            for (const WheelContact* wheel : {&slot.bike->front_contact, &slot.bike->rear_contact}) {
                Vec3 p = {}, n = {}, plain_p = {}, plain_n = {};
                float d = 0, plain_d = 0;
                int touches = find_wheel_contact(current_terrain, wheel, &p, &n, &d);
                int plain = find_wheel_contact_plain(current_terrain, wheel, &plain_p, &plain_n, &plain_d);
                ASSERT_EQ(touches, plain) << "step " << step;
                ASSERT_EQ(std::memcmp(&p, &plain_p, sizeof p), 0) << "step " << step;
                ASSERT_EQ(std::memcmp(&n, &plain_n, sizeof n), 0) << "step " << step;
                ASSERT_EQ(std::memcmp(&d, &plain_d, sizeof d), 0) << "step " << step;
                compared++;
                touching += touches;
            }
        }
        simulation_step();
    }
    // Riding, not flying: most wheels are on the ground most of the time.
    EXPECT_GT(touching, compared / 2);
}

TEST_P(RaceTyres, TheStageClockChangesNothingInTheRace)
{
    const int steps = 5 * 128;
    ASSERT_NO_FATAL_FAILURE(start_race());
    for (int step = 0; step < steps; step++)
        simulation_step();
    const std::vector<dReal> unclocked = body_states();

    ASSERT_NO_FATAL_FAILURE(start_race());
    stage_clock_reset(true);
    for (int step = 0; step < steps; step++)
        simulation_step();
    const std::vector<dReal> clocked = body_states();
    ASSERT_EQ(clocked.size(), unclocked.size());
    EXPECT_EQ(std::memcmp(clocked.data(), unclocked.data(), clocked.size() * sizeof(dReal)), 0);
    // Each stage was marked.
    for (int s = 0; s < stage_count; s++)
        EXPECT_GT(stage_clock.ns[s], 0) << "stage " << s;
}

INSTANTIATE_TEST_SUITE_P(ShippedTracks, RaceTyres, ::testing::Values("rabbithill", "dunebowl"));

} // namespace
