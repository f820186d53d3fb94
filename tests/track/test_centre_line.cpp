// A track's centre line: what reads, what is refused and why, and where a
// place stands against the line.
#include "data/stream.h"
#include "track/centre_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds the text to read_centre_line through a memory stream and closes the stream whatever the
// result, so no case leaves it open.
bool read(const std::string& text, CentreLine* line, std::string* why)
{
    DataStream* stream = data_open_memory(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const bool ok = read_centre_line(stream, line, why);
    data_close(stream);
    return ok;
}

TEST(CentreLine, ReadsTheStraightTheLoopAndTheJumps)
{
    CentreLine line;
    std::string why;
    // One straight point, then three loop points, so the loop starts at index 1; a point's third
    // number is its width, and a jump line gives lip, landing and speed.
    ASSERT_TRUE(read("start: 1\n0 -100 30\nloop: 3\n0 0 20\n0 100 20\n100 50 25\njumps: 1\n1 2 40\n", &line, &why))
        << why;
    ASSERT_EQ(line.points.size(), 4u);
    EXPECT_EQ(line.loop_first, 1);
    EXPECT_FLOAT_EQ(line.points[3].width, 25);
    ASSERT_EQ(line.jumps.size(), 1u);
    EXPECT_EQ(line.jumps[0].lip, 2) << "counted on the loop, kept on the line";
    // Landing 2 on the loop plus loop_first 1 gives index 3 on the line.
    EXPECT_EQ(line.jumps[0].landing, 3);
}

TEST(CentreLine, RefusesWhatDoesNotRead)
{
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"", "no \"start: N\" line where it belongs"},
        {"begin: 0\n", "no \"start: N\" line where it belongs"},
        {"start: -1\n", "start: -1 is not a count from 0 to 100000"},
        {"start: 100001\n", "start: 100001 is not a count from 0 to 100000"},
        {"start: 1\n0 0\nloop: 2\n", "point 0 is not three numbers"},
        {"start: 1\n1e39 0 20\n", "point 0 has a place that is no number or a width out of 0..1000"},
        {"start: 0\nloop: 2\n0 0 20\n0 10 0\n", "point 1 has a place that is no number or a width out of 0..1000"},
        {"start: 0\nloop: 2\n0 0 20\n0 10 1e6\n", "point 1 has a place that is no number or a width out of 0..1000"},
        {"start: 0\nloop: 1\n0 0 20\njumps: 0\n", "the loop has fewer than two points"},
        {"start: 0\nloop: 2\n0 0 20\n0 10 20\n", "no \"jumps: N\" line where it belongs"},
        {"start: 0\nloop: 2\n0 0 20\n0 10 20\njumps: 1\n0 2 40\n", "jump 0 is not on the loop or has no speed"},
        {"start: 0\nloop: 2\n0 0 20\n0 10 20\njumps: 1\n0 1 0\n", "jump 0 is not on the loop or has no speed"},
    };
    // Each refusal names its reason word for word: counts run 0..100000, 1e39 overflows a float
    // and reads as no number, a width of 0 or above 1000 is refused, and a jump index must lie
    // inside the loop with a speed above 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CentreLine line;
        // Preset to a value a failed read must reset, so the check below proves loop_first is
        // cleared.
        line.loop_first = 7;
        std::string why;
        EXPECT_FALSE(read(c.text, &line, &why));
        EXPECT_EQ(why, c.why);
        EXPECT_TRUE(line.points.empty() && line.jumps.empty() && line.loop_first == 0) << "nothing half read is kept";
    }
}

TEST(CentreLine, APlaceStandsAgainstItsNearestSegment)
{
    CentreLine line;
    // A straight from (0,-100) at width 30 to the loop's first point; the loop (0,0), (0,100),
    // (100,100) closes back to (0,0).
    line.points = {{0, -100, 30}, {0, 0, 20}, {0, 100, 20}, {100, 100, 40}};
    line.loop_first = 1;
    const struct {
        float x, z;
        float distance, half_width, tx, tz;
    } cases[] = {
        {5, -50, 5, 12.5f, 0, 1},   // beside the straight, halfway between 30 and 20 wide
        {-3, 50, 3, 10, 0, 1},      // on the loop's first side
        {50, 110, 10, 15, 1, 0},    // beyond its second side, halfway from 20 to 40
        {50, 50, 0, 15, -0.7071068f, -0.7071068f}, // on the side that closes the loop
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.z));
        CourseStanding at;
        ASSERT_TRUE(course_standing(line, c.x, c.z, &at));
        // The half width is half the width interpolated along the nearest segment: (50,110) lies
        // halfway from width 20 to 40, which gives 30 and a half width of 15.
        EXPECT_NEAR(at.distance, c.distance, 1e-3);
        EXPECT_NEAR(at.half_width, c.half_width, 1e-3);
        EXPECT_NEAR(at.tx, c.tx, 1e-5);
        EXPECT_NEAR(at.tz, c.tz, 1e-5);
    }
    CourseStanding at;
    // A line with no points has nothing to stand against, so the call fails.
    EXPECT_FALSE(course_standing(CentreLine{}, 0, 0, &at));
}

} // namespace
