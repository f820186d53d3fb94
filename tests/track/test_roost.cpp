// Roost particles, the dig that moves the ground and relights it, and the
// ground decals: on small fields in memory.
#include "base/launch.h"
#include "data/home.h"
#include "data/stream.h"
#include "support/fixture.h"
#include "support/test_field.h"
#include "track/lighting.h"
#include "track/objects.h"
#include "track/roost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace {

// A field with its shading and shadow, lit from straight above.
struct LitField {
    TestField field;
    std::vector<unsigned char> shading, shadow;
    explicit LitField(const std::function<float(float, float)>& height, int size_log2 = 3, float spacing = 1)
        : field(size_log2, spacing, height)
    {
        const size_t n = size_t(field.terrain.samples);
        shading.assign(n * n * 3, 100);
        shadow.assign(n * n, 0);
        field.terrain.shading = shading.data();
        field.terrain.shadow = shadow.data();
        lighting = {};
        const float sun[3] = {0, 1, 0}, colour[3] = {1, 0.9f, 0.8f}, ambient[3] = {0.4f, 0.4f, 0.5f};
        memcpy(lighting.sun_vector, sun, sizeof sun);
        memcpy(lighting.sun_color, colour, sizeof colour);
        memcpy(lighting.ambient, ambient, sizeof ambient);
    }
    ~LitField()
    {
        free(field.terrain.lit);
        free(field.terrain.lit_known);
    }
    LitField(const LitField&) = delete;
    LitField& operator=(const LitField&) = delete;
    Terrain* terrain() { return &field.terrain; }
    double height_sum() const { return std::accumulate(field.heights.begin(), field.heights.end(), 0.0); }
};

RoostType test_roost()
{
    RoostType r = {};
    r.kind = roost_roost;
    r.size = 0.5f;
    r.grow = 1;
    r.colour[0] = r.colour[1] = r.colour[2] = r.colour[3] = 200;
    r.fade[3] = -1;
    return r;
}

struct RoostTest : ::testing::Test {
    RoostPool pool;
    void SetUp() override
    {
        clear_track_objects();
        create_roost_sprites();
        reset_roost(&pool);
        launch.erode_rate = 0;
    }
    void TearDown() override
    {
        launch.erode_rate = 0;
        clear_track_objects();
    }
};

// A dig spreads over the samples within two spacings with weights summing to
// 1: inside the grid the ground gains exactly the amount; at the field's
// edge and corner what would fall outside is lost, and nothing outside is
// touched.
TEST_F(RoostTest, DigSpreadsTheDirtWithWeightsSummingToOne)
{
    struct Case {
        const char* where;
        float x, z;
        bool all_inside;
    } const cases[] = {
        {"on a sample", 8, 8, true},
        {"between samples", 8.37f, 7.81f, true},
        {"at the edge", 0, 8, false},
        {"at the corner", 16, 16, false},
        {"off the field", -30, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        LitField lit([](float, float) { return 5.0f; });
        const double before = lit.height_sum();
        dig(lit.terrain(), c.x, c.z, 0.5f, 1);
        const double gained = lit.height_sum() - before;
        if (c.all_inside) {
            EXPECT_NEAR(gained, 0.5, 1e-5);
        } else {
            EXPECT_LT(gained, 0.5);
            EXPECT_GE(gained, 0);
        }
        // Within two spacings only.
        for (int j = 0; j < lit.field.terrain.samples; j++)
            for (int i = 0; i < lit.field.terrain.samples; i++) {
                if (std::hypot(float(i) - c.x, float(j) - c.z) > 2) {
                    EXPECT_EQ(lit.field.heights[size_t(j * lit.field.terrain.samples + i)], 5.0f) << i << "," << j;
                }
            }
        EXPECT_EQ(lit.field.terrain.modified, c.x >= 0);
    }
}

// Digging darkens the disturbed ground; with the heights locked (a network
// race) it still darkens, and no height moves.
TEST_F(RoostTest, DiggingDarkensTheGroundAndLockedHeightsStay)
{
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "heights locked" : "heights free");
        LitField lit([](float, float) { return 5.0f; });
        relight_rect(lit.terrain(), 0, 0, 16, 16);
        const std::vector<unsigned char> before = lit.shading;
        lit.field.terrain.heights_locked = locked;
        for (int k = 0; k < 64; k++)
            dig(lit.terrain(), 8, 8, -0.01f, k);
        EXPECT_EQ(lit.height_sum() == 17.0 * 17 * 5, locked);
        EXPECT_EQ(lit.field.terrain.modified, !locked);
        const size_t centre = (size_t(8) * 17 + 8) * 3;
        for (int c = 0; c < 3; c++)
            EXPECT_LT(lit.shading[centre + size_t(c)], before[centre + size_t(c)]) << c;
        // Far away nothing changed.
        EXPECT_EQ(lit.shading[0], before[0]);
    }
}

// Level ground relights to the data release's colour for it: the sun's
// colour times its height above the horizon, less the shadow, plus the
// ambient, at half intensity.
TEST_F(RoostTest, LevelGroundRelightsToItsLitColour)
{
    struct Case {
        float sun_y;
        unsigned char shadow;
    } const cases[] = {{1, 0}, {0.6f, 0}, {0.6f, 128}, {-0.2f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sun " << c.sun_y << ", shadow " << int(c.shadow));
        LitField lit([](float, float) { return 3.0f; });
        const float side = std::sqrt(std::max(0.0f, 1 - c.sun_y * c.sun_y));
        lighting.sun_vector[0] = side;
        lighting.sun_vector[1] = c.sun_y;
        lit.shadow.assign(lit.shadow.size(), c.shadow);
        uint8_t out[3];
        relight_sample(lit.terrain(), 4, 5, out);
        const float l = std::max(0.0f, c.sun_y) * (1 - float(c.shadow) / 255);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(out[k], uint8_t(int((lighting.sun_color[k] * l + lighting.ambient[k]) / 2 * 255))) << k;
    }
}

// A particle thrown upward flies on through a hill it is inside of, and
// lands only once it falls below the ground; landing frees it again.
TEST_F(RoostTest, AParticleClimbingThroughAHillLandsWhenItFalls)
{
    LitField lit([](float x, float) { return x > 6 && x < 10 ? 4.0f : 0.0f; });
    const RoostType roost = test_roost();
    const float from[3] = {8, 1, 8}, up[3] = {0, 20, 0};
    ASSERT_TRUE(spawn_particle(&pool, lit.terrain(), from, up, 0, &roost, 0));
    EXPECT_EQ(pool.live, 1);
    int steps = 0;
    while (pool.live > 0 && steps < 1000) {
        update_roost(&pool, lit.terrain(), steps);
        steps++;
    }
    EXPECT_EQ(pool.landed, 1);
    // Up at 20 ft/s against 32 ft/s^2: 0.625 s to its top at 7.25 ft, then
    // 0.45 s down to the hilltop at 4 ft; inside the hill from the start.
    EXPECT_GE(steps, 137);
    EXPECT_LE(steps, 140);
    EXPECT_EQ(track_objects.billboards[0].texture, 0u) << "hidden once landed";
}

// The pool holds 2000: the next throw is refused and counted, nothing is
// lost, and every particle comes back when they land.
TEST_F(RoostTest, AnEmptyPoolThrowsNothingAndLosesNothing)
{
    LitField lit([](float, float) { return 0.0f; });
    const RoostType roost = test_roost();
    const float at[3] = {8, 2, 8}, still[3] = {0, 0, 0};
    for (int i = 0; i < roost_particle_count; i++)
        ASSERT_TRUE(spawn_particle(&pool, lit.terrain(), at, still, 0.1f, &roost, 0)) << i;
    EXPECT_FALSE(spawn_particle(&pool, lit.terrain(), at, still, 0.1f, &roost, 0));
    EXPECT_EQ(pool.refused, 1);
    EXPECT_EQ(pool.live, roost_particle_count);
    // A number that is not finite is never thrown (it would reach the ground).
    RoostPool other;
    reset_roost(&other);
    const float lost[3] = {NAN, 2, 8};
    EXPECT_FALSE(spawn_particle(&other, lit.terrain(), lost, still, 0.1f, &roost, 0));
    EXPECT_EQ(other.live, 0);
    for (int k = 0; k < 200 && pool.live > 0; k++)
        update_roost(&pool, lit.terrain(), k);
    EXPECT_EQ(pool.live, 0);
    EXPECT_EQ(pool.landed, roost_particle_count);
    int free_count = 0;
    for (int32_t i = pool.free_head; i >= 0; i = pool.particles[i].next)
        free_count++;
    EXPECT_EQ(free_count, roost_particle_count);
}

// With erosion the ground gives the dirt where the particle leaves and takes
// it where it lands: overall it is kept.
TEST_F(RoostTest, ErosionMovesTheDirtAndKeepsIt)
{
    LitField lit([](float, float) { return 2.0f; });
    launch.erode_rate = 1;
    const RoostType roost = test_roost();
    const double before = lit.height_sum();
    const float from[3] = {5, 2.1f, 5}, throw_v[3] = {3, 6, 2};
    ASSERT_TRUE(spawn_particle(&pool, lit.terrain(), from, throw_v, 0.2f, &roost, 0));
    EXPECT_NEAR(lit.height_sum() - before, -std::floor(0.2f * 1020) / 1020, 1e-5);
    for (int k = 0; k < 500 && pool.live > 0; k++)
        update_roost(&pool, lit.terrain(), k);
    EXPECT_EQ(pool.live, 0);
    EXPECT_NEAR(lit.height_sum(), before, 1e-4);
}

// The decals file: none, one, many; a line that cannot be used is named and
// skipped, the rest read on; each decal lands in every bin it overlaps.
TEST(Decals, FileTableAndBins)
{
    struct Case {
        const char* what;
        std::string text;
        int count;
    } const cases[] = {
        {"none", "", 0},
        {"one", "[ 10 20 ] 0 4 2 start.png\n", 1},
        {"many", "[10 20] 0 4 2 a.png\n[100 100] 1.57 8 1 b.png\n[500 30] 0.5 2 3 c.png\n", 3},
        {"a broken line among good ones", "[10 20] 0 4 2 a.png\n[1O0 20] 0 4 2 b.png\n[30 40] 0 4 2 c.png\n", 2},
        {"off the field, no size, huge aspect",
         "[-5 20] 0 4 2 a.png\n[10 20] 0 0 2 b.png\n[10 20] 0 4 1e9 c.png\n[10 20] nan 4 2 d.png\n", 0},
        {"no texture name", "[10 20] 0 4 2\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decals decals = {};
        DataStream* in = data_open_memory(c.text.data(), c.text.size());
        load_decals(&decals, 512, in, "hill/decals");
        data_close(in);
        EXPECT_EQ(decals.count, c.count);
        // Every decal is in the bin of its centre.
        for (int32_t i = 0; i < decals.count; i++) {
            const Decal& d = decals.list[i];
            const DecalBin& bin = decals.bins[int(d.z / 64)][int(d.x / 64)];
            EXPECT_NE(std::find(bin.decals, bin.decals + bin.count, i), bin.decals + bin.count) << i;
        }
        free_decals(&decals);
    }
    // A decal across a bin edge (x = 64) lies in both bins, in index order.
    Decals decals = {};
    const std::string text = "[30 30] 0 4 1 a.png\n[63 30] 0 4 1 b.png\n[70 30] 0 4 1 c.png\n";
    DataStream* in = data_open_memory(text.data(), text.size());
    load_decals(&decals, 512, in);
    data_close(in);
    ASSERT_EQ(decals.count, 3);
    const DecalBin& left = decals.bins[0][0];
    const DecalBin& right = decals.bins[0][1];
    EXPECT_EQ(std::vector<int32_t>(left.decals, left.decals + left.count), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(std::vector<int32_t>(right.decals, right.decals + right.count), (std::vector<int32_t>{1, 2}));
    // Saved, it reads back the same.
    TestHome home;
    const std::string path = home.home("decals");
    DataStream* out = data_open(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(save_decals(&decals, out));
    data_close(out);
    const std::string saved = read_file(path);
    EXPECT_EQ(saved.substr(0, saved.find('\n')), "[30.000000 30.000000] 0.000000 4.000000 1.000000 a.png");
    Decals again = {};
    in = data_open_memory(saved.data(), saved.size());
    load_decals(&again, 512, in);
    data_close(in);
    EXPECT_EQ(again.count, 3);
    free_decals(&again);
    free_decals(&decals);
}

} // namespace
