/*
 * Tests the loader for a track's timing file, which reads starting places, checkpoint gates and
 * the first-lap and normal-lap gate lists into the global track_timing, and the queries built on
 * it. Each test feeds text through load, which wraps it in a stream for load_timing_gates. It then
 * reads track_timing directly or through sequence_gate and section_table_index. Starting places
 * call an optional hook that places a gate object. TearDown frees the tables and clears the hook
 * so no test sees another's timing.
 */
#include "base/launch.h"
#include "data/home.h"
#include "data/stream.h"
#include "support/fixture.h"
#include "track/timing_gates.h"
#include "track_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct TimingGatesTest : ::testing::Test {
    void TearDown() override
    {
        free_timing_gates();
        // Resetting to an empty hook set keeps a hook installed by one test from being called by
        // later loads.
        set_timing_gate_hooks({});
    }
    void load(const std::string& text)
    {
        DataStream* stream = text_stream(text);
        load_timing_gates(stream);
        data_close(stream);
    }
    // Both lap lists are stored back to back in lap_sequence, so this copies the first lap
    // followed by the normal lap.
    std::vector<int32_t> sequence()
    {
        const TrackTiming& t = track_timing;
        return std::vector<int32_t>(t.lap_sequence, t.lap_sequence + t.first_lap_count + t.normal_lap_count);
    }
};

// Four gates around a 100 x 100 square, each written as radius, [position] and [direction]; most
// tests reuse it as the checkpoints section.
const char* const four_gates =
    "checkpoints:\n"
    "10 [0 0 0] [0 0 -1]\n"
    "12 [0 0 -100] [1 0 0]\n"
    "10 [100 0 -100] [0 0 1]\n"
    "8.5 [100 0 0] [-1 0 0]\n";

TEST_F(TimingGatesTest, ReadsEverySection)
{
    load(std::string("startinggate:\n[1 2 3] 0.5\n[4 5 6] -1\n") + four_gates +
         "firstlap:\n0 1 100002 3\nnormallap:\n1 2 3 0\n");
    const TrackTiming& t = track_timing;
    ASSERT_EQ(t.start_position_count, 2);
    EXPECT_FLOAT_EQ(t.start_positions[0].position[2], 3);
    EXPECT_FLOAT_EQ(t.start_positions[1].angle, -1);
    ASSERT_EQ(t.gate_count, 4);
    EXPECT_FLOAT_EQ(t.timing_gates[1].radius, 12);
    EXPECT_FLOAT_EQ(t.timing_gates[2].position[0], 100);
    EXPECT_FLOAT_EQ(t.timing_gates[3].direction[0], -1);
    EXPECT_EQ(t.first_lap_count, 4);
    EXPECT_EQ(t.normal_lap_count, 4);
    EXPECT_EQ(t.first_lap_sections, 3); // the flagged entry is a checkpoint only
    EXPECT_EQ(t.normal_lap_sections, 4);
    // Entries of 100000 or more stay in the sequence exactly as written; only the section count
    // skips them.
    EXPECT_EQ(sequence(), (std::vector<int32_t>{0, 1, 100002, 3, 1, 2, 3, 0}));
    // One table of free lines per section.
    ASSERT_NE(t.line_tables, nullptr);
    // Seven tables of lines_per_section lines: three first-lap sections plus four normal-lap
    // sections. Every line starts empty, with 1000000 frames as both of its best times.
    for (int i = 0; i < 7 * lines_per_section; i++) {
        EXPECT_EQ(t.line_tables[i].sample_count, 0);
        EXPECT_EQ(t.line_tables[i].section_frames, 1000000);
        EXPECT_EQ(t.line_tables[i].best_two_section_frames, 1000000);
        EXPECT_EQ(t.line_tables[i].line_id, 0);
    }
}

// Three first-lap sections (the flagged entry is no section) get tables 0 to
// 2; the four normal-lap sections share tables 3 to 6 lap after lap.
TEST_F(TimingGatesTest, SectionsOfLaterLapsShareTheNormalLapTables)
{
    load(std::string(four_gates) + "firstlap:\n0 1 100002 3\nnormallap:\n1 2 3 0\n");
    const int32_t tables[] = {0, 1, 2, /* lap 2 */ 3, 4, 5, 6, /* lap 3 */ 3, 4, 5, 6, /* lap 4 */ 3, 4, 5, 6};
    // Sections 0 to 14 cover the first lap and three normal laps.
    for (int32_t section = 0; section < int32_t(std::size(tables)); section++)
        EXPECT_EQ(section_table_index(section), tables[section]) << section;
}

// Five gates; the first lap passes all five, the normal lap only gates 1 to
// 3, each lap with one checkpoint-only entry. The positions that end laps
// 1, 2 and 3 are 4, 7 and 10.
TEST_F(TimingGatesTest, SequencePositionsRunThroughTheLaps)
{
    load("checkpoints:\n"
         "5 [0 0 0] [0 0 -1]\n"
         "5 [0 0 -50] [0 0 -1]\n"
         "5 [50 0 -50] [1 0 0]\n"
         "5 [50 0 0] [0 0 1]\n"
         "5 [0 0 10] [0 0 -1]\n"
         "firstlap: 0 1 100002 3 4\n"
         "normallap: 1 2 100003\n");
    const TrackTiming& t = track_timing;
    ASSERT_EQ(t.first_lap_count, 5);
    ASSERT_EQ(t.normal_lap_count, 3);
    struct Case {
        int32_t position;
        int32_t gate; // -1: none
    } const cases[] = {
        {-1, -1},                                      // before the start
        {0, 0},  {1, 1}, {2, 2}, {3, 3}, {4, 4},       // lap 1; 2 is the flagged entry
        {5, 1},  {6, 2}, {7, 3},                       // lap 2; 7 is the flagged entry ending it
        {8, 1},  {9, 2}, {10, 3},                      // lap 3
        {11, 1}, {301, 3}, {302, 1}, {303, 2},         // the end of lap 100, lap 101
    };
    // Past the first lap, position p maps to normal-lap entry (p - 5) % 3. For 301 that is 296 % 3
    // = 2, entry 100003, which is gate 3; for 302 it is entry 0, gate 1. A flagged entry maps to
    // its gate once the 100000 is dropped.
    for (const Case& c : cases) {
        const TimingGate* gate = sequence_gate(c.position);
        if (c.gate < 0)
            EXPECT_EQ(gate, nullptr) << c.position;
        else
            EXPECT_EQ(gate, &t.timing_gates[c.gate]) << c.position;
    }
    // After free_timing_gates the lists are empty, so every position yields null.
    free_timing_gates();
    EXPECT_EQ(sequence_gate(0), nullptr); // no timing
}

TEST_F(TimingGatesTest, StartAnglesWrapAndGatesStandBehind)
{
    struct Placed {
        float position[3];
        float angle;
    };
    // A captureless lambda reaches outside data only through static storage, so the vector is
    // static and cleared before use.
    static std::vector<Placed> placed;
    placed.clear();
    set_timing_gate_hooks({[](const float p[3], float a) {
        placed.push_back({{p[0], p[1], p[2]}, a});
        // The hook's return value becomes the place's gate_object; returning the index lets the
        // test tie place 2 to the third call.
        return int32_t(placed.size() - 1);
    }});
    load(std::string("startinggate:\n[0 0 0] 4\n[10 1 20] 3.14159265358979\n[0 0 0] -7\n") + four_gates +
         "firstlap: 0\nnormallap: 1\n");
    const TrackTiming& t = track_timing;
    ASSERT_EQ(t.start_position_count, 3);
    // Angles are wrapped by whole turns into the range -pi to pi, with pi itself kept. 4 becomes 4
    // - 2pi, about -2.283, and -7 becomes -7 + 2pi, about -0.717.
    EXPECT_NEAR(t.start_positions[0].angle, 4 - 2 * M_PI, 1e-6);
    EXPECT_FLOAT_EQ(t.start_positions[1].angle, float(3.14159265358979)); // pi itself is kept
    EXPECT_NEAR(t.start_positions[2].angle, -7 + 2 * M_PI, 1e-6);
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(t.start_positions[2].gate_object, 2);
    // Three feet behind the place, against the heading (sin a, 0, cos a).
    float a = t.start_positions[0].angle;
    EXPECT_NEAR(placed[0].position[0], -3 * std::sin(a), 1e-5);
    EXPECT_NEAR(placed[0].position[2], -3 * std::cos(a), 1e-5);
    // For the angle pi the heading is (0, 0, -1), so three feet behind [10 1 20] is [10 1 23]; the
    // height stays 1.
    EXPECT_NEAR(placed[1].position[0], 10, 1e-4);
    EXPECT_NEAR(placed[1].position[2], 23, 1e-4);
    EXPECT_FLOAT_EQ(placed[1].position[1], 1);
}

TEST_F(TimingGatesTest, SequenceEntriesAreNormalised)
{
    struct Case {
        const char* gates;
        const char* lists;
        std::vector<int32_t> expected;
    } const cases[] = {
        {four_gates, "firstlap: -5 100003\nnormallap: 1", {0, 100003, 1}},
        {"checkpoints: 1 [0 0 0] [1 0 0] 1 [1 0 0] [1 0 0] 1 [2 0 0] [1 0 0]", "firstlap: 7 100009 normallap: 2",
         {2, 100002, 2}},
    };
    // Negative gate numbers become 0, and numbers past the last gate become the last gate while
    // keeping the 100000 flag. With three gates, 7 becomes 2 and 100009 becomes 100002. The second
    // case also shows that sections may share one line.
    for (const Case& c : cases) {
        load(std::string(c.gates) + "\n" + c.lists + "\n");
        EXPECT_EQ(sequence(), c.expected) << c.lists;
    }
}

TEST_F(TimingGatesTest, UnusableFilesTurnTimingOff)
{
    // 41 starting places, one more than the 40 the loader keeps.
    std::string forty_one = "startinggate:\n";
    for (int i = 0; i < 41; i++)
        forty_one += "[" + std::to_string(i) + " 0 0] 0\n";
    struct Case {
        const char* what;
        std::string text;
        int starts;
    } const cases[] = {
        {"empty", "", 0},
        {"no checkpoints keyword", "startinggate:\n[1 2 3] 0\ngates:\n", 1},
        {"no first lap", std::string(four_gates) + "normallap: 0 1\n", 0},
        {"no normal lap", std::string(four_gates) + "firstlap: 0 1\n", 0},
        {"only flagged entries", std::string(four_gates) + "firstlap: 100000 100001\nnormallap: 0\n", 0},
        {"no gates", "checkpoints:\nfirstlap: 0\nnormallap: 0\n", 0},
        {"41 starting places", forty_one + four_gates + "firstlap: 0\nnormallap: 0\n", 40},
        {"malformed gate", "checkpoints:\n10 [0 0 0 [0 0 1]\nfirstlap: 0\nnormallap: 0\n", 0},
    };
    // In every case the gates, lap lists and line tables end empty. Starting places read from the
    // file survive a failure elsewhere in it, up to 40.
    for (const Case& c : cases) {
        load(c.text);
        const TrackTiming& t = track_timing;
        EXPECT_EQ(t.gate_count, 0) << c.what;
        EXPECT_EQ(t.first_lap_count + t.normal_lap_count, 0) << c.what;
        EXPECT_EQ(t.timing_gates, nullptr) << c.what;
        EXPECT_EQ(t.line_tables, nullptr) << c.what;
        EXPECT_EQ(t.start_position_count, c.starts) << c.what;
    }
    load_timing_gates(nullptr); // a missing file
    EXPECT_EQ(track_timing.gate_count, 0);
}

TEST_F(TimingGatesTest, CheckpointsWithoutStartingPlacesAreAccepted)
{
    load(std::string(four_gates) + "firstlap: 0 1 2 3\nnormallap: 0 1 2 3\n");
    EXPECT_EQ(track_timing.start_position_count, 0);
    EXPECT_EQ(track_timing.gate_count, 4);
}

TEST_F(TimingGatesTest, SavedFileReadsBackTheSameTables)
{
    TestHome home;
    load(std::string("startinggate:\n[1.5 2 -3.25] 0.5\n") + four_gates + "firstlap: 0 1 100002 3\nnormallap: 1 2 3 0\n");
    // save_timing_gates returns 1 on success and writes under the home folder, not the data
    // folder.
    ASSERT_EQ(save_timing_gates("hill"), 1);
    std::string text = read_file(home.home("hill/timing_gates"));
    // Positions are written with six decimals and angles with four, and each sequence entry is
    // followed by a space.
    EXPECT_EQ(text.substr(0, 50), "startinggate:\n[1.500000 2.000000 -3.250000] 0.5000");
    EXPECT_NE(text.find("firstlap:\n0 1 100002 3 \nnormallap:\n1 2 3 0 \n"), std::string::npos) << text;
    std::vector<int32_t> before = sequence();
    TimingGate third = track_timing.timing_gates[3];
    DataStream* stream = data_open("@hill/timing_gates", "rb");
    ASSERT_NE(stream, nullptr);
    // Reading the saved copy back must rebuild the same sequence, gate radii and starting places.
    load_timing_gates(stream);
    data_close(stream);
    EXPECT_EQ(sequence(), before);
    EXPECT_FLOAT_EQ(track_timing.timing_gates[3].radius, third.radius);
    EXPECT_FLOAT_EQ(track_timing.start_positions[0].position[2], -3.25f);
}

TEST_F(TimingGatesTest, LogsWhatItFoundWhenDebugging)
{
    TestHome home;
    // debug_level is raised only around the load and lowered before the check, so later tests run
    // without debug logging. The message counts 4 gates, 3 first-lap entries and 2 normal-lap
    // entries.
    launch.debug_level = 1;
    load(std::string(four_gates) + "firstlap: 0 1 2\nnormallap: 3 0\n");
    launch.debug_level = 0;
    EXPECT_NE(read_file(home.log_file()).find("Found 4 timing gates, first lap has 3 gates, normal lap has 2\n"),
              std::string::npos);
}

} // namespace
