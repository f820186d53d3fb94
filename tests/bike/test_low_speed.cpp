// The low-speed riding aids: the back-up push, "Dab When Stopped" with its
// standstill hold, the foot going down, the pick-up turn of a fallen bike in
// a race, and the foot levelling the bike.
#include "bike/assists.h"
#include "bike/bike_setup.h"
#include "bike/collision.h"
#include "bike/low_speed.h"
#include "track/shape.h"
#include "bike/rider.h"
#include "bike_support.h"
#include "data/config.h"
#include "data/home.h"
#include "data/stream.h"
#include "track/timing_gates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr float pi = 3.14159265f;
constexpr float step = 1.0f / 128;
// Seen between steps: the update puts the foot all the way down, then it
// starts coming up by a step's worth.
constexpr float foot_fully_down = 1 - 4 * step;

float flat(float, float)
{
    return 0;
}

struct Motor {
    float rate; // about the motor's axis
    float torque; // the most it may use
    Vec3 axis;
};

// The one-step angular motors on the frame.
std::vector<Motor> frame_motors(const Bike* bike)
{
    std::vector<Motor> motors;
    dBodyID frame = bike->bodies[body_frame];
    for (int i = 0; i < dBodyGetNumJoints(frame); i++) {
        dJointID j = dBodyGetJoint(frame, i);
        if (dJointGetType(j) != dJointTypeAMotor)
            continue;
        dVector3 a;
        dJointGetAMotorAxis(j, 0, a);
        motors.push_back({float(dJointGetAMotorParam(j, dParamVel)), float(dJointGetAMotorParam(j, dParamFMax)),
                          {float(a[0]), float(a[1]), float(a[2])}});
    }
    return motors;
}

Vec3 force_on(dBodyID body)
{
    const dReal* f = dBodyGetForce(body);
    return {float(f[0]), float(f[1]), float(f[2])};
}

// Forgets what the last call asked of the world: forces, torques, motors.
void clear_step(Bike* bike)
{
    for (dBodyID body : bike->bodies) {
        dBodySetForce(body, 0, 0, 0);
        dBodySetTorque(body, 0, 0, 0);
    }
    dJointGroupEmpty(physics.contact_group);
}

void set_velocity(Bike* bike, Vec3 v)
{
    for (dBodyID body : bike->bodies)
        dBodySetLinearVel(body, v.x, v.y, v.z);
}

// Rolls the frame alone about its forward axis (positive: to its left).
void lean_frame(Bike* bike, float lean)
{
    dMatrix3 r;
    dRFromAxisAndAngle(r, 0, 0, 1, lean);
    dBodySetRotation(bike->bodies[body_frame], r);
}

void set_wheels_down(Bike* bike, bool front, bool rear)
{
    bike->front_contact.depth = front ? 0.05f : 0;
    bike->rear_contact.depth = rear ? 0.05f : 0;
}

// Each test installs what it needs; nothing leaks into the next.
class LowSpeed : public RideTest {
protected:
    void SetUp() override
    {
        RideTest::SetUp();
        set_low_speed_ops({});
    }
    void TearDown() override
    {
        set_low_speed_ops({});
        free_timing_gates();
        RideTest::TearDown();
    }
    // A lap of one timing gate at (x, 0, z).
    static void one_gate_at(float x, float z)
    {
        std::string text = "checkpoints:\n6 [" + std::to_string(x) + " 0 " + std::to_string(z) +
                           "] [0 0 -1]\nfirstlap: 0\nnormallap: 0\n";
        DataStream* stream = data_open_memory(text.data(), text.size());
        load_timing_gates(stream);
        data_close(stream);
        ASSERT_EQ(track_timing.gate_count, 1);
    }
    static bool racing(void*, Bike*) { return true; }
};

TEST_F(LowSpeed, PushTowardVelocityActsHorizontallyAndFadesOut)
{
    dBodyID body = dBodyCreate(physics.world);
    struct Case {
        const char* what;
        Vec3 velocity, target;
        Vec3 force; // with a limit of 1000
    };
    const Case cases[] = {
        {"within a quarter foot per second: nothing", {0.2f, 0, 0.1f}, {0, 0, 0}, {0, 0, 0}},
        {"far off: the whole limit against the difference", {0, 0, 10}, {0, 0, 0}, {0, 0, -1000}},
        {"towards a moving target", {0, 0, 0}, {-3, 0, 4}, {-600, 0, 800}},
        {"0.875 ft/s off: half the limit", {0.875f, 0, 0}, {0, 0, 0}, {-500, 0, 0}},
        {"a vertical difference counts for the size but is not pushed", {3, 4, 0}, {0, 0, 0}, {-600, 0, 0}},
        {"straight down: nothing to push", {0, -10, 0}, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dBodySetForce(body, 0, 0, 0);
        dBodySetLinearVel(body, c.velocity.x, c.velocity.y, c.velocity.z);
        push_toward_velocity(body, 1000, c.target);
        expect_vec3_near(force_on(body), c.force, 0.05f);
    }
    // A broken velocity never reaches the world.
    dBodySetForce(body, 0, 0, 0);
    push_toward_velocity(body, 1000, {NAN, 0, 0});
    expect_vec3_near(force_on(body), {0, 0, 0}, 0);
    dBodyDestroy(body);
}

TEST_F(LowSpeed, BackingUpPushesInPulsesAndTurnsWithTheBars)
{
    Bike* bike = create_bike("dl250(2009)", 0, "");
    ASSERT_NE(bike, nullptr);
    bike->back_up = 1;
    bike->steer = 0.5f;
    // The bike faces -z, so backwards is +z. Going back at 3 ft/s, the push
    // follows a target that swells from 0 to 4 ft/s and back once every 127
    // steps: on at the crest, held back at the trough.
    struct Case {
        const char* what;
        int frame;
        float push; // along +z
    };
    const Case cases[] = {
        {"crest (target 4 ft/s)", 32, 1200},
        {"crest again two cycles on (frame mod 128)", 32 + 256, 1200},
        {"middle (target 2 ft/s)", 0, -1200},
        {"trough (target 0)", 95, -2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_step(bike);
        set_velocity(bike, {0, 0, 3});
        bike->dab = 0;
        back_up_or_auto_dab(bike, c.frame);
        expect_vec3_near(force_on(bike->bodies[body_frame]), {0, 0, c.push}, 2);
        EXPECT_EQ(bike->dab, 1); // the rider walks it back with his feet down
        std::vector<Motor> motors = frame_motors(bike);
        ASSERT_EQ(motors.size(), 1u);
        EXPECT_NEAR(motors[0].rate, -0.5f * pi / 4, 1e-6f);
        EXPECT_EQ(motors[0].torque, 2000);
        expect_vec3_near(motors[0].axis, {0, 1, 0}, 1e-6f);
    }

    // At 6 ft/s backing up does nothing; with "Dab When Stopped" off nothing
    // else happens either.
    clear_step(bike);
    bike->options &= uint8_t(~option_auto_dab);
    bike->dab = 0;
    set_velocity(bike, {0, 0, 6});
    back_up_or_auto_dab(bike, 32);
    expect_vec3_near(force_on(bike->bodies[body_frame]), {0, 0, 0}, 0);
    EXPECT_TRUE(frame_motors(bike).empty());
    EXPECT_EQ(bike->dab, 0);
    clear_step(bike);
    destroy_bike(bike);
}

// The frame's backward axis in world coordinates.
Vec3 backward_axis(const Bike* bike)
{
    const dReal* r = dBodyGetRotation(bike->bodies[body_frame]);
    return {float(r[2]), float(r[6]), float(r[10])};
}

TEST_F(LowSpeed, BackingUpOnTheGround)
{
    TestField field(6, 1, flat);
    struct Case {
        const char* what;
        float steer_input; // Left +1; reversed steering turns the bars left
        float fastest_low; // the highest speed backwards reaches at least this
        float turned_low, turned_high; // radians, the nose to the left
    };
    // Turning scrubs the tyres sideways, which costs speed.
    const Case cases[] = {
        {"straight back", 0, 3, -0.01f, 0.01f},
        // The motor turns it at pi/4 rad/s for two seconds.
        {"turning the nose to the left", 1, 1.2f, 1.3f, pi / 2 + 0.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bike* bike = bike_at(&field.terrain, "dl250(2009)", 64.37f, 40.61f);
        Ride r = start_ride(&field.terrain, bike);
        ride(&r, 64);
        const Vec3 start = position_of(bike->bodies[body_frame]);
        r.controls.back_up = 1;
        r.controls.steer = c.steer_input;
        float slowest = 100, fastest = -100;
        for (int i = 0; i < 2 * 128; i++) {
            ride(&r, 1);
            if (i >= 128) { // over the second pulse, once under way
                float back = dot(velocity_of(bike->bodies[body_frame]), backward_axis(bike));
                slowest = std::min(slowest, back);
                fastest = std::max(fastest, back);
            }
        }
        // Rolled back in pulses, never forwards, never much past the
        // target's 4 ft/s.
        EXPECT_GT(dot(position_of(bike->bodies[body_frame]) - start, backward_axis(bike)), 2);
        EXPECT_GT(fastest, c.fastest_low);
        EXPECT_LT(fastest, 4.5f);
        EXPECT_LT(slowest, 0.5f);
        EXPECT_GT(slowest, -0.1f);
        float turned = std::atan2(backward_axis(bike).x, backward_axis(bike).z);
        EXPECT_GE(turned, c.turned_low);
        EXPECT_LE(turned, c.turned_high);
        // The foot went down; the rider's own sit input is still off.
        EXPECT_FLOAT_EQ(bike->dab_amount, foot_fully_down);
        EXPECT_EQ(bike->dab, 0);
        EXPECT_EQ(bike->crash_timer, 0);
        destroy_bike(bike);
    }
}

TEST_F(LowSpeed, DabWhenStoppedPutsTheFootDownBySpeed)
{
    Bike* bike = create_bike("dl250(2009)", 0, "");
    ASSERT_NE(bike, nullptr);
    ASSERT_EQ(bike->max_dab_speed, 30);
    bike->options |= option_auto_dab;
    struct Case {
        const char* what;
        float speed; // ft/s backwards along z, which counts the same as forwards
        float throttle, clutch, dab, lean;
        bool front_down, rear_down;
        int crash_timer;
        float dab_after;
        bool held; // both brakes full and the frame held still
    };
    const Case cases[] = {
        {"standstill", 0, 0, 1, 0, 0, true, true, 0, 1, true},
        {"half of max_dab_speed", 15, 0, 1, 0, 0, true, true, 0, 0.5f, false},
        {"slower: further down", 24, 0, 1, 0, 0, true, true, 0, 0.2f, false},
        {"the rider's own dab counts when more", 15, 0, 1, 0.8f, 0, true, true, 0, 0.8f, false},
        {"above max_dab_speed", 31, 0, 1, 0, 0, true, true, 0, 0, false},
        {"pulling away upright", 6, 1, 1, 0, 0.1f, true, true, 0, 0, false},
        {"pulling away leaning over", 6, 1, 1, 0, 0.3f, true, true, 0, 0.8f, false},
        {"pulling away below walking pace: no hold", 3, 1, 1, 0, 0, true, true, 0, 0.9f, false},
        {"throttle with the clutch out: held", 0, 1, 0, 0, 0, true, true, 0, 1, true},
        {"front wheel up: no hold", 0, 0, 1, 0, 0, false, true, 0, 1, false},
        {"rider thrown off: no foot, the bike still held", 0, 0, 1, 0, 0, true, true, 5, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_step(bike);
        reset_bike(bike);
        set_velocity(bike, {0, 0, c.speed});
        lean_frame(bike, c.lean);
        set_wheels_down(bike, c.front_down, c.rear_down);
        bike->throttle = c.throttle;
        bike->clutch = c.clutch;
        bike->dab = c.dab;
        bike->crash_timer = c.crash_timer;
        bike->front_brake = bike->rear_brake = 0;
        back_up_or_auto_dab(bike, 0);
        EXPECT_NEAR(bike->dab, c.dab_after, 1e-5f);
        EXPECT_EQ(bike->front_brake, c.held ? 1 : 0);
        EXPECT_EQ(bike->rear_brake, c.held ? 1 : 0);
        EXPECT_TRUE(frame_motors(bike).empty());
    }
    // The hold pushes a creeping bike back to rest.
    clear_step(bike);
    reset_bike(bike);
    set_velocity(bike, {0, 0, 3});
    set_wheels_down(bike, true, true);
    back_up_or_auto_dab(bike, 0);
    EXPECT_NEAR(force_on(bike->bodies[body_frame]).z, -1000, 0.5f);
    // The option off: nothing at all.
    clear_step(bike);
    bike->options &= uint8_t(~option_auto_dab);
    bike->dab = 0;
    bike->front_brake = 0;
    back_up_or_auto_dab(bike, 0);
    EXPECT_EQ(bike->dab, 0);
    EXPECT_EQ(bike->front_brake, 0);
    expect_vec3_near(force_on(bike->bodies[body_frame]), {0, 0, 0}, 0);
    clear_step(bike);
    destroy_bike(bike);
}

TEST_F(LowSpeed, StandingStillHoldsTheBrakesForTheStepOnly)
{
    TestField field(6, 1, flat);
    struct Case {
        bool auto_dab;
        float brake_torque_used; // share of each brake's torque after the update
    };
    for (Case c : {Case{true, 1}, Case{false, 0}}) {
        SCOPED_TRACE(c.auto_dab);
        config.auto_dab.index = c.auto_dab ? 1 : 0;
        Bike* bike = bike_at(&field.terrain, "dl250(2009)", 64.37f, 64.61f);
        Ride r = start_ride(&field.terrain, bike);
        ride(&r, 96);
        ASSERT_GT(bike->front_contact.depth, 0);
        ASSERT_GT(bike->rear_contact.depth, 0);
        EXPECT_NEAR(dJointGetHingeParam(bike->joints[joint_front_axle], dParamFMax),
                    c.brake_torque_used * bike->brake_torque, 1e-3);
        EXPECT_NEAR(dJointGetHingeParam(bike->joints[joint_rear_axle], dParamFMax),
                    c.brake_torque_used * bike->rear_brake_torque, 1e-3);
        // The player's inputs are his own again after every update.
        EXPECT_EQ(bike->front_brake, 0);
        EXPECT_EQ(bike->rear_brake, 0);
        EXPECT_EQ(bike->dab, 0);
        EXPECT_FLOAT_EQ(bike->dab_amount, c.auto_dab ? foot_fully_down : 0);
        destroy_bike(bike);
    }
}

TEST_F(LowSpeed, TheFootGoesDownWhenSlowAndWithinReach)
{
    TestField field(6, 1, flat);
    Bike* bike = bike_at(&field.terrain, "dl250(2009)", 64.37f, 64.61f);
    bike->options |= option_arcade; // the foot alone, no levelling forces
    struct Case {
        const char* what;
        float dab, speed, lean, lift;
        bool front_down;
        int crash_timer;
        bool foot_down;
    };
    const Case cases[] = {
        {"no dab", 0, 0, 0, 0, true, 0, false},
        {"dab at walking pace", 1, 10, 0, 0, true, 0, true},
        {"a touch of dab", 0.1f, 10, 0, 0, true, 0, true},
        {"too fast upright", 1, 20, 0, 0, true, 0, false},
        {"too fast but leaning hard", 1, 20, 0.7f, 0, true, 0, true},
        {"above max_dab_speed", 1, 31, 0.7f, 0, true, 0, false},
        {"front wheel up, ground within reach", 1, 0, 0, 0, false, 0, true},
        {"front wheel up, high in the air", 1, 0, 0, 12, false, 0, false},
        {"thrown off: his feet come down anyway", 0, 0, 0, 0, true, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_step(bike);
        move_bike(bike, 0, c.lift, 0);
        set_velocity(bike, {0, 0, -c.speed});
        lean_frame(bike, c.lean);
        set_wheels_down(bike, c.front_down, true);
        bike->dab = c.dab;
        bike->crash_timer = c.crash_timer;
        bike->dab_amount = 0.5f;
        dab_assist(bike, &field.terrain);
        EXPECT_FLOAT_EQ(bike->dab_amount, c.foot_down ? 0.5f + 8 * step : 0.5f);
        move_bike(bike, 0, -c.lift, 0);
    }
    bike->crash_timer = 0;
    bike->dab_amount = 1;
    bike->dab = 1;
    dab_assist(bike, &field.terrain);
    EXPECT_EQ(bike->dab_amount, 1); // all the way down
    clear_step(bike);
    destroy_bike(bike);
}

TEST_F(LowSpeed, ArcadeDabPutsTheFootDownWithoutLevelling)
{
    Bike* bike = create_bike("dl250(2009)", 0, "");
    ASSERT_NE(bike, nullptr);
    for (bool arcade : {false, true}) {
        SCOPED_TRACE(arcade);
        clear_step(bike);
        bike->options = arcade ? uint8_t(bike->options | option_arcade) : uint8_t(bike->options & ~option_arcade);
        set_velocity(bike, {0, 0, 0});
        lean_frame(bike, 0.5f); // over to the left, at a standstill
        set_wheels_down(bike, true, true);
        bike->dab = 1;
        bike->dab_amount = 0;
        dab_assist(bike, nullptr);
        EXPECT_FLOAT_EQ(bike->dab_amount, 8 * step);
        Vec3 force = force_on(bike->bodies[body_frame]);
        if (arcade) {
            expect_vec3_near(force, {0, 0, 0}, 0);
        } else {
            // Upright enough to push sideways: to the right, and a little up.
            EXPECT_NEAR(force.y, 400.0f / 8 + 400 * std::sin(0.5f), 1e-2f);
            EXPECT_NEAR(force.x, 400 * std::cos(0.5f), 1e-2f);
        }
    }
    clear_step(bike);
    destroy_bike(bike);
}

// A bike lying over at a standstill, both wheels on the ground, the rider's
// foot down and "Dab When Stopped" on: what the pick-up turn asks of the
// world for one step.
struct PickUp {
    std::vector<Motor> motors;
    float lift; // upwards on the two wheels together
    Vec3 frame_force; // the foot's levelling
};

PickUp pick_up(Bike* bike, float lean, bool rear_down = true)
{
    clear_step(bike);
    reset_bike(bike);
    bike->timing.gates_passed = 3;
    rotate_bike(bike, 0, 0, 1, lean);
    set_wheels_down(bike, true, rear_down);
    bike->dab = 1;
    dab_assist(bike, nullptr);
    PickUp p;
    p.motors = frame_motors(bike);
    p.lift = force_on(bike->bodies[body_front_wheel]).y + force_on(bike->bodies[body_rear_wheel]).y;
    p.frame_force = force_on(bike->bodies[body_frame]);
    clear_step(bike);
    return p;
}

// The line point, placed against the frame: the reset bike faces -z, so
// -z is ahead and +x to its right.
Vec3 line_offset;
bool line_point_hook(void*, const Bike* bike, int, Vec3* point)
{
    *point = position_of(bike->bodies[body_frame]) + line_offset;
    return true;
}

TEST_F(LowSpeed, FallenBikeIsLiftedAndTurnedTowardsTheTrackInARace)
{
    set_low_speed_ops({nullptr, racing, line_point_hook});
    Bike* bike = create_bike("dl250(2009)", 0, "");
    ASSERT_NE(bike, nullptr);
    bike->options |= option_auto_dab;
    const float weight = bike->total_mass * 32, most = bike->total_mass * 320;
    const float fifty = 50 * pi / 180;
    struct Case {
        const char* what;
        Vec3 point;
        float lean;
        float rate; // 0: no motor
        float torque;
        float lift;
    };
    // A negative rate about +y turns the nose from -z towards +x (right).
    const Case cases[] = {
        {"behind, to the right", {10, 0, 10}, fifty, -pi / 2, most, 2 * weight},
        {"behind, to the left", {-10, 0, 10}, fifty, pi / 2, most, 2 * weight},
        {"beside, lying to the right", {10, 0, 0}, -fifty, -pi / 2, most, 2 * weight},
        {"ahead but off to the side", {-10, 0, -20}, fifty, pi / 2, most, 2 * weight},
        {"nearly straight ahead: the weak motor", {-1, 0, -20}, fifty, pi / 2, most * 0.2f, 0},
        {"at 70 degrees: not pivoted", {10, 0, 10}, 70 * pi / 180, 0, 0, 0},
        {"at 20 degrees: not pivoted", {10, 0, 10}, 20 * pi / 180, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        line_offset = c.point;
        PickUp p = pick_up(bike, c.lean);
        if (c.rate == 0) {
            EXPECT_TRUE(p.motors.empty());
        } else {
            ASSERT_EQ(p.motors.size(), 1u);
            EXPECT_EQ(p.motors[0].rate, c.rate);
            EXPECT_NEAR(p.motors[0].torque, c.torque, most * 1e-5f);
            expect_vec3_near(p.motors[0].axis, {0, 1, 0}, 1e-6f);
        }
        EXPECT_NEAR(p.lift, c.lift, weight * 1e-5f);
        // Lifted by the wheels, or levelled by the foot: never both.
        EXPECT_EQ(p.frame_force.y > 0, c.lift == 0);
    }

    // Only one wheel down: only that one is lifted.
    line_offset = {10, 0, 10};
    EXPECT_NEAR(pick_up(bike, fifty, false).lift, weight, weight * 1e-5f);

    // Nothing is turned unless all of these hold.
    struct Blocker {
        const char* what;
        void (*apply)(Bike*);
    };
    const Blocker blockers[] = {
        {"no gate passed yet", [](Bike* b) { b->timing.gates_passed = 0; }},
        {"\"Dab When Stopped\" off", [](Bike* b) { b->options &= uint8_t(~option_auto_dab); }},
        {"backing up", [](Bike* b) { b->back_up = 0.25f; }},
        {"not racing", [](Bike*) { set_low_speed_ops({nullptr, nullptr, line_point_hook}); }},
        {"arcade", [](Bike* b) { b->options |= option_arcade; }},
    };
    for (const Blocker& blocker : blockers) {
        SCOPED_TRACE(blocker.what);
        Bike* other = create_bike("dl250(2009)", 1, "");
        other->options |= option_auto_dab;
        other->timing.gates_passed = 3;
        blocker.apply(other);
        clear_step(other);
        rotate_bike(other, 0, 0, 1, fifty);
        set_wheels_down(other, true, true);
        other->dab = 1;
        dab_assist(other, nullptr);
        EXPECT_TRUE(frame_motors(other).empty());
        EXPECT_EQ(force_on(other->bodies[body_rear_wheel]).y, 0);
        clear_step(other);
        destroy_bike(other);
        set_low_speed_ops({nullptr, racing, line_point_hook});
    }
    // Moving faster than walking pace.
    clear_step(bike);
    reset_bike(bike);
    bike->timing.gates_passed = 3;
    rotate_bike(bike, 0, 0, 1, fifty);
    set_velocity(bike, {0, 0, -6});
    set_wheels_down(bike, true, true);
    bike->dab = 1;
    dab_assist(bike, nullptr);
    EXPECT_TRUE(frame_motors(bike).empty());
    clear_step(bike);
    destroy_bike(bike);
}

TEST_F(LowSpeed, FinishTestDecidesAndMayMarkTheRider)
{
    // The racing operation runs only once the bike qualifies for the turn,
    // and what it says is final for this step.
    static int asked;
    asked = 0;
    set_low_speed_ops({nullptr,
                       [](void*, Bike* b) {
                           asked++;
                           b->timing.finished = 1; // took the flag just now
                           return false;
                       },
                       line_point_hook});
    Bike* bike = create_bike("dl250(2009)", 0, "");
    bike->options |= option_auto_dab;
    line_offset = {10, 0, 10};
    PickUp upright = pick_up(bike, 0.1f);
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(upright.motors.empty());
    PickUp fallen = pick_up(bike, 50 * pi / 180);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(fallen.motors.empty());
    EXPECT_EQ(bike->timing.finished, 1);
    EXPECT_GT(fallen.frame_force.y, 0); // the foot still levels him
    destroy_bike(bike);
}

TEST_F(LowSpeed, LinePointAheadIsTheNextGateUntilSomeoneKnowsBetter)
{
    Bike* bike = create_bike("dl250(2009)", 0, "");
    Vec3 p = {1, 2, 3};
    EXPECT_FALSE(line_point_ahead(bike, 0, &p)); // no timing, no line
    one_gate_at(30, 40);
    bike->timing.gates_passed = 5;
    ASSERT_TRUE(line_point_ahead(bike, 0, &p));
    expect_vec3_near(p, {30, 0, 40}, 0);
    line_offset = {7, 8, 9};
    set_low_speed_ops({nullptr, nullptr, line_point_hook});
    ASSERT_TRUE(line_point_ahead(bike, 0, &p));
    expect_vec3_near(p, position_of(bike->bodies[body_frame]) + Vec3{7, 8, 9}, 0);
    // A line that has no point here leaves it to the gate.
    set_low_speed_ops({nullptr, nullptr, [](void*, const Bike*, int, Vec3*) { return false; }});
    ASSERT_TRUE(line_point_ahead(bike, 0, &p));
    expect_vec3_near(p, {30, 0, 40}, 0);
    destroy_bike(bike);
}

// A bike with its collision shapes from the data release, so that its parts
// rest on the ground when it lies over, stepped the way the simulation
// frame steps it (no inputs).
class FallenInARace : public LowSpeed {
protected:
    void SetUp() override
    {
        LowSpeed::SetUp();
        install_release(home.data());
        data_reset();
        config_defaults();
        config.arcade.index = 0;
    }
    void TearDown() override
    {
        LowSpeed::TearDown();
        // The shapes were read from this test's data: later tests must not
        // find them cached.
        clear_shape_cache();
        data_reset();
    }
    static void run(Bike* bike, const Terrain* terrain, int* frame, int steps)
    {
        for (int i = 0; i < steps; i++, (*frame)++) {
            bike_collision_pass(bike, terrain, nullptr, *frame);
            physics_step();
            bike_update(bike, true, *frame, terrain);
        }
    }
};

// Heading difference from the frame's forward direction to the point, over
// the ground, radians.
float heading_off(const Bike* bike, Vec3 point)
{
    Vec3 forward = -backward_axis(bike);
    Vec3 to = point - position_of(bike->bodies[body_frame]);
    float turn = std::atan2(forward.x * to.z - forward.z * to.x, forward.x * to.x + forward.z * to.z);
    return std::fabs(turn);
}

TEST_F(FallenInARace, PickedUpAndStoodUpFacingTheTrack)
{
    TestField field(6, 1, flat);
    struct Case {
        const char* what;
        float gate_z; // the next gate at (64, 0, gate_z); the bike lies at z = 64 facing -z
        bool racing, dab_when_stopped;
        bool stands_up, faces_gate;
        bool arcade = false;
    };
    const Case cases[] = {
        {"the next gate behind it: turned round", 110, true, true, true, true},
        {"the next gate ahead", 20, true, true, true, true},
        {"not racing: stood up where it lies, not turned", 110, false, true, true, false},
        {"\"Dab When Stopped\" off: left lying", 110, true, false, false, false},
        // Arcade physics holds the bike at the lean its steering asks for,
        // which stands it up; it is not turned.
        {"arcade physics", 110, true, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        free_timing_gates();
        one_gate_at(64, c.gate_z);
        const Vec3 gate = {64, 0, c.gate_z};
        set_low_speed_ops({nullptr, c.racing ? racing : nullptr, nullptr});
        config.auto_dab.index = c.dab_when_stopped ? 1 : 0;
        config.arcade.index = c.arcade ? 1 : 0;
        Bike* bike = create_bike("dl250(2009)", 0, "");
        ASSERT_NE(bike->shapes[body_frame], nullptr);
        apply_settings(bike);
        rotate_bike(bike, 0, 0, 1, pi / 2); // on its left side
        move_bike(bike, 64, 1.5, 64);
        bike->timing.gates_passed = 1;
        const float heading_before = heading_off(bike, gate);
        int frame = 0;
        run(bike, &field.terrain, &frame, 8 * 128);
        float lean = std::fabs(lean_angle(bike->bodies[body_frame]));
        if (c.stands_up) {
            EXPECT_LT(lean, 0.05f);
            EXPECT_LT(length(velocity_of(bike->bodies[body_frame])), 0.1f);
            EXPECT_GT(bike->front_contact.depth, 0);
            EXPECT_GT(bike->rear_contact.depth, 0);
        } else {
            EXPECT_GT(lean, 1.2f);
        }
        if (c.faces_gate)
            EXPECT_LT(heading_off(bike, gate), 0.2f);
        else
            EXPECT_NEAR(heading_off(bike, gate), heading_before, 0.15f);
        EXPECT_EQ(bike->crash_timer, 0);
        destroy_bike(bike);
    }
}

} // namespace
