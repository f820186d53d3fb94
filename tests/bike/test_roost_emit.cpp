// What a bike's wheels throw: the budget of a step, the slip a roost needs,
// the splash of a rolling wheel, and that nothing is drawn or thrown from a
// wheel off the ground.
#include "base/launch.h"
#include "base/random.h"
#include "bike/bike.h"
#include "bike/body_math.h"
#include "bike/roost_emit.h"
#include "bike_support.h"
#include "support/test_field.h"
#include "track/objects.h"
#include "track/roost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The budget with a fixed seed: frequency 0 throws nothing, 1000 ten a
// step, 250 two or three, three on about half of the steps.
TEST(RoostBudget, FollowsTheFrequency)
{
    struct Case {
        int32_t frequency;
        int32_t least, most;
        int threes_low, threes_high; // steps of 1000 with the larger budget
    } const cases[] = {
        {0, 0, 0, 0, 0},
        {250, 2, 3, 450, 550},
        {1000, 10, 10, 0, 0},
        {1, 0, 1, 5, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frequency);
        Random random;
        random_seed(&random, 5489);
        int larger = 0;
        for (int k = 0; k < 1000; k++) {
            const int32_t n = roost_budget(&random, c.frequency);
            EXPECT_GE(n, c.least);
            EXPECT_LE(n, c.most);
            if (n == c.most && c.most != c.least)
                larger++;
        }
        EXPECT_GE(larger, c.threes_low);
        EXPECT_LE(larger, c.threes_high);
    }
}

// A bike standing on a field of one material whose first roost throws one
// particle a step; its rear tyre touching with the wheel's body moving at a
// given speed over the ground.
struct RoostEmitTest : RideTest {
    RoostPool pool;
    Random random{};
    void SetUp() override
    {
        RideTest::SetUp();
        clear_track_objects();
        create_roost_sprites();
        reset_roost(&pool);
        random_seed(&random, 1);
        launch.erode_rate = 0;
    }
    void TearDown() override
    {
        clear_track_objects();
        RideTest::TearDown();
    }
    static TileMaterial ground(int32_t kind)
    {
        TileMaterial m = default_tile_material();
        RoostType& r = m.roost[0];
        r.kind = kind;
        r.count = 1;
        r.slip_threshold = 4;
        r.vscale = 1;
        r.size = 0.5f;
        m.roost[1].kind = roost_none;
        return m;
    }
    // Throws one step from a bike whose rear wheel slides or rolls at speed
    // along -z, touching the ground; the particles thrown.
    int64_t throw_at(const TestField& field, float speed, float depth, bool spinning)
    {
        Bike* bike = bike_at(&field.terrain, "dz125", 16, 16);
        EXPECT_NE(bike, nullptr);
        for (dBodyID body : bike->bodies) {
            dBodySetLinearVel(body, 0, 0, -speed);
            dBodySetAngularVel(body, 0, 0, 0);
        }
        if (spinning) // the tyre's ground side running backwards, faster than the bike
            dBodySetAngularVel(bike->bodies[body_rear_wheel], -40, 0, 0);
        for (WheelContact* w : {&bike->front_contact, &bike->rear_contact}) {
            const Vec3 c = bike_math::body_position(w->body);
            w->contact_point = {c.x, c.y - w->ring_radius - w->tube_radius, c.z};
            w->contact_normal = {0, 1, 0};
            w->depth = depth;
        }
        bike->front_contact.depth = 0; // the front wheel in the air
        const int64_t before = pool.thrown;
        emit_roost(bike, const_cast<Terrain*>(&field.terrain), &pool, &random, 1000, 10);
        destroy_bike(bike);
        return pool.thrown - before;
    }
};

// A roost needs the tyre to slip faster than its threshold (4 ft/s here): a
// wheel sliding at 3 ft/s throws nothing, at 5 it throws; off the ground
// nothing.
TEST_F(RoostEmitTest, ARoostNeedsTheSlipThreshold)
{
    TestField field(4, 1, [](float, float) { return 0.0f; }, ground(roost_roost));
    struct Case {
        const char* what;
        float speed, depth;
        bool spinning;
        bool throws;
    } const cases[] = {
        {"sliding at 3 ft/s", 3, 0.05f, false, false},
        {"sliding at 5 ft/s", 5, 0.05f, false, true},
        {"spinning on the spot", 0, 0.05f, true, true},
        {"off the ground at 20 ft/s", 20, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(throw_at(field, c.speed, c.depth, c.spinning) > 0, c.throws);
    }
}

// The roost of a wheel spinning forwards leaves the back of the tyre going
// up and backwards, and flies for a while before it lands: dirt in the air
// behind the rider, not thrown into the ground in front of the contact.
TEST_F(RoostEmitTest, ASpinningWheelThrowsUpAndBack)
{
    TileMaterial loose = ground(roost_roost);
    loose.roost[0].count = 10;
    loose.roost[0].randomize = 0;
    TestField field(4, 1, [](float, float) { return 0.0f; }, loose);
    ASSERT_GT(throw_at(field, 20, 0.05f, true), 0); // riding along -z, the rear wheel spinning
    int32_t live = 0;
    for (int32_t i = pool.live_head; i >= 0; i = pool.particles[i].next, live++) {
        const RoostParticle& p = pool.particles[i];
        EXPECT_GT(p.velocity[1], 0) << "up";
        EXPECT_GT(p.velocity[2], -20) << "back from the bike, which goes at 20 ft/s along -z";
    }
    for (int step = 0; step < 16; step++)
        update_roost(&pool, const_cast<Terrain*>(&field.terrain), 10 + step);
    EXPECT_GT(pool.live, live / 2) << "most still in the air after an eighth of a second";
}

// A splash needs no slip, only a way along the ground: a wheel rolling
// through throws up both sides; a wheel standing still throws nothing.
TEST_F(RoostEmitTest, ASplashNeedsAWayAlongTheGround)
{
    TestField field(4, 1, [](float, float) { return 0.0f; }, ground(roost_splash));
    EXPECT_GT(throw_at(field, 10, 0.05f, false), 0);
    EXPECT_EQ(throw_at(field, 0, 0.05f, false), 0);
    // What was thrown flies up, finite.
    for (int32_t i = pool.live_head; i >= 0; i = pool.particles[i].next) {
        const RoostParticle& p = pool.particles[i];
        EXPECT_TRUE(std::isfinite(p.velocity[0]) && std::isfinite(p.velocity[1]) && std::isfinite(p.velocity[2]));
        EXPECT_GE(p.velocity[1], 0);
    }
}

} // namespace
