#include "autopilot/lines.h"
#include "autopilot/robot.h"
#include "base/random.h"
#include "bike/bike_support.h"
#include "race/race_state.h"
#include "data/stream.h"
#include "race/timing.h"
#include "support/fixture.h"
#include "track/timing_gates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(Personalities, NamesAndUnknownNames)
{
    TestHome home;
    struct Case {
        const char* name;
        int32_t index;
    } const cases[] = {
        {"empty", 0}, {"birch", 1}, {"alder", 2}, {"cedar", 3}, {"tester", 4}, {"oak", 1}, {"", 1}, {"Birch", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(find_personality(c.name), c.index) << c.name;
    EXPECT_NE(read_file(home.log_file()).find("auto pilot personality 'oak' not found\n"), std::string::npos);
}

TEST(Personalities, LeadingModeOnlyWhenLeadingByMoreThanTheirTime)
{
    struct Case {
        const char* name;
        bool leads;
        double lead;
        int mode;
    } const cases[] = {
        {"cedar", false, 0, 1}, {"cedar", true, 9, 1}, {"cedar", true, 10, 1}, {"cedar", true, 11, 0},
        {"alder", true, 11, 1}, {"alder", true, 5, 2}, {"birch", true, 2, 0},  {"tester", true, 30, 3},
        {"cedar", false, 11, 1},
    };
    for (const Case& c : cases) {
        const Personality& p = personalities[find_personality(c.name)];
        EXPECT_EQ(planning_mode(p, c.leads, c.lead), c.mode) << c.name << " " << c.lead;
    }
}

// Lines made from a few points each; the table owns their samples.
struct LineTable {
    RacingLine lines[lines_per_section] = {};
    double costs[lines_per_section];
    std::vector<std::vector<LineSample>> store;
    LineTable()
    {
        for (double& c : costs)
            c = 1e8;
        store.reserve(lines_per_section);
    }
    RacingLine& add(int slot, std::vector<LineSample> samples, double cost, int32_t id = 0)
    {
        store.push_back(std::move(samples));
        RacingLine& l = lines[slot];
        l.samples = store.back().data();
        l.sample_count = int32_t(store.back().size());
        l.last_picked_frame = -1000000;
        l.line_id = id ? id : slot + 1;
        costs[slot] = cost;
        return l;
    }
};

std::vector<LineSample> straight_line(float x, float z0, int n = 4, float speed = 20)
{
    std::vector<LineSample> s;
    for (int i = 0; i < n; i++)
        s.push_back({x, 0, z0 - 5 * float(i), speed, 0});
    return s;
}

TEST(LinePick, ScoresByFitnessPlanMatchAndRecency)
{
    const int32_t at_30s = 30 * 128, at_40s = 40 * 128, at_50s = 50 * 128, at_60s = 60 * 128;
    SampleBuffer no_route = {};
    struct Case {
        const char* name;
        int32_t section;
        int32_t frame;
        int mode;
        int32_t picked_ago_frames; // for the slot-0 line; -1 = never picked
        int32_t expected_slot;
        float fitness0, fitness1;
    } const cases[] = {
        // Slot 0 costs twice what slot 1 does; slot 1 is the plan's line.
        {"fitness by cost", 3, at_30s, 0, -1, 1, 0.5f, 1},
        {"start straight: all between 0.8 and 1", 0, at_30s, 0, -1, 1, 0.9f, 1},
        {"tester: no plan", 3, at_60s, 3, -1, 1, 0.5f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineTable t;
        t.add(0, straight_line(0, 0), 2000);
        t.add(1, straight_line(200, 0), 1000);
        if (c.picked_ago_frames >= 0)
            t.lines[0].last_picked_frame = c.frame - c.picked_ago_frames;
        LineScore scores[lines_per_section];
        PickInput in = {t.lines, t.costs, 0, c.mode, c.section, c.frame, &no_route, {1000, 0, 1000}};
        EXPECT_EQ(score_lines(in, scores), c.expected_slot);
        EXPECT_NEAR(scores[0].fitness, c.fitness0, 1e-6);
        EXPECT_NEAR(scores[1].fitness, c.fitness1, 1e-6);
    }

    // The plan pulls its line up between 40 s and 60 s of the session.
    struct PlanCase {
        int32_t frame;
        int mode;
        float fitness;
    } const plan_cases[] = {
        {at_30s, 0, 0.5f}, {at_40s, 0, 0.5f}, {at_50s, 0, 0.75f}, {at_60s, 0, 1}, {at_60s, 2, 1}, {at_60s, 3, 0.5f},
    };
    for (const PlanCase& c : plan_cases) {
        LineTable t;
        t.add(0, straight_line(0, 0), 2000, 77);
        t.add(1, straight_line(200, 0), 1000);
        LineScore scores[lines_per_section];
        PickInput in = {t.lines, t.costs, 77, c.mode, 3, c.frame, &no_route, {1000, 0, 1000}};
        score_lines(in, scores);
        EXPECT_NEAR(scores[0].fitness, c.fitness, 1e-6) << c.frame << " mode " << c.mode;
    }
}

TEST(LinePick, TiesFirstCandidateAndRecency)
{
    SampleBuffer no_route = {};
    const int32_t frame = 100 * 128;
    {
        SCOPED_TRACE("equal lines: the lowest slot");
        LineTable t;
        t.add(4, straight_line(0, 0), 1000);
        t.add(2, straight_line(0, 0), 1000);
        t.add(9, straight_line(0, 0), 1000);
        LineScore scores[lines_per_section];
        EXPECT_EQ(score_lines({t.lines, t.costs, 0, 0, 3, frame, &no_route, {0, 0, 0}}, scores), 2);
    }
    {
        SCOPED_TRACE("every score 0: the first candidate all the same");
        LineTable t;
        t.add(6, straight_line(0, 0), 1000).last_picked_frame = frame;
        t.add(3, straight_line(0, 0), 1000).last_picked_frame = frame;
        LineScore scores[lines_per_section];
        // Far from every line (no match) and all picked just now (no fitness).
        int32_t slot = score_lines({t.lines, t.costs, 0, 0, 3, frame, &no_route, {5000, 0, 5000}}, scores);
        EXPECT_EQ(slot, 3);
        EXPECT_EQ(scores[3].total, 0);
    }
    {
        SCOPED_TRACE("an empty table picks nothing");
        LineTable t;
        LineScore scores[lines_per_section];
        EXPECT_EQ(score_lines({t.lines, t.costs, 0, 0, 3, frame, &no_route, {0, 0, 0}}, scores), -1);
    }
    {
        SCOPED_TRACE("recency: a third after 1 s, all after 3 s");
        LineTable t;
        t.add(0, straight_line(0, 0), 1000).last_picked_frame = frame - 128;
        t.add(1, straight_line(0, 0), 1000).last_picked_frame = frame - 3 * 128;
        LineScore scores[lines_per_section];
        EXPECT_EQ(score_lines({t.lines, t.costs, 0, 0, 3, frame, &no_route, {5000, 0, 5000}}, scores), 1);
        EXPECT_NEAR(scores[0].total, 1.0f / 3, 1e-6);
        EXPECT_NEAR(scores[1].total, 1, 1e-6);
    }
    {
        SCOPED_TRACE("a new route: the line starting nearest the bike");
        LineTable t;
        t.add(0, straight_line(0, 0), 1000);
        t.add(1, straight_line(50, 0), 1000);
        LineScore scores[lines_per_section];
        EXPECT_EQ(score_lines({t.lines, t.costs, 0, 0, 3, frame, &no_route, {52, 0, 0}}, scores), 1);
        EXPECT_NEAR(scores[1].match, 10, 1e-4);
        EXPECT_NEAR(scores[0].match, 10 * std::pow(48.0 / 96, 3), 1e-4);
    }
    {
        SCOPED_TRACE("a route under way: the line that carries on its curve at its speed");
        std::vector<LineSample> route_points = straight_line(0, 20, 3, 60);
        SampleBuffer route = {route_points.data(), 3, 3};
        LineTable t;
        t.add(0, straight_line(30, 5, 4, 60), 1000); // off to the side
        t.add(1, straight_line(0, 10, 4, 60), 1000); // carries straight on
        t.add(2, straight_line(0, 10, 4, 20), 1000); // carries on, but starts 40 ft/s slower
        LineScore scores[lines_per_section];
        EXPECT_EQ(score_lines({t.lines, t.costs, 0, 0, 3, frame, &route, {0, 0, 10}}, scores), 1);
        EXPECT_NEAR(scores[1].match, 0.75f, 1e-5);
        EXPECT_EQ(scores[0].match, 0);
        EXPECT_EQ(scores[2].match, 0);
    }
}

// The start timeline of one robot with a fixed seed.
struct Timeline {
    bool blipped_before_5s = false; // the throttle went both ways before 5 s
    bool held = true; // brakes, clutch, foot and first gear until it reacted
    double reaction = -1; // seconds after the gate drop when the brakes came off
    double clutch_full = -1;
    double auto_shift_on = -1;
    double ends = -1; // the procedure stops driving
};

Timeline start_timeline(const char* personality, uint32_t seed, int32_t start_frame)
{
    Bike bike = bike_record("dz125");
    bike.autopilot.personality = find_personality(personality);
    Random random;
    random_seed(&random, seed);
    Timeline t;
    bool throttle_seen[2] = {};
    const double start = start_frame / 128.0;
    for (int32_t frame = 0; frame < start_frame + 6 * 128; frame++) {
        const double clock = frame / 128.0;
        if (!start_procedure(&bike, &random, frame, start_frame)) {
            t.ends = clock - start;
            break;
        }
        if (clock < 5)
            throttle_seen[bike.throttle > 0.5f] = true;
        if (bike.front_brake == 0) {
            if (t.reaction < 0)
                t.reaction = clock - start;
            if (bike.clutch >= 1 && t.clutch_full < 0)
                t.clutch_full = clock - start;
            if ((bike.options & option_auto_shift) && t.auto_shift_on < 0)
                t.auto_shift_on = clock - start;
        } else if (bike.front_brake != 1 || bike.rear_brake != 1 || bike.dab != 1 || bike.gear != 0 ||
                   bike.steer != 0 || (bike.options & option_auto_shift)) {
            t.held = false;
        }
    }
    t.blipped_before_5s = throttle_seen[0] && throttle_seen[1];
    return t;
}

TEST(StartProcedure, HoldBlipReactAndLaunchByPersonality)
{
    const int32_t start_frame = 14 * 128;
    for (const char* name : {"birch", "alder", "cedar", "tester"}) {
        SCOPED_TRACE(name);
        const Personality& p = personalities[find_personality(name)];
        for (uint32_t seed : {1u, 2u, 5489u}) {
            Timeline t = start_timeline(name, seed, start_frame);
            EXPECT_TRUE(t.blipped_before_5s);
            EXPECT_TRUE(t.held);
            // The brakes come off in the first step at the reaction time.
            EXPECT_GE(t.reaction, p.reaction_min);
            EXPECT_LE(t.reaction, p.reaction_max + 1.0 / 128);
            // The clutch is out a quarter second later, shifting from three
            // quarters of it on, and the route takes over after 2 s.
            EXPECT_NEAR(t.clutch_full - t.reaction, 0.25, 1.0 / 128 + 1e-9);
            EXPECT_NEAR(t.auto_shift_on - t.reaction, 0.1875, 1.0 / 128 + 1e-9);
            EXPECT_NEAR(t.ends - t.reaction, 2, 1.0 / 128 + 1e-9);
            // The same seed gives the same start.
            Timeline again = start_timeline(name, seed, start_frame);
            EXPECT_EQ(again.reaction, t.reaction);
        }
    }
    // Long after the start nothing is held.
    Bike bike = bike_record("dz125");
    bike.autopilot.personality = 1;
    Random random;
    random_seed(&random, 1);
    EXPECT_FALSE(start_procedure(&bike, &random, 30 * 128, 14 * 128));
}

using RouteJoin = PhysicsTest;

TEST_F(RouteJoin, NewRouteStartsAtTheBikeAndIsTimedFromNow)
{
    Bike* bike = create_bike("dz125", 0, "");
    ASSERT_NE(bike, nullptr);
    bike->autopilot.personality = 1;
    Vec3 p = position_of(bike->bodies[body_frame]);
    LineTable t;
    // A line starting 20 ft to the bike's right, running ahead.
    RacingLine& line = t.add(0, straight_line(p.x + 20, p.z, 12), 1000);
    const int32_t frame = 9000; // long after 3840
    join_line(bike, line, frame);
    const SampleBuffer& r = bike->autopilot.route;
    ASSERT_EQ(r.count, 5 + 12);
    // Point 0 is the first sample; 1 to 4 curve from the bike into the line.
    EXPECT_EQ(r.samples[0].x, line.samples[0].x);
    for (int i = 1; i < 5; i++) {
        EXPECT_GT(r.samples[i].x, p.x) << i;
        EXPECT_LT(r.samples[i].x, p.x + 20) << i;
        EXPECT_LE(r.samples[i].speed, 20) << i;
    }
    EXPECT_LT(r.samples[1].x, r.samples[4].x);
    EXPECT_EQ(r.samples[5].x, line.samples[0].x);
    // The first target lies more than 10 ft from point 0: already the
    // first point of the curve from the bike.
    EXPECT_EQ(bike->autopilot.target_index, 1);
    EXPECT_EQ(bike->autopilot.last_advance_frame, frame);

    // A second line: the route keeps 30 points behind the target.
    bike->autopilot.target_index = 16;
    RacingLine& next = t.add(1, straight_line(p.x + 20, p.z - 60, 40), 1000);
    join_line(bike, next, frame + 100);
    EXPECT_EQ(bike->autopilot.target_index, 16);
    EXPECT_EQ(r.count, 17 + 40);
    bike->autopilot.target_index = 50;
    join_line(bike, next, frame + 200);
    EXPECT_EQ(bike->autopilot.target_index, 30);
    EXPECT_EQ(r.count, 57 - 20 + 40);
    EXPECT_EQ(bike->autopilot.last_advance_frame, frame) << "only a new route is timed anew";
    destroy_bike(bike);
}

// Where a robot starting a new route joins a line: a bike at the origin
// facing -z, lines 5 ft a sample running -z (or as given).
TEST(LineJoin, NewRouteJoinsALineWhereItLiesAheadOfTheBike)
{
    struct Case {
        const char* name;
        float x, z; // the line's first sample
        int n; // samples
        Vec3 forward;
        int32_t first;
    } const cases[] = {
        {"starts where the bike stands", 0, 0, 12, {0, 0, -1}, 0},
        {"starts at the next place on the grid", 3.5f, 0, 12, {0, 0, -1}, 0},
        {"starts well ahead", 10, -50, 12, {0, 0, -1}, 0},
        {"starts 20 ft to the right: 40 ft ahead", 20, 0, 12, {0, 0, -1}, 8},
        {"starts 20 ft to the left", -20, 0, 12, {0, 0, -1}, 8},
        {"starts behind and beside", 20, 10, 12, {0, 0, -1}, 10},
        {"never that far ahead: where it comes nearest", 20, 0, 4, {0, 0, -1}, 3},
        {"all behind: where it comes nearest", 5, 10, 4, {0, 0, -1}, 3},
        {"the bike faces along x", 20, 0, 12, {1, 0, 0}, 0},
        {"the bike faces no way on the ground", 20, 0, 12, {0, 1, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineTable t;
        const RacingLine& line = t.add(0, straight_line(c.x, c.z, c.n), 1000);
        EXPECT_EQ(joining_sample(line, {0, 1, 0}, c.forward), c.first);
    }
}

TEST_F(RouteJoin, FinishedRobotSlowsToAQuarter)
{
    Bike* bike = create_bike("dz125", 0, "");
    ASSERT_NE(bike, nullptr);
    bike->autopilot.personality = 3;
    LineTable t;
    RacingLine& line = t.add(0, straight_line(0, 0, 20, 40), 1000);
    join_line(bike, line, 0);
    bike->autopilot.target_index = 0; // route position 0
    robot_finished(bike);
    const SampleBuffer& r = bike->autopilot.route;
    const int32_t e = r.count;
    for (int32_t j = 0; j < e; j++)
        EXPECT_NEAR(r.samples[j].speed, 40 * (0.75f * float(e - j) / float(e) + 0.25f), 1e-4) << j;
    EXPECT_NEAR(r.samples[e - 1].speed, 40 * (0.75f / float(e) + 0.25f), 1e-4);
    // A human has no route to slow.
    Bike* human = create_bike("dz125", 1, "");
    robot_finished(human);
    EXPECT_EQ(human->autopilot.route.count, 0);
    destroy_bike(human);
    destroy_bike(bike);
}

TEST_F(RouteJoin, WithoutARouteTheRobotHoldsAndTheLinePointIsItsTarget)
{
    Bike* bike = create_bike("dz125", 0, "");
    ASSERT_NE(bike, nullptr);
    race = {};
    race.start_frame = -100000;
    race.frame = 1000;
    Bike* riders[1] = {bike};
    Random random;
    random_seed(&random, 3);
    Vec3 point;
    EXPECT_FALSE(robot_line_point(bike, &point)) << "not a robot";
    bike->autopilot.personality = 2;
    bike->throttle = 1;
    robot_step(bike, {riders, 1, &random, nullptr});
    EXPECT_EQ(bike->throttle, 0);
    EXPECT_EQ(bike->clutch, 0);
    EXPECT_EQ(bike->front_brake, 1);
    EXPECT_EQ(bike->rear_brake, 1);
    EXPECT_EQ(bike->steer, 0);
    EXPECT_EQ(bike->dab, 1);
    EXPECT_TRUE(bike->options & option_front_antilock);
    EXPECT_FALSE(robot_line_point(bike, &point)) << "no route";

    LineTable t;
    join_line(bike, t.add(0, straight_line(3, 4, 10), 1000), race.frame);
    ASSERT_TRUE(robot_line_point(bike, &point));
    const LineSample& target = bike->autopilot.route.samples[bike->autopilot.target_index];
    EXPECT_EQ(point.x, target.x);
    EXPECT_EQ(point.z, target.z);
    race = {};
    destroy_bike(bike);
}

// Two sections of line tables in the track's timing record, for the whole
// pick: chains, plan, marks and the route.
struct TwoSectionTables {
    RacingLine lines[2 * lines_per_section] = {};
    int32_t plans[3 * 2] = {};
    std::vector<std::vector<LineSample>> store;
    TwoSectionTables()
    {
        store.reserve(2 * lines_per_section);
        for (RacingLine& l : lines) {
            l.section_frames = l.two_section_frames = free_line_frames;
            l.best_section_frames = l.best_two_section_frames = free_line_frames;
            l.last_picked_frame = -1000000;
        }
        track_timing.first_lap_sections = 1;
        track_timing.normal_lap_sections = 1;
        track_timing.line_tables = lines;
        track_timing.line_plans = plans;
    }
    ~TwoSectionTables() { track_timing = {}; }
    RacingLine& add(int section, int slot, std::vector<LineSample> samples, int32_t id)
    {
        store.push_back(std::move(samples));
        RacingLine& l = lines[section * lines_per_section + slot];
        l.samples = store.back().data();
        l.sample_count = int32_t(store.back().size());
        l.section_frames = 640;
        l.two_section_frames = 1280;
        l.line_id = id;
        return l;
    }
};

TEST_F(RouteJoin, PickingMarksTheLineAndThoseEndingWithItAndFollowsIt)
{
    Bike* bike = create_bike("dz125", 0, "");
    ASSERT_NE(bike, nullptr);
    bike->autopilot.personality = 1;
    Vec3 p = position_of(bike->bodies[body_frame]);
    TwoSectionTables tables;
    // Three lines from the grid; the second ends within 3 ft of the first,
    // the third far from both.
    tables.add(0, 0, straight_line(p.x, p.z, 10), 11);
    std::vector<LineSample> close = straight_line(p.x + 4, p.z, 10);
    close.back().x = p.x + 2;
    tables.add(0, 1, close, 12);
    tables.add(0, 2, straight_line(p.x + 40, p.z, 10), 13);
    tables.add(1, 0, straight_line(p.x, p.z - 50, 10), 21);
    Bike* riders[1] = {bike};
    const int32_t frame = 2000;
    ASSERT_TRUE(extend_route(bike, {riders, 1, nullptr, nullptr}, frame));
    EXPECT_EQ(tables.lines[0].last_picked_frame, frame);
    EXPECT_EQ(tables.lines[1].last_picked_frame, frame) << "ends within 3 ft of the picked line";
    EXPECT_EQ(tables.lines[2].last_picked_frame, -1000000);
    EXPECT_EQ(bike->autopilot.followed[0], 11);
    EXPECT_EQ(bike->autopilot.next_section, 1);
    EXPECT_EQ(bike->autopilot.route.count, 5 + 10);
    EXPECT_EQ(bike->autopilot.last_advance_frame, frame);

    // The next section's only line joins the route; then the laps go round
    // the normal-lap table.
    ASSERT_TRUE(extend_route(bike, {riders, 1, nullptr, nullptr}, frame + 1));
    EXPECT_EQ(bike->autopilot.followed[1], 21);
    EXPECT_EQ(bike->autopilot.route.count, 5 + 10 + 10);
    ASSERT_TRUE(extend_route(bike, {riders, 1, nullptr, nullptr}, frame + 2));
    EXPECT_EQ(bike->autopilot.followed[2], 21);
    EXPECT_EQ(bike->autopilot.next_section, 3);
    destroy_bike(bike);
}

// A robot on the grid far from every line's start (the lines taught from
// other places) rides onto the line ahead of it, not back across the grid.
TEST_F(RouteJoin, RobotAwayFromEveryStartJoinsTheLineAhead)
{
    Bike* bike = create_bike("dz125", 0, "");
    ASSERT_NE(bike, nullptr);
    bike->autopilot.personality = 1;
    const Vec3 p = position_of(bike->bodies[body_frame]);
    TwoSectionTables tables;
    // The only start line begins 20 ft to the bike's right, abeam.
    tables.add(0, 0, straight_line(p.x + 20, p.z, 12), 11);
    tables.add(1, 0, straight_line(p.x + 20, p.z - 60, 10), 21);
    Bike* riders[1] = {bike};
    const int32_t frame = 2000;
    ASSERT_TRUE(extend_route(bike, {riders, 1, nullptr, nullptr}, frame));
    const SampleBuffer& r = bike->autopilot.route;
    ASSERT_EQ(r.count, 5 + 4) << "joined at its sample 8, 40 ft ahead";
    // The route starts at the bike and runs ahead all the way into the
    // line: no point of it lies behind the one before.
    EXPECT_NEAR(r.samples[0].x, p.x, 1e-4);
    EXPECT_NEAR(r.samples[0].z, p.z, 1e-4);
    for (int i = 1; i < r.count; i++) {
        EXPECT_LT(r.samples[i].z, r.samples[i - 1].z) << i;
        EXPECT_GE(r.samples[i].x, p.x) << i;
        EXPECT_LE(r.samples[i].x, p.x + 20) << i;
    }
    EXPECT_EQ(r.samples[5].z, p.z - 40);
    // The first target is the first point more than 10 ft from the bike,
    // and it moves on along the route from there.
    const int32_t target = bike->autopilot.target_index;
    ASSERT_GE(target, 1);
    ASSERT_LT(target, r.count);
    EXPECT_GT(std::hypot(r.samples[target].x - p.x, r.samples[target].z - p.z), 10);
    EXPECT_LE(std::hypot(r.samples[target - 1].x - p.x, r.samples[target - 1].z - p.z), 10);
    EXPECT_EQ(bike->autopilot.last_advance_frame, frame);
    advance_target(bike, frame + 1);
    EXPECT_EQ(bike->autopilot.target_index, target + 1);
    destroy_bike(bike);
}

// The target moves on while it lies within reach: 60 ft for a robot racing,
// 30 ft for one riding carefully after trouble.
TEST_F(RouteJoin, TheTargetMovesOnWithinReach)
{
    Bike* bike = create_bike("dz125", 0, "");
    ASSERT_NE(bike, nullptr);
    const Vec3 p = position_of(bike->bodies[body_frame]);
    struct Case {
        const char* name;
        float ahead; // ft, the target straight ahead of the bike (-z)
        int32_t careful_count;
        bool moves_on;
    } const cases[] = {
        {"racing, 45 ft ahead", 45, 0, true},
        {"careful, 45 ft ahead", 45, 3, false},
        {"careful, 25 ft ahead", 25, 3, true},
        {"racing, 65 ft ahead", 65, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AutoPilotRider& a = bike->autopilot;
        free(a.route.samples);
        a = {};
        a.personality = 1;
        for (const LineSample& s : straight_line(p.x, p.z - c.ahead + 5, 10))
            append_sample(&a.route, s);
        a.target_index = 1; // 5 ft on from the first sample: c.ahead ft ahead
        a.careful_count = c.careful_count;
        advance_target(bike, 500);
        EXPECT_EQ(a.target_index, c.moves_on ? 2 : 1);
        EXPECT_EQ(a.last_advance_frame, c.moves_on ? 500 : 0);
    }
    destroy_bike(bike);
}

} // namespace

namespace {

// One gate 300 ft ahead of a bike facing -z, a lap of that gate alone, and
// lines of its one section in the track's own tables (which free them).
struct LostRobotCourse {
    explicit LostRobotCourse(Vec3 p)
    {
        char text[256];
        snprintf(text, sizeof text, "checkpoints:\n12 [%g 0 %g] [0 0 -1]\nfirstlap: 0\nnormallap: 0\n", double(p.x),
                 double(p.z - 300));
        DataStream* stream = data_open_memory(text, strlen(text));
        load_timing_gates(stream);
        data_close(stream);
    }
    ~LostRobotCourse() { free_timing_gates(); }
    void add(int slot, const std::vector<LineSample>& samples, int32_t id)
    {
        RacingLine& line = track_timing.line_tables[slot];
        line.samples = static_cast<LineSample*>(malloc(samples.size() * sizeof(LineSample)));
        std::copy(samples.begin(), samples.end(), line.samples);
        line.sample_count = int32_t(samples.size());
        line.section_frames = 640;
        line.two_section_frames = 1280;
        line.line_id = id;
    }
};

} // namespace

// A robot that lost its route starts a new one on the line that passes
// nearest to it, a little on from there, ridden carefully; the time
// without progress runs on.
TEST_F(RouteJoin, ALostRobotRejoinsTheLineThatPassesNearest)
{
    Bike* bike = create_bike("dz125", 0, "");
    ASSERT_NE(bike, nullptr);
    bike->autopilot.personality = 1;
    const Vec3 p = position_of(bike->bodies[body_frame]);
    LostRobotCourse course(p);
    ASSERT_TRUE(timing_active());
    // From 100 ft behind the bike to 300 ft ahead, 5 ft a sample: one 40 ft
    // to the right, one 8 ft to the left.
    course.add(0, straight_line(p.x + 40, p.z + 100, 80), 11);
    course.add(1, straight_line(p.x - 8, p.z + 100, 80), 12);
    AutoPilotRider& a = bike->autopilot;
    a.followed[0] = 11;
    a.last_advance_frame = 1000;
    ASSERT_TRUE(rejoin_route(bike, 5000));
    const SampleBuffer& r = a.route;
    ASSERT_GT(r.count, 5);
    EXPECT_NEAR(r.samples[0].x, p.x, 1e-3);
    EXPECT_NEAR(r.samples[0].z, p.z, 1e-3);
    // Joined at its sample 22, two on from the nearest (20, abeam the bike).
    EXPECT_EQ(r.count, 5 + 80 - 22);
    EXPECT_FLOAT_EQ(r.samples[5].x, p.x - 8);
    EXPECT_FLOAT_EQ(r.samples[5].z, p.z - 10);
    for (int i = 6; i < r.count; i++)
        EXPECT_LT(r.samples[i].z, r.samples[i - 1].z) << "the new route leads on along the course: " << i;
    EXPECT_GE(a.target_index, 1);
    EXPECT_EQ(a.careful_count, 3);
    EXPECT_EQ(a.next_section, 1);
    EXPECT_EQ(a.followed[0], 0) << "a run that lost its way scores no line";
    EXPECT_EQ(a.last_advance_frame, 1000);
    EXPECT_EQ(a.rejoin_frame, 5000);
    destroy_bike(bike);
}

// When robot_step rejoins: after 8 s without target progress, or 15 s
// without coming nearer to the next gate, and not again within 8 s; after
// 20 s without coming nearer to the gate the stuck help takes the robot
// along, however its target moves (a robot circling in place reaches
// targets but gets nowhere). One that has stood on one spot for 4 s gets
// the help at once, unless it waits behind a rider ahead. A rejoining
// robot's way to the gate is measured afresh from where it stands.
TEST_F(RouteJoin, ARobotThatGetsNowhereRejoinsAndIsHelped)
{
    Bike* bike = create_bike("dz125", 0, "");
    ASSERT_NE(bike, nullptr);
    const Vec3 p = position_of(bike->bodies[body_frame]);
    LostRobotCourse course(p);
    course.add(0, straight_line(p.x - 8, p.z + 100, 80), 12);
    struct Case {
        const char* name;
        double no_target_progress; // seconds
        double no_gate_progress;
        double since_rejoin;
        int careful_count; // 0: the route controller rides
        double tow_left;   // seconds of a tow started before
        float past_gate;   // ft further from the gate than it came
        double stood;      // seconds within 2 ft of where it stands; < 0: it came from further
        RobotMode mode;    // what drove it the step before
        bool rejoins;
        bool helped;
    } const cases[] = {
        {"riding on", 0, 0, 100, 3, 0, 0, -1, robot_careful, false, false},
        {"target stuck 7.9 s", 7.9, 7.9, 100, 3, 0, 0, -1, robot_careful, false, false},
        {"target stuck 8 s", 8, 8, 100, 3, 0, 0, -1, robot_careful, true, false},
        {"target stuck 12 s, rejoined 4 s ago", 12, 12, 4, 3, 0, 0, -1, robot_careful, false, false},
        {"no nearer the gate for 15 s", 0, 15, 100, 3, 0, 0, -1, robot_careful, true, false},
        {"circling: no nearer the gate for 19.9 s", 0, 19.9, 5, 3, 0, 0, -1, robot_careful, false, false},
        {"circling: no nearer the gate for 20 s", 0, 20, 5, 3, 0, 0, -1, robot_careful, false, true},
        {"on the route: no nearer the gate for 20 s", 0, 20, 5, 0, 0, 0, -1, robot_route, false, true},
        {"a tow started lasts, though the bike crept nearer", 0, 1, 5, 0, 1, 0, -1, robot_route, false, true},
        {"target stuck 19.1 s", 19.1, 19.1, 5, 3, 0, 0, -1, robot_careful, false, true},
        {"99 ft past the gate", 0, 1, 100, 3, 0, 99, -1, robot_careful, false, false},
        {"101 ft past the gate: missed it", 0, 1, 100, 3, 0, 101, -1, robot_careful, true, false},
        {"stood on one spot for 3.9 s", 2, 2, 5, 3, 0, 0, 3.9, robot_careful, false, false},
        {"stood on one spot for 4 s", 2, 2, 5, 3, 0, 0, 4, robot_careful, false, true},
        {"stood there 4 s on the route", 2, 2, 5, 0, 0, 0, 4, robot_route, false, true},
        {"stood 4 s waiting behind a rider", 2, 2, 5, 0, 0, 0, 4, robot_yielding, false, false},
    };
    Bike* riders[1] = {bike};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        race = {};
        race.frame = 100000;
        AutoPilotRider& a = bike->autopilot;
        free(a.route.samples);
        a = {};
        a.personality = 1;
        a.next_section = 1;
        // The old route runs far off to the side: not where rejoining leads.
        std::vector<LineSample> old = straight_line(p.x + 200, p.z, 40);
        for (const LineSample& s : old)
            append_sample(&a.route, s);
        a.target_index = 5;
        a.careful_count = c.careful_count;
        a.last_advance_frame = race.frame - int32_t(std::lround(c.no_target_progress * 128));
        a.rejoin_frame = race.frame - int32_t(std::lround(c.since_rejoin * 128));
        a.tow_until_frame = race.frame + int32_t(std::lround(c.tow_left * 128));
        watch_gate_progress(bike, race.frame, true);
        a.gate_progress_frame = race.frame - int32_t(std::lround(c.no_gate_progress * 128));
        const float gate_distance = a.gate_distance;
        a.gate_distance -= c.past_gate;
        a.stall_place = c.stood < 0 ? p + Vec3{3, 0, 0} : p + Vec3{1.9f, 0, 0};
        a.stall_frame = race.frame - int32_t(std::lround(std::max(c.stood, 0.0) * 128));
        a.mode = c.mode;
        dBodySetForce(bike->bodies[body_frame], 0, 0, 0);
        robot_step(bike, {riders, 1, nullptr, nullptr});
        EXPECT_EQ(a.rejoin_frame == race.frame, c.rejoins);
        if (c.rejoins) {
            EXPECT_NEAR(a.route.samples[a.route.count - 1].x, p.x - 8, 1e-3) << "the line that passes nearest";
            EXPECT_FLOAT_EQ(a.gate_distance, gate_distance) << "measured afresh from here";
        } else {
            EXPECT_FLOAT_EQ(a.gate_distance, gate_distance - c.past_gate);
        }
        const dReal* lift = dBodyGetForce(bike->bodies[body_frame]);
        EXPECT_NEAR(lift[1], c.helped ? 16 * bike->total_mass : 0, 1e-3);
        if (c.helped) {
            EXPECT_EQ(a.mode, robot_stuck);
        } else if (c.careful_count > 0 || c.rejoins) {
            EXPECT_EQ(a.mode, robot_careful);
        }
    }
    race = {};
    destroy_bike(bike);
}
