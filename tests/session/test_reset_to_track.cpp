// "Reset To Track" on the shipped tracks: from every gate of the lap the
// player's bike stands upright on the ground at the gate, facing the way
// the gate is ridden, and in a race stands there the 3 s it costs; in a
// server's race it is refused.
#include "bike/bike.h"
#include "core/session.h"
#include "core/simulation.h"
#include "race/race_state.h"
#include "race/timing.h"
#include "support/session_fixture.h"
#include "track/terrain.h"
#include "track/timing_gates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using ResetToTrack = ShippedTrackTest;

TEST_P(ResetToTrack, PutsThePlayerBackAtEveryGate)
{
    int32_t kinds[rider_slot_count] = {kind_human};
    Bike* bike = session_setup(kinds, false, false, 0, 2, 0);
    ASSERT_NE(bike, nullptr);
    race.frame = race.start_frame + 1; // the race under way
    const TrackTiming& t = track_timing;
    const int32_t positions = t.first_lap_count + t.normal_lap_count;
    ASSERT_GT(positions, 2);
    for (int32_t p = 0; p < positions; p++) {
        SCOPED_TRACE("after position " + std::to_string(p));
        set_progress(bike, p + 1);
        ASSERT_EQ(reset_to_track(0), nullptr);
        const TimingGate* gate = sequence_gate(p);
        const dReal* at = dBodyGetPosition(bike->bodies[body_frame]);
        const dReal* r = dBodyGetRotation(bike->bodies[body_frame]);
        EXPECT_LT(std::hypot(at[0] - gate->position[0], at[2] - gate->position[2]), 4) << "at the gate";
        EXPECT_GT(r[5], 0.95) << "upright";
        // Forward is the frame's -z: along the way the gate is ridden.
        const double fx = -r[2], fz = -r[10];
        EXPECT_GT((fx * gate->direction[0] + fz * gate->direction[2]) / std::hypot(fx, fz), 0.95) << "facing on";
        const float ground = terrain_height(current_terrain, float(at[0]), float(at[2]));
        EXPECT_LT(at[1] - ground, 4) << "on the ground, not dropped from the sky";
        EXPECT_GT(at[1] - ground, 0) << "not in it";
        EXPECT_EQ(bike->timing.gates_passed, p + 1) << "his race so far is kept";
    }
}

TEST_P(ResetToTrack, CostsThreeSecondsStandingAndIsRefusedOnAServer)
{
    int32_t kinds[rider_slot_count] = {kind_human};
    Bike* bike = session_setup(kinds, false, false, 0, 2, 0);
    ASSERT_NE(bike, nullptr);
    race.frame = race.start_frame + 1;
    set_progress(bike, 2);
    ASSERT_EQ(reset_to_track(0), nullptr);
    const dReal* p = dBodyGetPosition(bike->bodies[body_frame]);
    const double placed[3] = {p[0], p[1], p[2]};
    for (int32_t step = 1; step < reset_hold_steps; step++) {
        simulation_step();
        ASSERT_FALSE(dBodyIsEnabled(bike->bodies[body_frame])) << "standing in step " << step;
    }
    p = dBodyGetPosition(bike->bodies[body_frame]);
    EXPECT_EQ(p[0], placed[0]);
    EXPECT_EQ(p[2], placed[2]);
    simulation_step();
    EXPECT_TRUE(dBodyIsEnabled(bike->bodies[body_frame])) << "on his way after 3 s";
    EXPECT_EQ(session.slots[0].reset_hold, 0);

    // In a server's race the others would see him jump: refused. Without
    // a bike there is nothing to put back.
    session.network = true;
    EXPECT_STREQ(reset_to_track(0), "Reset To Track is not allowed in a race on a server");
    session.network = false;
    EXPECT_STREQ(reset_to_track(5), "No bike to put back on the track");

    // In time trial the attempt is given up: he rides on at once.
    ASSERT_NE(session_setup(nullptr, false, false, 0, 1000, 0), nullptr);
    ASSERT_TRUE(race.time_trial);
    EXPECT_EQ(reset_to_track(0), nullptr);
    EXPECT_EQ(session.slots[0].reset_hold, 0);
}

INSTANTIATE_TEST_SUITE_P(Shipped, ResetToTrack, ::testing::Values("rabbithill", "dunebowl"));

} // namespace
