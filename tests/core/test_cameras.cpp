#include "core/cameras.h"
#include "core/controls.h"
#include "track/objects.h"
#include "track/shape.h"
#include "track/terrain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// A 9 x 9 grid of spacing 2 whose height is the column number.
struct Ramp {
    std::vector<float> heights;
    std::unique_ptr<Terrain> terrain = std::make_unique<Terrain>();
    Ramp()
    {
        heights.resize(81);
        for (int k = 0; k < 9; k++)
            for (int i = 0; i < 9; i++)
                heights[k * 9 + i] = float(i);
        terrain->heights = heights.data();
        terrain->spacing = 2;
        terrain->inv_spacing = 0.5f;
        terrain->samples = 9;
        terrain->world_size = 16;
    }
};

TEST(TerrainHeightNear, WeightedMeanOfNearbySamples)
{
    Ramp ramp;
    struct Case {
        float x, z, r, expected;
    } const cases[] = {
        {8, 8, 0.5f, 4},     // only the sample underneath, at full weight... and its fading ring
        {8, 8, 3, 4},        // symmetric around column 4
        {-50, 8, 1, 0},      // off the field: the edge samples
        {100, 8, 1, 8},
        {1, 8, 0.1f, 0.5f},  // between two columns, equal weights
    };
    for (const Case& c : cases)
        EXPECT_NEAR(terrain_height_near(ramp.terrain.get(), c.x, c.z, c.r), c.expected, 1e-4) << c.x << " " << c.r;
}

TEST(FreeCamera, TurnsAccelaratesAndStaysAboveGround)
{
    Ramp ramp;
    FreeCamera camera = {{8, 0, 8}, 0, 0, 0, 0, 0};
    float channels[9] = {};
    channels[channel_steering] = 1;
    float h = 1.0f / 128;
    free_camera_step(&camera, channels, h, ramp.terrain.get());
    EXPECT_NEAR(camera.yaw_rate, h * 3.14159265f, 1e-6); // rates move by at most h pi a step
    channels[channel_steering] = 0;
    channels[channel_throttle] = 1;
    for (int i = 0; i < 128; i++)
        free_camera_step(&camera, channels, h, ramp.terrain.get());
    EXPECT_NEAR(camera.speed, 20, 0.01); // +80, -60 per second
    EXPECT_GE(camera.position[1], terrain_height_near(ramp.terrain.get(), camera.position[0], camera.position[2], 10) + 2 - 1e-4);
    channels[channel_throttle] = 0;
    for (int i = 0; i < 128; i++)
        free_camera_step(&camera, channels, h, ramp.terrain.get());
    EXPECT_FLOAT_EQ(camera.speed, 0);
}

// Where the camera looks, as yaw and pitch, against the bearing of a point.
float bearing_error(const FreeCamera& c, const float p[3])
{
    float dx = p[0] - c.position[0], dy = p[1] - c.position[1], dz = p[2] - c.position[2];
    float yaw = std::remainder(std::atan2(dx, dz) - c.yaw, 2 * 3.14159265f);
    float pitch = std::atan2(dy, std::hypot(dx, dz)) - c.pitch;
    return std::hypot(yaw, pitch);
}

TEST(FreeCamera, SitDabTracksTheViewedBikeAsItMoves)
{
    Ramp ramp;
    const float h = 1.0f / 128;
    float channels[9] = {};
    channels[channel_steering] = 1; // ignored while tracking
    channels[channel_sit_dab] = 1;
    // A bike crossing in front of the camera at 40 ft/s, a little below it,
    // first seen off to the right and behind.
    CameraTarget bike = {{-30, 2, -20}, {40, 0, 10}, false};
    FreeCamera camera = {{0, 20, 0}, 0, 0, 0, 0, 0};
    for (int step = 0; step < 8 * 128; step++) {
        free_camera_step(&camera, channels, h, ramp.terrain.get(), &bike);
        for (int k = 0; k < 3; k++)
            bike.position[k] += bike.velocity[k] * h;
        if (step >= 6 * 128) { // turned round by now: it stays on the bike
            EXPECT_LT(bearing_error(camera, bike.position), 0.02f) << "step " << step;
        }
    }
    EXPECT_FLOAT_EQ(camera.position[0], 0) << "tracking turns the camera, it does not move it";

    // Without sit/dab, or without a bike viewed, the channels steer it.
    channels[channel_sit_dab] = 0;
    FreeCamera free = camera;
    free_camera_step(&free, channels, h, ramp.terrain.get(), &bike);
    EXPECT_GT(free.yaw_rate, camera.yaw_rate);
    channels[channel_sit_dab] = 1;
    FreeCamera no_bike = camera;
    free_camera_step(&no_bike, channels, h, ramp.terrain.get(), nullptr);
    EXPECT_FLOAT_EQ(no_bike.yaw_rate, free.yaw_rate);

    // Paused, a bike off to the side is still turned to.
    CameraTarget paused = {{camera.position[0] + 50, 20, camera.position[2]}, {40, 0, 0}, true};
    FreeCamera turning = camera;
    for (int step = 0; step < 6 * 128; step++)
        free_camera_step(&turning, channels, h, ramp.terrain.get(), &paused);
    EXPECT_LT(bearing_error(turning, paused.position), 0.05f);
}

TEST(OrbitCamera, ControlsAndEye)
{
    Ramp ramp;
    OrbitCamera orbit = {0, 10, 5};
    float channels[9] = {};
    channels[channel_throttle] = 1;
    for (int i = 0; i < 1000; i++)
        orbit_camera_step(&orbit, channels, 1.0f / 128);
    EXPECT_FLOAT_EQ(orbit.distance, 0.25f);
    channels[channel_throttle] = 0;
    channels[channel_steering] = 1;
    int steps = 0;
    while (orbit.yaw >= 0 && steps < 600) {
        orbit_camera_step(&orbit, channels, 1.0f / 128);
        steps++;
    }
    EXPECT_NEAR(steps, 513, 1);               // pi / 512 a step
    EXPECT_FLOAT_EQ(orbit.yaw, -3.14159265f); // wrapped past pi

    float target[3] = {8, 1, 8}, direction[3] = {0, 0, 2}, eye[3];
    orbit_camera_eye(target, direction, 10, 5, ramp.terrain.get(), eye);
    EXPECT_FLOAT_EQ(eye[0], 8);
    EXPECT_FLOAT_EQ(eye[2], 18);
    EXPECT_FLOAT_EQ(eye[1], std::fmax(terrain_height_near(ramp.terrain.get(), 8, 18, 10) + 5, 6));
}

// The chase camera's eye behind a bike at the origin looking north (+z):
// the target 2.5 ft up, the eye 10 ft south and 5 ft above it. A tuff block
// (its collision box) or a tree (a billboard's trunk) in the way pulls the
// eye in towards the target; beside the line, or around the target
// itself, nothing changes.
TEST(ClearSight, TheEyeIsPulledInFrontOfWhatStandsInTheWay)
{
    CollisionShape block = {};
    Statue statue = {};
    statue.shape = &block;
    Billboard tree = {};
    tree.texture_name = "palm.png";
    tree.height = 20;
    tree.aspect = 0.4f; // 8 ft wide: a trunk 1 ft round, and a foot to spare
    TrackObjects objects = {};
    const float target[3] = {0, 2.5f, 0};
    const struct {
        const char* what;
        float block_low[3], block_high[3]; // no block when low > high
        float tree_x, tree_z;              // no tree at 1000
        float distance;                    // of the eye from the target after
    } cases[] = {
        {"nothing in the way", {1, 1, 1}, {0, 0, 0}, 1000, 1000, 11.18034f},
        {"a block 6 ft behind", {-2, 0, -7}, {2, 8, -6}, 1000, 1000, 5 * 11.18034f / 10},
        {"a block beside the line", {4, 0, -7}, {6, 3, -6}, 1000, 1000, 11.18034f},
        {"the bike against a block", {-1, 0, -1}, {1, 3, 1}, 1000, 1000, 11.18034f},
        {"a block right behind the target", {-2, 0, -2.5f}, {2, 3, -1.5f}, 1000, 1000, 1},
        {"a tree 8 ft behind", {1, 1, 1}, {0, 0, 0}, 0, -8, 6 * 11.18034f / 10},
        {"a tree beside the line", {1, 1, 1}, {0, 0, 0}, 5, -8, 11.18034f},
        {"a block behind a tree: the nearer", {-2, 0, -9}, {2, 8, -8}, 0, -5, 3 * 11.18034f / 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int k = 0; k < 3; k++) {
            block.low[k] = c.block_low[k];
            block.high[k] = c.block_high[k];
        }
        tree.x = c.tree_x;
        tree.z = c.tree_z;
        objects.statues = &statue;
        objects.statue_count = 1;
        objects.billboards = &tree;
        objects.billboard_count = 1;
        float eye[3] = {0, 7.5f, -10};
        clear_sight(objects, target, eye);
        const float d = std::hypot(eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]);
        EXPECT_NEAR(d, c.distance, 0.02f);
        // Along the same line of sight.
        EXPECT_NEAR(eye[0], 0, 1e-5f);
        EXPECT_NEAR((eye[1] - target[1]) * 10, -(eye[2] - target[2]) * 5, 1e-3f);
    }
}

} // namespace
