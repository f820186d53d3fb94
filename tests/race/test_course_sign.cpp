// The player's course sign on a small centre line: a straight 100 ft north
// from the start, then a square loop 20 ft wide.
#include "race/course_sign.h"
#include "track/centre_line.h"

#include <gtest/gtest.h>

namespace {

CentreLine square_course()
{
    CentreLine line;
    line.points = {{0, -100, 20}, {0, 0, 20}, {0, 100, 20}, {100, 100, 20}, {100, 0, 20}};
    line.loop_first = 1; // the loop: (0,0) (0,100) (100,100) (100,0) and back
    return line;
}

TEST(CourseSign, PlacesAndHeadingsGiveTheirSign)
{
    const CentreLine line = square_course();
    const struct {
        const char* what;
        float x, z, vx, vz;
        int32_t steps; // the same place and velocity, step after step
        CourseSign sign;
    } cases[] = {
        {"on the line, the right way", 0, 50, 0, 30, 300, course_sign_none},
        {"at the edge", 9, 50, 0, 30, 1, course_sign_none},
        {"just inside the margin", 24.5f, 50, 0, 30, 1, course_sign_none},
        {"beyond the margin", 25.5f, 50, 0, 30, 1, course_sign_off},
        {"far out in the middle of the loop", 50, 50, 0, 0, 1, course_sign_off},
        {"against it for a second", 0, 50, 0, -30, 128, course_sign_none},
        {"against it for a second and a step", 0, 50, 0, -30, 129, course_sign_wrong_way},
        {"against it on the loop's closing side", 50, 0, 30, 0, 200, course_sign_wrong_way},
        {"across it", 0, 50, 30, 0, 200, course_sign_none},
        {"turning round slowly", 0, 50, 0, -4, 200, course_sign_none},
        {"off and against: off", 40, 50, 0, -30, 200, course_sign_off},
    };
    // Each case gets a fresh CourseWatch, so a count built up in one case does not carry into the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CourseWatch watch;
        CourseSign sign = course_sign_none;
        // Only the sign after the last step is checked; wrong way appears only after more than 128
        // steps in a row against the line, as the cases at 128 and 129 show.
        for (int32_t k = 0; k < c.steps; k++)
            sign = watch_course(&watch, line, c.x, c.z, c.vx, c.vz);
        EXPECT_EQ(sign, c.sign);
    }
    // A step the right way starts the count over.
    CourseWatch watch;
    // 100 steps against, one the right way, then 100 more against: 200 in all, but never 129 in a
    // row, so no sign appears.
    for (int32_t k = 0; k < 100; k++)
        watch_course(&watch, line, 0, 50, 0, -30);
    watch_course(&watch, line, 0, 50, 0, 30);
    for (int32_t k = 0; k < 100; k++)
        EXPECT_EQ(watch_course(&watch, line, 0, 50, 0, -30), course_sign_none);
    EXPECT_EQ(course_sign_text(course_sign_off), std::string("Off course"));
    EXPECT_EQ(course_sign_text(course_sign_wrong_way), std::string("Wrong way"));
    // No sign has no text, a null pointer, so a caller must check before showing it.
    EXPECT_EQ(course_sign_text(course_sign_none), nullptr);
}

TEST(CourseSign, NoLineNoSign)
{
    // An empty centre line gives no sign, even far away and heading one way for 200 steps.
    CourseWatch watch;
    for (int32_t k = 0; k < 200; k++)
        EXPECT_EQ(watch_course(&watch, CentreLine{}, 1000, 1000, 0, -30), course_sign_none);
}

} // namespace
