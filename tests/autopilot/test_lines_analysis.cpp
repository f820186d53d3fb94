// What the robots and the plans choose lines by: sections, costs,
// transitions, chains, eviction, pruning and the plans themselves.
#include "lines_course.h"

#include <cmath>

namespace {

using namespace lines_course;

using LinesAnalysis = LinesCourse;

TEST_F(LinesAnalysis, SectionOfCountsSectionGatesThroughTheLaps)
{
    // First lap 0 1 c 3 4, normal lap 1 c 3 4.
    const int32_t expected[] = {0, 1, 2, 2, 3, 4, 5, 5, 6, 7, 8, 8, 9, 10};
    for (int32_t g = 0; g < int32_t(std::size(expected)); g++)
        EXPECT_EQ(section_of(g), expected[g]) << g;
    EXPECT_EQ(section_of(-1), 0);
    EXPECT_EQ(section_table_index(7), 4);
    EXPECT_EQ(section_table_index(9), 6);
}

TEST_F(LinesAnalysis, LineCost)
{
    struct Case {
        int32_t tests, failures, total;
        double costs[4]; // modes 0, 1, 2 and the tester's
    } const cases[] = {
        {0, 0, 0, {1000000, 1000000, 1000000, 4000}},
        {4, 0, 400, {1000000, 1000000, 100, 7000}},        // too few tests for modes 0 and 1
        {5, 0, 500, {100, 100, 100, 7000}},                // bit length of 5 is 3
        {6, 2, 600, {260, 100 + 640 * 0.25 * 1.1428572, 740, 8000}}, // q = 1/4; 6 + 8 = 14 has 4 bits
        {5, 15, 500, {580, 100 + 640 * 0.75 * 1.1428572, 740, 11000}}, // 5 + 60 = 65 has 7 bits
        // The tester shuns lines that failed more than four times as often
        // as they were ridden through.
        {5, 25, 500, {100 + 640 * 25.0 / 30, 100 + 640 * (25.0 / 30 * 1.1428572), 740, 100000}},
        {1, 10, 50, {1000000, 1000000, 690, 100000}},
    };
    for (const Case& c : cases) {
        RacingLine line = {};
        clear_racing_line(&line);
        line.tests = c.tests;
        line.failures = c.failures;
        line.total_section_frames = c.total;
        for (int mode = 0; mode < 4; mode++)
            EXPECT_NEAR(line_cost(line, mode), c.costs[mode], 1e-3) << c.tests << " tests, " << c.failures
                                                                    << " failures, mode " << mode;
    }
}

TEST_F(LinesAnalysis, CircleCentre)
{
    struct Case {
        LineSample a, b, c;
        float x, z;
    } const cases[] = {
        {{5, 0, 0, 0, 0}, {10, 0, 5, 0, 0}, {5, 0, 10, 0, 0}, 5, 5},
        {{100, 0, 0, 0, 0}, {200, 0, 100, 0, 0}, {100, 0, 200, 0, 0}, 100, 100},
        // In a line along x: a million feet off, beside the last two.
        {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, 1.5f, 1000000},
        // The last two at one place: beside the first two.
        {{0, 0, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 1, 0, 0}, -1000000, 1},
    };
    for (const Case& c : cases) {
        float x, z;
        circle_centre(c.a, c.b, c.c, &x, &z);
        EXPECT_NEAR(x, c.x, 1e-3) << c.x << " " << c.z;
        EXPECT_NEAR(z, c.z, 1e-3) << c.x << " " << c.z;
    }
}

TEST_F(LinesAnalysis, TransitionAllowed)
{
    struct Case {
        const char* what;
        int32_t from_samples, to_samples;
        float to_z; // the next line's offset from the end of this one
        float from_speed, to_speed;
        bool allowed;
    } const cases[] = {
        {"straight on", 5, 5, 0, 20, 20, true},
        {"2.5 ft aside", 5, 5, 2.4f, 20, 20, true},
        {"3 ft aside", 5, 5, 3, 20, 20, false},
        {"2 samples cannot be left", 2, 5, 0, 20, 20, false},
        {"1 sample cannot be entered", 5, 1, 0, 20, 20, false},
        {"15 ft/s slower is allowed", 5, 5, 0, 35, 20, true},
        {"more than 15 ft/s slower is not", 5, 5, 0, 35.5f, 20, false},
    };
    for (const Case& c : cases) {
        RacingLine from = straight_line(c.from_samples, 0, 0, 100, 200);
        RacingLine to = straight_line(c.to_samples, float(c.from_samples), c.to_z, 100, 200);
        from.samples[c.from_samples - 1].speed = c.from_speed;
        to.samples[0].speed = c.to_speed;
        EXPECT_EQ(transition_allowed(from, to), c.allowed) << c.what;
        clear_racing_line(&from);
        clear_racing_line(&to);
    }
    // Round a bend: the next line goes on along the circle.
    RacingLine bend = {}, on = {}, off = {};
    clear_racing_line(&bend);
    clear_racing_line(&on);
    clear_racing_line(&off);
    auto arc = [](RacingLine* line, float r, float from, int n) {
        line->samples = static_cast<LineSample*>(malloc(sizeof(LineSample) * size_t(n)));
        line->sample_count = n;
        for (int i = 0; i < n; i++)
            line->samples[i] = {r * std::cos(from + 0.1f * i), 0, r * std::sin(from + 0.1f * i), 20, 0};
    };
    arc(&bend, 30, 0, 5);
    arc(&on, 31, 0.5f, 3);
    arc(&off, 36, 0.5f, 3);
    EXPECT_TRUE(transition_allowed(bend, on));
    EXPECT_FALSE(transition_allowed(bend, off));
    for (RacingLine* l : {&bend, &on, &off})
        clear_racing_line(l);
}

// A full table of lines starting 1 ft apart (so none is alone), with the
// given stats per slot.
struct Slot {
    int32_t slot, tests, failures, two_section_frames;
    float start_x; // 0 keeps the slot's own place
};

void fill_table(int32_t index, const std::vector<Slot>& special, int32_t two_section_frames = 400)
{
    for (int32_t i = 0; i < lines_per_section; i++)
        put(index, i, straight_line(3, 0, float(i), two_section_frames / 2, two_section_frames));
    for (const Slot& s : special) {
        RacingLine& line = table(index)[s.slot];
        line.tests = s.tests;
        line.failures = s.failures;
        line.two_section_frames = s.two_section_frames;
        line.total_two_section_frames = s.tests * s.two_section_frames;
        if (s.start_x != 0)
            line.samples[0].x = s.start_x;
    }
}

TEST_F(LinesAnalysis, EvictionKeepsProvenLines)
{
    std::vector<Slot> proven22, proven23;
    for (int32_t i = 0; i < 22; i++)
        proven22.push_back({i, 1, 0, 9000 + i, 0});
    proven23 = proven22;
    proven23.push_back({22, 1, 0, 9000, 0});
    proven22.push_back({30, 0, 0, 600, 0});
    proven23.push_back({30, 0, 0, 600, 0});
    struct Case {
        const char* what;
        std::vector<Slot> slots;
        int32_t expected;
    } const cases[] = {
        {"the largest expected time", {{7, 0, 0, 5000, 0}}, 7},
        {"equal times: the lowest slot", {}, 0},
        {"a failure counts 5 s", {{9, 0, 1, 400, 0}}, 9},
        {"fewer than 23 proven: only unproven lines go", proven22, 30},
        {"23 proven: the slowest proven goes", proven23, 21},
        {"a tested line that failed as often is not proven", {{4, 1, 1, 9000, 0}}, 4},
        {"a line starting alone counts three quarters", {{3, 0, 0, 1000, 50}, {5, 0, 0, 900, 0}}, 5},
    };
    for (const Case& c : cases) {
        free_lines();
        fill_table(0, c.slots);
        EXPECT_EQ(choose_eviction(table(0)), c.expected) << c.what;
    }
    free_lines();
    EXPECT_EQ(choose_eviction(table(0)), -1) << "an empty table has nothing to evict";
}

// Pruning a crowded first-lap table frees the line crossing most others and
// the one eviction picks; normal-lap tables are left as they are.
TEST_F(LinesAnalysis, PruningFreesCrossingLines)
{
    for (int32_t index : {0, 4}) {
        for (int32_t i = 0; i < lines_per_section - 1; i++)
            put(index, i, straight_line(10, 0, float(i), 100, 200 + i));
        // Across all the others.
        RacingLine across = straight_line(50, 5, -1, 100, 200);
        for (int32_t k = 0; k < 50; k++) {
            across.samples[k].x = 5;
            across.samples[k].z = -1 + float(k);
        }
        put(index, lines_per_section - 1, across);
    }
    put(1, 0, straight_line(10, 0, 0, 100, 200));
    prune_lines();
    EXPECT_EQ(occupied_count(0), lines_per_section - 2);
    EXPECT_EQ(table(0)[lines_per_section - 1].sample_count, 0) << "the crossing line";
    EXPECT_EQ(table(0)[lines_per_section - 2].sample_count, 0) << "the slowest of the rest";
    EXPECT_EQ(occupied_count(4), lines_per_section);
    EXPECT_EQ(occupied_count(1), 1);
}

// The plan takes the dearer line of section 0 when the cheaper one cannot
// go on to the line of section 1.
TEST_F(LinesAnalysis, PlanAvoidsADisallowedTransition)
{
    struct Case {
        const char* what;
        float cheap_z;       // where the cheap line of section 0 runs; the next line runs at 0
        int32_t dear_tests;  // tests of the dear line
        int32_t planned;     // slot planned for section 0, -1 for none stored
    } const cases[] = {
        {"the cheap line ends 10 ft aside", 10, 5, 1},
        {"the cheap line joins", 1, 5, 0},
        {"the dear line has 4 tests: chosen, not stored", 10, 4, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        free_lines();
        RacingLine cheap = straight_line(10, 0, c.cheap_z, 100, 200);
        RacingLine dear = straight_line(10, 0, 0, 200, 400);
        RacingLine next = straight_line(10, 10, 0, 100, 200);
        cheap.tests = 5;
        cheap.total_section_frames = 500;
        dear.tests = c.dear_tests;
        dear.total_section_frames = 200 * c.dear_tests;
        next.tests = 5;
        next.total_section_frames = 500;
        put(0, 0, cheap);
        put(0, 1, dear);
        put(1, 0, next);
        plan_lines();
        for (int mode = 0; mode < line_modes; mode++) {
            const int32_t* plan = track_timing.line_plans + mode * tables;
            EXPECT_EQ(plan[0], c.planned < 0 ? 0 : table(0)[c.planned].line_id) << "mode " << mode;
            EXPECT_EQ(plan[1], table(1)[0].line_id) << "mode " << mode;
            EXPECT_EQ(plan[2], 0);
        }
        double costs[lines_per_section];
        chain_costs(0, 2, 0, costs);
        const bool joins = c.cheap_z < 2.5f;
        EXPECT_DOUBLE_EQ(costs[0], 100 + (joins ? 0 : disallowed_transition_cost) + 100);
        EXPECT_DOUBLE_EQ(costs[1], line_cost(table(0)[1], 0) + 100);
        EXPECT_EQ(costs[2], free_slot_cost);
    }
}

// Chains run on through the laps: from the last first-lap section into the
// normal-lap tables, and round a normal lap.
TEST_F(LinesAnalysis, ChainCostsWrapThroughTheLaps)
{
    for (int32_t index = 0; index < tables; index++) {
        RacingLine line = straight_line(10, float(10 * index), 0, 100, 200);
        line.tests = 5;
        line.total_section_frames = 5 * (100 + index);
        put(index, 0, line);
    }
    double costs[lines_per_section];
    chain_costs(3, 2, 0, costs); // tables 3 and 4
    EXPECT_DOUBLE_EQ(costs[0], 103 + 104);
    chain_costs(9, 1, 0, costs); // section 9 is table 6
    EXPECT_DOUBLE_EQ(costs[0], 106);
    chain_costs(8, 3, 0, costs); // tables 5, 6, 4: round the lap
    EXPECT_DOUBLE_EQ(costs[0], 105 + 106 + 104);
    table(4)[0].samples[0].z = 3; // the lap's first line no longer where the last ends
    table(4)[0].samples[1].z = 3;
    chain_costs(8, 3, 0, costs);
    EXPECT_DOUBLE_EQ(costs[0], 105 + 106 + 104 + disallowed_transition_cost);
    chain_costs(0, 0, 0, costs);
    EXPECT_EQ(costs[0], free_slot_cost);
}

} // namespace
