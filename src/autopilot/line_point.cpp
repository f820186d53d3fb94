/*
 * Finds a point a little ahead of the bike on the fastest recorded line. It takes the section the
 * bike is in, shifted by depth, finds the sample nearest the frame body, and returns the sample
 * four past it, running into the next section's fastest line when this one ends. A bike nearest
 * the last sample retries one section on.
 */
#include "autopilot/line_point.h"

#include "autopilot/lines.h"
#include "bike/bike.h"

#include <cstdint>

namespace {

constexpr int32_t samples_ahead = 4;

} // namespace

bool human_line_point(const Bike* bike, int depth, Vec3* point)
{
    // Stops after one skipped section, so a call at depth 0 tries at most two sections.
    if (depth >= 2)
        return false;
    const int32_t section = section_of(bike->timing.gates_passed) + depth;
    const RacingLine* line = fastest_line(section);
    if (!line || line->sample_count < 2)
        return false;
    const dReal* p = dBodyGetPosition(bike->bodies[body_frame]);
    const Vec3 at = {float(p[0]), float(p[1]), float(p[2])};
    int32_t nearest = 0;
    float best = -1;
    for (int32_t i = 0; i < line->sample_count; i++) {
        const float d2 = length_squared(sample_place(line->samples[i]) - at);
        if (best < 0 || d2 < best) {
            best = d2;
            nearest = i;
        }
    }
    if (nearest == line->sample_count - 1)
        return human_line_point(bike, depth + 1, point);
    const int32_t ahead = nearest + samples_ahead;
    if (ahead < line->sample_count) {
        *point = sample_place(line->samples[ahead]);
        return true;
    }
    const RacingLine* next = fastest_line(section + 1);
    if (!next) {
        *point = sample_place(line->samples[nearest]);
        return true;
    }
    // Samples past the end carry over: nearest 8 of 10 samples gives ahead 12 and index 2 in the
    // next line, clamped to its last sample.
    int32_t index = ahead - line->sample_count;
    if (index > next->sample_count - 1)
        index = next->sample_count - 1;
    *point = sample_place(next->samples[index]);
    return true;
}
