#include "pilot_line.h"

#include "race/timing.h"
#include "track/centre_line.h"
#include "track/terrain.h"
#include "track/timing_gates.h"

#include <algorithm>
#include <cmath>

namespace {

// Bends are measured over this much line either side of a point: less and
// the two-foot steps of the line show as kinks.
constexpr float bend_reach = 6;
// A jump is ridden straight and at its own speed for this long before the
// lip, and that speed is not exceeded there.
constexpr float jump_run_up = 60;
// ... and it lands well before it turns again.
constexpr float jump_run_out = 20;
// The pilot never plans to go slower than this, however tight the bend.
constexpr float slowest = 14;
// Ground that stands this far off the mean of the ground either side is
// bumpy: whoops, or a jump's faces.
constexpr float bump_reach = 6;
constexpr float bumpy = 0.3f;

int point_count(const PilotLine& line)
{
    return int(line.points.size());
}

// The point after i in riding order: the last point of the loop is followed
// by its first.
int next_point(const PilotLine& line, int i)
{
    return i + 1 < point_count(line) ? i + 1 : line.loop_first;
}

int previous_point(const PilotLine& line, int i)
{
    if (i == line.loop_first)
        return point_count(line) - 1;
    return i > 0 ? i - 1 : 0;
}

float segment_length(const PilotLine& line, int i)
{
    if (i + 1 < point_count(line))
        return line.points[size_t(i + 1)].s - line.points[size_t(i)].s;
    return line.loop_start + line.loop_length - line.points[size_t(i)].s;
}

// Distances along the line, and where the loop begins and how long it is.
bool measure(PilotLine* line)
{
    std::vector<PilotPoint>& p = line->points;
    const int n = int(p.size());
    if (line->loop_first < 0 || n - line->loop_first < 2)
        return false;
    float s = 0;
    for (int i = 0; i < n; i++) {
        if (i > 0)
            s += std::hypot(p[size_t(i)].x - p[size_t(i - 1)].x, p[size_t(i)].z - p[size_t(i - 1)].z);
        p[size_t(i)].s = s;
    }
    const PilotPoint& first = p[size_t(line->loop_first)];
    line->loop_start = first.s;
    line->loop_length = s - first.s + std::hypot(first.x - p.back().x, first.z - p.back().z);
    return line->loop_length > 0;
}

// The point of the line a distance from point i, forwards or backwards.
int point_along(const PilotLine& line, int i, float distance)
{
    float gone = 0;
    if (distance >= 0) {
        while (gone < distance) {
            gone += segment_length(line, i);
            i = next_point(line, i);
        }
    } else {
        while (gone < -distance && i != 0) {
            i = previous_point(line, i);
            gone += segment_length(line, i);
        }
    }
    return i;
}

} // namespace

bool centre_pilot_line(const CentreLine& centre, PilotLine* line)
{
    *line = {};
    for (const CentrePoint& p : centre.points)
        line->points.push_back({p.x, p.z, p.width, 0, 0, false, -1});
    line->loop_first = centre.loop_first;
    for (const CentreJump& j : centre.jumps)
        line->jumps.push_back({j.lip, j.landing, j.speed});
    if (!measure(line)) {
        *line = {};
        return false;
    }
    return true;
}

bool gate_pilot_line(PilotLine* line)
{
    *line = {};
    const TrackTiming& t = track_timing;
    if (t.gate_count <= 0 || t.first_lap_count <= 0 || t.normal_lap_count < 2 || t.start_position_count <= 0)
        return false;
    auto gate_point = [&](int entry) {
        const TimingGate& g = t.timing_gates[entry];
        float width = std::max(2 * (g.radius - 3), g.radius);
        return PilotPoint{g.position[0], g.position[2], width, 0, 0, false, -1};
    };
    const int32_t* first = t.lap_sequence;
    const int32_t* normal = t.lap_sequence + t.first_lap_count;
    auto in_normal_lap = [&](int entry) {
        return std::find(normal, normal + t.normal_lap_count, entry) != normal + t.normal_lap_count;
    };
    // The start is as wide as the gate the line leads to first.
    const StartPosition& place = t.start_positions[0];
    line->points.push_back({place.position[0], place.position[2], gate_point(first[0] % checkpoint_only_flag).width,
                            0, 0, false, -1});
    // The first lap's entries up to the first one the normal lap shares
    // lead onto the loop; the loop then starts at that one.
    int join = 0;
    for (int k = 0; k < t.first_lap_count; k++) {
        int entry = first[k] % checkpoint_only_flag;
        if (in_normal_lap(entry)) {
            join = entry;
            break;
        }
        line->points.push_back(gate_point(entry));
    }
    line->loop_first = point_count(*line);
    int from = int(std::find_if(normal, normal + t.normal_lap_count,
                                [&](int32_t e) { return e % checkpoint_only_flag == join; }) -
                   normal);
    for (int k = 0; k < t.normal_lap_count; k++)
        line->points.push_back(gate_point(normal[(from + k) % t.normal_lap_count] % checkpoint_only_flag));
    if (!measure(line)) {
        *line = {};
        return false;
    }
    return true;
}

void plan_pilot_speeds(PilotLine* line, const PilotLimits& limits, const Terrain* terrain)
{
    std::vector<PilotPoint>& p = line->points;
    const int n = point_count(*line);
    // Bends: the turn of the direction over a few feet either side.
    std::vector<float> bend(static_cast<size_t>(n)), bump(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        const PilotPoint& a = p[size_t(point_along(*line, i, -bend_reach))];
        const PilotPoint& b = p[size_t(i)];
        const PilotPoint& c = p[size_t(point_along(*line, i, bend_reach))];
        float ix = b.x - a.x, iz = b.z - a.z, ox = c.x - b.x, oz = c.z - b.z;
        float in = std::hypot(ix, iz), out = std::hypot(ox, oz);
        if (in > 0 && out > 0) {
            // Turning left (towards the direction's left, (tz, -tx)) makes
            // the cross product negative in x-east, z-south coordinates.
            double turn = -std::atan2(double(ix * oz - iz * ox), double(ix * ox + iz * oz));
            bend[size_t(i)] = float(turn / (0.5 * (in + out)));
        }
        if (terrain) {
            const PilotPoint& d = p[size_t(point_along(*line, i, -bump_reach))];
            const PilotPoint& e = p[size_t(point_along(*line, i, bump_reach))];
            float mean = (terrain_height(terrain, d.x, d.z) + terrain_height(terrain, e.x, e.z)) / 2;
            bump[size_t(i)] = std::fabs(terrain_height(terrain, b.x, b.z) - mean);
        }
    }
    // The tightest bend and the biggest bump nearby count, so that the
    // line's own wobble does not raise the speed between them.
    for (int i = 0; i < n; i++) {
        float tightest = 0, roughest = 0;
        int k = point_along(*line, i, -bend_reach);
        for (float gone = 0; gone <= 2 * bend_reach; gone += segment_length(*line, k), k = next_point(*line, k)) {
            tightest = std::max(tightest, std::fabs(bend[size_t(k)]));
            roughest = std::max(roughest, bump[size_t(k)]);
        }
        PilotPoint& q = p[size_t(i)];
        q.bumps = roughest > bumpy;
        // The grip holds the bike on a circle of the bend's radius up to
        // sqrt(grip x radius).
        q.speed = tightest > 0 ? std::sqrt(limits.side_grip / tightest) : limits.top_speed;
        q.speed = std::clamp(q.speed, slowest, limits.top_speed);
        q.jump = -1;
    }
    // Jumps are ridden straight at the speed they are built for, from the
    // run-up to the landing.
    for (size_t j = 0; j < line->jumps.size(); j++) {
        const PilotJump& jump = line->jumps[j];
        int end = point_along(*line, jump.landing, jump_run_out);
        for (int k = point_along(*line, jump.lip, -jump_run_up); k != end; k = next_point(*line, k))
            p[size_t(k)].jump = int(j);
        for (int k = point_along(*line, jump.lip, -jump_run_up / 2);; k = next_point(*line, k)) {
            p[size_t(k)].speed = std::min(p[size_t(k)].speed, jump.speed);
            if (k == jump.lip)
                break;
        }
    }
    // Bumps elsewhere are whoops, taken at a speed the suspension soaks up.
    for (PilotPoint& q : p) {
        q.bumps = q.bumps && q.jump < 0;
        if (q.bumps)
            q.speed = std::min(q.speed, limits.rough_speed);
    }
    // Braking: nowhere faster than what can still be braked down to the
    // speed of every point ahead. Twice round the loop settles it; then the
    // straight, back from the join.
    for (int round = 0; round < 2; round++)
        for (int i = n - 1; i >= line->loop_first; i--) {
            int next = next_point(*line, i);
            float reach = std::sqrt(p[size_t(next)].speed * p[size_t(next)].speed +
                                    2 * limits.braking * segment_length(*line, i));
            p[size_t(i)].speed = std::min(p[size_t(i)].speed, reach);
        }
    for (int i = line->loop_first - 1; i >= 0; i--) {
        float reach = std::sqrt(p[size_t(i + 1)].speed * p[size_t(i + 1)].speed +
                                2 * limits.braking * segment_length(*line, i));
        p[size_t(i)].speed = std::min(p[size_t(i)].speed, reach);
    }
}

PilotPlace pilot_place(const PilotLine& line, double distance)
{
    const std::vector<PilotPoint>& p = line.points;
    double s = std::max(distance, 0.0);
    if (s >= line.loop_start)
        s = line.loop_start + std::fmod(s - line.loop_start, double(line.loop_length));
    // The last point at or before s.
    auto after = std::upper_bound(p.begin(), p.end(), s, [](double v, const PilotPoint& q) { return v < q.s; });
    int i = std::max(0, int(after - p.begin()) - 1);
    int j = next_point(line, i);
    const PilotPoint& a = p[size_t(i)];
    const PilotPoint& b = p[size_t(j)];
    float length = segment_length(line, i);
    float w = length > 0 ? std::clamp(float(s - a.s) / length, 0.0f, 1.0f) : 0;
    PilotPlace place;
    place.x = a.x + (b.x - a.x) * w;
    place.z = a.z + (b.z - a.z) * w;
    place.tx = length > 0 ? (b.x - a.x) / length : 0;
    place.tz = length > 0 ? (b.z - a.z) / length : -1;
    place.width = a.width + (b.width - a.width) * w;
    place.speed = a.speed + (b.speed - a.speed) * w;
    place.bumps = a.bumps || b.bumps;
    place.jump = a.jump;
    place.point = i;
    return place;
}

double nearest_on_line(const PilotLine& line, double from, double to, float x, float z, float* distance_off)
{
    from = std::max(from, 0.0);
    PilotPlace start = pilot_place(line, from);
    int i = start.point;
    // The distance of point i as counted from `from`, laps included.
    double base = from - (from >= line.loop_start ? std::fmod(from - line.loop_start, double(line.loop_length)) +
                                                        line.loop_start - line.points[size_t(i)].s
                                                  : from - line.points[size_t(i)].s);
    double best = from;
    float best_off = 1e30f;
    while (base <= to) {
        const PilotPoint& a = line.points[size_t(i)];
        const PilotPoint& b = line.points[size_t(next_point(line, i))];
        float length = segment_length(line, i);
        float dx = b.x - a.x, dz = b.z - a.z;
        float t = length > 0 ? std::clamp(((x - a.x) * dx + (z - a.z) * dz) / (length * length), 0.0f, 1.0f) : 0;
        float off = std::hypot(x - (a.x + dx * t), z - (a.z + dz * t));
        double at = base + double(t * length);
        if (off < best_off && at >= from && at <= to) {
            best_off = off;
            best = at;
        }
        base += length;
        i = next_point(line, i);
    }
    *distance_off = best_off;
    return best;
}
