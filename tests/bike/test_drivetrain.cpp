#include "bike/drivetrain.h"
#include "bike/rider.h"
#include "bike_support.h"
#include "data/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr float rpm_per_rad_s = 9.549296585513721f;

float flat(float, float)
{
    return 0;
}

TEST(TorqueMap, NearestEntryHeldAtBothEnds)
{
    struct Case {
        float rpm;
        int index;
    };
    for (Case c : {Case{-3000, 0}, Case{NAN, 0}, Case{0, 0}, Case{240, 0}, Case{260, 1}, Case{740, 1},
                   Case{760, 2}, Case{13740, 27}, Case{13760, 28}, Case{24240, 48}, Case{24250, 49},
                   Case{27000, 49}, Case{INFINITY, 49}})
        EXPECT_EQ(torque_map_index(c.rpm), c.index) << c.rpm;
}

TEST(TorqueMap, ThrottleBlendsTheClosedAndOpenMaps)
{
    Bike bike = bike_record("dl250(2009)");
    struct Case {
        float rpm, throttle, torque;
    };
    // 8000 rpm is entry 16: 20.27 open, -7 closed. Below 250 rpm the
    // closed engine still pulls 2, the open one 5.
    const Case cases[] = {
        {8000, 1, 20.27f}, {8000, 0, -7}, {8000, 0.25f, -7 + 0.25f * 27.27f}, {100, 0, 2}, {100, 1, 5},
        {1000, 0, 0},      {14000, 1, 0}, {30000, 1, -11},                     {-500, 0, 2},
    };
    for (const Case& c : cases) {
        bike.engine_speed = c.rpm / rpm_per_rad_s;
        bike.throttle = c.throttle;
        EXPECT_NEAR(engine_torque(&bike), c.torque, 1e-4f) << c.rpm << " rpm, throttle " << c.throttle;
        EXPECT_NEAR(engine_rpm(&bike), c.rpm, std::fabs(c.rpm) * 1e-6f + 1e-3f);
    }
}

TEST(AutoClutch, EngagesOverTwoThousandRpm)
{
    Bike bike = bike_record("dl250(2009)");
    bike.auto_clutch_rpm = 5000;
    struct Case {
        float lever_engagement, rpm, engagement;
    };
    for (Case c : {Case{1, 4000, 0}, Case{1, 5000, 0}, Case{1, 6000, 0.5f}, Case{1, 7000, 1}, Case{1, 9000, 1},
                   Case{0.3f, 6000, 0.3f}, Case{0.3f, 8000, 0.3f}, Case{0, 9000, 0}}) {
        bike.clutch = c.lever_engagement;
        EXPECT_NEAR(auto_clutch_engagement(&bike, c.rpm), c.engagement, 1e-6f) << c.rpm << " " << c.lever_engagement;
    }
}

TEST(ClutchLever, OpensAtOnceAndClosesOverAQuarterSecond)
{
    struct Case {
        float old, lever, next;
    };
    for (Case c : {Case{1, 7.0f / 8, 0}, Case{1, 1, 0}, Case{1, 0.5f, 3.0f / 7}, Case{0, 0, 1.0f / 32},
                   Case{0.99f, 0, 1}, Case{0.5f, 0.5f, 3.0f / 7}, Case{0.2f, 0.5f, 0.2f + 1.0f / 32}, Case{0, NAN, 0}})
        EXPECT_NEAR(clutch_engagement_step(c.old, c.lever), c.next, 1e-6f) << c.old << " " << c.lever;
    // Released fully from pulled in: 32 steps to full engagement.
    float e = 0;
    int steps = 0;
    while (e < 1 && steps < 100) {
        e = clutch_engagement_step(e, 0);
        steps++;
    }
    EXPECT_EQ(steps, 32);
}

TEST(Shifting, OneGearPerPressWithinTheBox)
{
    Bike bike = bike_record("dl250(2009)");
    std::vector<int> gears;
    // Held up for three frames, released, pressed again; then an input out
    // of range.
    for (int input : {1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, -2})
        shift(&bike, input), gears.push_back(bike.gear);
    EXPECT_EQ(gears, (std::vector<int>{1, 1, 1, 1, 2, 2, 3, 3, 4, 4, 4, 4, 4, 4, 4})); // five speeds: fifth stays
    EXPECT_EQ(bike.last_shift, 1);
    shift(&bike, -1);
    EXPECT_EQ(bike.gear, 3);
    shift(&bike, -1);
    EXPECT_EQ(bike.gear, 3); // still held

    Bike six = bike_record("dk125");
    six.gear = 4;
    shift(&six, 1);
    EXPECT_EQ(six.gear, 5);

    bike.crash_timer = 300;
    shift(&bike, 0);
    shift(&bike, 1);
    EXPECT_EQ(bike.gear, 3);
    EXPECT_EQ(bike.last_shift, -1); // thrown off: not even the input is taken

    struct Case {
        int asked, gear;
    };
    for (Case c : {Case{-3, 0}, Case{2, 2}, Case{5, 4}, Case{9, 4}}) {
        set_gear(&bike, c.asked);
        EXPECT_EQ(bike.gear, c.gear) << c.asked;
    }
    set_gear(&six, 5);
    EXPECT_EQ(six.gear, 5);
}

using Drivetrain = RideTest;

// Torque the step put on the rear wheel about its axle (positive drives it
// forward).
float drive_torque(const Bike* bike)
{
    return float(-dBodyGetTorque(bike->bodies[body_rear_wheel])[0]);
}

// The dl250(2009) in first gear turns its crank 2.14286 x 3.16667 x 51/13
// = 26.621 times per wheel turn. Worked by hand: the clutch demands
// 7500 lbf ft per radian of wind-up plus 0.75 per rad/s of speed difference
// (engine minus wheel times 26.621), and passes that times its engagement;
// the automatic clutch (5000 rpm) engages from nothing at 5000 to all of the
// lever's engagement at 7000 rpm.
TEST_F(Drivetrain, ClutchPassesTorqueByItsEngagement)
{
    struct Case {
        const char* what;
        float engine_rpm, wheel_rate, lever_engagement, windup;
        float torque; // on the wheel
    };
    Bike* bike = create_bike("dl250(2009)", 0, "");
    ASSERT_NE(bike, nullptr);
    const Case cases[] = {
        {"below the automatic clutch: open", 3000, 0, 1, 0, 0},
        // 6000 rpm = 628.32 rad/s; 0.75 x 628.32 = 471.24, half engaged.
        {"half way up the automatic clutch", 6000, 0, 1, 0, 235.62f},
        {"lever pulled in", 9000, 0, 0, 0, 0},
        // 7500 x 0.2 + 0.75 x 942.48 (9000 rpm), fully engaged.
        {"wound up within the limit", 9000, 0, 1, 0.2f, 2206.86f},
        // 0.75 x (314.16 - 40 x 26.621) = -563.01: engine braking, the
        // automatic clutch does not open for it.
        {"engine braking takes the lever's engagement", 3000, 40, 1, 0, -563.01f},
        {"engine braking with the lever half out", 3000, 40, 0.5f, 0, -281.50f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_bike(bike);
        move_bike(bike, 0, 50, 0); // in the air: no ground anywhere
        bike->engine_speed = c.engine_rpm / rpm_per_rad_s;
        bike->clutch = c.lever_engagement;
        bike->clutch_angle = c.windup;
        dBodySetAngularVel(bike->bodies[body_rear_wheel], -c.wheel_rate, 0, 0);
        drivetrain_step(bike, 1);
        EXPECT_NEAR(drive_torque(bike), c.torque, std::fabs(c.torque) * 1e-4f + 1e-3f);
        // The frame takes it back.
        EXPECT_NEAR(dBodyGetTorque(bike->bodies[body_frame])[0], c.torque, std::fabs(c.torque) * 1e-4f + 1e-3f);
    }
    // Wound past the limit at half engagement: the clutch slips back to its
    // limit of 0.5 x pi/4 = 0.39270. From there it still demands
    // 7500 x 0.39270 + 706.86 = 3652.10 and passes half of it; the closed
    // throttle at 9000 rpm (entry 18) gives -8, so the engine
    // (5/1024 slug ft^2) slows to
    // 942.48 + (-8 - 1826.05 / 26.621) / (5/1024) / 128 = 819.93 rad/s,
    // and the clutch turns on by 819.93 / 26.621 / 128 = 0.24063.
    reset_bike(bike);
    bike->engine_speed = 9000 / rpm_per_rad_s;
    bike->clutch = 0.5f;
    bike->clutch_angle = 1.5f;
    drivetrain_step(bike, 1);
    EXPECT_NEAR(bike->engine_speed, 819.93f, 0.05f);
    EXPECT_NEAR(bike->clutch_angle, 0.63332f, 1e-4f);
    destroy_bike(bike);
}

TEST_F(Drivetrain, ClosedThrottleIdlesWithTheClutchOpen)
{
    Bike* bike = create_bike("dl250(2009)", 0, "");
    ASSERT_NE(bike, nullptr);
    for (float start : {0.0f, 4000.0f, 12000.0f}) {
        reset_bike(bike);
        move_bike(bike, 0, 50, 0);
        bike->clutch = 0; // lever pulled in
        bike->engine_speed = start / rpm_per_rad_s;
        for (int step = 0; step < 4 * 128; step++)
            drivetrain_step(bike, step);
        EXPECT_GE(engine_rpm(bike), 750) << start;
        EXPECT_LE(engine_rpm(bike), 1750) << start;
        EXPECT_NEAR(drive_torque(bike), 0, 1e-3f) << start;
    }
    destroy_bike(bike);
}

TEST_F(Drivetrain, BrakesAreTheAxleMotors)
{
    Bike* bike = create_bike("dl250(2009)", 0, "");
    ASSERT_NE(bike, nullptr);
    struct Case {
        const char* what;
        uint8_t options;
        float front_brake, rear_brake;
        float front_depth, front_slip, rear_depth, rear_slip;
        float front_torque, rear_torque;
    };
    const uint8_t abs_front = option_front_antilock, abs_rear = option_rear_antilock, stoppie = option_stoppie_release;
    const Case cases[] = {
        {"no brakes: free wheels", 0, 0, 0, 0.1f, 0, 0.1f, 0, 0, 0},
        {"both pulled", 0, 1, 0.5f, 0.1f, 0, 0.1f, 0, 250, 125},
        {"locked front without antilock", 0, 1, 1, 0.1f, 9, 0.1f, 9, 250, 250},
        {"antilock lets a sliding front go", abs_front, 1, 1, 0.1f, 2.5f, 0.1f, 9, 0, 250},
        {"antilock keeps a rolling front", abs_front, 1, 1, 0.1f, 1.5f, 0.1f, 0, 250, 250},
        {"antilock in the air holds", abs_front | abs_rear, 1, 1, 0, 9, 0, 9, 250, 250},
        {"rear antilock", abs_rear, 1, 1, 0.1f, 9, 0.1f, 3, 250, 0},
        {"stoppie: rear lifted, front let go", stoppie, 1, 1, 0.1f, 0, 0, 0, 0, 250},
        {"stoppie release with both down", stoppie, 1, 1, 0.1f, 0, 0.1f, 0, 250, 250},
        {"stoppie release in the air", stoppie, 1, 1, 0, 0, 0, 0, 250, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bike->options = c.options;
        bike->front_brake = c.front_brake;
        bike->rear_brake = c.rear_brake;
        bike->front_contact.depth = c.front_depth;
        bike->front_contact.slip_velocity = {0, 0, c.front_slip};
        bike->rear_contact.depth = c.rear_depth;
        bike->rear_contact.slip_velocity = {c.rear_slip, 0, 0};
        drivetrain_step(bike, 1);
        EXPECT_FLOAT_EQ(dJointGetHingeParam(bike->joints[joint_front_axle], dParamFMax), c.front_torque);
        EXPECT_FLOAT_EQ(dJointGetHingeParam(bike->joints[joint_rear_axle], dParamFMax), c.rear_torque);
        EXPECT_EQ(dJointGetHingeParam(bike->joints[joint_front_axle], dParamVel), 0);
        EXPECT_EQ(dJointGetHingeParam(bike->joints[joint_rear_axle], dParamVel), 0);
    }
    destroy_bike(bike);
}

TEST_F(Drivetrain, WheelieCutOnlyWhileTheNoseRises)
{
    Bike* bike = create_bike("dl250(2009)", 0, "");
    ASSERT_NE(bike, nullptr);
    bike->throttle = 1;
    bike->engine_speed = 8000 / rpm_per_rad_s;
    struct Case {
        const char* what;
        bool option;
        float front_depth, rear_depth, pitch_rate;
        float torque;
    };
    const Case cases[] = {
        {"front up, nose rising", true, 0, 0.1f, 0.5f, 0},
        {"front up, nose still", true, 0, 0.1f, 0, 0},
        {"front up, nose falling", true, 0, 0.1f, -0.1f, 20.27f},
        {"both down", true, 0.1f, 0.1f, 0.5f, 20.27f},
        {"both in the air", true, 0, 0, 0.5f, 20.27f},
        {"not asked for", false, 0, 0.1f, 0.5f, 20.27f},
    };
    for (const Case& c : cases) {
        bike->options = c.option ? option_wheelie_cut : 0;
        bike->front_contact.depth = c.front_depth;
        bike->rear_contact.depth = c.rear_depth;
        dBodySetAngularVel(bike->bodies[body_frame], c.pitch_rate, 0, 0);
        EXPECT_NEAR(engine_torque(bike), c.torque, 1e-4f) << c.what;
    }
    // Engine braking is never cut.
    bike->options = option_wheelie_cut;
    bike->throttle = 0;
    bike->front_contact.depth = 0;
    dBodySetAngularVel(bike->bodies[body_frame], 0.5f, 0, 0);
    EXPECT_NEAR(engine_torque(bike), -7, 1e-4f);
    destroy_bike(bike);
}

TEST_F(Drivetrain, BrokenStateNeverReachesThePhysics)
{
    Bike* bike = create_bike("dl250(2009)", 0, "");
    ASSERT_NE(bike, nullptr);
    bike->engine_speed = NAN;
    bike->clutch_angle = INFINITY;
    bike->clutch = 1;
    bike->throttle = 1;
    drivetrain_step(bike, 1);
    EXPECT_TRUE(std::isfinite(bike->engine_speed));
    EXPECT_TRUE(std::isfinite(bike->clutch_angle));
    for (dBodyID b : bike->bodies)
        for (int k = 0; k < 3; k++)
            EXPECT_TRUE(std::isfinite(dBodyGetTorque(b)[k]));
    // An angle far out comes back into one turn.
    bike->clutch_angle = 1e6f;
    drivetrain_step(bike, 2);
    EXPECT_LE(std::fabs(bike->clutch_angle), 3.1416f);
    destroy_bike(bike);
}

// Two bikes' gearing as the bike table gives it: crank turns per wheel
// turn in each gear (gear ratio x primary ratio x rear / front sprocket
// teeth), the shift-up speed, and where full throttle runs out of torque: the
// open-throttle map reaches 0 at entry 28 (14000 rpm) on the dl250(2009)
// and entry 26 (13000 rpm) on the dk125, and the nearest-entry lookup moves
// on to it 250 rpm earlier.
struct Gearing {
    const char* bike;
    int gears;
    float ratio[6];
    float shift_up_rpm;
    float cut_out_rpm;
};

const Gearing dl250_2009 = {"dl250(2009)", 5, {26.6209f, 21.7404f, 18.0135f, 15.2465f, 12.9408f}, 12500, 13750};
const Gearing dk125 = {"dk125", 6, {29.9362f, 23.3142f, 19.2000f, 16.2462f, 14.1231f, 12.5538f}, 12000, 12750};

float rear_wheel_rpm(const Bike* bike, const Gearing& g, int gear)
{
    return float(dJointGetHingeAngleRate(bike->joints[joint_rear_axle])) * g.ratio[gear] * rpm_per_rad_s;
}

TEST_F(RideTest, FullThrottleShiftsUpToTheTopSpeedOfTheGearing)
{
    // 4096 ft of straight: 24 s at full throttle cover some 2000 ft, and the
    // ride must not reach the end of the field.
    TestField field(10, 2, flat);
    for (const Gearing& g : {dl250_2009, dk125}) {
        SCOPED_TRACE(g.bike);
        Bike* bike = bike_at(&field.terrain, g.bike, 2048.3f, 3900.6f);
        ASSERT_NE(bike, nullptr);
        ASSERT_TRUE(bike->options & option_auto_shift);
        const BikeModel& m = bike->model;
        Ride r = start_ride(&field.terrain, bike);
        ride(&r, 64);
        r.controls.throttle = 1;
        int gear = 0, last_change = -1000;
        for (int step = 0; step < 24 * 128; step++) {
            ride(&r, 1);
            if (bike->gear != gear) {
                // Up one gear at a time, at most every 32 steps, only past
                // the shift-up speed of the gear it left.
                EXPECT_EQ(bike->gear, gear + 1);
                EXPECT_GE(r.frame - last_change, 32);
                EXPECT_GT(rear_wheel_rpm(bike, g, gear), g.shift_up_rpm);
                gear = bike->gear;
                last_change = r.frame;
            }
            ASSERT_EQ(bike->crash_timer, 0);
        }
        EXPECT_EQ(bike->gear, g.gears - 1);
        // Top speed: the engine sits where the map runs out of torque, the
        // wheel turning with it, the bike at that wheel speed on its
        // (partly squashed) rear tyre.
        float cut = g.cut_out_rpm, ratio = g.ratio[g.gears - 1];
        EXPECT_NEAR(engine_rpm(bike), cut, 500);
        EXPECT_NEAR(rear_wheel_rpm(bike, g, g.gears - 1), cut, 500);
        float speed = -velocity_of(bike->bodies[body_frame]).z;
        float tyre = m.rear_wheel.ring_radius + m.rear_wheel.tube_radius;
        EXPECT_GT(speed, (cut - 500) / (ratio * rpm_per_rad_s) * (tyre - m.rear_wheel.tube_radius / 2));
        EXPECT_LT(speed, (cut + 500) / (ratio * rpm_per_rad_s) * tyre);
        EXPECT_LT(std::fabs(position_of(bike->bodies[body_frame]).x - 2048.3f), 0.5f); // still going straight
        destroy_bike(bike);
    }
}

// The same launch, full throttle from a standstill in first gear, on loose
// and on grippy ground. A spinning rear wheel says nothing about the road
// speed, so while it spins the box keeps its gear however fast the wheel
// turns; once the tyre grips, the box shifts up past the shift-up speed.
// On loose ground the wheel spins all the way; on grippy ground it spins
// at the launch, then grips as the bike gathers speed.
TEST_F(RideTest, AutomaticShiftingHoldsTheGearWhileTheRearWheelSpins)
{
    struct Case {
        const char* what;
        float grip;
        bool grips_in_time;
    } const cases[] = {{"loose", 0.25f, false}, {"grippy", 1.0f, true}};
    const Gearing& g = dl250_2009;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestField field(10, 1, flat, material_with_friction(c.grip));
        Bike* bike = bike_at(&field.terrain, g.bike, 1024.3f, 1900.6f);
        ASSERT_NE(bike, nullptr);
        ASSERT_TRUE(bike->options & option_auto_shift);
        Ride r = start_ride(&field.terrain, bike);
        ride(&r, 64);
        r.controls.throttle = 1;
        // The shift checks (every 32nd frame) that find the suspension
        // loaded and the wheel turning past the shift-up speed: all that
        // makes the box shift up, unless the wheel spins.
        int held_while_spinning = 0, shifted_with_grip = 0;
        for (int step = 0; step < 6 * 128; step++) {
            int gear = bike->gear;
            ride(&r, 1);
            int frame = r.frame - 1; // the frame the step ran as
            const WheelContact& rear = bike->rear_contact;
            bool spinning = rear.depth > 0 && length_squared(rear.slip_velocity) > 2 * 2;
            bool loaded = dJointGetHingeAngle(bike->joints[joint_swingarm]) < -0.01;
            if (frame % 32 == 0 && loaded && rear_wheel_rpm(bike, g, gear) > g.shift_up_rpm) {
                if (spinning) {
                    held_while_spinning++;
                    EXPECT_EQ(bike->gear, gear) << "frame " << frame;
                } else {
                    shifted_with_grip++;
                    EXPECT_EQ(bike->gear, gear + 1) << "frame " << frame;
                }
            }
            ASSERT_EQ(bike->crash_timer, 0);
        }
        // The wheel really spun past the shift-up speed, check after check.
        EXPECT_GE(held_while_spinning, 4);
        if (c.grips_in_time) {
            EXPECT_GE(shifted_with_grip, 1);
            EXPECT_GE(bike->gear, 1);
        } else {
            EXPECT_EQ(shifted_with_grip, 0);
            EXPECT_EQ(bike->gear, 0);
        }
        destroy_bike(bike);
    }
}

float front_rolling_speed(const Bike* bike)
{
    return float(dJointGetHingeAngleRate(bike->joints[joint_front_axle])) *
           (bike->model.front_wheel.ring_radius + bike->model.front_wheel.tube_radius);
}

TEST_F(RideTest, BrakingStopsTheBikeAndAntilockKeepsTheFrontTurning)
{
    // Loose ground and the strongest front brake: a fully braked front
    // wheel locks.
    TestField field(9, 1, flat, material_with_friction(0.6f));
    config.brake_torque.value = 500;
    struct Case {
        bool antilock;
    };
    for (Case c : {Case{true}, Case{false}}) {
        SCOPED_TRACE(c.antilock ? "antilock" : "plain");
        config.front_brake.index = c.antilock ? 1 : 0;
        Bike* bike = bike_at(&field.terrain, "dl250(2009)", 512.3f, 1000.6f);
        ASSERT_NE(bike, nullptr);
        Ride r = start_ride(&field.terrain, bike);
        ride(&r, 64);
        set_rolling(bike, 60);
        r.controls.clutch_lever = 1;
        r.controls.front_brake = 1;
        r.controls.rear_brake = 1;
        float start = position_of(bike->bodies[body_frame]).z;
        int locked = 0, braking = 0, steps = 0;
        while (-velocity_of(bike->bodies[body_frame]).z > 0.5f && steps < 8 * 128) {
            ride(&r, 1);
            steps++;
            float speed = -velocity_of(bike->bodies[body_frame]).z;
            if (speed > 10) {
                braking++;
                locked += front_rolling_speed(bike) < 0.5f * speed;
            }
        }
        float distance = start - position_of(bike->bodies[body_frame]).z;
        // From 60 ft/s: a grip of 0.6 alone would need v^2 / 2 mu g = 94 ft,
        // rolling resistance and the friction of both tyre directions
        // shorten that a little.
        EXPECT_LT(steps, 8 * 128);
        EXPECT_GT(distance, 60.0f * 60 / (2 * 0.6f * 32) * 0.75f);
        EXPECT_LT(distance, 160);
        if (c.antilock) {
            EXPECT_LT(locked, braking / 10);
        } else {
            EXPECT_GT(locked, braking / 2);
        }
        destroy_bike(bike);
    }
}

} // namespace
