// The tyre search against the plain search it replaced: whatever triangles
// it passes over and however it orders its bounds, it must find the very
// same contact, bit for bit, for every pose of the wheel.
#include "bike/wheel_contact.h"
#include "bike_support.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

namespace {

constexpr float front_R = 5.0f / 6, front_r = 1.0f / 3;

// The same few cases on every run.
struct Lcg {
    uint32_t seed;
    float next() // [0, 1)
    {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24);
    }
    float between(float low, float high) { return low + next() * (high - low); }
};

bool same_bits(const void* a, const void* b, size_t size)
{
    return std::memcmp(a, b, size) == 0;
}

// What one search found, every output starting from the same bytes.
struct Found {
    int touches;
    Vec3 point = {1234.5f, -6.5f, 7.25f}, normal = {-8.5f, 9.75f, 10.5f};
    float depth = -11.5f;
};

// Both searches for the wheel as it stands: the same answer in every bit.
::testing::AssertionResult same_search(const Terrain* terrain, const WheelContact* wheel, Found* out = nullptr)
{
    Found fast, plain;
    fast.touches = find_wheel_contact(terrain, wheel, &fast.point, &fast.normal, &fast.depth);
    plain.touches = find_wheel_contact_plain(terrain, wheel, &plain.point, &plain.normal, &plain.depth);
    if (out)
        *out = plain;
    if (fast.touches == plain.touches && same_bits(&fast.point, &plain.point, sizeof(Vec3)) &&
        same_bits(&fast.normal, &plain.normal, sizeof(Vec3)) && same_bits(&fast.depth, &plain.depth, sizeof(float)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "search " << fast.touches << " depth " << fast.depth << " point (" << fast.point.x << ", "
           << fast.point.y << ", " << fast.point.z << ") normal (" << fast.normal.x << ", " << fast.normal.y << ", "
           << fast.normal.z << "); plain " << plain.touches << " depth " << plain.depth << " point (" << plain.point.x
           << ", " << plain.point.y << ", " << plain.point.z << ") normal (" << plain.normal.x << ", "
           << plain.normal.y << ", " << plain.normal.z << ")";
}

// A wheel body placed and turned: the axle is the body's x axis turned by
// angle about axis.
struct PosedWheel {
    dBodyID body;
    WheelContact contact{};
    explicit PosedWheel(float R = front_R, float r = front_r)
    {
        body = dBodyCreate(physics.world);
        contact.body = body;
        contact.axle = {1, 0, 0};
        contact.ring_radius = R;
        contact.tube_radius = r;
    }
    ~PosedWheel() { dBodyDestroy(body); }
    void pose(Vec3 centre, Vec3 axis = {1, 0, 0}, float angle = 0)
    {
        dMatrix3 turn;
        dRFromAxisAndAngle(turn, axis.x, axis.y, axis.z, angle);
        dBodySetRotation(body, turn);
        dBodySetPosition(body, centre.x, centre.y, centre.z);
    }
};

using WheelSearch = PhysicsTest;

TEST_F(WheelSearch, SameContactAsThePlainSearchInEveryKindOfTouch)
{
    const float R = front_R, r = front_r, pi = 3.14159265f;
    using Height = std::function<float(float, float)>;
    const Height flat = [](float, float) { return 2.0f; };
    const Height slope = [](float x, float z) { return 1 + 0.3f * z - 0.1f * x; };
    // A crest along x at z = 8, one foot high, falling away on both sides.
    const Height ridge = [](float, float z) { return std::fmax(0.0f, 1 - std::fabs(z - 8) * 0.5f); };
    // One sample raised 1.5 ft out of level ground.
    const Height spike = [](float x, float z) { return x == 8 && z == 8 ? 1.5f : 0.0f; };
    // One sample sunk half a foot into level ground.
    const Height pit = [](float x, float z) { return x == 8 && z == 8 ? -0.5f : 0.0f; };
    struct Case {
        const char* what;
        const Height* height;
        Vec3 centre;
        Vec3 axis;
        float angle;
    } const cases[] = {
        {"resting on flat ground", &flat, {7.3f, 2 + R + r - 0.05f, 8.6f}, {1, 0, 0}, 0},
        {"squashed over a corner of the grid", &flat, {8, 2 + R + r - 0.1f, 8}, {1, 0, 0}, 0},
        {"squashed over the middle of a cell edge", &flat, {8.25f, 2 + R + r - 0.1f, 8}, {1, 0, 0}, 0},
        {"pressed into a slope", &slope, {8.2f, 1 + 0.3f * 8.4f - 0.82f + R + r - 0.05f, 8.4f}, {1, 0, 0}, 0},
        {"steered across a slope", &slope, {8.2f, 1 + 0.3f * 8.4f - 0.82f + R + r - 0.1f, 8.4f}, {0, 1, 0}, 0.7f},
        {"centre just under the ground", &flat, {7.3f, 1.8f, 8.6f}, {1, 0, 0}, 0},
        {"sunk right under the ground", &flat, {7.3f, -3, 8.6f}, {1, 0, 0}, 0},
        {"sunk under a slope, turned", &slope, {8.2f, 0, 8.4f}, {0.3f, 1, 0.2f}, 1.1f},
        {"leaning over on flat ground", &flat, {7.3f, 2 + 0.8f, 8.6f}, {0, 0, 1}, 0.6f},
        {"leaning and steered", &slope, {8.6f, 1 + 0.3f * 8.1f - 0.86f + 0.6f, 8.1f}, {0.2f, 0.5f, 1}, 0.9f},
        {"lying on its side", &flat, {7.3f, 2 + r / 2, 8.6f}, {0, 0, 1}, pi / 2},
        {"the crest through the ring", &ridge, {8.25f, 1.3f, 8.1f}, {1, 0, 0}, 0},
        {"the crest through a leaning ring", &ridge, {8.25f, 1.2f, 8.05f}, {0, 0, 1}, 0.4f},
        {"hanging over the crest", &ridge, {8.5f, 1 + R + r - 0.1f, 8.2f}, {1, 0, 0}, 0},
        {"the spike under the ring", &spike, {8.05f, 1.5f + R + 0.2f, 8}, {1, 0, 0}, 0},
        {"the spike beside the wheel's plane", &spike, {7.85f, 1.5f + R - 0.1f, 8.1f}, {1, 0, 0}, 0},
        {"the spike inside the rim", &spike, {8.1f, 1.5f + R - 0.4f, 8.2f}, {1, 0, 0}, 0},
        {"down in the pit", &pit, {8, -0.5f + R + r - 0.05f, 8}, {1, 0, 0}, 0},
        {"past the low x side of the field", &flat, {0.1f, 2 + R + r - 0.1f, 8}, {1, 0, 0}, 0},
        {"in the far corner of the field", &flat, {15.95f, 2 + R + r - 0.1f, 15.5f}, {0, 1, 0}, 0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestField field(3, 1, *c.height);
        PosedWheel wheel;
        wheel.pose(c.centre, c.axis, c.angle);
        Found plain;
        EXPECT_TRUE(same_search(&field.terrain, &wheel.contact, &plain));
        EXPECT_EQ(plain.touches, 1); // each case is a touch of its own kind
    }
}

// Bumpy ground with sharp spikes on half a foot of spacing, as the shipped
// tracks have, and every pose of a wheel over it: from clear of the ground
// to sunk under it, upright, leaning, steered, lying flat and turned every
// way, reaching past the sides of the field, front and rear tyre sizes.
void sweep_poses(const TestField& field, float low, float high, uint32_t seed, int poses)
{
    PosedWheel front, rear(0.75f, 0.25f);
    Lcg random{seed};
    int touching = 0;
    for (int trial = 0; trial < poses; trial++) {
        PosedWheel& wheel = trial % 2 ? rear : front;
        float x = random.between(low, high), z = random.between(low, high);
        float y = terrain_height(&field.terrain, x, z) + random.between(-2, 2);
        Vec3 axis = {random.between(-1, 1), random.between(-1, 1), random.between(-1, 1)};
        float angle = 0;
        switch (trial % 5) {
        case 0: // upright
            break;
        case 1: // leaning, as in a turn
            axis = {0, 0, 1};
            angle = random.between(-1, 1);
            break;
        case 2: // lying flat
            axis = {0, 0, 1};
            angle = 1.5707964f + random.between(-1e-3f, 1e-3f);
            break;
        default:
            angle = random.between(0, 6.3f);
        }
        wheel.pose({x, y, z}, axis, angle);
        Found plain;
        ASSERT_TRUE(same_search(&field.terrain, &wheel.contact, &plain)) << "pose " << trial;
        touching += plain.touches;
    }
    // Many poses touch and many do not: both answers were tried often.
    EXPECT_GT(touching, poses / 4);
    EXPECT_LT(touching, poses * 19 / 20);
}

float bumpy(float x, float z)
{
    float h = 1.5f * std::sin(x * 1.3f) * std::cos(z * 0.9f) + 0.3f * std::sin(7 * x + 3 * z);
    // A spike on some samples: steep, narrow triangles around it.
    uint32_t k = uint32_t(x * 2) * 73856093u ^ uint32_t(z * 2) * 19349663u;
    if (k % 11 == 0)
        h += float(k % 7) * 0.4f - 1.2f;
    return h;
}

TEST_F(WheelSearch, SameContactAsThePlainSearchOverBumpyGround)
{
    TestField field(4, 0.5f, bumpy); // 16 ft a side
    sweep_poses(field, -1, 17, 2024, 20000);
}

// Far from the origin every coordinate carries a larger rounding: the
// bounds the search skips by must still hold.
TEST_F(WheelSearch, SameContactAsThePlainSearchFarOutOnATrackSizedField)
{
    TestField field(10, 0.5f, [](float x, float z) { return 30 + bumpy(x, z); }); // 1024 ft a side
    sweep_poses(field, 1000, 1025, 77, 20000);
}

// One triangle at a time, the depth the caller already has given: a
// triangle that could still win (deeper, or as deep and earlier) gets the
// plain test's depth, point and normal bit for bit; any other stays unable
// to win. Random triangles, thin ones among them, near the origin and out
// at track distances, with depths needed just around what each gives.
TEST(TriangleSearch, SameDepthAsThePlainTestWhereItCanWin)
{
    Lcg random{99};
    const float R = front_R, r = front_r;
    auto can_win = [](float d, float needed) { return d > needed || (d == needed && d > 0); };
    int compared = 0, bounded_wins = 0;
    for (int trial = 0; trial < 100000; trial++) {
        const float origin = trial % 2 ? 0 : 1000;
        Vec3 tri[3];
        for (Vec3& v : tri)
            v = {origin + random.between(-2, 2), random.between(-1, 1), origin + random.between(-2, 2)};
        if (trial % 7 == 0) // thin: the third corner close to the line of the first two
            tri[2] = tri[0] + (tri[1] - tri[0]) * random.next() + Vec3{0, random.between(-1e-3f, 1e-3f), 0};
        Vec3 c = {origin + random.between(-0.5f, 0.5f), random.between(-0.5f, 1.5f),
                  origin + random.between(-0.5f, 0.5f)};
        Vec3 a = {random.between(-0.5f, 0.5f), random.between(-0.5f, 0.5f), random.between(-0.5f, 0.5f)};
        Vec3 point, normal;
        float full = torus_triangle_depth_plain(c, a, R, r, tri, &point, &normal);
        // Without a depth needed both tests do all the work alike.
        Vec3 p2, n2;
        float again = torus_triangle_depth(c, a, R, r, tri, &p2, &n2);
        ASSERT_TRUE(same_bits(&full, &again, sizeof full) && same_bits(&point, &p2, sizeof point) &&
                    same_bits(&normal, &n2, sizeof normal))
            << trial;
        float shifts[] = {0, 1e-5f, -1e-5f, 2e-4f, -2e-4f, 0.05f, -0.05f};
        float needed = std::isfinite(full) && full > -1 ? full + shifts[trial % 7] : random.between(0, 0.5f);
        if (needed < 0)
            needed = 0;
        Vec3 plain_p = {}, plain_n = {}, fast_p = {}, fast_n = {};
        float plain = torus_triangle_depth_plain(c, a, R, r, tri, &plain_p, &plain_n, needed);
        float fast = torus_triangle_depth(c, a, R, r, tri, &fast_p, &fast_n, needed);
        if (can_win(plain, needed)) {
            bounded_wins++;
            ASSERT_TRUE(same_bits(&plain, &fast, sizeof plain) && same_bits(&plain_p, &fast_p, sizeof plain_p) &&
                        same_bits(&plain_n, &fast_n, sizeof plain_n))
                << trial << ": plain " << plain << ", search " << fast << ", needed " << needed;
        } else {
            ASSERT_FALSE(can_win(fast, needed)) << trial << ": plain " << plain << ", search " << fast;
        }
        compared++;
    }
    EXPECT_GT(bounded_wins, 10000);
}

} // namespace
