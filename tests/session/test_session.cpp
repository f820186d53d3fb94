// Race sessions on a tiny track: the grid, the line-up rules, time trials,
// track reloading, the contact order and the start gates. Nothing here
// links GL, SDL or a window.
#include "autopilot/robot.h"
#include "base/launch.h"
#include "bike/bike.h"
#include "support/session_fixture.h"
#include "track/objects.h"
#include "track/timing_gates.h"
#include "track/track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST_F(SessionTest, FortyRidersStandInFiveRowsBehindEightGates)
{
    int32_t kinds[rider_slot_count];
    for (int32_t& k : kinds)
        k = kind_robot;
    ASSERT_NE(session_setup(kinds, false, false, 0, 5, 0), nullptr);
    ASSERT_EQ(occupied().size(), 40u);
    const dReal* first = dBodyGetPosition(session.slots[0].bike->bodies[body_frame]);
    for (int m = 0; m < 40; m++) {
        float x, z, a;
        start_grid_position(m, &x, &z, &a);
        EXPECT_FLOAT_EQ(x, 20 + 5 * (m % 8)) << m;
        EXPECT_FLOAT_EQ(z, 30 + (m / 8 + 0.0625f) * 10) << m;
        // Every bike stands like the first, moved by its place on the grid.
        const dReal* p = dBodyGetPosition(session.slots[m].bike->bodies[body_frame]);
        EXPECT_NEAR(p[0] - first[0], 5 * (m % 8), 1e-3) << m;
        EXPECT_NEAR(p[1], first[1], 1e-3) << m;
        EXPECT_NEAR(p[2] - first[2], 10 * (m / 8), 1e-3) << m;
    }
    EXPECT_EQ(race.race_laps, 5);
    EXPECT_EQ(race.halfway_lap, 3);
    // The gate drops between 13 and 15 s after set-up.
    EXPECT_GE(race.start_frame, 13 * 128);
    EXPECT_LT(race.start_frame, 15 * 128);
    EXPECT_EQ(race.frame, 0);
}

TEST_F(SessionTest, LineUpRules)
{
    int32_t kinds[rider_slot_count] = {};
    kinds[3] = kind_human;
    kinds[5] = kind_human;
    kinds[1] = kind_robot;
    Bike* viewed = session_setup(kinds, false, false, 0, 5, 0);
    EXPECT_EQ(occupied(), (std::vector<int>{1, 3})); // only the first human keeps the slot
    EXPECT_EQ(session.viewed_slot, 3);
    EXPECT_EQ(viewed, session.slots[3].bike);
    EXPECT_EQ(session.slots[3].controller, controller_local);
    EXPECT_EQ(session.slots[1].controller, controller_robot);

    int32_t empty[rider_slot_count] = {};
    session_setup(empty, false, false, 0, 5, 0);
    EXPECT_EQ(occupied(), std::vector<int>{0}); // a robot rides alone
    EXPECT_EQ(session.slots[0].controller, controller_robot);
}

TEST_F(SessionTest, StrokeKindsPickMatchingRobots)
{
    int32_t kinds[rider_slot_count] = {};
    for (int i = 0; i < 10; i++)
        kinds[i] = kind_robot_two_stroke;
    for (int i = 10; i < 20; i++)
        kinds[i] = kind_robot_four_stroke;
    kinds[20] = kind_numbered_robot + 59;
    session_setup(kinds, false, false, 0, 5, 0);
    for (int i = 0; i < 10; i++)
        EXPECT_NE(strstr(session.slots[i].bike->model.name, "125"), nullptr) << session.slots[i].bike->model.name;
    for (int i = 10; i < 20; i++)
        EXPECT_NE(strstr(session.slots[i].bike->model.name, "250"), nullptr) << session.slots[i].bike->model.name;
    EXPECT_STREQ(session.slots[20].bike->number_text, "59");
}

TEST_F(SessionTest, PracticeRobotsAreTesters)
{
    launch.practice_mode = 1;
    int32_t kinds[rider_slot_count] = {kind_robot, kind_robot};
    session_setup(kinds, false, false, 0, 5, 0);
    launch.practice_mode = 0;
    EXPECT_STREQ(session.slots[0].personality, "tester");
    EXPECT_STREQ(session.slots[1].personality, "tester");
    EXPECT_EQ(session.slots[0].bike->autopilot.personality, tester_personality);
    EXPECT_EQ(session.slots[1].bike->autopilot.personality, tester_personality);
}

TEST_F(SessionTest, RobotsGetTheirRosterPersonalityAndHumansNone)
{
    int32_t kinds[rider_slot_count] = {kind_human, kind_robot, kind_numbered_robot + 85, kind_numbered_robot + 20};
    session_setup(kinds, false, false, 0, 5, 0);
    EXPECT_EQ(session.slots[0].bike->autopilot.personality, 0);
    EXPECT_EQ(session.slots[1].bike->autopilot.personality, find_personality(session.slots[1].personality));
    EXPECT_EQ(session.slots[2].bike->autopilot.personality, find_personality("cedar"));
    EXPECT_EQ(session.slots[3].bike->autopilot.personality, find_personality("alder"));
}

TEST_F(SessionTest, RobotsWithoutLinesHoldAtTheGate)
{
    int32_t kinds[rider_slot_count] = {kind_robot, kind_robot};
    session_setup(kinds, false, false, 0, 5, 0);
    race.frame = race.start_frame + 10 * 128;
    for (int s = 0; s < 64; s++)
        simulation_step();
    for (int m : {0, 1}) {
        const Bike* bike = session.slots[m].bike;
        EXPECT_EQ(bike->throttle, 0);
        EXPECT_EQ(bike->front_brake, 1);
        EXPECT_EQ(bike->rear_brake, 1);
        EXPECT_EQ(bike->dab, 1);
        EXPECT_EQ(bike->autopilot.route.count, 0);
    }
}

TEST_F(SessionTest, TimeTrialStartsInThePastBeforeTheLine)
{
    ASSERT_NE(session_setup(nullptr, false, false, 0, 5, 0), nullptr);
    EXPECT_TRUE(race.time_trial);
    EXPECT_EQ(race.frame, 300 * 128);
    EXPECT_EQ(occupied(), std::vector<int>{0});
    // F = 2: the rider starts at sequence position 0, heading along the gate
    // (+z), so the bike is turned half round from its build direction.
    const dReal* p = dBodyGetPosition(session.slots[0].bike->bodies[body_frame]);
    const dReal* r = dBodyGetRotation(session.slots[0].bike->bodies[body_frame]);
    EXPECT_NEAR(p[0], 40, 1.0);
    EXPECT_NEAR(p[2], 100, 5.0);
    EXPECT_NEAR(-r[10], 1.0, 1e-6); // the body's forward (-z) axis points along +z
}

TEST_F(SessionTest, SameTrackIsNotReloaded)
{
    int32_t kinds[rider_slot_count] = {kind_robot};
    session_setup(kinds, false, false, 0, 5, 0);
    std::string before = read_file(home.log_file());
    session_setup(kinds, false, false, 0, 5, 0);
    std::string after = read_file(home.log_file()).substr(before.size());
    EXPECT_EQ(after.find("Deallocating track"), std::string::npos) << after;
    EXPECT_NE(after.find("Deallocating bikes"), std::string::npos);
}

TEST_F(SessionTest, FailedTrackLeavesNothingBehind)
{
    int32_t kinds[rider_slot_count] = {kind_robot, kind_robot};
    session_setup(kinds, false, false, 0, 5, 0);
    std::remove(home.data("hill/tilemap").c_str());
    free_track(); // force a reload that will fail
    EXPECT_EQ(session_setup(kinds, false, false, 0, 5, 0), nullptr);
    EXPECT_TRUE(occupied().empty());
    EXPECT_FALSE(loaded_track.loaded);
    simulation_step(); // nothing dangling to step
}

TEST_F(SessionTest, EqualSpeedsComeOutLaterSlotFirst)
{
    int32_t kinds[rider_slot_count] = {};
    kinds[2] = kinds[5] = kinds[9] = kind_robot;
    session_setup(kinds, false, false, 0, 5, 0);
    Bike* order[rider_slot_count];
    ASSERT_EQ(contact_order(order, rider_slot_count), 3);
    // All at rest: the heap sort turns slots a, b, c into b, c, a.
    EXPECT_EQ(order[0], session.slots[5].bike);
    EXPECT_EQ(order[1], session.slots[9].bike);
    EXPECT_EQ(order[2], session.slots[2].bike);
    dBodySetLinearVel(session.slots[9].bike->bodies[body_frame], 0, 0, -20);
    contact_order(order, rider_slot_count);
    EXPECT_EQ(order[0], session.slots[9].bike); // fastest first
}

TEST_F(SessionTest, StartGatesDropInAnEighthOfASecondAfterTheStart)
{
    int32_t kinds[rider_slot_count] = {kind_robot};
    session_setup(kinds, false, false, 0, 5, 0);
    ASSERT_EQ(session.start_gate_count, 8);
    const int32_t gate0 = session.start_gates[0].object, gate1 = session.start_gates[1].object;
    ASSERT_GE(gate0, 0);
    ASSERT_GE(gate1, 0);
    static std::vector<float> angles;
    static int32_t watched;
    angles.clear();
    watched = gate0;
    set_simulation_hooks({nullptr, nullptr, [](void*, int object, float angle) {
                              if (object == watched)
                                  angles.push_back(angle);
                          }});
    race.frame = race.start_frame;
    update_start_gates();
    EXPECT_FLOAT_EQ(session.start_gates[0].tilt, 1); // not yet past the start
    for (int step = 1; step <= 16; step++) {
        race.frame = race.start_frame + step;
        if (step <= 4)
            track_objects.statues[gate1].touched_frame = race.frame; // a bike leans on gate 1
        update_start_gates();
    }
    EXPECT_FLOAT_EQ(session.start_gates[0].tilt, 0);
    EXPECT_FLOAT_EQ(session.start_gates[1].tilt, 4 / 16.0f); // held for the four touched steps
    ASSERT_EQ(angles.size(), 17u);
    EXPECT_FLOAT_EQ(angles[0], 0.5890486225480862f);
    EXPECT_NEAR(angles[8], 0.5890486225480862f / 2, 1e-6);
    // Ten seconds after the start the gates are left alone.
    session.start_gates[1].tilt = 1;
    race.frame = race.start_frame + 10 * 128 + 1;
    update_start_gates();
    EXPECT_FLOAT_EQ(session.start_gates[1].tilt, 1);
}

TEST_F(SessionTest, BikeTurnedNonFiniteIsPutBackAndTheRaceGoesOn)
{
    struct Case {
        const char* what;
        int32_t gates_passed;
        float x, z; // where it comes back: its start place, or the gate it passed last
    } const cases[] = {
        {"before the first gate", 0, 25, 30},
        {"after the first gate", 1, 40, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t kinds[rider_slot_count] = {kind_robot, kind_robot};
        session_setup(kinds, false, false, 0, 5, 0);
        Bike* broken = session.slots[1].bike;
        Bike* other = session.slots[0].bike;
        broken->timing.gates_passed = c.gates_passed;
        dBodySetLinearVel(broken->bodies[body_fork_lower], NAN, 0, 0);
        simulation_step();
        EXPECT_EQ(session.recovered_bikes, 1);
        EXPECT_TRUE(bike_finite(broken));
        EXPECT_TRUE(bike_finite(other));
        EXPECT_EQ(broken->timing.gates_passed, c.gates_passed); // its race so far is kept
        const dReal* p = dBodyGetPosition(broken->bodies[body_frame]);
        EXPECT_NEAR(p[0], c.x, 6); // the frame sits a few feet from the place itself
        EXPECT_NEAR(p[2], c.z, 6);
        for (int step = 0; step < 64; step++)
            simulation_step();
        EXPECT_TRUE(bike_finite(broken));
        EXPECT_EQ(session.recovered_bikes, 1);
        // Put back between steps, it leaves the joints the other rider's
        // update made for the next step (his seat springs) in place.
        const int held = dBodyGetNumJoints(other->bodies[body_torso]);
        recover_bike(1);
        EXPECT_EQ(dBodyGetNumJoints(other->bodies[body_torso]), held);
    }
    EXPECT_NE(read_file(home.log_file()).find("Slot 1: the bike's bodies came apart"), std::string::npos);
}

} // namespace
