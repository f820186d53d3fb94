#include "autopilot/control.h"
#include "autopilot/robot.h"
#include "base/random.h"
#include "bike/bike_support.h"
#include "bike/body_math.h"
#include "bike/collision.h"
#include "race/race_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr float pi = 3.14159265358979f;

// A route the test owns: its points go into the bike's buffer.
void set_route(Bike* bike, const std::vector<LineSample>& points)
{
    SampleBuffer& r = bike->autopilot.route;
    free(r.samples);
    r.samples = static_cast<LineSample*>(malloc(std::max<size_t>(points.size(), 1) * sizeof(LineSample)));
    r.count = r.capacity = int32_t(points.size());
    for (size_t i = 0; i < points.size(); i++)
        r.samples[i] = points[i];
}

TEST(TurnRadius, PresentTurnIsFiniteUpright)
{
    struct Case {
        float v, g, lean;
        double expected;
    } const cases[] = {
        {20, 1, 0, max_turn_radius}, // upright: straight on
        {0, 1, 0, max_turn_radius},  // standing upright
        {0, 1, 0.3f, 0},             // standing, leaning
        {20, 1, 0.3f, -400 / (32 * std::tan(0.3))},
        {20, 2, -0.3f, 400 / (64 * std::tan(0.3))},
        {1e-3f, 1, 1e-9f, -1e-6 / (32 * 1e-9)},
    };
    for (const Case& c : cases) {
        double r = present_turn_radius(c.v, c.g, c.lean);
        EXPECT_TRUE(std::isfinite(r));
        EXPECT_NEAR(r, c.expected, std::fabs(c.expected) * 1e-5 + 1e-9) << c.v << " " << c.lean;
    }
}

TEST(TurnRadius, TowardsTheAimPushedOffThePresentTurn)
{
    const Heading straight = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, max_turn_radius};
    Heading standing = straight;
    standing.r0 = 0;
    Heading right_turn = straight;
    right_turn.r0 = 20;
    Heading wide_right = straight;
    wide_right.r0 = 100;
    struct Case {
        const char* name;
        const Heading* heading;
        Vec3 aim;
        double expected;
        double tolerance;
    } const cases[] = {
        {"aim behind on the right", &straight, {3, 0, 5}, 10, 0},
        {"aim behind on the left", &straight, {-3, 0, 5}, -10, 0},
        {"aim at the bike", &straight, {0, 0, 0}, 10, 0},
        {"aim abeam on the left", &straight, {-3, 0, 0}, -10, 0},
        // Upright the aim's offset from the heading is tripled.
        {"upright, aim right of the nose", &straight, {5, 0, -20}, (15.0 * 15 + 20 * 20) / 30, 1e-3},
        {"upright, aim left of the nose", &straight, {-5, 0, -20}, -(15.0 * 15 + 20 * 20) / 30, 1e-3},
        // Standing with a lean the aim moves three times as far out.
        {"standing", &standing, {5, 0, -20}, (15.0 * 15 + 60 * 60) / 30, 1e-3},
        // An aim on the circle the bike turns on now stays where it is.
        {"on the present turn", &right_turn, {20 - 20 * std::cos(pi / 3), 0, -20 * std::sin(pi / 3)}, 20, 1e-3},
        // Just inside the present turn the push tightens it; deep inside,
        // where the push would carry the aim past the centre, the circle
        // through the aim itself is taken.
        {"just inside the present turn", &wide_right, {10, 0, -40}, 65.2769, 1e-3},
        {"deep inside the present turn", &wide_right, {60, 0, -5}, (60.0 * 60 + 5 * 5) / 120, 1e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double r = turn_radius_to(c.aim, *c.heading);
        EXPECT_NEAR(r, c.expected, c.tolerance);
    }
    // Straight ahead while upright: a huge radius, but a number.
    double ahead = turn_radius_to({0, 0, -20}, straight);
    EXPECT_TRUE(std::isfinite(ahead));
    EXPECT_GT(std::fabs(ahead), 1e4);
    // Any present turn at all, even one that is not a number, gives a
    // finite radius.
    for (double r0 : {max_turn_radius, -max_turn_radius, 0.0, 1e300, -1e300, double(NAN), double(INFINITY)}) {
        Heading h = straight;
        h.r0 = r0;
        for (Vec3 aim : {Vec3{0, 0, -20}, Vec3{1e-7f, 0, -20}, Vec3{4, 0, -0.001f}, Vec3{-4, 0, -50}})
            EXPECT_TRUE(std::isfinite(turn_radius_to(aim, h))) << r0;
    }
}

TEST(Yielding, WantedGapGrowsAfterTheStartAndShrinksLater)
{
    struct Case {
        double seconds;
        float gap;
    } const cases[] = {
        {0, 12}, {3, 12}, {4, 16}, {5, 20}, {12, 20}, {20, 20}, {60, 16.8f}, {100, 13.6f}, {300, 13.6f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(wanted_gap(c.seconds), c.gap, 1e-4) << c.seconds;
}

TEST(Yielding, TargetSpeedBehindASlowerRider)
{
    struct Case {
        const char* name;
        float target, v, distance, other;
        double seconds;
        float expected;
        bool cleared;
    } const cases[] = {
        {"far ahead: no change", 30, 30, 200, 10, 10, 30, false},
        {"faster rider ahead: no change", 30, 30, 25, 40, 10, 30, false},
        // gap left when matched = 25 + 10 * 4 - (30 * 4 - 40) = -15: full share.
        {"closing fast: his speed", 30, 30, 25, 10, 10, 10, true},
        // gap left = 21 + 25 * 1 - (30 - 2.5) = 18.5: share 0.5.
        {"closing slowly: half way", 30, 30, 21, 25, 10, 27.5f, true},
        {"within the gap: at most his speed", 30, 30, 15, 10, 10, 10 * 0.75f, false},
        {"within the gap at the start: his speed", 30, 30, 11, 10, 1, 10, false},
        {"within the gap, already slower", 5, 30, 15, 10, 10, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool cleared = false;
        EXPECT_NEAR(yield_target(c.target, c.v, c.distance, c.other, c.seconds, &cleared), c.expected, 1e-4);
        EXPECT_EQ(cleared, c.cleared);
    }
}

using SpeedRule = PhysicsTest;

TEST_F(SpeedRule, OnTheGround)
{
    struct Case {
        const char* name;
        float speed, limit;
        int gear;
        float rpm_below_shift; // engine speed: the model's shift-down rpm less this
        bool crashed;
        float throttle, brake, clutch;
    } const cases[] = {
        {"well below the limit", 10, 20, 2, 0, false, 1, 0, 1},
        {"within a foot per second", 19.25f, 20, 2, 0, false, 0.75f, 0, 1},
        {"at the limit", 20, 20, 2, 0, false, 0, 0, 1},
        {"half over", 20.5f, 20, 2, 0, false, 0, 0.5f, 1},
        {"far over", 30, 20, 2, 0, false, 0, 1, 1},
        {"limit 0 at a standstill", 0, 0, 2, 0, false, 0, 0, 1},
        {"first gear, slipping the clutch", 10, 20, 0, 500, false, 1, 0, 0.5f},
        {"first gear, engine too slow", 10, 20, 0, 1500, false, 1, 0, 0},
        {"first gear, engine up", 10, 20, 0, -200, false, 1, 0, 1},
        {"thrown off", 10, 20, 2, 0, true, 0, 0, 1},
    };
    Bike* bike = create_bike("dz125", 0, "");
    ASSERT_NE(bike, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bike->rear_contact.depth = 0.1f;
        bike->gear = c.gear;
        bike->engine_speed = (bike->model.shift_down_rpm - c.rpm_below_shift) / 9.549296585513721f;
        bike->crash_timer = c.crashed ? 100 : 0;
        speed_rule(bike, c.speed, c.limit);
        EXPECT_NEAR(bike->throttle, c.throttle, 1e-5);
        EXPECT_NEAR(bike->front_brake, c.brake, 1e-5);
        EXPECT_NEAR(bike->rear_brake, c.brake, 1e-5);
        EXPECT_NEAR(bike->clutch, c.clutch, 1e-4);
    }
    destroy_bike(bike);
}

TEST_F(SpeedRule, InTheAirLevelsTheBike)
{
    struct Case {
        const char* name;
        float front_above_rear; // ft
        float pitch_rate; // about the frame's x axis, nose up positive
        float throttle, clutch, rear_brake;
    } const cases[] = {
        {"nose low and dropping: spin the rear wheel", -0.5f, -0.1f, 1, 0.125f, 0},
        {"level, pitching down fast", 0, -1, 1, 0.125f, 0},
        {"nose high and steady: rear brake", 1.5f, 0, 0, 0, 1},
        {"nose high, already dropping fast", 1.5f, -0.5f, 0, 0.125f, 0},
        {"level and steady", 0, 0, 0, 0.125f, 0},
    };
    Bike* bike = create_bike("dz125", 0, "");
    ASSERT_NE(bike, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_bike(bike);
        bike->rear_contact.depth = 0;
        bike->front_brake = 1;
        Vec3 front = position_of(bike->bodies[body_front_wheel]);
        Vec3 rear = position_of(bike->bodies[body_rear_wheel]);
        dBodySetPosition(bike->bodies[body_front_wheel], front.x, rear.y + c.front_above_rear, front.z);
        dBodySetAngularVel(bike->bodies[body_frame], c.pitch_rate, 0, 0); // the rest pose's x is the world's
        speed_rule(bike, 30, 20);
        EXPECT_EQ(bike->throttle, c.throttle);
        EXPECT_EQ(bike->clutch, c.clutch);
        EXPECT_EQ(bike->rear_brake, c.rear_brake);
        EXPECT_EQ(bike->front_brake, 0);
    }
    destroy_bike(bike);
}

// A robot on a flat field, riding a route of points a quarter second apart.
class RobotRide : public RideTest {
protected:
    TestField field{6, 2, [](float, float) { return 0.0f; }};
    Bike* bike = nullptr;
    Bike* riders[1] = {};
    Random random{};
    RobotWorld world() { return {riders, 1, &random, &field.terrain}; }
    void SetUp() override
    {
        RideTest::SetUp();
        race = {};
        race.start_frame = -100000; // the start is long past
    }
    void TearDown() override
    {
        if (bike)
            destroy_bike(bike);
        race = {};
        RideTest::TearDown();
    }
    // One simulation step as the frame runs it for a robot.
    void step()
    {
        bike_collision_pass(bike, &field.terrain, nullptr, race.frame);
        physics_step();
        robot_step(bike, world());
        bike_update(bike, true, race.frame, &field.terrain);
        race.frame++;
    }
};

TEST_F(RobotRide, StaysOnACircularRouteForFiveLaps)
{
    const float radius = 50, speed = 20, cx = 128, cz = 128;
    const float lap = 2 * pi * radius;
    const int per_lap = int(std::lround(lap / (speed * 0.25f)));
    std::vector<LineSample> points;
    for (int i = 0; i <= 7 * per_lap; i++) {
        float angle = 2 * pi * float(i) / float(per_lap);
        points.push_back({cx + radius * std::cos(angle), 0.5f, cz - radius * std::sin(angle), speed, 0});
    }
    // On the circle at angle 0, heading -z along it, at the route's speed.
    bike = bike_at(&field.terrain, "dz125", cx + radius, cz);
    ASSERT_NE(bike, nullptr);
    riders[0] = bike;
    set_rolling(bike, speed);
    set_route(bike, points);
    bike->autopilot.personality = 1;
    bike->autopilot.target_index = 1;
    bike->timing.gates_passed = 1;

    float worst = 0, travelled = 0, angle_before = 0;
    // Time enough for the laps at three quarters of the route's speed.
    const int steps = int(5 * lap / (0.75f * speed) * 128);
    for (int s = 0; s < steps && travelled < 5 * 2 * pi; s++) {
        step();
        ASSERT_TRUE(bike_finite(bike)) << s;
        for (float control : {bike->steer, bike->throttle, bike->clutch, bike->front_brake, bike->rear_brake, bike->dab})
            ASSERT_TRUE(std::isfinite(control)) << s;
        Vec3 p = position_of(bike->bodies[body_frame]);
        float off = std::fabs(std::hypot(p.x - cx, p.z - cz) - radius);
        worst = std::fmax(worst, off);
        float angle = std::atan2(-(p.z - cz), p.x - cx);
        float turn = angle - angle_before;
        if (turn > pi)
            turn -= 2 * pi;
        if (turn < -pi)
            turn += 2 * pi;
        travelled += turn;
        angle_before = angle;
    }
    EXPECT_GE(travelled, 5 * 2 * pi) << "laps ridden: " << travelled / (2 * pi);
    EXPECT_LE(worst, 4) << "furthest off the route";
    // At the route's speed, give or take: within 15 % of its lap time.
    EXPECT_LE(race.frame, int(5 * lap / speed * 128 * 1.15f));
    EXPECT_EQ(bike->crash_timer, 0);
}

// Without lines to rejoin (the robot would rejoin the nearest after 8 s),
// a robot whose target does not come within reach is careful until 19 s,
// then pushed; its target stays where it is however long it waits (a
// target jumping to a point picked by the frame number sent robots off
// across the field).
TEST_F(RobotRide, StuckRobotIsPushedAfter19s)
{
    bike = bike_at(&field.terrain, "dz125", 128, 128);
    ASSERT_NE(bike, nullptr);
    riders[0] = bike;
    Vec3 p = position_of(bike->bodies[body_frame]);
    // The route lies far ahead: the target never comes within reach.
    std::vector<LineSample> points;
    for (int i = 0; i < 40; i++)
        points.push_back({p.x, 0.5f, p.z - 100 - 5 * float(i), 20, 0});
    set_route(bike, points);
    bike->autopilot.personality = 1;
    struct Case {
        const char* name;
        double seconds_stuck;
        bool pushed;
    } const cases[] = {
        {"careful at 18 s", 18, false},
        {"pushed after 19 s", 19.1, true},
        {"pushed at 39 s", 39, true},
        {"still pushed at 40 s, the target where it was", 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        race.frame = 100000 + 17;
        bike->autopilot.target_index = 5;
        bike->autopilot.careful_count = 3;
        bike->autopilot.last_advance_frame = race.frame - int32_t(std::lround(c.seconds_stuck * 128));
        dBodySetForce(bike->bodies[body_frame], 0, 0, 0);
        robot_step(bike, world());
        const dReal* lift = dBodyGetForce(bike->bodies[body_frame]);
        if (c.pushed) {
            EXPECT_NEAR(lift[1], 16 * bike->total_mass, 1e-3);
            EXPECT_EQ(bike->throttle, 0);
            EXPECT_EQ(bike->clutch, 0);
            EXPECT_EQ(bike->dab, 1);
        } else {
            EXPECT_EQ(lift[1], 0);
        }
        EXPECT_EQ(bike->autopilot.target_index, 5);
        EXPECT_EQ(bike->autopilot.careful_count, 3);
    }
}

// A careful robot standing on the flat field, its route starting beside or
// behind it: it walks the bike round where it stands and rides off along the
// route, where leaning at a walk with the foot down took it round circles
// tens of feet across.
TEST_F(RobotRide, ACarefulRobotFacingAwayFromItsRouteTurnsRoundWhereItStands)
{
    struct Case {
        const char* name;
        float degrees; // the route's way, from the bike's heading (-z), to the right positive
    } const cases[] = {
        {"route to the right", 90},
        {"route to the left", -90},
        {"route behind, to the right", 150},
        {"route behind, to the left", -150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        race.frame = 1000;
        bike = bike_at(&field.terrain, "dz125", 128, 128);
        ASSERT_NE(bike, nullptr);
        riders[0] = bike;
        const Vec3 start = position_of(bike->bodies[body_frame]);
        // Heading -z, to the right is +x.
        const float a = c.degrees * pi / 180;
        const float dx = std::sin(a), dz = -std::cos(a);
        std::vector<LineSample> points;
        for (int i = 0; i < 60; i++) {
            const float d = 10 + 4 * float(i);
            points.push_back({start.x + dx * d, 0.5f, start.z + dz * d, 15, 0});
        }
        set_route(bike, points);
        bike->autopilot.personality = 1;
        bike->autopilot.target_index = 1;
        bike->autopilot.careful_count = 3;
        bike->autopilot.last_advance_frame = race.frame;
        bike->timing.gates_passed = 1;
        float furthest = 0;
        bool facing = false;
        for (int s = 0; s < 8 * 128 && !facing; s++) {
            step();
            ASSERT_TRUE(bike_finite(bike)) << s;
            const Vec3 p = position_of(bike->bodies[body_frame]);
            furthest = std::fmax(furthest, std::hypot(p.x - start.x, p.z - start.z));
            const Vec3 back = bike_math::body_axis(bike->bodies[body_frame], 2);
            const float size = std::hypot(back.x, back.z);
            facing = size > 0.5f && -(back.x * dx + back.z * dz) / size > std::cos(pi / 6);
        }
        EXPECT_TRUE(facing) << "turned to the route's way within 8 s";
        EXPECT_LT(furthest, 12) << "ft from where it stood while turning";
        EXPECT_EQ(bike->crash_timer, 0);
        destroy_bike(bike);
        bike = nullptr;
    }
}

// A robot riding -z at 40 ft/s among riders in and out of its lane: it
// slows for the nearest one ahead in its lane, and it makes no difference
// whether the lanes were made for the step or by the robot.
TEST_F(RobotRide, YieldsToTheNearestRiderAheadInItsLane)
{
    bike = bike_at(&field.terrain, "dz125", 128, 128);
    ASSERT_NE(bike, nullptr);
    const Vec3 p = position_of(bike->bodies[body_frame]);
    const Heading heading = {p, {0, 0, 1}, {1, 0, 0}, max_turn_radius};
    struct Rider {
        Vec3 offset; // from the robot
        Vec3 velocity;
    };
    const Rider ahead_slow = {{0.5f, 0, -30}, {4, 0, -20}}; // edges cross only at an angle
    const Rider nearer_slower = {{-0.5f, 0, -20}, {-2, 0, -10}};
    const Rider beside = {{10, 0, -10}, {0, 0, -15}};
    const Rider behind = {{0, 0, 30}, {0, 0, -10}};
    const Rider beyond_the_lane = {{0, 0, -60}, {0, 0, 0}};
    const Rider crossing = {{0, 0, -25}, {-20, 0, 0}};
    const Rider lost = {{NAN, 0, -25}, {0, 0, -5}};
    const Rider standing = {{0, 0, -12}, {1, 0, -1}}; // at a walk, turned a little
    struct Case {
        const char* what;
        std::vector<Rider> others;
        bool slows;
        float edges_past = 0; // ft/s
    } const cases[] = {
        {"alone", {}, false},
        {"beside, behind, out of reach", {beside, behind, beyond_the_lane, lost}, false},
        {"a slower rider ahead", {beside, ahead_slow, behind}, true},
        {"the nearer of two ahead", {ahead_slow, nearer_slower}, true},
        {"one crossing its lane", {crossing}, true},
        {"one standing close ahead: edged past at a walk", {standing}, true, 4},
    };
    float alone = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bike*> field_riders = {bike};
        for (size_t i = 0; i < c.others.size(); i++) {
            Bike* other = create_bike("dz125", int(i) + 1, "");
            ASSERT_NE(other, nullptr);
            Vec3 q = p + c.others[i].offset;
            dBodySetPosition(other->bodies[body_frame], q.x, q.y, q.z);
            Vec3 v = c.others[i].velocity;
            dBodySetLinearVel(other->bodies[body_frame], v.x, v.y, v.z);
            field_riders.push_back(other);
        }
        std::vector<YieldLane> lanes;
        for (Bike* rider : field_riders)
            lanes.push_back(yield_lane(rider));
        RobotWorld own = {field_riders.data(), int32_t(field_riders.size()), &random, nullptr, nullptr};
        RobotWorld made = own;
        made.lanes = lanes.data();
        const float target = yield_speed(bike, own, heading, 40, 40, 0);
        EXPECT_EQ(yield_speed(bike, made, heading, 40, 40, 0), target);
        if (c.others.empty())
            alone = target;
        if (c.edges_past > 0) {
            EXPECT_EQ(target, c.edges_past) << "not waiting behind a rider who stands";
        }
        if (c.slows)
            EXPECT_LT(target, alone - 1);
        else
            EXPECT_EQ(target, alone);
        if (c.others.size() == 2 && c.slows) {
            // The nearer, slower one sets the speed: alone with it the
            // robot slows as much.
            std::vector<Bike*> just_nearer = {bike, field_riders[2]};
            RobotWorld one = {just_nearer.data(), 2, &random, nullptr, nullptr};
            EXPECT_EQ(yield_speed(bike, one, heading, 40, 40, 0), target);
        }
        for (size_t i = 1; i < field_riders.size(); i++)
            destroy_bike(field_riders[i]);
    }
}

} // namespace
