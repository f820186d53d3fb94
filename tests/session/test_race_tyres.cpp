// The tyres of a race on the shipped tracks: at every step, every wheel's
// search of the ground finds what the plain search finds, bit for bit; the
// benchmarks' stage clock, which times the step's stages, changes nothing
// in the race; and neither does the number of threads sharing the step.
#include "base/launch.h"
#include "base/stage_clock.h"
#include "base/worker_pool.h"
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
    int saved_workers = 1;
    void SetUp() override
    {
        ShippedTrackTest::SetUp();
        // What one race teaches the robots would change the next.
        saved_learning = launch.learning_enabled;
        launch.learning_enabled = 0;
        saved_workers = simulation_workers.workers;
    }
    void TearDown() override
    {
        worker_pool_start(&simulation_workers, saved_workers);
        stage_clock_reset(false);
        launch.learning_enabled = saved_learning;
        ShippedTrackTest::TearDown();
    }
    // Robots (eight unless said), the start gates falling as in the game,
    // two seconds before the drop.
    void start_race(int robots = 8)
    {
        int32_t kinds[rider_slot_count] = {};
        for (int m = 0; m < robots; m++)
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

// The ground searches and the world step's islands run side by side on the
// step's threads: from the grid, over the drop and into the first turn,
// where the bikes rub and their islands merge, the race stays the same body
// for body with any number of threads.
TEST_P(RaceTyres, TheRaceIsTheSameWithAnyNumberOfThreads)
{
    const int steps = 9 * 128;
    for (int robots : {1, 8, 40}) {
        SCOPED_TRACE(robots);
        std::vector<dReal> serial;
        for (int workers : {1, 2, 4}) {
            SCOPED_TRACE(workers);
            worker_pool_start(&simulation_workers, workers);
            ASSERT_NO_FATAL_FAILURE(start_race(robots));
            const int64_t contacts = session.bike_contacts;
            for (int step = 0; step < steps; step++)
                simulation_step();
            // A full field rubs at the first turn: islands of several bikes.
            if (robots == 40) {
                EXPECT_GT(session.bike_contacts, contacts);
            }
            const std::vector<dReal> states = body_states();
            ASSERT_EQ(states.size(), size_t(robots) * bike_body_count * 7);
            if (workers == 1) {
                serial = states;
                continue;
            }
            EXPECT_EQ(std::memcmp(states.data(), serial.data(), states.size() * sizeof(dReal)), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ShippedTracks, RaceTyres, ::testing::Values("rabbithill", "dunebowl", "stadium", "seadunes"));

} // namespace
