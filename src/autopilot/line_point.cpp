#include "autopilot/line_point.h"

#include "autopilot/lines.h"
#include "bike/bike.h"

#include <cstdint>

namespace {

constexpr int32_t samples_ahead = 4;

Vec3 sample_point(const LineSample& s)
{
    return {s.x, s.y, s.z};
}

} // namespace

const RacingLine* fastest_line(int32_t section)
{
    const TrackTiming& t = track_timing;
    const int32_t tables = t.first_lap_sections + t.normal_lap_sections;
    if (!t.line_tables || section < 0 || tables <= 0)
        return nullptr;
    const int32_t table = section_table_index(section);
    if (table < 0 || table >= tables)
        return nullptr;
    const RacingLine* best = nullptr;
    for (int32_t i = 0; i < lines_per_section; i++) {
        const RacingLine& line = t.line_tables[table * lines_per_section + i];
        if (line.sample_count > 0 && (!best || line.section_frames < best->section_frames))
            best = &line;
    }
    return best;
}

bool human_line_point(const Bike* bike, int depth, Vec3* point)
{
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
        const float d2 = length_squared(sample_point(line->samples[i]) - at);
        if (best < 0 || d2 < best) {
            best = d2;
            nearest = i;
        }
    }
    if (nearest == line->sample_count - 1)
        return human_line_point(bike, depth + 1, point);
    const int32_t ahead = nearest + samples_ahead;
    if (ahead < line->sample_count) {
        *point = sample_point(line->samples[ahead]);
        return true;
    }
    const RacingLine* next = fastest_line(section + 1);
    if (!next) {
        *point = sample_point(line->samples[nearest]);
        return true;
    }
    int32_t index = ahead - line->sample_count;
    if (index > next->sample_count - 1)
        index = next->sample_count - 1;
    *point = sample_point(next->samples[index]);
    return true;
}
