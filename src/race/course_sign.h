// The player's sign of where he rides: "Off course" far beyond the track's
// edge, "Wrong way" riding against the course's direction for a second.
#pragma once
#include <cstdint>

struct CentreLine;

enum CourseSign {
    course_sign_none,
    course_sign_off,       // "Off course"
    course_sign_wrong_way, // "Wrong way"
};

// What the sign says, null for none.
const char* course_sign_text(CourseSign sign);

constexpr float off_course_margin = 15; // ft beyond the track's edge
constexpr float wrong_way_speed = 5;    // ft/s: slower is turning round, not riding
constexpr int32_t wrong_way_frames = 128; // a second of it

// Kept from step to step: how long he has ridden against the course.
struct CourseWatch {
    int32_t against_frames = 0;
};

// One step: the bike's place (x, z) and velocity against the line. Against
// the course is a velocity over wrong_way_speed pointing more than 120
// degrees away from the line's direction. Without a line, no sign.
CourseSign watch_course(CourseWatch* watch, const CentreLine& line, float x, float z, float vx, float vz);
