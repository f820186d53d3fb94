/*
 * Reads a track's centre line into the global course_line and measures a place against it.
 * read_centre_line runs the two helpers in file order, putting the straight's and the loop's
 * points in one vector and turning loop-relative jump indices into whole-line ones; any failure
 * clears the line. course_standing walks that vector's segments, closing the loop back to
 * loop_first.
 */
#include "track/centre_line.h"

#include "base/message_log.h"
#include "data/stream.h"

#include <cmath>
#include <cstring>

CentreLine course_line;

namespace {

constexpr int32_t most_points = 100000;
constexpr float widest = 1000; // ft

bool read_count(DataStream* stream, const char* keyword, int32_t* count, std::string* why)
{
    char word[32];
    if (data_scan(stream, " %31s %d", word, count) != 2 || strcmp(word, keyword) != 0) {
        *why = std::string("no \"") + keyword + " N\" line where it belongs";
        return false;
    }
    if (*count < 0 || *count > most_points) {
        *why = std::string(keyword) + " " + std::to_string(*count) + " is not a count from 0 to 100000";
        return false;
    }
    return true;
}

// Points are numbered in messages by their place in the whole vector, so loop points count on from
// the straight's.
bool read_points(DataStream* stream, int32_t count, std::vector<CentrePoint>* points, std::string* why)
{
    for (int32_t k = 0; k < count; k++) {
        CentrePoint p = {};
        if (data_scan(stream, " %f %f %f", &p.x, &p.z, &p.width) != 3) {
            *why = "point " + std::to_string(points->size()) + " is not three numbers";
            return false;
        }
        if (!std::isfinite(p.x) || !std::isfinite(p.z) || !(p.width > 0) || p.width > widest) {
            *why = "point " + std::to_string(points->size()) + " has a place that is no number or a width out of 0..1000";
            return false;
        }
        points->push_back(p);
    }
    return true;
}

} // namespace

bool read_centre_line(DataStream* stream, CentreLine* line, std::string* why)
{
    *line = {};
    int32_t start = 0, loop = 0, jumps = 0;
    if (!read_count(stream, "start:", &start, why) || !read_points(stream, start, &line->points, why) ||
        !read_count(stream, "loop:", &loop, why) || !read_points(stream, loop, &line->points, why) ||
        !read_count(stream, "jumps:", &jumps, why)) {
        *line = {};
        return false;
    }
    if (loop < 2) {
        *why = "the loop has fewer than two points";
        *line = {};
        return false;
    }
    line->loop_first = start;
    for (int32_t k = 0; k < jumps; k++) {
        CentreJump j = {};
        if (data_scan(stream, " %d %d %f", &j.lip, &j.landing, &j.speed) != 3 || j.lip < 0 || j.lip >= loop ||
            j.landing < 0 || j.landing >= loop || !(j.speed > 0) || !std::isfinite(j.speed)) {
            *why = "jump " + std::to_string(k) + " is not on the loop or has no speed";
            *line = {};
            return false;
        }
        // With a straight of 3 points, a loop lip of 2 is stored as 5.
        j.lip += start;
        j.landing += start;
        line->jumps.push_back(j);
    }
    return true;
}

void load_centre_line(DataStream* stream, const char* name)
{
    // Cleared first so that a null stream leaves no line and posts no message; a refused file is
    // also left empty, because the reader clears the line on failure.
    course_line = {};
    if (!stream)
        return;
    std::string why;
    if (!read_centre_line(stream, &course_line, &why))
        post_messagef("Can't use '%.900s': %s", name, why.c_str());
}

bool course_standing(const CentreLine& line, float x, float z, CourseStanding* out)
{
    const int32_t n = int32_t(line.points.size());
    bool found = false;
    float best = 0;
    for (int32_t i = 0; i < n; i++) {
        // The segment from point i to the next in riding order: the loop's
        // last point goes back to its first.
        const int32_t j = i + 1 < n ? i + 1 : line.loop_first;
        // Skips the closing segment when it would join the last point to itself, or would index
        // past the end because no loop points follow the straight.
        if (j == i || (i + 1 >= n && n - line.loop_first < 2))
            continue;
        const CentrePoint& a = line.points[size_t(i)];
        const CentrePoint& b = line.points[size_t(j)];
        const float dx = b.x - a.x, dz = b.z - a.z;
        const float length2 = dx * dx + dz * dz;
        if (!(length2 > 0))
            continue;
        // From a = (0,0) to b = (10,0), the place (4,3) gives t = 0.4, nearest point (4,0) and
        // distance 3; t is then clamped to the segment's ends.
        float t = ((x - a.x) * dx + (z - a.z) * dz) / length2;
        t = t < 0 ? 0 : t > 1 ? 1 : t;
        const float px = a.x + t * dx - x, pz = a.z + t * dz - z;
        const float d = std::sqrt(px * px + pz * pz);
        // Only a strictly nearer segment replaces the best, so at equal distance the earlier one
        // in riding order is kept.
        if (found && d >= best)
            continue;
        found = true;
        best = d;
        // The half width is interpolated at t, and the direction is divided by a length already
        // known to be above 0.
        const float length = std::sqrt(length2);
        *out = {d, (a.width + t * (b.width - a.width)) / 2, dx / length, dz / length};
    }
    return found;
}
