// Learning racing lines on the course of lines_course.h: the samples, the
// human's paths offered at the section gates, and the robots' runs scoring
// the lines they follow.
#include "base/launch.h"
#include "lines_course.h"

#include <ode/ode.h>

#include <cmath>

namespace {

using namespace lines_course;

struct LinesLearning : LinesCourse {
    void TearDown() override
    {
        launch.debug_level = 0;
        LinesCourse::TearDown();
    }
    std::string log() { return read_file(home.log_file()); }
    // Frames of the samples a rider's buffer of that parity holds.
    static int32_t samples(const Bike* bike, int parity) { return bike->autopilot.recorded[parity].count; }
};

TEST_F(LinesLearning, SamplingStartsAtTheStartSignal)
{
    struct Case {
        const char* what;
        int32_t start_frame;
        int32_t personality;
        int32_t last_frame;
        int32_t expected; // samples in the first section's buffer
    } const cases[] = {
        {"waiting at the gate takes no samples", 100, 0, 99, 0},
        {"every 32nd frame from the start on", 100, 0, 200, 3},       // 128, 160, 192
        {"a start on a multiple of 32 is sampled", 128, 0, 200, 3}, // 128, 160, 192
        {"robots are never sampled", 100, 1, 200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        destroy_bike(riders[0]);
        Bike* bike = add(0, c.personality);
        race.start_frame = c.start_frame;
        clocks[0] = 0;
        for (int32_t f = 0; f <= c.last_frame; f++)
            at(bike, f, 1, 0);
        EXPECT_EQ(samples(bike, 0), c.expected);
        EXPECT_EQ(samples(bike, 1), 0);
    }
}

// The first section has no gate behind it: its times run from the start.
TEST_F(LinesLearning, FirstSectionTimedFromTheStart)
{
    Bike* bike = add(0);
    next(bike, 300); // gate 0 ends section 0
    EXPECT_EQ(occupied_count(0), 0) << "a section is offered once the next one is done too";
    next(bike, 500); // gate 1 ends section 1
    ASSERT_EQ(occupied_count(0), 1);
    const RacingLine& line = table(0)[0];
    EXPECT_EQ(line.section_frames, 300 - start);
    EXPECT_EQ(line.two_section_frames, 500 - start);
    EXPECT_EQ(line.sample_count, 6); // frames 128 to 288
    EXPECT_EQ(line.tests, 0);
    EXPECT_EQ(line.best_two_section_frames, free_line_frames);
    EXPECT_GT(line.line_id, 0);
    // The checkpoint at position 2 ends nothing; gate 3 ends section 2.
    next(bike, 600);
    next(bike, 700);
    ASSERT_EQ(occupied_count(1), 1);
    EXPECT_EQ(table(1)[0].section_frames, 200);
    EXPECT_EQ(table(1)[0].two_section_frames, 400);
}

// A full table takes a path only when the line it would replace is
// expected to need at least 1.25 times the path's two-section time.
TEST_F(LinesLearning, AcceptanceThreshold)
{
    struct Case {
        const char* what;
        int32_t tests, total_two, failures, two_section;
        int32_t second_gate; // frame of the second crossing: W = it - start
        bool accepted;
    } const cases[] = {
        {"untested: E = 400 x 5/4 = 500 = W x 5/4 at W = 400", 0, 0, 0, 400, start + 400, true},
        {"untested, one frame slower", 0, 0, 0, 400, start + 401, false},
        {"tested: E = 1000 / 2 = 500", 2, 1000, 0, 0, start + 400, true},
        {"tested, one frame slower", 2, 1000, 0, 0, start + 401, false},
        {"a failure adds 640 x 1/3", 2, 787, 1, 0, start + 400, true}, // 393 + 213 = 606
        {"untested with a failure: 5 s more", 0, 0, 1, 0, start + 400, true},
    };
    launch.debug_level = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        free_lines();
        for (int32_t slot = 0; slot < lines_per_section; slot++) {
            RacingLine line = straight_line(1, 0, 60, c.two_section / 2, c.two_section);
            line.tests = c.tests;
            line.total_two_section_frames = c.total_two;
            line.failures = c.failures;
            put(0, slot, line);
        }
        destroy_bike(riders[0]);
        Bike* bike = add(0);
        clocks[0] = 0;
        next(bike, start + 200);
        next(bike, c.second_gate);
        const RacingLine& slot0 = table(0)[0];
        EXPECT_EQ(slot0.sample_count > 1, c.accepted);
        EXPECT_EQ(occupied_count(0), lines_per_section);
        if (c.accepted) {
            EXPECT_EQ(slot0.two_section_frames, c.second_gate - start);
            EXPECT_EQ(slot0.tests, 0);
            EXPECT_EQ(slot0.failures, 0);
            EXPECT_EQ(slot0.total_two_section_frames, 0);
        }
    }
    const std::string text = log();
    EXPECT_NE(text.find("auto pilot: evicting 0 (times: 1.56 3.12 tested (0 0): 0.00 0.00 repl: 1.562500 3.125000)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("auto pilot: 0 rejected (too slow)"), std::string::npos);
}

// A stop after the start spoils the section; waiting at the gate and the
// first two seconds after the start do not.
TEST_F(LinesLearning, StopCancelsTheSection)
{
    struct Case {
        const char* what;
        int32_t stop_frame;
        bool kept;
    } const cases[] = {
        {"at the gate before the start", 60, true},
        {"within 2 s of the start", start + 250, true},
        {"later in the section", start + 300, false},
    };
    launch.debug_level = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        free_lines();
        destroy_bike(riders[0]);
        Bike* bike = add(0);
        clocks[0] = 0;
        at(bike, c.stop_frame, 1, 0, 0); // standing
        at(bike, c.stop_frame + 1, 1, 0, 0);
        next(bike, start + 500);
        next(bike, start + 700);
        EXPECT_EQ(occupied_count(0), c.kept ? 1 : 0);
        // The next section is learned as ever.
        next(bike, start + 800);
        next(bike, start + 900);
        EXPECT_EQ(occupied_count(1), 1);
    }
    EXPECT_NE(log().find("auto pilot: 0 canceled"), std::string::npos);
}

// Skipping a gate ends both paths under way: neither the section before the
// skip nor the one it lies in is learned; the next clean pair is.
TEST_F(LinesLearning, SkippedGateAddsNothing)
{
    Bike* bike = add(0);
    cross(bike, 1, start + 300); // gate 0 missed: taken at offset +1
    ASSERT_EQ(crossing_frame(bike, 0), -1);
    next(bike, start + 400); // checkpoint
    next(bike, start + 500); // gate 3
    EXPECT_EQ(occupied_count(0), 0);
    EXPECT_EQ(occupied_count(1), 0);
    next(bike, start + 600); // gate 4
    EXPECT_EQ(occupied_count(2), 1);
    EXPECT_EQ(table(2)[0].section_frames, 200);
}

// The same path ridden twice is kept once; one a little aside is a line of
// its own.
TEST_F(LinesLearning, DuplicateRejected)
{
    struct Case {
        const char* what;
        float z, speed; // of the second rider
        int32_t lines;
    } const cases[] = {
        {"the same path", 0, 20, 1},
        {"within 1/16 ft/s and 1/16 ft", 0.0625f, 20.0625f, 1},
        {"0.1 ft aside", 0.1f, 20, 2},
        {"0.1 ft/s faster", 0, 20.1f, 2},
    };
    launch.debug_level = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        free_lines();
        for (int slot : {0, 1}) {
            destroy_bike(riders[slot]);
            add(slot);
            clocks[size_t(slot)] = 0;
        }
        next(riders[0], start + 200);
        next(riders[0], start + 400);
        next(riders[1], start + 200, c.z, c.speed);
        next(riders[1], start + 400, c.z, c.speed);
        EXPECT_EQ(occupied_count(0), c.lines);
    }
    EXPECT_NE(log().find("auto pilot: 0 rejected (duplicate)"), std::string::npos);
}

// A human's trouble only marks the section; a robot's costs the line it
// follows there a failure at once.
TEST_F(LinesLearning, TroubleChargesTheRobotsLine)
{
    put(0, 3, straight_line(5, 0, 0, 100, 200));
    const int32_t id = table(0)[3].line_id;
    Bike* robot = add(0, 1);
    robot->autopilot.followed[0] = id;
    Bike* human = add(1);
    for (Bike* bike : {robot, human}) {
        at(bike, start + 300, 1, 0, 2);
        EXPECT_EQ(bike->timing.section_trouble, 1);
        at(bike, start + 301, 1, 0, 2);
        EXPECT_EQ(bike->timing.section_trouble, 2);
    }
    EXPECT_EQ(table(0)[3].failures, 1);
    EXPECT_EQ(robot->autopilot.followed[0], 0);
    EXPECT_EQ(human->autopilot.cancel_mask, 0) << "marked at the next crossing";
    next(human, start + 400);
    EXPECT_EQ(human->autopilot.cancel_mask & 1, 1);
}

// A robot at a section gate scores the line it followed through the section
// before, or charges the line it lost.
TEST_F(LinesLearning, RobotScoresItsLine)
{
    struct Case {
        const char* what;
        float z;           // the robot's distance from its route
        float route_speed; // planned speed of the route (the robot rides at 20)
        bool skip_first;   // gate 0 missed
        int32_t tests, failures_behind, failures_here;
        bool followed_kept;
    } const cases[] = {
        {"on its route", 0, 20, false, 1, 0, 0, true},
        {"3.5 ft aside", 3.5f, 20, false, 1, 0, 0, true},
        {"4.5 ft aside: lost the line", 4.5f, 20, false, 0, 0, 1, false},
        {"planned slower than it rides", 0, 18, false, 0, 0, 1, false},
        {"planned a little slower", 0, 19, false, 1, 0, 0, true},
        {"a gate missed", 0, 20, true, 0, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        free_lines();
        put(0, 2, straight_line(5, 0, 0, 100, 200));
        put(1, 4, straight_line(5, 10, 0, 100, 200));
        const int32_t behind = table(0)[2].line_id, here = table(1)[4].line_id;
        destroy_bike(riders[0]);
        Bike* robot = add(0, 2);
        clocks[0] = 0;
        // Facing +x, with a route along x at z = 0, one point a foot.
        dMatrix3 r;
        dRFromAxisAndAngle(r, 0, 1, 0, -M_PI / 2);
        dBodySetRotation(robot->bodies[body_frame], r);
        SampleBuffer& route = robot->autopilot.route;
        route.samples = static_cast<LineSample*>(malloc(sizeof(LineSample) * 61));
        route.capacity = route.count = 61;
        for (int i = 0; i <= 60; i++)
            route.samples[i] = {float(i), 0, 0, c.route_speed, 0};
        robot->autopilot.target_index = 40;
        robot->autopilot.followed[0] = behind;
        robot->autopilot.followed[1] = here;
        if (!c.skip_first)
            next(robot, start + 200, c.z);
        cross(robot, 1, start + 400, c.z);
        const RacingLine& scored = table(0)[2];
        EXPECT_EQ(scored.tests, c.tests);
        EXPECT_EQ(scored.failures, c.failures_behind);
        EXPECT_EQ(table(1)[4].failures, c.failures_here);
        EXPECT_EQ(robot->autopilot.followed[1] != 0, c.followed_kept);
        if (c.tests) {
            EXPECT_EQ(scored.best_section_frames, 200);
            EXPECT_EQ(scored.best_two_section_frames, 400);
            EXPECT_EQ(scored.total_section_frames, 200);
            EXPECT_EQ(scored.total_two_section_frames, 400);
        }
        EXPECT_EQ(occupied_count(0), 1) << "robots never add lines";
    }
}

TEST_F(LinesLearning, RoutePosition)
{
    Bike* robot = add(0, 1);
    dMatrix3 r;
    dRFromAxisAndAngle(r, 0, 1, 0, -M_PI / 2); // facing +x
    dBodySetRotation(robot->bodies[body_frame], r);
    SampleBuffer& route = robot->autopilot.route;
    route.samples = static_cast<LineSample*>(malloc(sizeof(LineSample) * 10));
    route.capacity = route.count = 10;
    for (int i = 0; i < 10; i++)
        route.samples[i] = {float(i), 0, 0, 20, 0};
    dMatrix3 across;
    dRFromAxisAndAngle(across, 0, 1, 0, M_PI); // facing +z, across the route
    struct Case {
        float x, z;
        const dReal* rotation;
        int32_t target;
        float expected;
    } const cases[] = {
        {2.25f, 0, r, 8, 3.25f}, // point 3 is the first ahead, a quarter of 2-3 ridden
        {2.25f, 0, r, 4, 3.25f},
        {2.25f, 0, r, 3, 3},   // point 2 already behind: the target itself
        {-1, 0, r, 5, 0},      // every point ahead: before point 0
        {4, 0, r, 0, 0},       // no target yet
        // Turned across the route beside point 6: every point behind the
        // target lies ahead, and the bike is at the nearest one, not back
        // at the start.
        {6.2f, -1, across, 8, 6},
    };
    for (const Case& c : cases) {
        dBodySetRotation(robot->bodies[body_frame], c.rotation);
        dBodySetPosition(robot->bodies[body_frame], c.x, 0, c.z);
        robot->autopilot.target_index = c.target;
        EXPECT_NEAR(route_position(robot), c.expected, 1e-5) << c.x << " " << c.target;
    }
}

} // namespace
