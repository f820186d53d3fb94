// The compact bike state: the fields a bike packs into, a record rebuilding
// a second bike body by body, the velocities derived between records, the
// older version's torso slide, and a bike carried on without records.
#include "bike/drivetrain.h"
#include "bike/rider.h"
#include "bike/snapshot.h"
#include "bike_support.h"
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace {

using Record = std::array<uint8_t, snapshot_v5_size>;

constexpr float step = 1.0f / 128;
constexpr float rad_s_per_rpm = 2 * 3.14159265f / 60;

float flat(float, float)
{
    return 0;
}

uint32_t field_of(const Record& r, int offset, int size)
{
    uint32_t code = 0;
    for (int k = 0; k < size; k++)
        code |= uint32_t(r[size_t(offset + k)]) << (8 * k);
    return code;
}

Vec3 vec3(const float v[3])
{
    return {v[0], v[1], v[2]};
}

Vec3 vec3(const dReal v[3])
{
    return {float(v[0]), float(v[1]), float(v[2])};
}

Vec3 spin_of(dBodyID body)
{
    return vec3(dBodyGetAngularVel(body));
}

void set_position(dBodyID body, Vec3 p)
{
    dBodySetPosition(body, p.x, p.y, p.z);
}

void expect_same_rotation(dBodyID body, dBodyID expected, double tolerance)
{
    const dReal* r = dBodyGetRotation(body);
    const dReal* e = dBodyGetRotation(expected);
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++)
            EXPECT_NEAR(r[4 * row + col], e[4 * row + col], tolerance) << "row " << row << " column " << col;
}

// A bike record with its frame quaternion and torso quaternion negated: the
// same orientations, written the other way round. Code c stands for the
// middle of its step, so 65534 - c stands for minus that.
Record with_quaternions_negated(Record r)
{
    for (int offset : {9, 26})
        for (int k = 0; k < 4; k++) {
            uint32_t code = 65534 - field_of(r, offset + 2 * k, 2);
            r[size_t(offset + 2 * k)] = uint8_t(code);
            r[size_t(offset + 2 * k + 1)] = uint8_t(code >> 8);
        }
    return r;
}

// Two bikes on a flat field 256 ft a side: a live one that is ridden and
// packed, and a frozen one that only records move, as a demo or network
// rider is.
class Snapshot : public RideTest {
protected:
    TestField ground{6, 2, flat};
    const Terrain* terrain = &ground.terrain;
    Bike* live = nullptr;
    Bike* remote = nullptr;

    void SetUp() override
    {
        RideTest::SetUp();
        live = bike_at(terrain, "dl250(2009)", 128, 128);
        remote = create_bike("dl250(2009)", 1, "");
        ASSERT_NE(live, nullptr);
        ASSERT_NE(remote, nullptr);
        freeze_bike(remote);
    }
    void TearDown() override
    {
        destroy_bike(live);
        destroy_bike(remote);
        RideTest::TearDown();
    }

    Record pack(const Bike* bike)
    {
        Record r{};
        EXPECT_TRUE(pack_snapshot(bike, terrain, r.data()));
        return r;
    }

    // The live bike in its rest pose turned about the vertical by yaw, then
    // moved by `at`: 0.1 ft up, its tyres stand on the field.
    void place_live(float yaw, Vec3 at)
    {
        reset_bike(live);
        rotate_bike(live, 0, 1, 0, yaw);
        move_bike(live, at.x, at.y, at.z);
    }

    // Ridden for a second and a half in a curve: the wheels have turned, the
    // bars are over, fork and shock are working.
    void ride_live_a_while()
    {
        place_live(2.5f, {128, 0.1f, 128});
        Ride r = start_ride(terrain, live);
        r.controls.throttle = 0.7f;
        r.controls.steer = 0.4f;
        ride(&r, 192);
    }
};

TEST_F(Snapshot, PackedFields)
{
    const float w = ground.world_size();
    ground.terrain.min_height = -8;
    struct Case {
        const char* what;
        std::function<void(Bike*)> set;
        int offset, size;
        uint32_t expected;
    };
    auto frame_at = [](Vec3 p) { return [p](Bike* b) { set_position(b->bodies[body_frame], p); }; };
    auto rpm = [](float value) { return [value](Bike* b) { b->engine_speed = value * rad_s_per_rpm; }; };
    const float nan = NAN, inf = INFINITY;
    const Case cases[] = {
        {"x at 0", frame_at({0, 1, 100}), 0, 3, 0},
        {"x at the field's size", frame_at({w, 1, 100}), 0, 3, 16777215},
        {"x beyond the field", frame_at({w + 50, 1, 100}), 0, 3, 16777215},
        {"x below 0", frame_at({-3, 1, 100}), 0, 3, 0},
        {"x half way", frame_at({w / 2, 1, 100}), 0, 3, 8388607},
        {"y below the lowest height", frame_at({100, -20, 100}), 3, 3, 0},
        {"y at the lowest height", frame_at({100, -8, 100}), 3, 3, 0},
        {"y at the lowest height plus the size", frame_at({100, w - 8, 100}), 3, 3, 16777215},
        {"z at the field's size", frame_at({100, 1, w}), 6, 3, 16777215},
        {"x not a number", frame_at({nan, 1, 100}), 0, 3, 0},
        {"y infinite", frame_at({100, inf, 100}), 3, 3, 0},
        {"z minus infinity", frame_at({100, 1, -inf}), 6, 3, 0},
        {"frame upright: quaternion w", frame_at({100, 1, 100}), 9, 2, 65535},
        {"frame upright: quaternion x", frame_at({100, 1, 100}), 11, 2, 32767},
        {"torso too far above the frame",
         [](Bike* b) { set_position(b->bodies[body_torso], position_of(b->bodies[body_frame]) + Vec3{0, 40, 0}); },
         22, 2, 65535},
        {"torso not a number", [](Bike* b) { set_position(b->bodies[body_torso], {NAN, NAN, NAN}); }, 20, 2, 0},
        {"rpm 0", rpm(0), 37, 2, 0},
        {"rpm half the cap", rpm(16384), 37, 2, 32767},
        {"rpm over the cap of 32768", rpm(40000), 37, 2, 65535},
        {"rpm below 0", rpm(-500), 37, 2, 0},
        {"rpm not a number", [](Bike* b) { b->engine_speed = NAN; }, 37, 2, 0},
        {"first gear, nothing else", [](Bike*) {}, 36, 1, 0x00},
        {"crash timer 1", [](Bike* b) { b->crash_timer = 1; }, 36, 1, 0x07},
        {"crash timer 9", [](Bike* b) { b->crash_timer = 9; }, 36, 1, 0x07},
        {"crash timer 60", [](Bike* b) { b->crash_timer = 60; }, 36, 1, 0x67},
        {"crash timer 64", [](Bike* b) { b->crash_timer = 64; }, 36, 1, 0x77},
        {"crash timer 127", [](Bike* b) { b->crash_timer = 127; }, 36, 1, 0xe7},
        {"crash timer 136", [](Bike* b) { b->crash_timer = 136; }, 36, 1, 0xf7},
        {"crash timer 512", [](Bike* b) { b->crash_timer = 512; }, 36, 1, 0xf7},
        {"crash timer with the throttle open",
         [](Bike* b) {
             b->crash_timer = 1;
             b->throttle = 1;
             b->dab_amount = 1;
         },
         36, 1, 0x07},
        {"gear 6", [](Bike* b) { b->gear = 6; }, 36, 1, 0x06},
        {"gear beyond 6", [](Bike* b) { b->gear = 9; }, 36, 1, 0x06},
        {"gear below 0", [](Bike* b) { b->gear = -2; }, 36, 1, 0x00},
        {"throttle open", [](Bike* b) { b->throttle = 1; }, 36, 1, 0xf0},
        {"throttle half open", [](Bike* b) { b->throttle = 0.5f; }, 36, 1, 0x70},
        {"throttle not a number", [](Bike* b) { b->throttle = NAN; }, 36, 1, 0x00},
        {"a foot down", [](Bike* b) { b->dab_amount = 0.01f; }, 36, 1, 0x08},
        {"third gear, foot down, a third of the throttle",
         [](Bike* b) {
             b->gear = 2;
             b->dab_amount = 1;
             b->throttle = 1.0f / 3;
         },
         36, 1, 0x5a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_bike(live);
        move_bike(live, 100, 1, 100);
        c.set(live);
        Record r = pack(live);
        EXPECT_EQ(field_of(r, c.offset, c.size), c.expected);
    }
}

TEST_F(Snapshot, StateByteReadBack)
{
    struct Case {
        const char* what;
        const char* bike;
        std::function<void(Bike*)> set; // on the packed bike
        int gear, crash_timer;
        float throttle, dab_amount;
    };
    const Case cases[] = {
        {"gear 6 on a five-speed bike is fifth", "dl250(2009)", [](Bike* b) { b->gear = 6; }, 4, 0, 0, 0},
        {"gear 6 on a six-speed bike is sixth", "dk125", [](Bike* b) { b->gear = 6; }, 5, 0, 0, 0},
        {"third gear", "dl250(2009)", [](Bike* b) { b->gear = 2; }, 2, 0, 0, 0},
        {"throttle in fifteenths", "dl250(2009)", [](Bike* b) { b->throttle = 0.65f; }, 0, 0, 9.0f / 15, 0},
        // The foot goes down by 8 steps' worth and comes up by 4 in the
        // same record.
        {"a foot down", "dl250(2009)", [](Bike* b) { b->dab_amount = 0.5f; }, 0, 0, 0, 4 * step},
        {"crash timer 1", "dl250(2009)",
         [](Bike* b) {
             b->crash_timer = 1;
             b->throttle = 1;
         },
         0, 1, 0, 0},
        {"crash timer 512 reads 128", "dl250(2009)", [](Bike* b) { b->crash_timer = 512; }, 0, 128, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bike* packed = create_bike(c.bike, 2, "");
        Bike* read = create_bike(c.bike, 3, "");
        ASSERT_NE(packed, nullptr);
        ASSERT_NE(read, nullptr);
        freeze_bike(read);
        c.set(packed);
        Record r = pack(packed);
        read->throttle = 0.3f; // left from an earlier record
        ASSERT_TRUE(unpack_snapshot(read, terrain, r.data(), 5, 1, 1));
        EXPECT_EQ(read->gear, c.gear);
        EXPECT_EQ(read->crash_timer, c.crash_timer);
        EXPECT_FLOAT_EQ(read->throttle, c.throttle);
        EXPECT_FLOAT_EQ(read->dab_amount, c.dab_amount);
        destroy_bike(packed);
        destroy_bike(read);
    }
}

TEST_F(Snapshot, ThrownOffRecordLetsTheFeetGoWhereTheyAre)
{
    place_live(0.7f, {100, 1, 100});
    // No step count: the bike stays at rest.
    ASSERT_TRUE(unpack_snapshot(remote, terrain, pack(live).data(), 5, 0, 1));
    Vec3 left, right;
    float lw, rw;
    foot_positions(remote, terrain, &left, &right, &lw, &rw);

    live->crash_timer = 512;
    ASSERT_TRUE(unpack_snapshot(remote, terrain, pack(live).data(), 5, 1, 2));
    EXPECT_EQ(remote->crash_timer, 128);
    // The bike stands still, so the feet start at rest on the pegs and have
    // not gone anywhere in their first step.
    expect_vec3_near(remote->left_foot, left, 1e-3f);
    expect_vec3_near(remote->right_foot, right, 1e-3f);
    // Only records move this bike: the rider stays joined to it.
    EXPECT_EQ(dJointGetBody(remote->joints[joint_rider], 0), remote->bodies[body_torso]);
    EXPECT_EQ(remote->throttle, 0);
}

TEST_F(Snapshot, RidingBikeRebuiltBodyByBody)
{
    ride_live_a_while();
    // The joints are well away from rest, so a body put on the wrong side
    // of its carrier shows.
    EXPECT_LT(dJointGetSliderPosition(live->joints[joint_fork]), -0.05);
    EXPECT_LT(dJointGetHingeAngle(live->joints[joint_swingarm]), -0.02);
    EXPECT_GT(std::fabs(dJointGetHingeAngle(live->joints[joint_steering])), 0.02);
    EXPECT_GT(std::fabs(dJointGetHingeAngle(live->joints[joint_front_axle])), 0.3);

    Record first = pack(live);
    ASSERT_TRUE(unpack_snapshot(remote, terrain, first.data(), 5, 1, 200));
    for (int i = 0; i < bike_body_count; i++) {
        SCOPED_TRACE(i);
        // Each joint coordinate is stored to a 255th of its range: a few
        // thousandths of a foot at the far end of the swingarm.
        expect_vec3_near(position_of(remote->bodies[i]), position_of(live->bodies[i]), 0.01f);
        // A wheel's angle is stored to a 255th of a turn.
        expect_same_rotation(remote->bodies[i], live->bodies[i], 0.026);
        expect_vec3_near(remote->previous_positions[i], position_of(remote->bodies[i]), 1e-4f);
    }
    EXPECT_NEAR(engine_rpm(remote), engine_rpm(live), 1);

    // What was rebuilt packs into the same record again.
    Record again = pack(remote);
    for (int k = 0; k < snapshot_v5_size; k++)
        EXPECT_EQ(again[size_t(k)], first[size_t(k)]) << "byte " << k;
}

TEST_F(Snapshot, EveryOrientationPacksIntoTheSameRecordAgain)
{
    // A record's quaternion is normalised as it is read back; whatever way
    // the bike is turned, what was rebuilt packs into the record it came
    // from.
    for (int n = 0; n < 240; n++) {
        SCOPED_TRACE(n);
        float a = 0.37f * float(n), b = 0.91f * float(n);
        Vec3 axis = {std::cos(a) * std::sin(b), std::cos(b), std::sin(a) * std::sin(b)};
        reset_bike(live);
        rotate_bike(live, axis.x, axis.y, axis.z, 0.053f * float(n));
        move_bike(live, 20 + float(n), 30, 200 - 0.5f * float(n));
        Record first = pack(live);
        ASSERT_TRUE(unpack_snapshot(remote, terrain, first.data(), 5, 1, n + 1));
        Record again = pack(remote);
        ASSERT_EQ(again, first);
    }
}

TEST_F(Snapshot, QuaternionOfTheOtherSignIsNoSpin)
{
    // The second record has its quaternions written the other way round;
    // in between the bike has yawed a little, or not at all.
    for (float yaw_rate : {0.0f, 1.5f}) {
        SCOPED_TRACE(yaw_rate);
        place_live(2.5f, {120, 1, 90});
        ASSERT_TRUE(unpack_snapshot(remote, terrain, pack(live).data(), 5, 1, 1));
        place_live(2.5f + yaw_rate * step, {120, 1, 90});
        Record r = pack(live);
        Record flipped = with_quaternions_negated(r);
        ASSERT_NE(field_of(flipped, 9, 2), field_of(r, 9, 2));
        Bike* same = create_bike("dl250(2009)", 2, "");
        ASSERT_TRUE(unpack_snapshot(same, terrain, r.data(), 5, 0, 2));

        ASSERT_TRUE(unpack_snapshot(remote, terrain, flipped.data(), 5, 1, 2));
        for (int i = 0; i < bike_body_count; i++) {
            SCOPED_TRACE(i);
            // Not a whole turn in a step on top of the yaw.
            expect_vec3_near(spin_of(remote->bodies[i]), {0, yaw_rate, 0}, 0.01f);
            expect_same_rotation(remote->bodies[i], same->bodies[i], 1e-9);
        }
        destroy_bike(same);
    }
}

TEST_F(Snapshot, VelocitiesDerivedBetweenRecords)
{
    // The whole bike yawing at 1.5 rad/s while it moves: every body spins
    // at that rate and moves from where the first record put it to where
    // the second does, in the time between them.
    const float yaw_rate = 1.5f;
    const Vec3 drift = {3, 0.5f, -20};
    struct Case {
        const char* what;
        int steps; // between the records
        int frame; // of the second record
        bool carried_on; // extrapolated in between, as a network rider is
        bool derived;
    };
    const Case cases[] = {
        {"one step", 1, 11, false, true},
        {"four steps", 4, 14, false, true},
        {"sixteen steps", 16, 26, false, true},
        {"four steps, carried on between them", 4, 14, true, true},
        {"no step count", 0, 14, false, false},
        {"at frame 0", 1, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int k = c.steps > 0 ? c.steps : 4;
        float t = k * step;
        place_live(0.3f, {100, 5, 120});
        Vec3 live_frame = position_of(live->bodies[body_frame]);
        ASSERT_TRUE(unpack_snapshot(remote, terrain, pack(live).data(), 5, 1, 10));
        Vec3 first[bike_body_count];
        for (int i = 0; i < bike_body_count; i++) {
            first[i] = position_of(remote->bodies[i]);
            dBodySetLinearVel(remote->bodies[i], 7, 7, 7);
            dBodySetAngularVel(remote->bodies[i], 7, 7, 7);
        }
        if (c.carried_on)
            extrapolate_bike(remote, terrain, k - 1);

        place_live(0.3f + yaw_rate * t, {100 + drift.x * t, 5 + drift.y * t, 120 + drift.z * t});
        ASSERT_TRUE(unpack_snapshot(remote, terrain, pack(live).data(), 5, c.steps, c.frame));
        for (int i = 0; i < bike_body_count; i++) {
            SCOPED_TRACE(i);
            Vec3 v = velocity_of(remote->bodies[i]), w = spin_of(remote->bodies[i]);
            if (c.derived) {
                expect_vec3_near(v, (position_of(remote->bodies[i]) - first[i]) * (1 / t), 0.002f);
                expect_vec3_near(w, {0, yaw_rate, 0}, 0.01f);
            } else {
                expect_vec3_near(v, {7, 7, 7}, 0);
                expect_vec3_near(w, {7, 7, 7}, 0);
            }
        }
        // The frame's position is stored to a few millionths of a foot: its
        // velocity is the live frame's.
        if (c.derived)
            expect_vec3_near(velocity_of(remote->bodies[body_frame]),
                             (position_of(live->bodies[body_frame]) - live_frame) * (1 / t), 0.005f);
    }
}

TEST_F(Snapshot, OlderRecordPutsTheTorsoAlongTheSlide)
{
    const BikeModel& m = remote->model;
    Vec3 axis = vec3(m.rider_slide_axis);
    axis = axis * (1 / length(axis));
    Vec3 seat = vec3(m.rider_position) - vec3(m.frame_position);
    place_live(1.2f, {90, 3, 110});
    Record v5 = pack(live);
    struct Case {
        uint8_t slide;
        float along; // ft from the seat along the slide axis
    };
    for (Case c : {Case{0, m.rider_slide_min}, Case{255, m.rider_slide_max}}) {
        SCOPED_TRACE(int(c.slide));
        // The first 20 bytes are shared; then the slide, both axles, the
        // state byte and the engine speed.
        uint8_t v4[snapshot_v4_size];
        std::copy(v5.begin(), v5.begin() + 20, v4);
        v4[20] = c.slide;
        std::copy(v5.begin() + 34, v5.end(), v4 + 21);
        ASSERT_TRUE(unpack_snapshot(remote, terrain, v4, 4, 1, 1));
        dVector3 local;
        Vec3 torso = position_of(remote->bodies[body_torso]);
        dBodyGetPosRelPoint(remote->bodies[body_frame], torso.x, torso.y, torso.z, local);
        expect_vec3_near(vec3(local), seat + axis * c.along, 1e-4f);
        expect_same_rotation(remote->bodies[body_torso], remote->bodies[body_frame], 1e-9);
        expect_same_rotation(remote->bodies[body_frame], live->bodies[body_frame], 1e-4);
    }
}

TEST_F(Snapshot, UnreadableRecordsLeaveTheBike)
{
    place_live(0.5f, {100, 2, 100});
    Record r = pack(live);
    Vec3 frame = position_of(remote->bodies[body_frame]);
    EXPECT_FALSE(unpack_snapshot(remote, terrain, r.data(), 3, 1, 1));
    EXPECT_FALSE(unpack_snapshot(remote, terrain, r.data(), 6, 1, 1));
    EXPECT_FALSE(unpack_snapshot(remote, nullptr, r.data(), 5, 1, 1));
    EXPECT_FALSE(pack_snapshot(live, nullptr, r.data()));
    auto sizeless = std::make_unique<Terrain>(); // the material table is too big for the stack
    EXPECT_FALSE(unpack_snapshot(remote, sizeless.get(), r.data(), 5, 1, 1));
    expect_vec3_near(position_of(remote->bodies[body_frame]), frame, 0);
    std::string log = read_file(home.log_file());
    EXPECT_NE(log.find("unpack_snapshot: no such record version 6"), std::string::npos) << log;
    EXPECT_NE(log.find("pack_snapshot: no terrain"), std::string::npos) << log;
    EXPECT_EQ(snapshot_size(5), 39);
    EXPECT_EQ(snapshot_size(4), 26);
    EXPECT_EQ(snapshot_size(6), 0);
}

TEST_F(Snapshot, BrokenBikePacksAsTheMinimumAndUnpacksFinite)
{
    place_live(0.5f, {100, 2, 100});
    for (dBodyID body : live->bodies)
        dBodySetPosition(body, NAN, NAN, NAN);
    live->engine_speed = NAN;
    live->throttle = NAN;
    live->dab_amount = NAN;
    Record r = pack(live);
    // Position, torso offset, state byte, engine speed.
    for (int offset : {0, 3, 6})
        EXPECT_EQ(field_of(r, offset, 3), 0u) << "byte " << offset;
    for (int offset : {20, 22, 24, 37})
        EXPECT_EQ(field_of(r, offset, 2), 0u) << "byte " << offset;
    EXPECT_EQ(r[36], 0);

    ASSERT_TRUE(unpack_snapshot(remote, terrain, r.data(), 5, 1, 5));
    ASSERT_TRUE(unpack_snapshot(remote, terrain, r.data(), 5, 1, 6));
    EXPECT_TRUE(bike_finite(remote));
    for (const Vec3& p : remote->previous_positions)
        EXPECT_TRUE(is_finite(p));
    EXPECT_TRUE(std::isfinite(remote->engine_speed));
}

TEST_F(Snapshot, RecordOfNoRotationStandsUpright)
{
    // The middle code of each component reads as 0: all four together are
    // no rotation, which no packed bike writes.
    place_live(0.5f, {100, 2, 100});
    Record r = pack(live);
    for (int offset : {9, 26})
        for (int k = 0; k < 4; k++) {
            r[size_t(offset + 2 * k)] = 0xff;
            r[size_t(offset + 2 * k + 1)] = 0x7f;
        }
    ASSERT_TRUE(unpack_snapshot(remote, terrain, r.data(), 5, 1, 1));
    EXPECT_TRUE(bike_finite(remote));
    for (int body : {body_frame, body_torso}) {
        const dReal* q = dBodyGetQuaternion(remote->bodies[body]);
        EXPECT_EQ(q[0], 1);
        EXPECT_EQ(q[1], 0);
    }
}

// A ledge 16 ft high across the field at z = 100; the bike rides off it
// towards -z.
float ledge(float, float z)
{
    return z > 100 ? 16 : 0;
}

TEST_F(Snapshot, CarriedOnOffALedgeStaysAboveTheGround)
{
    TestField cliff(6, 2, ledge);
    Bike* rider = bike_at(&cliff.terrain, "dl250(2009)", 128, 120);
    ASSERT_NE(rider, nullptr);
    set_rolling(rider, 30);
    Ride r = start_ride(&cliff.terrain, rider);
    r.controls.throttle = 0.5f;
    float low_point = 0;
    Record last{};
    // Records every step until the rear tyre has dropped to within a few
    // feet of the ground below.
    while (r.frame < 300) {
        ride(&r, 1);
        ASSERT_TRUE(pack_snapshot(rider, &cliff.terrain, last.data()));
        ASSERT_TRUE(unpack_snapshot(remote, &cliff.terrain, last.data(), 5, 1, r.frame));
        Vec3 rear = position_of(rider->bodies[body_rear_wheel]);
        low_point = rear.y - rider->model.rear_wheel.ring_radius;
        if (rear.z < 98 && low_point < 4)
            break;
    }
    ASSERT_LT(low_point, 4);
    Vec3 v = velocity_of(remote->bodies[body_frame]);
    ASSERT_LT(v.y, -15); // falling: half a second on would put it deep in the ground

    // A few steps on it has not reached the ground yet: every body moves on
    // by the frame's velocity.
    extrapolate_bike(remote, &cliff.terrain, 4);
    for (int i = 0; i < bike_body_count; i++)
        expect_vec3_near(position_of(remote->bodies[i]), remote->previous_positions[i] + v * (4 * step), 1e-3f);

    extrapolate_bike(remote, &cliff.terrain, 64);
    Vec3 under = remote->previous_positions[body_rear_wheel];
    Vec3 d = position_of(remote->bodies[body_frame]) - remote->previous_positions[body_frame];
    dVector3 down;
    dBodyVectorToWorld(remote->bodies[body_frame], 0, -remote->model.rear_wheel.ring_radius, 0, down);
    Vec3 tyre = under + d + vec3(down);
    EXPECT_NEAR(tyre.y, terrain_height(&cliff.terrain, tyre.x, tyre.z), 1e-3);
    // Forward it still went the whole way, and the bike moved as one.
    EXPECT_NEAR(d.z, v.z * 64 * step, 1e-3);
    for (int i = 0; i < bike_body_count; i++)
        expect_vec3_near(position_of(remote->bodies[i]) - remote->previous_positions[i], d, 1e-3f);
    destroy_bike(rider);
}

} // namespace
