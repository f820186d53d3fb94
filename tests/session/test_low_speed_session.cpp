// The session tells the bikes who is racing: a fallen rider is lifted and
// turned towards the track only in a race under way.
#include "bike/bike.h"
#include "support/session_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The strongest one-step motor on the frame, 0 for none.
float strongest_frame_motor(const Bike* bike)
{
    float most = 0;
    dBodyID frame = bike->bodies[body_frame];
    for (int i = 0; i < dBodyGetNumJoints(frame); i++) {
        dJointID j = dBodyGetJoint(frame, i);
        if (dJointGetType(j) == dJointTypeAMotor)
            most = std::max(most, float(dJointGetAMotorParam(j, dParamFMax)));
    }
    return most;
}

TEST_F(SessionTest, OnlyARiderInTheRaceIsPickedUp)
{
    struct Case {
        const char* what;
        int gates_passed;
        bool finished;
        bool picked_up;
    };
    const Case cases[] = {
        {"racing", 1, false, true},
        {"no gate passed yet", 0, false, false},
        {"finished", 1, true, false},
    };
    config.arcade.index = 0; // arcade physics never picks a bike up
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t kinds[rider_slot_count] = {kind_human};
        Bike* bike = session_setup(kinds, false, false, 0, 5, 0);
        ASSERT_NE(bike, nullptr);
        ASSERT_TRUE(bike->options & option_auto_dab); // "Dab When Stopped" is on by default
        // Lying at 50 degrees and still, the next gate (40, 0, 20) ahead and
        // well off to the left.
        reset_bike(bike);
        rotate_bike(bike, 0, 0, 1, 50 * 3.14159265 / 180);
        move_bike(bike, 80, 0.05, 60);
        bike->timing.gates_passed = c.gates_passed;
        bike->timing.finished = c.finished;
        race.frame = race.start_frame + 1000;
        simulation_step();
        EXPECT_EQ(strongest_frame_motor(bike), c.picked_up ? bike->total_mass * 320 : 0);
    }
}

} // namespace
