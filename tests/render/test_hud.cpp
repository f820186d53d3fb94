// The HUD on SDL's offscreen display, each picture read back after the first
// frame drawn: the instruments in their corners at 4:3 and 16:9, the needle,
// the gear, the blue flag, the lean arc, the results table and the text
// column, the banners and the title screen; and what the HUD computes from
// the race, which it only reads.
#include "base/launch.h"
#include "base/message_log.h"
#include "base/units.h"
#include "bike/bike.h"
#include "bike/physics.h"
#include "data/config.h"
#include "koru_device/window.h"
#include "race/race_state.h"
#include "race/timing.h"
#include "render/frame.h"
#include "render/gl_caps.h"
#include "render/hud.h"
#include "render/scene.h"
#include "render/text.h"
#include "render/textures.h"
#include "support/fixture.h"
#include "support/test_field.h"
#include "track/terrain.h"
#include "track/timing_gates.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr float pi = 3.14159265f;
constexpr int first_lap = 3, normal_lap = 4; // lap k ends at position 2 + 4 (k - 1)
const unsigned char sky[3] = {50, 153, 204}; // the clear colour

struct Rgb {
    int r, g, b;
};

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    // Rows from the bottom, as GL reads them; clamped to the picture.
    Rgb at(int x, int y) const
    {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        const unsigned char* p = &rgb[(size_t(y) * width + size_t(x)) * 3];
        return {p[0], p[1], p[2]};
    }
    // Pixels in [x0, x1) x [y0, y1) that pass the test.
    int count(int x0, int y0, int x1, int y1, const std::function<bool(Rgb)>& test) const
    {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(height, y1); y++)
            for (int x = std::max(0, x0); x < std::min(width, x1); x++)
                n += test(at(x, y));
        return n;
    }
};

bool is_sky(Rgb c)
{
    return std::abs(c.r - sky[0]) + std::abs(c.g - sky[1]) + std::abs(c.b - sky[2]) < 12;
}
bool is_bright(Rgb c)
{
    return c.r > 150 && c.g > 150 && c.b > 150;
}
bool near(Rgb c, Rgb want, int tolerance = 8)
{
    return std::abs(c.r - want.r) <= tolerance && std::abs(c.g - want.g) <= tolerance &&
           std::abs(c.b - want.b) <= tolerance;
}

std::ostream& operator<<(std::ostream& out, Rgb c)
{
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

struct Size {
    int width, height;
};
// 4:3 and 16:9 of the same height.
const Size window_sizes[] = {{800, 600}, {1067, 600}};

struct HudTest : ::testing::Test {
    TestHome home;
    KoruWindow* window = nullptr;
    int width = 0, height = 0;
    std::vector<std::unique_ptr<Bike>> bikes;
    HudContent content{};
    int32_t lap_sequence[first_lap + normal_lap] = {0, 1, 2, 3, 4, 5, 6};
    // Level ground 256 ft across.
    TestField field{6, 2, [](float, float) { return 0.0f; }};
    Terrain& ground = field.terrain;

    static void SetUpTestSuite() { setenv("SDL_VIDEODRIVER", "offscreen", 1); }
    void SetUp() override
    {
        install_release(home.data());
        config_defaults();
        config.lean_indicator.index = 0;
        clear_message_log();
        launch = LaunchSettings{};
        launch.draw_ping = 0;
        physics_start();
        race = RaceTiming{};
        race.race_laps = 3;
        track_timing.gate_count = 1;
        track_timing.lap_sequence = lap_sequence;
        track_timing.first_lap_count = first_lap;
        track_timing.normal_lap_count = normal_lap;
        content.viewed_slot = -1;
        content.local_slot = -1;
        make_ground();
    }
    void TearDown() override
    {
        close();
        for (auto& bike : bikes) {
            dBodyDestroy(bike->bodies[body_frame]);
            std::free(bike->timing.gate_frames);
        }
        bikes.clear();
        track_timing = TrackTiming{};
        race = RaceTiming{};
        physics_stop();
    }

    void close()
    {
        if (!window)
            return;
        unload_fonts();
        texture_reset();
        tach_texture = shifter_texture = pitboard_texture = title_texture = 0;
        content.map_texture = 0;
        koru_close_window(window);
        window = nullptr;
    }
    // A new window of that size with the fonts and the HUD pictures.
    void open(Size size)
    {
        close();
        width = size.width;
        height = size.height;
        window = koru_open_gl_window("Dustline test", width, height, 24, 0, 16, 0, 0);
        ASSERT_NE(window, nullptr);
        ASSERT_NE(koru_begin_draw(window), nullptr);
        render_initial_state(false);
        probe_gl();
        load_fonts();
        load_hud_textures();
        ASSERT_NE(tach_texture, 0u);
        ASSERT_NE(shifter_texture, 0u);
        ASSERT_NE(pitboard_texture, 0u);
        ASSERT_NE(title_texture, 0u);
    }

    void make_ground()
    {
        content.terrain = &ground;
    }

    // A rider with only what the HUD reads: the main body, the engine, the
    // gear and the number.
    Bike* add_rider(int32_t slot, const char* number, float x = 128, float z = 128)
    {
        bikes.push_back(std::make_unique<Bike>());
        Bike* bike = bikes.back().get();
        bike->slot = slot;
        std::snprintf(bike->number_text, sizeof bike->number_text, "%s", number);
        bike->bodies[body_frame] = dBodyCreate(physics.world);
        dBodySetPosition(bike->bodies[body_frame], x, 1, z);
        content.riders[slot] = bike;
        return bike;
    }
    // Crossing frames by sequence position; the count passed is their number.
    static void set_crossings(Bike* bike, const std::vector<int32_t>& frames)
    {
        RiderTiming& t = bike->timing;
        std::free(t.gate_frames);
        t.gate_frames = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * (frames.size() + 1)));
        std::memcpy(t.gate_frames, frames.data(), sizeof(int32_t) * frames.size());
        t.gate_frame_count = t.gate_frame_capacity = int32_t(frames.size());
        t.gates_passed = int32_t(frames.size());
    }
    // Crossings every `every` frames from `start`, one per position.
    static std::vector<int32_t> evenly(int32_t count, int32_t start, int32_t every)
    {
        std::vector<int32_t> frames;
        for (int32_t i = 0; i < count; i++)
            frames.push_back(start + every * i);
        return frames;
    }
    static void set_order(const std::vector<StandingEntry>& rows)
    {
        race.running_count = int32_t(rows.size());
        for (size_t i = 0; i < rows.size(); i++)
            race.running_order[i] = rows[i];
    }

    // Runs the checks in a new window at 4:3 and at 16:9.
    void at_both_sizes(const std::function<void()>& checks)
    {
        for (Size size : window_sizes) {
            SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height);
            open(size);
            if (HasFatalFailure())
                return;
            checks();
        }
    }

    // One frame: cleared to the sky colour, the overlays drawn, read back.
    Picture frame(const std::function<void()>& draw)
    {
        render_begin_frame(width, height);
        begin_overlays(width, height);
        draw();
        end_overlays();
        Picture p;
        p.width = width;
        p.height = height;
        EXPECT_TRUE(render_read_pixels(width, height, &p.rgb));
        return p;
    }
    // The pixel of an eye-space point at depth -1 (rows from the bottom).
    int px(float x) const { return int((x / scene_view.view_tan_x + 1) / 2 * float(width)); }
    int py(float y) const { return int((y / scene_view.view_tan_y + 1) / 2 * float(height)); }
    Rgb pixel(const Picture& p, float x, float y) const { return p.at(px(x), py(y)); }

    // The dial: its centre and its radius.
    float dial_x() const { return scene_view.view_tan_x - dial_radius(); }
    float dial_y() const { return -scene_view.view_tan_y + dial_radius(); }
    float dial_radius() const { return 0.23340251273656992f * scene_view.view_tan_y; }
    // A point of the dial at a radius (in dial radii) and an angle
    // clockwise from straight up.
    Rgb on_dial(const Picture& p, float radius, float degrees) const
    {
        float a = degrees * pi / 180, r = radius * dial_radius();
        return pixel(p, dial_x() + r * std::sin(a), dial_y() + r * std::cos(a));
    }

    // A texture of w x h texels, sampled without filtering.
    static uint32_t texels(int w, int h, const std::vector<unsigned char>& rgba)
    {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return adopt_texture(name);
    }
};

TEST_F(HudTest, InstrumentsKeepTheirSizeInTheCornersAt4To3And16To9)
{
    Bike* bike = add_rider(0, "7", 128, 128); // the middle of the map
    content.viewed_slot = 0;
    bike->engine_speed = 8000 * 2 * pi / 60;
    at_both_sizes([&] {
        content.map_texture = texels(1, 1, {255, 0, 255, 255});
        Picture p = frame([&] { draw_rider_hud(content, 0); });
        const float ex = scene_view.view_tan_x, ey = scene_view.view_tan_y;

        // The dial's bezel just inside its edge; nothing just outside.
        EXPECT_FALSE(is_sky(on_dial(p, 0.95f, -90))) << on_dial(p, 0.95f, -90);
        EXPECT_FALSE(is_sky(on_dial(p, 0.95f, 180))) << on_dial(p, 0.95f, 180);
        EXPECT_TRUE(is_sky(on_dial(p, 1.1f, -90))) << on_dial(p, 1.1f, -90);
        EXPECT_TRUE(is_sky(on_dial(p, 1.1f, 0))) << on_dial(p, 1.1f, 0);

        // The pit board's white face in the bottom-left corner.
        const float board = 0.6227179039811686f * ey;
        Rgb face = pixel(p, -ex + 0.9f * board, -ey + 0.3f * board);
        EXPECT_TRUE(face.r > 200 && face.g > 200 && face.b > 200) << face;
        EXPECT_TRUE(is_sky(pixel(p, -ex + 1.05f * board, -ey + 0.5f * board)));

        // The map in the top-right corner, the rider's arrow at its middle.
        const float map = 0.46680502547313985f * ey;
        auto on_map = [&](float u, float v) { return pixel(p, ex - map + u * map, ey - v * map); };
        EXPECT_TRUE(near(on_map(0.9f, 0.1f), {255, 0, 255})) << on_map(0.9f, 0.1f);
        EXPECT_TRUE(near(on_map(0.1f, 0.9f), {255, 0, 255})) << on_map(0.1f, 0.9f);
        EXPECT_TRUE(near(on_map(0.5f, 0.5f), {255, 0, 0})) << on_map(0.5f, 0.5f);
        EXPECT_TRUE(is_sky(on_map(-0.05f, 0.5f)));
        EXPECT_TRUE(is_sky(on_map(0.5f, 1.05f)));

        // The middle of the window stays clear.
        EXPECT_TRUE(is_sky(pixel(p, 0, 0)));
    });
}

TEST_F(HudTest, NeedleStraightUpAt8000RpmAndFarRightAt16000)
{
    open(window_sizes[0]);
    ASSERT_FALSE(HasFatalFailure());
    Bike* bike = add_rider(0, "7");
    struct Case {
        float rpm, degrees, other;
    } cases[] = {{8000, 0, 135}, {16000, 135, 0}, {0, -135, 0}};
    for (const Case& c : cases) {
        bike->engine_speed = c.rpm * 2 * pi / 60;
        Picture p = frame([&] { draw_rider_hud(content, 0); });
        Rgb needle = on_dial(p, 0.45f, c.degrees), elsewhere = on_dial(p, 0.45f, c.other);
        EXPECT_TRUE(near(needle, {191, 0, 0})) << c.rpm << " rpm: " << needle;
        EXPECT_FALSE(near(elsewhere, {191, 0, 0}, 40)) << c.rpm << " rpm: " << elsewhere;
    }
}

TEST_F(HudTest, GearPicksItsCellOfTheShifterPicture)
{
    open(window_sizes[1]);
    ASSERT_FALSE(HasFatalFailure());
    // A 3 x 3 picture, cell (column c, row r) coloured (20 + 100c, 20 + 100r, 200).
    std::vector<unsigned char> cells;
    for (int row = 0; row < 3; row++)
        for (int column = 0; column < 3; column++)
            cells.insert(cells.end(), {(unsigned char)(20 + 100 * column), (unsigned char)(20 + 100 * row), 200, 255});
    shifter_texture = texels(3, 3, cells);
    Bike* bike = add_rider(0, "7");
    struct Case {
        int32_t gear, column, row;
    } cases[] = {{4, 1, 1}, {0, 0, 0}, {2, 2, 0}, {5, 2, 1}};
    for (const Case& c : cases) {
        bike->gear = c.gear;
        Picture p = frame([&] { draw_rider_hud(content, 0); });
        Rgb middle = on_dial(p, 0, 0);
        EXPECT_TRUE(near(middle, {20 + 100 * c.column, 20 + 100 * c.row, 200}, 2)) << "gear " << c.gear << ": "
                                                                                      << middle;
    }
}

// The viewed rider (slot 1) has finished two laps, crossing a position
// every 200 frames: position 5 at frame 2000, position 6 at 2200. Slot 0 is
// ahead of him in the order.
struct BlueFlagCase {
    const char* what;
    int32_t ahead_gates; // slot 0's positions passed
    int32_t ahead_last;  // the frame of slot 0's latest crossing
    int32_t normal_lap;
    bool listed;
};

TEST_F(HudTest, BlueFlagForARiderLappingTheViewedOneLessThanThreeSecondsBehind)
{
    open(window_sizes[0]);
    ASSERT_FALSE(HasFatalFailure());
    const BlueFlagCase cases[] = {
        {"a lap ahead, at the same place 2.9 s after him", 11, 2200 + 371, normal_lap, true},
        {"a lap ahead, at the same place 3.0 s after him", 11, 2200 + 384, normal_lap, false},
        {"two laps ahead, 1 s after him", 15, 2200 + 128, normal_lap, true},
        // Position 9 is position 5's gate a lap on: one gate behind him on
        // the track, about to lap him.
        {"three quarters of a lap ahead, 1 s behind on the track", 10, 2000 + 128, normal_lap, true},
        {"one position ahead on the same lap", 8, 2300, normal_lap, false},
        {"a lap of no positions", 11, 2200 + 128, 0, false},
    };
    Bike* ahead = add_rider(0, "12");
    Bike* viewed = add_rider(1, "7");
    set_crossings(viewed, evenly(7, 1000, 200));
    for (const BlueFlagCase& c : cases) {
        SCOPED_TRACE(c.what);
        track_timing.normal_lap_count = c.normal_lap;
        set_crossings(ahead, evenly(c.ahead_gates, c.ahead_last - 150 * (c.ahead_gates - 1), 150));
        set_order({{0, c.ahead_gates, c.ahead_last}, {1, 7, 2200}});

        int32_t slots[hud_rider_slots];
        const int32_t n = blue_flag_riders(content, 1, slots);
        ASSERT_EQ(n, c.listed ? 1 : 0);
        if (c.listed) {
            EXPECT_EQ(slots[0], 0);
        }
        // Nobody is listed for the rider ahead.
        EXPECT_EQ(blue_flag_riders(content, 0, slots), 0);

        // The band across the bottom line: half blue over the sky.
        Picture p = frame([&] { draw_rider_hud(content, 1); });
        const Rgb band = {25, 140, 229};
        for (int x : {width * 2 / 5, width * 3 / 5}) {
            Rgb bottom = p.at(x, 3);
            EXPECT_EQ(near(bottom, band, 4), c.listed) << bottom;
            EXPECT_EQ(is_sky(bottom), !c.listed) << bottom;
        }
        EXPECT_TRUE(is_sky(p.at(width * 2 / 5, height / 30 + 3)));
    }
}

TEST_F(HudTest, LeanArcTurnsRedBeyondThirtySixDegrees)
{
    open(window_sizes[1]);
    ASSERT_FALSE(HasFatalFailure());
    config.lean_indicator.index = 1;
    Bike* bike = add_rider(0, "7");
    struct Case {
        float degrees;
        bool red;
    } cases[] = {{40, true}, {30, false}, {-40, true}, {-30, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        // The bike rolled about its forward axis on level ground: the
        // ground's normal leans that far in the bike's own frame.
        dMatrix3 roll;
        dRFromAxisAndAngle(roll, 0, 0, 1, c.degrees * pi / 180);
        dBodySetRotation(bike->bodies[body_frame], roll);
        EXPECT_NEAR(lean_angle(bike, &ground), c.degrees * pi / 180, 1e-5);

        Picture p = frame([&] { draw_rider_hud(content, 0); });
        // Inside the arc, nine tenths out, on the side the ground rises.
        const float size = 0.9336100509462797f * scene_view.view_tan_y;
        const float theta = (c.degrees > 0 ? -70 : 70) * pi / 180;
        Rgb in_arc = pixel(p, 0.9f * size * std::sin(theta), 0.9f * size * std::cos(theta));
        // Alpha 0.2 there, of red or of black, over the sky.
        const Rgb want = c.red ? Rgb{91, 122, 163} : Rgb{40, 122, 163};
        EXPECT_TRUE(near(in_arc, want, 6)) << in_arc;
        // The other side stays clear.
        EXPECT_TRUE(is_sky(pixel(p, -0.9f * size * std::sin(theta), 0.9f * size * std::cos(theta))));
    }
}

// Slot 0 has won three laps (the race's end is position 10) and taken the
// flag at frame 3000; slot 2 crossed the line after him, not yet marked by
// the timing; slot 1 is a lap down and still riding.
struct ResultsTest : HudTest {
    void SetUp() override
    {
        HudTest::SetUp();
        // The timing finds the riders of the slots where the HUD does.
        TimingOps ops{};
        ops.context = &content;
        ops.rider = [](void* context, int32_t slot) {
            return const_cast<Bike*>(static_cast<HudContent*>(context)->riders[slot]);
        };
        set_timing_ops(ops);
    }
    void TearDown() override
    {
        set_timing_ops(TimingOps{});
        HudTest::TearDown();
    }
    void finish_race()
    {
        Bike* leader = add_rider(0, "1");
        Bike* down = add_rider(1, "22");
        Bike* second = add_rider(2, "3");
        set_crossings(leader, evenly(11, 1000, 200));
        leader->timing.finished = 1;
        set_crossings(second, evenly(11, 1100, 200));
        set_crossings(down, evenly(7, 1100, 200));
        set_order({{0, 11, 3000}, {2, 11, 3100}, {1, 7, 2300}});
    }
    // Bright pixels on the first text line, from x0 to x1 in line heights.
    int first_line_text(const Picture& p, float x0, float x1) const
    {
        const float line = height / 50.0f;
        return p.count(int(x0 * line), int(height - line), int(x1 * line), height, is_bright);
    }
};

TEST_F(ResultsTest, TableOnceTheLeaderHasFinishedTheColumnMovesRight)
{
    launch.draw_fps = 1;
    double min_time = 0.01, max_time = 0.02;
    finish_race();
    Bike* leader = bikes[0].get();
    at_both_sizes([&] {
        // Before anybody finished: no table, the FPS line at the left edge.
        leader->timing.finished = 0;
        race.running_order[0].gates = 10; // the leader has not crossed the race's end yet
        Picture before = frame([&] { draw_general_hud(content, 1, &min_time, &max_time); });
        EXPECT_GT(first_line_text(before, 0, 5), 0);
        EXPECT_EQ(first_line_text(before, 17.5f, 23), 0);

        leader->timing.finished = 1;
        race.running_order[0].gates = 11;
        Picture after = frame([&] { draw_general_hud(content, 1, &min_time, &max_time); });
        // The table stands a quarter larger than the text column.
        const float k = 1.25f;
        EXPECT_GT(first_line_text(after, 17.5f * k, 23 * k), 0);
        // The table's dark title band, right of its title.
        const float line = height / 50.0f;
        Rgb band = after.at(int(16.9f * k * line), height - int(0.9f * k * line));
        EXPECT_TRUE(band.r < sky[0] && band.g < sky[1] - 20 && band.b < sky[2] - 20) << band;
        // Rows: the two who finished; the rider a lap down takes no line.
        auto row_text = [&](int row) {
            const int top = height - int((1.75f + row) * k * line);
            return after.count(0, top - int(k * line), int(17 * k * line), top, [](Rgb c) { return c.r > 120; });
        };
        EXPECT_GT(row_text(0), 0);
        EXPECT_GT(row_text(1), 0);
        EXPECT_EQ(row_text(2), 0);
    });
}

TEST_F(ResultsTest, DrawingChangesNoGameState)
{
    open(window_sizes[0]);
    ASSERT_FALSE(HasFatalFailure());
    finish_race();
    content.viewed_slot = 2;
    content.map_texture = texels(1, 1, {255, 255, 255, 255});
    config.lean_indicator.index = 1;
    launch.draw_fps = launch.draw_time = launch.draw_render_stats = 1;
    RaceTiming race_before;
    std::memcpy(&race_before, &race, sizeof race);
    // Everything of a rider's timing block, the crossings by value.
    auto timing_of = [](const Bike* bike) {
        const RiderTiming& t = bike->timing;
        std::vector<int32_t> v = {t.gates_passed, t.gate_frame_count, t.gate_frame_capacity, t.finished,
                                  t.section_trouble};
        v.insert(v.end(), t.gate_frames, t.gate_frames + t.gate_frame_count);
        return v;
    };
    std::vector<std::vector<int32_t>> timing_before;
    for (auto& bike : bikes)
        timing_before.push_back(timing_of(bike.get()));
    Bike* second = bikes[2].get();
    // The HUD shows him as finished (he crossed the line after the flag)
    // without marking him: that is the timing's business, which would.
    EXPECT_TRUE(has_finished(second));
    Bike copy = *second;
    EXPECT_TRUE(is_finished(&copy));
    EXPECT_EQ(copy.timing.finished, 1);
    EXPECT_FALSE(has_finished(bikes[1].get()));

    for (int32_t slot : {0, 1, 2}) {
        double min_time = 0.01, max_time = 0.02;
        frame([&] {
            draw_rider_hud(content, slot);
            draw_general_hud(content, slot, &min_time, &max_time);
        });
    }
    EXPECT_EQ(std::memcmp(&race_before, &race, sizeof race), 0);
    for (size_t i = 0; i < bikes.size(); i++)
        EXPECT_EQ(timing_of(bikes[i].get()), timing_before[i]) << i;
    EXPECT_EQ(second->timing.finished, 0);
}

TEST(HudGaps, BehindTheRowAboveAndTheLeaderAheadOfTheSecond)
{
    int32_t sequence[first_lap + normal_lap] = {0, 1, 2, 3, 4, 5, 6};
    track_timing.gate_count = 1;
    track_timing.lap_sequence = sequence;
    track_timing.first_lap_count = first_lap;
    track_timing.normal_lap_count = normal_lap;
    Bike a{}, b{}, c{};
    int32_t frames_a[] = {100, 200, 300, 400, 500}, frames_b[] = {110, 230, 350, 470}, frames_c[] = {130, 260, -1};
    a.timing = {5, frames_a, 5, 5, 0, 0};
    b.timing = {4, frames_b, 4, 4, 0, 0};
    c.timing = {3, frames_c, 3, 3, 0, 0};
    HudContent content{};
    content.riders[0] = &a;
    content.riders[1] = &b;
    content.riders[2] = &c;
    struct Case {
        const char* what;
        std::vector<StandingEntry> rows;
        int32_t index, gap;
    } cases[] = {
        {"the leader, ahead of the second at position 3", {{0, 5, 500}, {1, 4, 470}}, 0, 470 - 400},
        {"the second, behind the leader at position 3", {{0, 5, 500}, {1, 4, 470}}, 1, 400 - 470},
        {"level on positions: the last crossings", {{1, 4, 470}, {0, 4, 480}}, 1, 470 - 480},
        {"nobody to compare with", {{0, 5, 500}}, 0, 0},
        {"a last crossing below frame 1", {{1, 4, 470}, {0, 4, 0}}, 1, 0},
        {"a missed crossing at the position compared", {{1, 4, 470}, {2, 3, 300}}, 1, 0},
        {"beyond the rows", {{0, 5, 500}, {1, 4, 470}}, 2, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(order_gap(content, k.rows.data(), int32_t(k.rows.size()), k.index), k.gap) << k.what;
    track_timing = TrackTiming{};
}

TEST(HudNumbers, FrameRateClockNeedleAndShifter)
{
    struct FpsCase {
        double frame_time;
        int32_t fps;
    } fps_cases[] = {{0, 0}, {-1, 0}, {std::nan(""), 0}, {0.025, 40}, {0.5, 2}, {1e-12, INT32_MAX}};
    for (const FpsCase& c : fps_cases)
        EXPECT_EQ(frames_per_second(c.frame_time), c.fps) << c.frame_time;

    struct ClockCase {
        double seconds;
        ClockReading reading;
    } clock_cases[] = {
        {83.456, {1, 23, 4, 456}},
        {59.99, {0, 59, 9, 990}},
        {3600.05, {60, 0, 0, 50}},
        {0, {0, 0, 0, 0}},
        {-2, {0, 0, 0, 0}},
    };
    for (const ClockCase& c : clock_cases) {
        ClockReading r = clock_reading(c.seconds);
        EXPECT_EQ(r.minutes, c.reading.minutes) << c.seconds;
        EXPECT_EQ(r.seconds, c.reading.seconds) << c.seconds;
        EXPECT_EQ(r.tenths, c.reading.tenths) << c.seconds;
        EXPECT_EQ(r.milliseconds, c.reading.milliseconds) << c.seconds;
    }

    EXPECT_FLOAT_EQ(needle_degrees(8000), 0);
    EXPECT_FLOAT_EQ(needle_degrees(16000), 135);
    EXPECT_FLOAT_EQ(needle_degrees(0), -135);
    int32_t column, row;
    shifter_cell(4, &column, &row);
    EXPECT_EQ(column, 1);
    EXPECT_EQ(row, 1);
    shifter_cell(-1, &column, &row); // out of range still lands in the grid
    EXPECT_TRUE(column >= 0 && column < 3 && row >= 0 && row < 3);
}

TEST_F(HudTest, FpsLineOnTheFirstFrameWithNoFrameTimed)
{
    open(window_sizes[0]);
    ASSERT_FALSE(HasFatalFailure());
    launch.draw_fps = 1;
    double min_time = 1, max_time = 0; // the loop's starting values
    Picture p = frame([&] { draw_general_hud(content, -1, &min_time, &max_time); });
    const int line = height / 50;
    EXPECT_GT(p.count(0, height - line, 5 * line, height, is_bright), 0);
    EXPECT_EQ(max_time, 0);
    EXPECT_EQ(min_time, 1);

    // A slow frame is shown once and starts the extremes over.
    max_time = 0.05;
    min_time = 0.01;
    frame([&] { draw_general_hud(content, -1, &min_time, &max_time); });
    EXPECT_EQ(max_time, 0);
    EXPECT_EQ(min_time, 1);

    // Without the FPS line the first line is empty.
    launch.draw_fps = 0;
    Picture none = frame([&] { draw_general_hud(content, -1, &min_time, &max_time); });
    EXPECT_EQ(none.count(0, height - line, 5 * line, height, is_bright), 0);
}

TEST_F(HudTest, TitleScreenFillsTheWindowWithThePictureInTheMiddle)
{
    at_both_sizes([&] {
        Picture title = frame([] { draw_title_screen(""); });
        const uint32_t picture = title_texture;
        title_texture = 0;
        Picture without = frame([] { draw_title_screen(""); });
        title_texture = picture;

        // Black to every edge, however wide the window.
        for (auto [x, y] : {std::pair{1, height / 2}, {width - 2, height / 2}, {width / 2, height - 2}, {width / 2, 2}})
            EXPECT_TRUE(near(title.at(x, y), {0, 0, 0}, 0)) << x << "," << y << ": " << title.at(x, y);
        // The picture is the middle square, half the window's height high:
        // inside it the frame differs from one without the picture, beside
        // it nothing does.
        const int half = height / 4;
        int inside = 0, samples = 0;
        for (int y = height / 2 - half + 4; y < height / 2 + half - 4; y += 8)
            for (int x = width / 2 - half + 4; x < width / 2 + half - 4; x += 8) {
                samples++;
                inside += !near(title.at(x, y), without.at(x, y), 0);
            }
        EXPECT_GT(inside, samples / 2);
        int beside = 0;
        for (int y = 0; y < height; y++)
            beside += !near(title.at(width / 2 - half - 3, y), without.at(width / 2 - half - 3, y), 0) +
                      !near(title.at(width / 2 + half + 2, y), without.at(width / 2 + half + 2, y), 0);
        EXPECT_EQ(beside, 0);
        // The grey version line on the bottom edge, right-aligned.
        const int line = height / 32;
        auto grey = [](Rgb c) { return c.r > 120 && std::abs(c.r - c.g) < 10 && std::abs(c.r - c.b) < 10; };
        EXPECT_GT(title.count(width - 12 * line, 0, width, line, grey), 10);
        EXPECT_EQ(title.count(0, 0, width / 2, height, grey), 0);
    });
}

TEST_F(HudTest, TextSpaceIsTheMiddle4To3OfTheWindow)
{
    at_both_sizes([&] {
        const float lines = 30;
        TextSpace space{};
        Picture p = frame([&] {
            space = begin_text_space(lines, 0, 0);
            draw_rect(0, 0, 0, 1, 0, 0, lines * 4 / 3, -lines);
            glPopMatrix();
        });
        const float virtual_width = height * 4.0f / 3;
        const float margin = (width - virtual_width) / 2;
        EXPECT_NEAR(space.pixel_scale_x, height / lines, 1e-3);
        EXPECT_NEAR(space.pixel_scale_y, -height / lines, 1e-3);
        EXPECT_NEAR(space.origin_x * space.pixel_scale_x, margin, 0.5);
        EXPECT_NEAR(space.origin_y, 0, 1e-3);
        // Black over the virtual screen, sky beside it.
        EXPECT_TRUE(near(p.at(int(margin) + 2, height / 2), {0, 0, 0}, 0));
        EXPECT_TRUE(near(p.at(int(margin + virtual_width) - 3, 2), {0, 0, 0}, 0));
        if (margin > 4) {
            EXPECT_TRUE(is_sky(p.at(int(margin) - 3, height / 2)));
            EXPECT_TRUE(is_sky(p.at(int(margin + virtual_width) + 2, height / 2)));
        }
    });
}

TEST_F(HudTest, PausedStandsCentredOnTheSecondLine)
{
    open(window_sizes[1]);
    ASSERT_FALSE(HasFatalFailure());
    Picture p = frame([] { draw_banner("Paused", 1); });
    const int line = height / 30;
    const int centre = width / 2;
    const int left = p.count(centre - 4 * line, height - 2 * line, centre, height - line, is_bright);
    const int right = p.count(centre, height - 2 * line, centre + 4 * line, height - line, is_bright);
    EXPECT_GT(left, 10);
    EXPECT_GT(right, 10);
    EXPECT_EQ(p.count(0, 0, width, height - 2 * line - 2, is_bright), 0);
    EXPECT_EQ(p.count(0, height - line + 1, width, height, is_bright), 0);
}

TEST_F(HudTest, SeriesMotoTitleFadesInTheThirdSecond)
{
    open(window_sizes[0]);
    ASSERT_FALSE(HasFatalFailure());
    content.moto_name = "Moto 1";
    struct Case {
        int32_t frame;
        bool shown;
    } cases[] = {{0, true}, {2 * 128, true}, {3 * 128, false}};
    for (const Case& c : cases) {
        race.frame = c.frame;
        Picture p = frame([&] { draw_rider_hud(content, -1); });
        const int text = p.count(width / 3, height / 2 - 2, width * 2 / 3, height / 2 + height / 8, is_bright);
        EXPECT_EQ(text > 20, c.shown) << c.frame;
    }
}

} // namespace
