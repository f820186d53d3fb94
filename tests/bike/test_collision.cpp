// Collision shapes at work: spheres against ground triangles, against each
// other and against tyres; bikes against statues and other bikes; the
// torso's throws.
#include "bike/assists.h"
#include "bike/body_math.h"
#include "bike/collision.h"
#include "bike_support.h"
#include "track/objects.h"
#include "track/shape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace {

void expect_vec(Vec3 v, Vec3 expected, float tolerance, const char* what)
{
    EXPECT_NEAR(v.x, expected.x, tolerance) << what;
    EXPECT_NEAR(v.y, expected.y, tolerance) << what;
    EXPECT_NEAR(v.z, expected.z, tolerance) << what;
}

TEST(SphereTriangle, FaceEdgeCornerAndSunkCentre)
{
    // Level, its normal (0, 16, 0) pointing up.
    const Vec3 tri[3] = {{0, 0, 0}, {0, 0, 4}, {4, 0, 0}};
    const float r = 0.5f;
    struct Case {
        const char* what;
        Vec3 centre;
        float depth;
        Vec3 normal, point;
    } const cases[] = {
        {"over the face", {1, 0.3f, 1}, 0.2f, {0, 1, 0}, {1, -0.2f, 1}},
        {"apart above the face", {1, 0.7f, 1}, -0.2f, {0, 1, 0}, {1, 0.2f, 1}},
        // Past the long edge from (0, 0, 4) to (4, 0, 0), level with it.
        {"beyond an edge", {2.2f, 0, 2.2f}, 0.5f - 0.2828427f, {0.7071068f, 0, 0.7071068f},
         {2.2f - 0.3535534f, 0, 2.2f - 0.3535534f}},
        // Beyond the long edge, while the foot on the first edge (0, 0, 2.6)
        // lies within that edge too: the nearer edge counts.
        {"beyond an edge, another foot within", {0.4f, 0.1f, 3.8f}, 0.5f - 0.1732051f,
         {0.5773503f, 0.5773503f, 0.5773503f}, {0.4f - 0.2886751f, 0.1f - 0.2886751f, 3.8f - 0.2886751f}},
        // No edge's foot within its edge (parameters -0.025, 1.0375 and
        // -0.05): the corner (4, 0, 0) is nearest.
        {"past a corner", {4.2f, 0.1f, -0.1f}, 0.2550510f, {0.8164966f, 0.4082483f, -0.4082483f},
         {4.2f - 0.4082483f, 0.1f - 0.2041241f, -0.1f + 0.2041241f}},
        // Sunk 0.8 below the face, inside it seen from above: still pushed
        // out along the face normal.
        {"sunk inside", {1, -0.8f, 1}, 1.3f, {0, 1, 0}, {1, -1.3f, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vec3 point = {}, normal = {};
        float depth = sphere_triangle_depth(c.centre, r, tri, &point, &normal);
        EXPECT_NEAR(depth, c.depth, 1e-5f);
        expect_vec(normal, c.normal, 1e-5f, "normal");
        expect_vec(point, c.point, 1e-5f, "point");
    }
    // Sunk as deep but outside the triangle seen from above (beyond the
    // long edge's vertical plane, yet within the face's edge planes it
    // would be over): no depth. Tilted so that the centre below lies over
    // the face along its normal but not from above.
    const Vec3 steep[3] = {{0, 0, 0}, {0, 4, 4}, {4, 0, 0}};
    Vec3 point, normal;
    EXPECT_EQ(sphere_triangle_depth({1, -0.2f, 3.2f}, r, steep, &point, &normal), 0);
}

TEST(SphereGround, DeepestTriangleOrTheFieldSide)
{
    TestField field(2, 4, [](float, float) { return 0.0f; });
    const Terrain* t = &field.terrain;
    Vec3 point, normal;
    float depth;
    ASSERT_EQ(sphere_ground_contact(t, {6, 0.25f, 6}, 0.5f, &point, &normal, &depth), 1);
    EXPECT_NEAR(depth, 0.25f, 1e-6f);
    expect_vec(normal, {0, 1, 0}, 1e-6f, "normal");
    expect_vec(point, {6, -0.25f, 6}, 1e-6f, "point");
    EXPECT_EQ(sphere_ground_contact(t, {6, 0.6f, 6}, 0.5f, &point, &normal, &depth), 0);
    // Past the side at x = 0, up in the air: the side is a wall.
    ASSERT_EQ(sphere_ground_contact(t, {0.2f, 3, 6}, 0.5f, &point, &normal, &depth), 1);
    EXPECT_NEAR(depth, 0.3f, 1e-6f);
    expect_vec(normal, {1, 0, 0}, 0, "wall normal");
    // A step in the ground: the higher cell's triangles reach deeper and
    // win over the lower ones the sphere also touches.
    TestField step(2, 4, [](float x, float) { return x >= 8 ? 0.3f : 0.0f; });
    ASSERT_EQ(sphere_ground_contact(&step.terrain, {8.2f, 0.4f, 6}, 0.5f, &point, &normal, &depth), 1);
    EXPECT_NEAR(depth, 0.4f, 1e-5f);
    expect_vec(normal, {0, 1, 0}, 1e-5f, "higher ground's normal");
    // Nothing is made of what is not a number.
    EXPECT_EQ(sphere_ground_contact(t, {NAN, 0, 6}, 0.5f, &point, &normal, &depth), 0);
    // One sample raised under the edge of the sphere's reach, the rest of
    // the ground far below it: the one corner is enough.
    TestField spike(2, 4, [](float x, float z) { return x == 8 && z == 8 ? 2.0f : -1.0f; });
    ASSERT_EQ(sphere_ground_contact(&spike.terrain, {8.3f, 2.2f, 8}, 0.5f, &point, &normal, &depth), 1);
    EXPECT_GT(depth, 0);
    EXPECT_EQ(sphere_ground_contact(&spike.terrain, {8.3f, 2.6f, 8}, 0.5f, &point, &normal, &depth), 0);
}

CollisionSphere sphere_at(Vec3 c, float radius, float friction, float stiffness, float damping)
{
    return {{c.x, c.y, c.z}, radius, friction, stiffness, damping};
}

class SphereContact : public PhysicsTest {
protected:
    dBodyID body_at(Vec3 p)
    {
        dBodyID b = dBodyCreate(physics.world);
        dBodySetPosition(b, p.x, p.y, p.z);
        return b;
    }
    static Vec3 force_on(dBodyID b) { return bike_math::to_vec3(dBodyGetForce(b)); }
};

TEST_F(SphereContact, ForcesMixTheSofterValuesAndStayWithinTheLimit)
{
    dBodyID a = body_at({0, 0, 0}), b = body_at({0.9f, 0, 0});
    // Overlapping by 0.1 ft, at rest: the push is the depth times the
    // smaller stiffness.
    CollisionSphere sa = sphere_at({0, 0, 0}, 0.5f, 0.9f, 2500, 250), sb = sphere_at({0.9f, 0, 0}, 0.5f, 0.4f, 800, 90);
    SphereContactInfo info;
    ASSERT_EQ(sphere_contact(sa, a, sb, b, contact_forces, &info), 1);
    EXPECT_NEAR(info.depth, 0.1f, 1e-6f);
    expect_vec(info.normal, {1, 0, 0}, 1e-6f, "normal from A to B");
    expect_vec(info.point, {0.45f, 0, 0}, 1e-6f, "middle of the overlap");
    expect_vec(force_on(b), {80, 0, 0}, 1e-3f, "B pushed away");
    expect_vec(force_on(a), {-80, 0, 0}, 1e-3f, "A pushed back");
    // Closing at 2 ft/s adds the smaller damping.
    dBodySetForce(a, 0, 0, 0);
    dBodySetForce(b, 0, 0, 0);
    dBodySetLinearVel(a, 2, 0, 0);
    sphere_contact(sa, a, sb, b, contact_forces, nullptr);
    EXPECT_NEAR(force_on(b).x, 80 + 2 * 90, 1e-3f);
    // Deep and stiff: held at 1000 lbf.
    dBodySetForce(b, 0, 0, 0);
    CollisionSphere hard = sphere_at({0.5f, 0, 0}, 0.5f, 1, 1e6f, 0);
    sphere_contact(sphere_at({0, 0, 0}, 0.5f, 1, 1e6f, 0), a, hard, b, contact_forces, nullptr);
    EXPECT_NEAR(force_on(b).x, 1000, 1e-3f);
    // Apart: nothing.
    EXPECT_EQ(sphere_contact(sa, a, sphere_at({1.1f, 0, 0}, 0.5f, 1, 1, 1), b, contact_forces, nullptr), 0);
}

TEST_F(SphereContact, CoincidentCentresPushStraightUpAndStayFinite)
{
    for (int mode : {contact_joints, contact_forces}) {
        SCOPED_TRACE(mode);
        dBodyID a = body_at({1, 1, 1}), b = body_at({1, 1, 1});
        dBodySetLinearVel(b, 0, -1, 0);
        CollisionSphere s = sphere_at({1, 1, 1}, 0.5f, 0.5f, 2500, 250);
        SphereContactInfo info;
        ASSERT_EQ(sphere_contact(s, a, s, b, mode, &info), 1);
        expect_vec(info.normal, {0, 1, 0}, 0, "normal");
        EXPECT_FLOAT_EQ(info.depth, 1);
        for (int i = 0; i < 4; i++)
            physics_step();
        for (dBodyID body : {a, b}) {
            EXPECT_TRUE(is_finite(bike_math::body_position(body)));
            EXPECT_TRUE(is_finite(bike_math::body_velocity(body)));
        }
        EXPECT_GT(bike_math::body_position(b).y, bike_math::body_position(a).y);
    }
}

TEST_F(SphereContact, JointsPushTheSecondBodyAwayFromTheFirst)
{
    dBodyID a = body_at({0, 0, 0}), b = body_at({0.8f, 0, 0});
    // A static sphere (no body) as A: only B is joined, and it moves off.
    ASSERT_EQ(sphere_contact(sphere_at({0, 0, 0}, 0.5f, 1, 2500, 250), nullptr,
                             sphere_at({0.8f, 0, 0}, 0.5f, 1, 2500, 250), b, contact_joints, nullptr),
              1);
    ASSERT_EQ(dBodyGetNumJoints(b), 1);
    EXPECT_EQ(dJointGetType(dBodyGetJoint(b, 0)), dJointTypeContact);
    EXPECT_EQ(dJointGetBody(dBodyGetJoint(b, 0), 0), b);
    EXPECT_EQ(dBodyGetNumJoints(a), 0);
    physics_step();
    EXPECT_GT(bike_math::body_velocity(b).x, 0);
}

TEST(RemoteBikes, CollideAtHalfTheirSpeedLessTen)
{
    struct Case {
        Vec3 v, expected;
    } const cases[] = {
        {{0, 0, -30}, {0, 0, -5}},
        {{18, 0, 0}, {0, 0, 0}},
        {{0, 24, 32}, {0, 6, 8}}, // 40 ft/s acts as 10
        {{0.3f, 0, 0}, {0.3f, 0, 0}},  // slower than half a foot per second: kept
    };
    for (const Case& c : cases)
        expect_vec(remote_collision_velocity(c.v), c.expected, 1e-5f, "remote velocity");
}

// Bikes with the shipped collision shapes on a flat field.
class BikeCollision : public RideTest {
protected:
    TestField field{5, 4, [](float, float) { return 0.0f; }};
    std::vector<Bike*> bikes;
    void SetUp() override
    {
        RideTest::SetUp();
        clear_shape_cache();
        install_release(home.data());
    }
    void TearDown() override
    {
        for (Bike* b : bikes)
            destroy_bike(b);
        clear_track_objects();
        current_terrain = nullptr;
        clear_shape_cache();
        RideTest::TearDown();
    }
    Bike* bike(float x, float z)
    {
        Bike* b = bike_at(&field.terrain, "dl250", x, z);
        bikes.push_back(b);
        return b;
    }
    const Terrain* terrain() const { return &field.terrain; }
    // The joints on the bike's bodies, its own included.
    static int joints(const Bike* bike)
    {
        int n = 0;
        for (dBodyID body : bike->bodies)
            n += dBodyGetNumJoints(body);
        return n;
    }
    // Turns the whole bike by the rotation about its frame, then moves it
    // so that the frame stands at (x, its height + lift, z).
    static void turn_bike(Bike* bike, const dMatrix3 turn, float x, float lift, float z)
    {
        const Vec3 pivot = bike_math::body_position(bike->bodies[body_frame]);
        for (dBodyID body : bike->bodies) {
            const Vec3 p = bike_math::body_position(body) - pivot;
            const dVector3 from = {p.x, p.y, p.z, 0};
            dVector3 q;
            dMultiply0_331(q, turn, from);
            dBodySetPosition(body, x + q[0], pivot.y + lift + q[1], z + q[2]);
            dMatrix3 r;
            dMultiply0_333(r, turn, dBodyGetRotation(body));
            dBodySetRotation(body, r);
        }
    }
};

TEST_F(BikeCollision, EveryPartHasItsShape)
{
    Bike* b = bike(60, 60);
    for (int i = 0; i < bike_body_count; i++) {
        ASSERT_NE(b->shapes[i], nullptr) << i;
        EXPECT_GT(b->shapes[i]->sphere_count, 0) << i;
        EXPECT_NE(b->shapes[i]->source, nullptr) << i;
    }
}

// Which bikes meet no other bike: one whose rider has taken the flag,
// retired or lies thrown off is out of the way; a robot lost in a jam (riding
// careful or being helped) at a walk meets no other such robot.
TEST_F(BikeCollision, RidersOutOfTheWayAndRobotsCaughtInAJam)
{
    struct Case {
        const char* what;
        void (*set)(Bike*);
        float speed; // ft/s
        bool away;
        bool jammed;
    } const cases[] = {
        {"racing", [](Bike*) {}, 30, false, false},
        {"finished", [](Bike* b) { b->timing.finished = true; }, 10, true, false},
        {"retired", [](Bike* b) { b->timing.retired = true; }, 0, true, false},
        {"thrown off", [](Bike* b) { b->crash_timer = 1; }, 0, true, false},
        {"a robot yielding, standing", [](Bike* b) { b->autopilot.mode = robot_yielding; }, 0, false, false},
        {"a careful robot at a walk", [](Bike* b) { b->autopilot.mode = robot_careful; }, 3.9f, false, true},
        {"a careful robot riding on", [](Bike* b) { b->autopilot.mode = robot_careful; }, 4.1f, false, false},
        {"a robot helped, standing", [](Bike* b) { b->autopilot.mode = robot_stuck; }, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bike* b = bike(60, 60);
        c.set(b);
        dBodySetLinearVel(b->bodies[body_frame], 0, 0, -c.speed);
        EXPECT_EQ(out_of_the_way(b), c.away);
        EXPECT_EQ(caught_in_jam(b), c.jammed);
    }
    // A robot being towed passes through the track's objects until the tow
    // ends.
    Bike* towed = bike(60, 60);
    towed->autopilot.tow_until_frame = 500;
    EXPECT_TRUE(towed_through_objects(towed, 499));
    EXPECT_FALSE(towed_through_objects(towed, 500));
}

TEST_F(BikeCollision, ThreeBikesTouchingInOneStepTheSecondContactIsByForces)
{
    // A in the middle, B and C side by side against it.
    Bike* a = bike(60, 60);
    Bike* b = bike(61.4f, 60);
    Bike* c = bike(58.6f, 60);
    const int own_b = joints(b), own_c = joints(c);
    const int frame = 7;
    b->autopilot.followed[2] = 12; // a run that touched says nothing about the line
    ASSERT_EQ(bike_bike_contacts(a, b, frame, terrain()), 1);
    EXPECT_EQ(b->autopilot.followed[2], 0);
    EXPECT_EQ(a->bike_contact_frame, frame);
    EXPECT_EQ(b->bike_contact_frame, frame);
    EXPECT_GT(joints(b), own_b); // contact joints join the first pair
    ASSERT_EQ(bike_bike_contacts(a, c, frame, terrain()), 1);
    EXPECT_EQ(c->bike_contact_frame, frame);
    EXPECT_EQ(joints(c), own_c); // the second pair: forces, no joints
    float largest = 0;
    for (dBodyID body : c->bodies)
        largest = std::fmax(largest, length(bike_math::to_vec3(dBodyGetForce(body))));
    EXPECT_GT(largest, 0);
    // Each pair of spheres pushes with at most 1000 lbf; C touches with a
    // handful of them.
    EXPECT_LT(largest, 1000 * 16);
    // Bikes far apart do not touch, and their bounds say so first.
    Bike* d = bike(100, 100);
    EXPECT_TRUE(bikes_apart(bike_bound(a), bike_bound(d)));
    EXPECT_FALSE(bikes_apart(bike_bound(a), bike_bound(b)));
    EXPECT_EQ(bike_bike_contacts(a, d, frame + 1, terrain()), 0);
    EXPECT_EQ(d->bike_contact_frame, -1);
}

// The probe of a pair answers as the contact test would, and changes
// nothing: bikes side by side at every distance from touching to apart,
// nose to tail, leaning into each other and crossed.
TEST_F(BikeCollision, AProbeAnswersAsTheContactTestAndWritesNothing)
{
    struct Case {
        const char* what;
        Vec3 offset; // of B from A
        float turn; // B's heading, radians about the vertical
        float lean; // B's lean towards A, radians
    } const cases[] = {
        {"side by side, rubbing", {1.4f, 0, 0}, 0, 0},
        {"side by side, bars apart", {2.2f, 0, 0}, 0, 0},
        {"side by side, a hand apart", {3, 0, 0}, 0, 0},
        {"side by side, clear", {5, 0, 0}, 0, 0},
        {"front wheel into the rear", {0, 0, -4.6f}, 0, 0},
        {"front wheel just off the rear", {0, 0, -6.5f}, 0, 0},
        {"crossing its path", {0, 0, -3.5f}, 1.5708f, 0},
        {"leaning into it", {2.6f, 0, 0}, 0, 0.5f},
        {"far away", {40, 0, 40}, 0, 0},
    };
    int touching = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bike* a = bike(60, 60);
        Bike* b = bike(60 + c.offset.x, 60 + c.offset.z);
        dMatrix3 turn, lean, both;
        dRFromAxisAndAngle(turn, 0, 1, 0, c.turn);
        dRFromAxisAndAngle(lean, 0, 0, 1, c.lean);
        dMultiply0_333(both, turn, lean);
        const Vec3 frame = bike_math::body_position(b->bodies[body_frame]);
        turn_bike(b, both, frame.x, 0, frame.z);
        // The step's ground searches place every shape; the probe reads them.
        GroundSearch found;
        search_ground(a, terrain(), &found);
        search_ground(b, terrain(), &found);
        const int joints_a = joints(a), joints_b = joints(b);
        const float front_depth = b->front_contact.depth;
        Vec3 forces[2][bike_body_count];
        for (int i = 0; i < bike_body_count; i++) {
            forces[0][i] = bike_math::to_vec3(dBodyGetForce(a->bodies[i]));
            forces[1][i] = bike_math::to_vec3(dBodyGetForce(b->bodies[i]));
        }
        const bool probed = bike_pair_touches(a, b);
        EXPECT_EQ(joints(a), joints_a);
        EXPECT_EQ(joints(b), joints_b);
        EXPECT_EQ(a->bike_contact_frame, -1);
        EXPECT_EQ(b->bike_contact_frame, -1);
        EXPECT_EQ(b->front_contact.depth, front_depth);
        for (int i = 0; i < bike_body_count; i++) {
            expect_vec(bike_math::to_vec3(dBodyGetForce(a->bodies[i])), forces[0][i], 0, "A's force");
            expect_vec(bike_math::to_vec3(dBodyGetForce(b->bodies[i])), forces[1][i], 0, "B's force");
        }
        // The contacts themselves, the shapes taken as the searches placed
        // them: joints exactly where the probe said.
        EXPECT_EQ(bike_bike_contacts(a, b, 5, terrain(), true), probed ? 1 : 0);
        EXPECT_EQ(joints(a) + joints(b) > joints_a + joints_b, probed);
        touching += probed;
        for (Bike* x : {a, b}) {
            destroy_bike(x);
            bikes.erase(std::find(bikes.begin(), bikes.end(), x));
        }
    }
    // Both answers came up.
    EXPECT_GT(touching, 1);
    EXPECT_LT(touching, int(std::size(cases)) - 1);
}

// The torso turned upside down, its lowest sphere in the ground, moving
// sideways at the given speed.
void torso_on_its_back(Bike* bike, float speed)
{
    dBodyID torso = bike->bodies[body_torso];
    dMatrix3 flip;
    dRFromAxisAndAngle(flip, 0, 0, 1, 3.14159265);
    dBodySetRotation(torso, flip);
    const dReal* p = dBodyGetPosition(torso);
    dBodySetPosition(torso, p[0], 0.4, p[2]);
    dBodySetLinearVel(torso, speed, 0, 0);
}

TEST_F(BikeCollision, TorsoThrowsOnItsBackAndAgainstObjects)
{
    struct Case {
        const char* what;
        float speed;
        bool thrown;
    } const on_back[] = {{"on his back at 6 ft/s", 6, true}, {"on his back at 4 ft/s", 4, false}};
    for (const Case& c : on_back) {
        SCOPED_TRACE(c.what);
        Bike* b = bike(60, 60);
        torso_on_its_back(b, c.speed);
        PassResult pass = bike_collision_pass(b, terrain(), nullptr, 3);
        EXPECT_EQ(pass.ground, 1);
        EXPECT_EQ(b->crash_timer > 0, c.thrown);
        EXPECT_EQ(b->throws, c.thrown ? 1 : 0);
        EXPECT_EQ(b->timing.section_trouble, 1); // a part on the ground is trouble
    }
    // A statue in the torso's way: a hit faster than 20 ft/s throws.
    const CollisionShape* block = load_shape("@objects/tuffblock.shp");
    ASSERT_NE(block, nullptr);
    const Case hits[] = {{"into a block at 21 ft/s", 21, true}, {"into a block at 19 ft/s", 19, false}};
    for (const Case& c : hits) {
        SCOPED_TRACE(c.what);
        Bike* b = bike(60, 80);
        dBodyID torso = b->bodies[body_torso];
        dBodySetLinearVel(torso, 0, 0, -c.speed);
        CollisionShape* shape = shape_instance("@objects/tuffblock.shp");
        Vec3 at = bike_math::body_position(torso);
        const float rows[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        ShapePose pose = rows_pose(rows, at.x, at.y - 0.5f, at.z - 0.6f);
        EXPECT_EQ(bike_part_contacts(b, shape, nullptr, pose, contact_joints, terrain()), 1);
        EXPECT_EQ(b->crash_timer > 0, c.thrown);
        free_shape_instance(shape);
    }
    // A part of another bike: what counts is how fast they meet. One riding
    // with him at his speed leaves him on.
    struct Meeting {
        const char* what;
        float torso_speed, other_speed;
        bool thrown;
    } const meetings[] = {
        {"a bike alongside at his 40 ft/s", 40, 40, false},
        {"a bike 19 ft/s slower", 40, 21, false},
        {"a bike 21 ft/s slower", 40, 19, true},
        {"a standing bike, hit at 25 ft/s", 25, 0, true},
    };
    for (const Meeting& c : meetings) {
        SCOPED_TRACE(c.what);
        Bike* b = bike(60, 100);
        dBodyID torso = b->bodies[body_torso];
        dBodySetLinearVel(torso, 0, 0, -c.torso_speed);
        dBodyID other = dBodyCreate(physics.world);
        dBodySetLinearVel(other, 0, 0, -c.other_speed);
        CollisionShape* shape = shape_instance("@objects/tuffblock.shp");
        Vec3 at = bike_math::body_position(torso);
        dBodySetPosition(other, at.x, at.y - 0.5f, at.z - 0.6f);
        const float rows[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        ShapePose pose = rows_pose(rows, at.x, at.y - 0.5f, at.z - 0.6f);
        EXPECT_EQ(bike_part_contacts(b, shape, other, pose, contact_joints, terrain()), 1);
        EXPECT_EQ(b->crash_timer > 0, c.thrown);
        free_shape_instance(shape);
        dBodyDestroy(other);
    }
}

// The pass in its two halves: the search finds the same touches whoever
// runs it and makes nothing in the world or the bike; the finish makes of
// them what the whole pass makes.
TEST_F(BikeCollision, TheSearchMakesNothingAndTheFinishMakesThePass)
{
    // On his back at 6 ft/s: the pass makes joints and throws him.
    Bike* whole = bike(40, 40);
    Bike* split = bike(80, 80);
    for (Bike* b : {whole, split})
        torso_on_its_back(b, 6);
    const int joints_before = joints(split);
    const float front_depth = split->front_contact.depth;

    GroundSearch found;
    found.spheres.push_back({}); // left over from an earlier step
    search_ground(split, terrain(), &found);
    EXPECT_EQ(joints(split), joints_before);
    EXPECT_EQ(split->crash_timer, 0);
    EXPECT_EQ(split->timing.section_trouble, 0);
    EXPECT_EQ(split->front_contact.depth, front_depth);
    ASSERT_FALSE(found.spheres.empty());
    // Part by part in the pass's order, each sphere once, torso last.
    for (size_t i = 1; i < found.spheres.size(); i++) {
        const GroundTouch& a = found.spheres[i - 1];
        const GroundTouch& b = found.spheres[i];
        EXPECT_TRUE(a.part != b.part || a.sphere < b.sphere) << i;
    }
    EXPECT_EQ(found.spheres.back().part, int(body_torso));
    for (const GroundTouch& t : found.spheres)
        EXPECT_GT(t.depth, 0);

    const int whole_before = joints(whole);
    PassResult by_pass = bike_collision_pass(whole, terrain(), nullptr, 3);
    PassResult by_halves = finish_collision_pass(split, terrain(), found, nullptr, 3);
    EXPECT_EQ(by_halves.ground, by_pass.ground);
    EXPECT_EQ(joints(split) - joints_before, joints(whole) - whole_before);
    EXPECT_GT(joints(split), joints_before);
    EXPECT_EQ(split->throws, 1);
    EXPECT_EQ(whole->throws, 1);
    EXPECT_EQ(split->timing.section_trouble, 1);
    EXPECT_EQ(found.wheel_touches[0], whole->front_contact.depth > 0 ? 1 : 0);
    EXPECT_EQ(found.wheel_touches[1], whole->rear_contact.depth > 0 ? 1 : 0);
    EXPECT_NEAR(split->front_contact.depth, whole->front_contact.depth, 1e-5f);
    EXPECT_NEAR(split->rear_contact.depth, whole->rear_contact.depth, 1e-5f);

    // Without ground nothing is found, and the wheels are off it.
    search_ground(split, nullptr, &found);
    EXPECT_EQ(found.wheel_touches[0] + found.wheel_touches[1], 0);
    EXPECT_TRUE(found.spheres.empty());
    EXPECT_EQ(finish_collision_pass(split, nullptr, found, nullptr, 4).ground, 0);
    EXPECT_EQ(split->front_contact.depth, 0);
}

// The pass's search settles whole shapes at a time where it can; what it
// finds is what each part's spheres find one by one: a bike standing, high
// in the air, lying on its side, on its back, sunk into a bump, against a
// side of the field and over its corner.
TEST_F(BikeCollision, TheSearchFindsWhatEachSphereFindsAlone)
{
    TestField bumps{5, 4, [](float x, float z) { return 0.6f * std::sin(x * 0.7f) * std::cos(z * 0.5f); }};
    struct Case {
        const char* what;
        Vec3 at; // where the frame goes (y: above where it stands)
        Vec3 axis;
        float angle;
    } const cases[] = {
        {"standing", {60, 0, 60}, {1, 0, 0}, 0},
        {"high in the air", {60, 8, 60}, {1, 0, 0}, 0},
        {"on its side", {60, -1.2f, 60}, {0, 0, 1}, 1.5708f},
        {"on its back", {60, 0.5f, 60}, {0, 0, 1}, 3.1416f},
        {"nose down into the ground", {60, -1, 60}, {1, 0, 0}, 0.8f},
        {"against the low side", {0.4f, 0, 60}, {0, 1, 0}, 1.5708f},
        {"over the far corner", {255.5f, 0.5f, 255.5f}, {0, 1, 0}, 0.7f},
    };
    int touching = 0, clear = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bike* b = bike(60, 60);
        dMatrix3 turn;
        dRFromAxisAndAngle(turn, c.axis.x, c.axis.y, c.axis.z, c.angle);
        turn_bike(b, turn, c.at.x, c.at.y, c.at.z);
        for (const Terrain* ground : {terrain(), static_cast<const Terrain*>(&bumps.terrain)}) {
            GroundSearch found;
            search_ground(b, ground, &found);
            std::vector<GroundTouch> alone;
            for (int part : {body_frame, body_steering, body_fork_lower, body_swingarm, body_torso})
                find_shape_ground_touches(b->shapes[part], part, body_pose(b->bodies[part]), ground, &alone);
            ASSERT_EQ(found.spheres.size(), alone.size());
            (alone.empty() ? clear : touching)++;
            for (size_t i = 0; i < alone.size(); i++) {
                EXPECT_EQ(found.spheres[i].part, alone[i].part);
                EXPECT_EQ(found.spheres[i].sphere, alone[i].sphere);
                EXPECT_EQ(found.spheres[i].depth, alone[i].depth);
                expect_vec(found.spheres[i].point, alone[i].point, 0, "point");
                expect_vec(found.spheres[i].normal, alone[i].normal, 0, "normal");
            }
        }
        destroy_bike(b);
        bikes.pop_back();
    }
    EXPECT_GT(touching, 3);
    EXPECT_GT(clear, 1);
}

TEST_F(BikeCollision, StatuesNearTheBikeAreTouchedAndMarked)
{
    current_terrain = &field.terrain;
    Bike* b = bike(60, 60);
    // A block across the path of the front wheel, one far away.
    const Vec3 front = bike_math::body_position(b->bodies[body_front_wheel]);
    int32_t near = add_statue(front.x, 0, front.z - 1, 0, "@objects/tuffblock.km", "@objects/tuffblock.png",
                              "@objects/tuffblock.shp");
    int32_t far = add_statue(10, 0, 10, 0, "@objects/tuffblock.km", "@objects/tuffblock.png",
                             "@objects/tuffblock.shp");
    rebin_statues();
    PassResult pass = bike_collision_pass(b, terrain(), &track_objects, 42);
    EXPECT_EQ(pass.objects, 1);
    EXPECT_EQ(track_objects.statues[near].touched_frame, 42);
    EXPECT_EQ(track_objects.statues[far].touched_frame, -1);
}

TEST_F(BikeCollision, WheelRestingOnAShapeCountsAsOnTheGround)
{
    Bike* b = bike(60, 60);
    WheelContact& front = b->front_contact;
    const Vec3 c = bike_math::body_position(front.body);
    // A sphere under the tyre, the ground far below.
    CollisionShape* ball = shape_instance("@objects/tuffblock.shp");
    ASSERT_NE(ball, nullptr);
    const float rows[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const float drop = front.ring_radius + front.tube_radius + ball->spheres[0].radius - 0.1f;
    // The block's first sphere sits at its own x; put it under the wheel.
    const float* own = ball->source->spheres[0].centre;
    ShapePose pose = rows_pose(rows, c.x - own[0], c.y - drop - own[1], c.z - own[2]);
    front.depth = 0;
    ASSERT_EQ(wheel_shape_contacts(ball, nullptr, pose, &front, contact_joints), 1);
    EXPECT_GT(front.depth, 0);
    // From the wheel towards the shape under it.
    EXPECT_LT(front.contact_normal.y, -0.9f);
    EXPECT_NEAR(length(front.contact_normal), 1, 1e-5f);
    // A wheel that touched the ground in this pass keeps the ground's contact.
    front.depth = 0.05f;
    front.contact_point = {1, 2, 3};
    wheel_shape_contacts(ball, nullptr, pose, &front, contact_joints);
    EXPECT_FLOAT_EQ(front.depth, 0.05f);
    expect_vec(front.contact_point, {1, 2, 3}, 0, "ground contact kept");
    free_shape_instance(ball);
}

// A bike dropped on its side at a standstill: its parts and its rider come
// to rest on the ground, none of them sunk into it.
TEST_F(BikeCollision, FallenBikeLiesOnTheGroundNotInIt)
{
    Bike* b = bike(60, 60);
    b->options &= uint8_t(~option_auto_dab); // nobody picks it up
    rotate_bike(b, 0, 0, 1, 1.45);
    // Rotated about the origin: bring it back over the field, a little up.
    const Vec3 frame = bike_math::body_position(b->bodies[body_frame]);
    move_bike(b, 60 - frame.x, 2 - frame.y, 0);
    Ride r = start_ride(terrain(), b);
    ride(&r, 3 * 128);
    for (int part : {body_frame, body_steering, body_fork_lower, body_swingarm, body_torso}) {
        CollisionShape* s = b->shapes[part];
        place_shape(s, body_pose(b->bodies[part]));
        for (int32_t i = 0; i < s->sphere_count; i++)
            // Soft contacts give a little under the weight; a sphere that
            // fell through would be sunk by its whole size.
            EXPECT_GT(s->spheres[i].centre[1], s->spheres[i].radius - 0.2f) << "part " << part << " sphere " << i;
    }
    EXPECT_TRUE(bike_finite(b));
    EXPECT_GT(std::fabs(lean_angle(b->bodies[body_frame])), 1.0f); // it did fall over
}

} // namespace
