#include "track_centre_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Feet between two written points: close enough for a rider to steer by,
// few enough to read in a moment.
constexpr float spacing = 2;

void add_point(std::string* text, const CourseSample& c)
{
    char line[96];
    snprintf(line, sizeof line, "%.2f %.2f %.2f\n", double(c.x), double(c.z), double(c.width));
    *text += line;
}

} // namespace

std::string centre_line_file(const TrackGround& g)
{
    const CoursePiece& spur = g.line.spur;
    const CoursePiece& loop = g.line.loop;
    const int every = std::max(1, int(std::lround(spacing / loop.step)));
    char line[96];

    // The straight's last sample is the join, which opens the loop.
    const int spur_points = (int(spur.samples.size()) - 2) / every + 1;
    std::string text;
    snprintf(line, sizeof line, "start: %d\n", spur_points);
    text += line;
    for (int k = 0; k < spur_points; k++)
        add_point(&text, spur.samples[size_t(k * every)]);

    const int n = int(loop.samples.size());
    const int join = int(std::lround(loop.point_s[size_t(g.course->merge)] / loop.step)) % n;
    const int loop_points = (n + every - 1) / every;
    snprintf(line, sizeof line, "loop: %d\n", loop_points);
    text += line;
    for (int k = 0; k < loop_points; k++)
        add_point(&text, loop.samples[size_t((join + k * every) % n)]);

    // A distance along the loop as the nearest written point.
    auto point_of = [&](float s) {
        float from_join = s / loop.step - float(join);
        int k = int(std::lround(from_join / float(every)));
        return ((k % loop_points) + loop_points) % loop_points;
    };
    snprintf(line, sizeof line, "jumps: %d\n", int(g.jumps.size()));
    text += line;
    for (size_t j = 0; j < g.jumps.size(); j++) {
        const JumpDesign& d = g.jumps[j];
        snprintf(line, sizeof line, "%d %d %.1f\n", point_of(d.start + d.lip_at), point_of(d.start + d.landing_at),
                 double(g.course->jumps[j].speed));
        text += line;
    }
    return text;
}
