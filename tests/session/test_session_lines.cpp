// The racing lines across sessions on the tiny track (two gates, so two
// first-lap and two normal-lap sections): set-up writes back what the ending
// session learned and reads the new skill's file, shut-down writes it back,
// and the step samples the human's path from the start signal on.
#include "autopilot/lines.h"
#include "base/launch.h"
#include "bike/bike.h"
#include "support/session_fixture.h"
#include "track/timing_gates.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// TearDown puts learning back to 1 after the base tear-down, so a test that turns it off cannot
// leave it off for the tests after it.
struct SessionLines : SessionTest {
    void TearDown() override
    {
        SessionTest::TearDown();
        launch.learning_enabled = 1;
    }
    // Each skill has its own lines file under "hill/" in the home folder, which set-up reads and
    // shut-down writes.
    std::string home_file(int skill) { return home.home(std::string("hill/") + lines_file_name(skill)); }
    void set_up(int skill)
    {
        // Only slot 0 is given a kind; every other slot keeps the zero kind, and the last set-up
        // argument picks the skill.
        int32_t kinds[rider_slot_count] = {};
        kinds[0] = kind_human;
        ASSERT_NE(session_setup(kinds, false, false, 0, 5, skill), nullptr);
    }
    static int32_t lines_in(int32_t table)
    {
        int32_t n = 0;
        // A table's lines sit together in one flat array, so table t uses entries t *
        // lines_per_section up to (t + 1) * lines_per_section - 1; a line counts once it has any
        // samples.
        for (int32_t i = 0; i < lines_per_section; i++)
            n += track_timing.line_tables[table * lines_per_section + i].sample_count > 0 ? 1 : 0;
        return n;
    }
};

// The tests compare written files with this text byte for byte; the number after "2 100 200" is
// the line's test count, 5 here.
const std::string one_line = "ct03 4\n1\n2 100 200 5 90 180 500 1000 0\n[20.000000 0.500000 40.000000] 20.000000 "
                             "0.000000\n[21.000000 0.500000 41.000000] 20.000000 0.000000\n0\n0\n0\n";

TEST_F(SessionLines, ReleaseFileLoadedPlannedAndWrittenToTheHomeFolder)
{
    write("lines_amateur", one_line);
    set_up(1);
    EXPECT_EQ(lines_in(0), 1);
    const RacingLine& line = track_timing.line_tables[0];
    EXPECT_EQ(track_timing.line_plans[0], line.line_id) << "5 tests: planned";
    // A freshly loaded line starts with last_picked_frame at -1000000.
    EXPECT_EQ(line.last_picked_frame, -1000000);
    EXPECT_FALSE(file_exists(home_file(1)));
    session_free();
    EXPECT_EQ(read_file(home_file(1)), one_line);
}

TEST_F(SessionLines, SetUpWritesThePreviousSkillBack)
{
    write_file(home_file(0), one_line);
    set_up(0);
    ASSERT_EQ(lines_in(0), 1);
    // The count is changed in memory only; setting up skill 2 must write skill 0's tables back
    // before reading skill 2's, which turns the 5 in the file into 7.
    track_timing.line_tables[0].tests = 7;
    set_up(2); // the same track: kept loaded, its tables emptied and read again
    EXPECT_EQ(lines_in(0), 0) << "nothing learned for this skill yet";
    EXPECT_NE(read_file(home_file(0)).find("\n2 100 200 7 "), std::string::npos);
    set_up(0);
    EXPECT_EQ(track_timing.line_tables[0].tests, 7);
}

TEST_F(SessionLines, NothingWrittenWithoutLearning)
{
    write_file(home_file(0), one_line);
    // With learning off, the count of 9 set below must not reach the file.
    launch.learning_enabled = 0;
    set_up(0);
    track_timing.line_tables[0].tests = 9;
    session_free();
    EXPECT_EQ(read_file(home_file(0)), one_line);
}

TEST_F(SessionLines, UnreadableFileKept)
{
    // Dropping the last four bytes ends the file inside its trailing sections; the line before
    // them still loads, and the file is left as it was.
    const std::string cut = one_line.substr(0, one_line.size() - 4);
    write_file(home_file(0), cut);
    set_up(0);
    EXPECT_EQ(lines_in(0), 1) << "the lines read before the fault are used";
    session_free();
    EXPECT_EQ(read_file(home_file(0)), cut);
}

TEST_F(SessionLines, HumanSampledFromTheStartSignal)
{
    set_up(0);
    race.start_frame = 100;
    Bike* human = session.slots[0].bike;
    while (race.frame < 100)
        simulation_step();
    EXPECT_EQ(human->autopilot.recorded[0].count + human->autopilot.recorded[1].count, 0);
    while (race.frame <= 200)
        simulation_step();
    // Sampling begins at the start frame, 100, and happens on multiples of 32: between 100 and 200
    // those are 128, 160 and 192, so three samples, and frame 96 falls before the start.
    EXPECT_EQ(human->autopilot.recorded[0].count, 3); // frames 128, 160 and 192
    const LineSample& first = human->autopilot.recorded[0].samples[0];
    // The first sample and the frame body's position at frame 200 must agree in x and z to within
    // 1.
    const dReal* p = dBodyGetPosition(human->bodies[body_frame]);
    EXPECT_NEAR(first.x, p[0], 1);
    EXPECT_NEAR(first.z, p[2], 1);
}

} // namespace
