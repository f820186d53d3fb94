/*
 * Turns a rider's position and velocity into a sign. The sign is off course beyond the centre
 * line's half width plus a margin, and wrong way after more than wrong_way_frames consecutive
 * calls riding against the line. CourseWatch carries that count between calls.
 */
#include "race/course_sign.h"

#include "track/centre_line.h"

#include <cmath>

const char* course_sign_text(CourseSign sign)
{
    switch (sign) {
    case course_sign_off:
        return "Off course";
    case course_sign_wrong_way:
        return "Wrong way";
    default:
        return nullptr;
    }
}

CourseSign watch_course(CourseWatch* watch, const CentreLine& line, float x, float z, float vx, float vz)
{
    CourseStanding at;
    // A non-finite position, or one that course_standing cannot place, resets the count.
    if (!std::isfinite(x) || !std::isfinite(z) || !course_standing(line, x, z, &at)) {
        watch->against_frames = 0;
        return course_sign_none;
    }
    const float speed = std::hypot(vx, vz);
    // Below wrong_way_speed nothing counts. With a unit (tx, tz), the test means heading more than
    // 120 degrees from it.
    const bool against = std::isfinite(speed) && speed > wrong_way_speed && vx * at.tx + vz * at.tz < -0.5f * speed;
    watch->against_frames = against ? watch->against_frames + 1 : 0;
    // Off course wins over wrong way, though the count above has still advanced.
    if (at.distance > at.half_width + off_course_margin)
        return course_sign_off;
    return watch->against_frames > wrong_way_frames ? course_sign_wrong_way : course_sign_none;
}
