// Recording racing lines at the section gates and scoring them; the costs,
// transitions and chains the plans and the robots choose lines by.
#include "autopilot/lines.h"

#include "base/alloc.h"
#include "base/launch.h"
#include "base/units.h"
#include "bike/assists.h"
#include "bike/bike.h"
#include "bike/body_math.h"
#include "koru/log.h"
#include "race/race_state.h"
#include "race/timing.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace bike_math;

namespace {

// A line that starts where no other does is kept longer: its expected time
// counts three quarters.
constexpr float lonely_start_distance2 = 4;
// While fewer lines than this are proven, eviction spares the proven ones.
constexpr int32_t proven_lines_kept = 23;
// Used by expected_frames and line_cost; it weighs a line's failures against its ridden time.
constexpr int32_t failure_penalty_frames = 640; // 5 s
// record_sample marks a rider in trouble when slower than this after the grace period.
constexpr float trouble_speed = 5; // ft/s
constexpr int32_t trouble_grace_frames = 256; // 2 s after the start
// Two paths are one when every sample pair is this close.
constexpr float duplicate_speed = 0.0625f;
// The square of 1/16 ft, compared against squared sample distances.
constexpr float duplicate_distance2 = 0.00390625f;
// A robot further than this from its route at a gate lost the line.
constexpr float off_route_distance2 = 16;
// off_route counts a robot as off its route when both ends of its segment were recorded slower
// than 15/16 of its present speed: at 32 ft/s, both below 30 ft/s.
constexpr float planned_speed_share = 0.9375f;
// A line needs this many scored runs before plan_run puts its id in a plan and before line_cost
// prices it in modes 0 and 1.
constexpr int32_t plan_min_tests = 5;

bool tables_exist()
{
    return track_timing.line_tables != nullptr;
}

int32_t table_count()
{
    return track_timing.first_lap_sections + track_timing.normal_lap_sections;
}

RacingLine* table_of_section(int32_t section)
{
    // Each table holds lines_per_section lines in a row; section_table_index maps the section to
    // its table.
    return track_timing.line_tables + size_t(section_table_index(section)) * lines_per_section;
}

bool occupied(const RacingLine& line)
{
    // An empty slot has no samples; every lookup skips it.
    return line.sample_count > 0 && line.samples;
}

bool is_section_gate(int32_t position)
{
    // The same test section_of uses to count sections in the lap sequence.
    return sequence_entry(position) < checkpoint_only_flag;
}

// The section gate position before position p; -1 when there is none (the
// start lies before it).
int32_t previous_section_gate(int32_t p)
{
    for (int32_t q = p - 1; q >= 0; q--)
        if (is_section_gate(q))
            return q;
    return -1;
}

int32_t saturating_add(int32_t a, int64_t b)
{
    // Summed in 64 bits and clamped, so counters stick at the int32 limits instead of wrapping.
    int64_t sum = int64_t(a) + b;
    return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : int32_t(sum);
}

// The frames a line is expected to need for its two sections; a failure
// costs five seconds.
int64_t expected_frames(const RacingLine& line)
{
    // An untested line costs its recorded time plus 25%: 1000 frames with a failure give 1250 +
    // 640 = 1890.
    if (line.tests < 1)
        return int64_t(line.two_section_frames) * 5 / 4 + (line.failures > 0 ? failure_penalty_frames : 0);
    // A tested line costs its average plus the penalty shared over all runs: 3 tests totalling
    // 3000 frames and 1 failure give 1000 + 640 / 4 = 1160.
    const int64_t runs = int64_t(line.tests) + (line.failures > 0 ? line.failures : 0);
    return int64_t(line.total_two_section_frames) / line.tests +
           int64_t(failure_penalty_frames) * (line.failures > 0 ? line.failures : 0) / runs;
}

float distance2(const LineSample& a, const LineSample& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// Charges the line of that id in the section's table with a failure.
void charge_failure(int32_t section, int32_t id)
{
    // Id 0 means no line is followed, so nothing is charged.
    if (id == 0 || !tables_exist() || section < 0)
        return;
    RacingLine* table = table_of_section(section);
    for (int32_t i = 0; i < lines_per_section; i++)
        if (table[i].line_id == id && occupied(table[i])) {
            table[i].failures = saturating_add(table[i].failures, 1);
            return;
        }
}

RacingLine* line_by_id(int32_t section, int32_t id)
{
    if (id == 0 || !tables_exist() || section < 0)
        return nullptr;
    RacingLine* table = table_of_section(section);
    for (int32_t i = 0; i < lines_per_section; i++)
        if (table[i].line_id == id && occupied(table[i]))
            return &table[i];
    return nullptr;
}

void clear_followed(Bike* bike)
{
    for (int32_t& id : bike->autopilot.followed)
        id = 0;
}

void clear_buffer(Bike* bike, int32_t parity)
{
    // Keeps the allocation for reuse and clears the buffer's cancel bit, so the next path in this
    // parity starts clean.
    bike->autopilot.recorded[parity].count = 0;
    bike->autopilot.cancel_mask &= ~(1 << parity);
}

double seconds(int64_t frames)
{
    return double(frames) * step_length;
}

bool duplicate_of(const RacingLine& line, const SampleBuffer& path)
{
    // Paths of different lengths are never duplicates; equal lengths are compared sample by
    // sample.
    if (!occupied(line) || line.sample_count != path.count)
        return false;
    for (int32_t i = 0; i < path.count; i++) {
        const LineSample& a = line.samples[i];
        const LineSample& b = path.samples[i];
        // The comparisons are negated so a NaN counts as different; the signed speeds also keep an
        // airborne sample apart from a grounded one.
        if (!(std::fabs(a.speed - b.speed) <= duplicate_speed) || !(distance2(a, b) <= duplicate_distance2))
            return false;
    }
    return true;
}

// A human finished section m + 1 at position e: the path through section m
// may become a line.
void offer_path(Bike* bike, int32_t e, int32_t section)
{
    const int32_t m = section - 1;
    const int32_t index = section_table_index(m);
    // Paths alternate between two buffers by section parity, the same choice record_sample makes
    // when it appends.
    const int32_t parity = m & 1;
    const SampleBuffer& path = bike->autopilot.recorded[parity];
    const int32_t r1 = previous_section_gate(e);
    // r1 is the section gate before e and r0 the one before that; with no r0 the section began at
    // the start.
    const int32_t r0 = r1 >= 0 ? previous_section_gate(r1) : -1;
    // The first section is timed from the start signal; in a time trial the
    // rider did not start there.
    const int32_t k = r0 >= 0 ? crossing_frame(bike, r0) : race.time_trial ? -1 : race.start_frame;
    const int32_t l = crossing_frame(bike, r1), mf = crossing_frame(bike, e);
    // k, l and mf are the crossing frames of r0, r1 and e; the path is timed only when all exist
    // and come in order.
    const bool timed = r1 >= 0 && k >= 0 && l >= k && mf >= l;
    // The cancel bit is set by record_sample on overflow and by note_cancelled.
    if (path.count == 0 || (bike->autopilot.cancel_mask & (1 << parity)) || !timed) {
        if (launch.debug_level >= 1)
            koru_log("auto pilot: %d canceled\n", index);
        return;
    }
    RacingLine* table = table_of_section(m);
    for (int32_t i = 0; i < lines_per_section; i++)
        if (duplicate_of(table[i], path)) {
            if (launch.debug_level >= 1)
                koru_log("auto pilot: %d rejected (duplicate)\n", index);
            return;
        }
    // The first free slot is taken; only a full table falls back to choose_eviction, which may
    // spare every line and return -1.
    int32_t target = -1;
    for (int32_t i = 0; i < lines_per_section && target < 0; i++)
        if (!occupied(table[i]))
            target = i;
    if (target < 0)
        target = choose_eviction(table);
    if (target < 0)
        return;
    RacingLine& old = table[target];
    const int32_t section_frames = l - k, two_section_frames = mf - k;
    // The new path must beat the slot's expected time with a 25% margin: with two sections in 1000
    // frames, an old line expected at 1200 stays, since 1200 < 1250.
    if (expected_frames(old) < int64_t(two_section_frames) * 5 / 4) {
        if (launch.debug_level >= 1)
            koru_log("auto pilot: %d rejected (too slow)\n", index);
        return;
    }
    if (launch.debug_level >= 1) {
        const bool tested = old.tests > 0;
        koru_log("auto pilot: evicting %d (times: %.2f %.2f tested (%d %d): %.2f %.2f repl: %f %f)\n", index,
                 seconds(old.section_frames), seconds(old.two_section_frames), old.tests, old.failures,
                 tested ? seconds(old.total_section_frames) / old.tests : 0.0,
                 tested ? seconds(old.total_two_section_frames) / old.tests : 0.0, seconds(section_frames),
                 seconds(two_section_frames));
    }
    // The samples are copied because the recorded buffer is cleared and reused after this gate.
    auto* samples = static_cast<LineSample*>(alloc_or_die(sizeof(LineSample) * size_t(path.count)));
    memcpy(samples, path.samples, sizeof(LineSample) * size_t(path.count));
    clear_racing_line(&old);
    old.samples = samples;
    old.sample_count = path.count;
    old.section_frames = section_frames;
    old.two_section_frames = two_section_frames;
    // Pre-increments the shared counter; followed entries and plans refer to the line by this id.
    old.line_id = ++track_timing.next_line_id;
}

// Whether the robot left its route: no route segment around it, more than
// 4 ft off the line through that segment, or riding faster than the route
// allows at both ends of it.
bool off_route(const Bike* bike)
{
    const SampleBuffer& route = bike->autopilot.route;
    // route_position's whole part names the end of the segment the robot is on, so it needs a
    // point before it.
    const int32_t i0 = int32_t(route_position(bike));
    if (i0 - 1 < 0 || i0 >= route.count)
        return true;
    const LineSample& a = route.samples[i0 - 1];
    const LineSample& b = route.samples[i0];
    const Vec3 p = body_position(bike->bodies[body_frame]);
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
    const double dx = p.x - a.x, dy = p.y - a.y, dz = p.z - a.z;
    const double u2 = ux * ux + uy * uy + uz * uz, d2 = dx * dx + dy * dy + dz * dz;
    const double along = dx * ux + dy * uy + dz * uz;
    // Squared distance off the segment's line by projection: u = (4, 0, 0) and d = (2, 0, 3) give
    // along 8, u2 16, d2 13, off2 13 - 4 = 9, which is 3 ft and within the 4 ft allowed.
    const double off2 = u2 > 0 ? d2 - along * along / u2 : d2;
    if (off2 > off_route_distance2)
        return true;
    const float speed = length(body_velocity(bike->bodies[body_frame]));
    // fabs because airborne samples store negative speeds.
    return std::fabs(a.speed) < planned_speed_share * speed && std::fabs(b.speed) < planned_speed_share * speed;
}

// A robot finished section I at position e: the line it followed through
// section I - 1 is scored, or the line it lost is charged.
void score_run(Bike* bike, int32_t e, int32_t section)
{
    int32_t* followed = bike->autopilot.followed;
    if (off_route(bike)) {
        // Losing the route charges the line of the present section and forgets every followed
        // line, so none of them is credited later.
        charge_failure(section, followed[section & 3]);
        clear_followed(bike);
        return;
    }
    const int32_t r1 = previous_section_gate(e);
    const int32_t r0 = r1 >= 0 ? previous_section_gate(r1) : -1;
    // Any gate from r0 to e left uncrossed charges the line of the section that gate belongs to.
    for (int32_t q = r0 >= 0 ? r0 : 0; q <= e; q++)
        if (crossing_frame(bike, q) < 0) {
            const int32_t missed = section_of(q);
            charge_failure(missed, followed[missed & 3]);
            clear_followed(bike);
            return;
        }
    // Unlike offer_path there is no time-trial case; with no r0 the run is timed from the start
    // signal.
    const int32_t k = r0 >= 0 ? crossing_frame(bike, r0) : race.start_frame;
    const int32_t l = crossing_frame(bike, r1), mf = crossing_frame(bike, e);
    const int32_t m = section - 1;
    // followed keeps one id per section in four slots, indexed by section & 3.
    RacingLine* line = line_by_id(m, followed[m & 3]);
    if (!line || r1 < 0 || l < k || mf < l)
        return;
    const int32_t section_frames = l - k, two_section_frames = mf - k;
    // Each scored run adds a test, keeps the best times and adds to the totals that line_cost and
    // expected_frames average.
    line->tests = saturating_add(line->tests, 1);
    if (section_frames < line->best_section_frames)
        line->best_section_frames = section_frames;
    if (two_section_frames < line->best_two_section_frames)
        line->best_two_section_frames = two_section_frames;
    line->total_section_frames = saturating_add(line->total_section_frames, section_frames);
    line->total_two_section_frames = saturating_add(line->total_two_section_frames, two_section_frames);
}

// The end of a line as a transition sees it: the circle through its last
// three samples and its last speed; and its start: the first two samples
// and the first speed.
struct LineEnds {
    bool can_leave; // more than 2 samples
    bool can_enter; // more than 1 sample
    // Centre and radius of the circle through the last three samples, in the x-z plane.
    double cx, cz, radius;
    double last_speed;
    double x0, z0, x1, z1;
    double first_speed;
};

void circle_centre_exact(const LineSample& a, const LineSample& b, const LineSample& c, double* x, double* z)
{
    // Relative to b, so that track coordinates keep their precision.
    const double ax = double(a.x) - b.x, az = double(a.z) - b.z;
    const double cx = double(c.x) - b.x, cz = double(c.z) - b.z;
    const double la = std::sqrt(ax * ax + az * az), lc = std::sqrt(cx * cx + cz * cz);
    const double det = ax * cz - az * cx;
    // The relative threshold rejects nearly collinear points regardless of their spacing; an exact
    // zero determinant would divide by zero below.
    if (la > 0 && lc > 0 && std::fabs(det) >= 1e-6 * la * lc) {
        const double a2 = ax * ax + az * az, c2 = cx * cx + cz * cz;
        *x = b.x + (a2 * cz - c2 * az) / (2 * det);
        *z = b.z + (ax * c2 - cx * a2) / (2 * det);
        return;
    }
    // In a line: far away along the perpendicular of the last two points
    // (of the first two when the last two coincide).
    double dx = cx, dz = cz, length = lc;
    if (!(length > 0)) {
        dx = -ax;
        dz = -az;
        length = la;
    }
    // With all three points the same, the far centre lies along +x.
    double px = 1, pz = 0;
    if (length > 0) {
        px = -dz / length;
        pz = dx / length;
    }
    const double mx = b.x + cx / 2, mz = b.z + cz / 2;
    *x = mx + 1000000 * px;
    *z = mz + 1000000 * pz;
}

LineEnds line_ends(const RacingLine& line)
{
    LineEnds e = {};
    // An empty slot counts as no samples, so it can neither be left nor entered.
    const int32_t n = occupied(line) ? line.sample_count : 0;
    e.can_leave = n > 2;
    e.can_enter = n > 1;
    if (e.can_leave) {
        const LineSample& c = line.samples[n - 1];
        circle_centre_exact(line.samples[n - 3], line.samples[n - 2], c, &e.cx, &e.cz);
        e.radius = std::hypot(c.x - e.cx, c.z - e.cz);
        e.last_speed = std::fabs(c.speed);
    }
    if (e.can_enter) {
        e.x0 = line.samples[0].x;
        e.z0 = line.samples[0].z;
        e.x1 = line.samples[1].x;
        e.z1 = line.samples[1].z;
        e.first_speed = std::fabs(line.samples[0].speed);
    }
    return e;
}

bool ends_join(const LineEnds& from, const LineEnds& to)
{
    if (!from.can_leave || !to.can_enter)
        return false;
    const double d0 = std::hypot(to.x0 - from.cx, to.z0 - from.cz);
    const double d1 = std::hypot(to.x1 - from.cx, to.z1 - from.cz);
    const double low = from.radius - 2.5 > 0 ? from.radius - 2.5 : 0;
    // The next line must start within 2.5 ft of the leaving circle, its second sample at a centre
    // distance within 2 ft of its first, and its first speed no more than 15 ft/s below the last:
    // radius 50, d0 48 and d1 49.5 pass, but last 60 against first 44 fails.
    return d0 >= low && d0 <= from.radius + 2.5 && std::fabs(d1 - d0) <= 2 && from.last_speed <= to.first_speed + 15;
}

// The least cost of a chain through the tables, backwards: best[k][i] is
// what line i of table k and the best lines after it cost; next[k][i] the
// line chosen after it (the lowest slot among equal costs).
struct Chain {
    std::vector<double> best;
    std::vector<int32_t> next;
    int32_t length;
};

void solve_chain(const int32_t* tables, int32_t length, int mode, Chain* chain)
{
    chain->length = length;
    chain->best.assign(size_t(length) * lines_per_section, 0);
    // The last table has nothing after it, so its best is its own cost and its next is -1.
    chain->next.assign(size_t(length) * lines_per_section, -1);
    if (length <= 0)
        return;
    std::vector<LineEnds> ends(size_t(length) * lines_per_section);
    for (int32_t k = 0; k < length; k++) {
        const RacingLine* table = track_timing.line_tables + size_t(tables[k]) * lines_per_section;
        for (int32_t i = 0; i < lines_per_section; i++)
            ends[size_t(k) * lines_per_section + i] = line_ends(table[i]);
    }
    // Backwards, so each table's choice can use the finished costs of the table after it; a break
    // in the chain adds disallowed_transition_cost rather than being forbidden.
    for (int32_t k = length - 1; k >= 0; k--) {
        const RacingLine* table = track_timing.line_tables + size_t(tables[k]) * lines_per_section;
        for (int32_t i = 0; i < lines_per_section; i++) {
            double after = 0;
            int32_t chosen = -1;
            if (k + 1 < length) {
                const LineEnds& from = ends[size_t(k) * lines_per_section + i];
                for (int32_t j = 0; j < lines_per_section; j++) {
                    const LineEnds& to = ends[size_t(k + 1) * lines_per_section + j];
                    double c = chain->best[size_t(k + 1) * lines_per_section + j] +
                               (ends_join(from, to) ? 0 : disallowed_transition_cost);
                    // The strict < keeps the lowest j among equal costs.
                    if (chosen < 0 || c < after) {
                        after = c;
                        chosen = j;
                    }
                }
            }
            chain->best[size_t(k) * lines_per_section + i] = line_cost(table[i], mode) + after;
            chain->next[size_t(k) * lines_per_section + i] = chosen;
        }
    }
}

// The plan of one mode over a run of tables; returns its cost in frames.
double plan_run(int32_t first_table, int32_t length, int mode, int32_t* plan)
{
    // This plans contiguous tables from first_table, while chain_costs maps sections through
    // section_table_index.
    std::vector<int32_t> tables(static_cast<size_t>(length > 0 ? length : 0));
    for (int32_t k = 0; k < length; k++)
        tables[size_t(k)] = first_table + k;
    Chain chain;
    solve_chain(tables.data(), length, mode, &chain);
    if (length <= 0)
        return 0;
    // The plan begins with the cheapest line of the first table and then follows next through the
    // chain.
    int32_t line = 0;
    for (int32_t i = 1; i < lines_per_section; i++)
        if (chain.best[size_t(i)] < chain.best[size_t(line)])
            line = i;
    const double total = chain.best[size_t(line)];
    for (int32_t k = 0; k < length && line >= 0; k++) {
        const RacingLine& chosen = track_timing.line_tables[size_t(first_table + k) * lines_per_section + line];
        // A slot that is empty or tested fewer than five times goes into the plan as 0.
        plan[first_table + k] = occupied(chosen) && chosen.tests >= plan_min_tests ? chosen.line_id : 0;
        line = chain.next[size_t(k) * lines_per_section + line];
    }
    return total;
}

bool segments_cross(const LineSample& a, const LineSample& b, const LineSample& c, const LineSample& d)
{
    // Sign of the x-z cross product: which side of p to q the point r lies on.
    auto side = [](const LineSample& p, const LineSample& q, const LineSample& r) {
        const double v = (double(q.x) - p.x) * (double(r.z) - p.z) - (double(q.z) - p.z) * (double(r.x) - p.x);
        return v > 0 ? 1 : v < 0 ? -1 : 0;
    };
    auto within = [](const LineSample& p, const LineSample& q, const LineSample& r) {
        return std::fmin(p.x, q.x) <= r.x && r.x <= std::fmax(p.x, q.x) && std::fmin(p.z, q.z) <= r.z &&
               r.z <= std::fmax(p.z, q.z);
    };
    const int d1 = side(c, d, a), d2 = side(c, d, b), d3 = side(a, b, c), d4 = side(a, b, d);
    // A proper crossing has each segment's ends on opposite sides of the other.
    if (d1 * d2 < 0 && d3 * d4 < 0)
        return true;
    // Touching or collinear cases count when the point on the line also lies within the other
    // segment's box.
    return (d1 == 0 && within(c, d, a)) || (d2 == 0 && within(c, d, b)) || (d3 == 0 && within(a, b, c)) ||
           (d4 == 0 && within(a, b, d));
}

struct Box {
    float x0, z0, x1, z1;
};

Box bounds(const RacingLine& line)
{
    // Starts from sample 0, so the line needs a sample; prune_table only calls it with two or
    // more.
    Box box = {line.samples[0].x, line.samples[0].z, line.samples[0].x, line.samples[0].z};
    for (int32_t i = 1; i < line.sample_count; i++) {
        box.x0 = std::fmin(box.x0, line.samples[i].x);
        box.x1 = std::fmax(box.x1, line.samples[i].x);
        box.z0 = std::fmin(box.z0, line.samples[i].z);
        box.z1 = std::fmax(box.z1, line.samples[i].z);
    }
    return box;
}

bool lines_cross(const RacingLine& p, const Box& pb, const RacingLine& q, const Box& qb)
{
    // Disjoint boxes skip the pairwise segment test, which costs samples times samples.
    if (pb.x1 < qb.x0 || qb.x1 < pb.x0 || pb.z1 < qb.z0 || qb.z1 < pb.z0)
        return false;
    for (int32_t i = 0; i + 1 < p.sample_count; i++)
        for (int32_t j = 0; j + 1 < q.sample_count; j++)
            if (segments_cross(p.samples[i], p.samples[i + 1], q.samples[j], q.samples[j + 1]))
                return true;
    return false;
}

// Between lines crossing equally many others, the one to free: a tested
// one before an untested one, then the lower average, or the lower recorded
// time.
bool better_to_free(const RacingLine& line, const RacingLine& candidate)
{
    const bool tested = line.tests > 0, candidate_tested = candidate.tests > 0;
    if (tested != candidate_tested)
        return tested;
    if (tested)
        return double(line.total_two_section_frames) / line.tests <
               double(candidate.total_two_section_frames) / candidate.tests;
    return line.two_section_frames < candidate.two_section_frames;
}

void prune_table(RacingLine* table)
{
    int32_t count = 0;
    for (int32_t i = 0; i < lines_per_section; i++)
        count += occupied(table[i]) ? 1 : 0;
    // Runs while the table is full or one short; count falls by two each pass even when nothing
    // was freed, so the loop always ends.
    while (count >= lines_per_section - 1) {
        // Each crossing pair counts once for both lines.
        int32_t crossings[lines_per_section] = {};
        Box boxes[lines_per_section];
        for (int32_t i = 0; i < lines_per_section; i++)
            if (occupied(table[i]) && table[i].sample_count >= 2)
                boxes[i] = bounds(table[i]);
        for (int32_t i = 0; i < lines_per_section; i++) {
            if (!occupied(table[i]) || table[i].sample_count < 2)
                continue;
            for (int32_t j = i + 1; j < lines_per_section; j++)
                if (occupied(table[j]) && table[j].sample_count >= 2 &&
                    lines_cross(table[i], boxes[i], table[j], boxes[j])) {
                    crossings[i]++;
                    crossings[j]++;
                }
        }
        int32_t worst = -1;
        for (int32_t i = 0; i < lines_per_section; i++) {
            // A line that crosses no other is never freed here, only through choose_eviction.
            if (crossings[i] < 1)
                continue;
            if (worst < 0 || crossings[i] > crossings[worst] ||
                (crossings[i] == crossings[worst] && better_to_free(table[i], table[worst])))
                worst = i;
        }
        if (worst >= 0)
            clear_racing_line(&table[worst]);
        const int32_t evicted = choose_eviction(table);
        if (evicted >= 0)
            clear_racing_line(&table[evicted]);
        count -= 2;
    }
}

} // namespace

bool append_sample(SampleBuffer* buffer, const LineSample& sample)
{
    // A full buffer refuses the sample; record_sample checks this itself and sets the cancel bit.
    if (buffer->count >= max_line_samples)
        return false;
    if (buffer->count >= buffer->capacity) {
        // Capacity grows 16, 32, 64 and so on, capped at max_line_samples.
        int32_t capacity = buffer->capacity ? buffer->capacity * 2 : 16;
        if (capacity > max_line_samples)
            capacity = max_line_samples;
        buffer->samples =
            static_cast<LineSample*>(realloc_or_die(buffer->samples, sizeof(LineSample) * size_t(capacity)));
        buffer->capacity = capacity;
    }
    buffer->samples[buffer->count++] = sample;
    return true;
}

const RacingLine* fastest_line(int32_t section)
{
    // An index past the tables gives no line, so callers fall back.
    if (!tables_exist() || section < 0 || section_table_index(section) >= table_count())
        return nullptr;
    const RacingLine* table = table_of_section(section);
    const RacingLine* best = nullptr;
    for (int32_t i = 0; i < lines_per_section; i++)
        if (occupied(table[i]) && (!best || table[i].section_frames < best->section_frames))
            best = &table[i];
    return best;
}

const char* lines_file_name(int skill)
{
    static const char* const names[skill_count] = {"lines_novice", "lines_amateur", "lines_expert"};
    // Skill is clamped, so any value names a file.
    return names[skill < 0 ? 0 : skill >= skill_count ? skill_count - 1 : skill];
}

int32_t section_of(int32_t gates_passed)
{
    const TrackTiming& t = track_timing;
    const int32_t f = t.first_lap_count, n = t.normal_lap_count;
    if (gates_passed <= 0 || f <= 0 || n <= 0 || !t.lap_sequence)
        return 0;
    auto count = [&](int32_t first, int32_t entries) {
        int32_t sections = 0;
        for (int32_t i = 0; i < entries; i++)
            sections += t.lap_sequence[first + i] < checkpoint_only_flag ? 1 : 0;
        return sections;
    };
    // Within the first lap, the section gates among the entries passed are counted.
    if (gates_passed <= f)
        return count(0, gates_passed);
    const int32_t after = gates_passed - f;
    // Later laps add whole normal laps plus the gates of the part lap: f = 5, n = 4 and 11 gates
    // passed give after 6, one lap, and the sections among the 2 entries from f; normal-lap
    // entries are read right after the first lap's.
    return t.first_lap_sections + after / n * t.normal_lap_sections + count(f, after % n);
}

double line_cost(const RacingLine& line, int mode)
{
    const int32_t tests = line.tests, failures = line.failures > 0 ? line.failures : 0;
    // Modes outside 0 to 2 price a line for trying it: 100000 when over 5 runs fail more than four
    // times per test, otherwise 1000 times (4 plus the bit length of tests + 4 failures), so 3
    // tests and 1 failure give 7 bits → 7000.
    if (mode < 0 || mode > 2) {
        if (int64_t(tests) + failures > 5 && 4 * int64_t(tests) < failures)
            return 100000;
        uint64_t sum = uint64_t(tests > 0 ? tests : 0) + 4 * uint64_t(failures);
        int bits = 0;
        while (sum) {
            bits++;
            sum >>= 1;
        }
        return 1000.0 * (bits + 4);
    }
    // Modes 0 and 1 need 5 tests and mode 2 needs 1; a line with fewer costs 1000000.
    if (tests < (mode == 2 ? 1 : plan_min_tests))
        return 1000000;
    const double weight = mode == 0 ? 1.0 : mode == 1 ? 1.1428572 : 4.0;
    double q = double(failures) / (double(tests) + failures) * weight;
    q = q < 0 ? 0 : q > 1 ? 1 : q;
    // The failure rate is weighted by mode and capped at 1: 4 tests, 1 failure and mode 2 give 0.2
    // × 4 = 0.8, so 512 frames are added to the average.
    return double(line.total_section_frames) / tests + q * failure_penalty_frames;
}

void circle_centre(const LineSample& a, const LineSample& b, const LineSample& c, float* x, float* z)
{
    double cx, cz;
    circle_centre_exact(a, b, c, &cx, &cz);
    *x = float(cx);
    *z = float(cz);
}

bool transition_allowed(const RacingLine& from, const RacingLine& to)
{
    return ends_join(line_ends(from), line_ends(to));
}

void chain_costs(int32_t first, int32_t sections, int mode, double out[lines_per_section])
{
    // Empty slots, and every slot when there is nothing to plan, keep free_slot_cost.
    for (int32_t i = 0; i < lines_per_section; i++)
        out[i] = free_slot_cost;
    if (!tables_exist() || sections <= 0 || first < 0)
        return;
    std::vector<int32_t> tables(static_cast<size_t>(sections));
    for (int32_t k = 0; k < sections; k++)
        tables[size_t(k)] = section_table_index(first + k);
    Chain chain;
    solve_chain(tables.data(), sections, mode, &chain);
    const RacingLine* table = table_of_section(first);
    for (int32_t i = 0; i < lines_per_section; i++)
        if (occupied(table[i]))
            out[i] = chain.best[size_t(i)];
}

float route_position(const Bike* bike)
{
    const SampleBuffer& route = bike->autopilot.route;
    const int32_t target = bike->autopilot.target_index;
    // With no target or no route the robot is at point 0.
    if (target <= 0 || route.count <= 0 || !route.samples)
        return 0;
    const Vec3 p = body_position(bike->bodies[body_frame]);
    // Forward is the frame body's negative z axis; ahead gives a point's signed distance along it,
    // with the index clamped to the route.
    const Vec3 f = -body_axis(bike->bodies[body_frame], 2);
    auto ahead = [&](int32_t i) {
        const LineSample& s = route.samples[i < 0 ? 0 : i >= route.count ? route.count - 1 : i];
        return dot(sample_place(s) - p, f);
    };
    // Walks back from the point before the target until one lies behind; before keeps the value of
    // the point after it.
    int32_t i = target - 1;
    float c = 0, before = -1;
    bool any = false;
    while (i >= 0) {
        const float a = ahead(i);
        before = any ? c : -1;
        c = a;
        any = true;
        if (a < 0)
            break;
        i--;
    }
    // Every point behind the target lies ahead: near the start of a fresh
    // route that is a bike before its first point, but a bike turned across
    // or round against a longer route sees the points it has ridden ahead of
    // it too, and the walk would put it back at the route's first point,
    // seconds of riding behind. It is where it stands: at the nearest point.
    if (i < 0) {
        int32_t nearest = 0;
        float least = 0;
        for (int32_t k = 0; k < target && k < route.count; k++) {
            const LineSample& s = route.samples[k];
            const float dx = s.x - p.x, dz = s.z - p.z, d2 = dx * dx + dz * dz;
            if (k == 0 || d2 < least) {
                nearest = k;
                least = d2;
            }
        }
        // When the nearest point is 0, the code below runs with i = -1 and gives 0.
        if (nearest > 0)
            return float(nearest);
    }
    float share = 0;
    if (before > 0 && before - c > 0) {
        // The whole part is the end of the segment: point 3 at 1 ft behind and point 4 at 3 ft
        // ahead give share 1 / 4 and 4.25.
        share = -c / (before - c);
        share = share < 0 ? 0 : share > 1 ? 1 : share;
    }
    return float(i + 1) + share;
}

void record_sample(Bike* bike, int32_t frame)
{
    RiderTiming& t = bike->timing;
    if (!timing_active() || t.finished)
        return;
    dBodyID body = bike->bodies[body_frame];
    const Vec3 velocity = body_velocity(body);
    const float speed = length(velocity);
    // Trouble runs 0 to 1 to 2: the call after a slow one charges it once, and state 2 is not
    // charged again.
    if (t.section_trouble == 1) {
        t.section_trouble = 2;
        note_trouble(bike);
    } else if (t.section_trouble == 0 && frame - race.start_frame > trouble_grace_frames && speed < trouble_speed) {
        t.section_trouble = 1;
    }
    // Robots do not teach; nobody is sampled waiting at the gate.
    if (bike->autopilot.personality != 0 || frame % sample_interval != 0 || frame < race.start_frame)
        return;
    const Vec3 p = body_position(body);
    const bool airborne = !(bike->front_contact.depth > 0) && !(bike->rear_contact.depth > 0);
    // Airborne samples store negative speed; the line code reads their size with fabs.
    const LineSample sample = {p.x, p.y, p.z, airborne ? -speed : speed, lean_angle(body)};
    // A sample with any non-finite field is dropped rather than stored.
    if (!std::isfinite(sample.x) || !std::isfinite(sample.y) || !std::isfinite(sample.z) ||
        !std::isfinite(sample.speed) || !std::isfinite(sample.lean))
        return;
    const int32_t parity = section_of(t.gates_passed) & 1;
    SampleBuffer& buffer = bike->autopilot.recorded[parity];
    if (buffer.count >= max_line_samples) {
        // Too long a section to keep: the path is dropped at its gate.
        bike->autopilot.cancel_mask |= 1 << parity;
        return;
    }
    append_sample(&buffer, sample);
}

void on_section_gate(Bike* bike, int32_t offset)
{
    const int32_t e = bike->timing.gates_passed;
    const int32_t section = section_of(e);
    // A robot's gate scores its run and leaves no path to offer.
    if (bike->autopilot.personality != 0) {
        if (section > 0 && tables_exist())
            score_run(bike, e, section);
        clear_buffer(bike, 0);
        clear_buffer(bike, 1);
        return;
    }
    if (offset != 0) {
        // Gates skipped or ridden back to: neither path is a clean section.
        clear_buffer(bike, 0);
        clear_buffer(bike, 1);
        return;
    }
    if (section > 0 && tables_exist())
        offer_path(bike, e, section);
    // (section + 1) & 1 equals (section - 1) & 1, the parity of the path just offered, so the
    // other buffer's path stays to be offered at the next gate.
    clear_buffer(bike, (section + 1) & 1);
}

void note_trouble(Bike* bike)
{
    // Only robots follow lines, so a human's trouble charges nothing.
    if (bike->autopilot.personality == 0)
        return;
    const int32_t section = section_of(bike->timing.gates_passed);
    // The slot is cleared so score_run cannot credit the same line after the failure.
    int32_t& id = bike->autopilot.followed[section & 3];
    charge_failure(section, id);
    id = 0;
}

void note_cancelled(Bike* bike)
{
    // Cancels the path of the present section's parity.
    bike->autopilot.cancel_mask |= 1 << (section_of(bike->timing.gates_passed) & 1);
}

int32_t choose_eviction(const RacingLine table[lines_per_section])
{
    int64_t expected[lines_per_section];
    int32_t proven = 0;
    for (int32_t i = 0; i < lines_per_section; i++) {
        if (!occupied(table[i]))
            continue;
        // A line with fewer failures than tests counts as proven.
        proven += table[i].failures < table[i].tests ? 1 : 0;
        expected[i] = expected_frames(table[i]);
        bool lonely = true;
        for (int32_t j = 0; j < lines_per_section && lonely; j++)
            if (j != i && occupied(table[j]) && distance2(table[i].samples[0], table[j].samples[0]) < lonely_start_distance2)
                lonely = false;
        if (lonely)
            expected[i] = expected[i] * 3 / 4;
    }
    int32_t chosen = -1;
    for (int32_t i = 0; i < lines_per_section; i++) {
        if (!occupied(table[i]))
            continue;
        // While fewer than 23 lines are proven, the proven ones are skipped; it can return -1 when
        // every occupied line is spared.
        if (proven < proven_lines_kept && table[i].failures < table[i].tests)
            continue;
        // The slot with the largest expected time is freed: lonely, 1200 frames count as 900.
        if (chosen < 0 || expected[i] > expected[chosen])
            chosen = i;
    }
    return chosen;
}

void prune_lines()
{
    if (!tables_exist())
        return;
    // Only the first lap's tables are pruned.
    for (int32_t s = 0; s < track_timing.first_lap_sections; s++)
        prune_table(track_timing.line_tables + size_t(s) * lines_per_section);
}

void plan_lines()
{
    TrackTiming& t = track_timing;
    if (!tables_exist() || !t.line_plans)
        return;
    const int32_t tables = table_count();
    for (int mode = 0; mode < line_modes; mode++) {
        // Each mode has one plan entry per table, filled for the first lap and the normal lap as
        // separate chains.
        int32_t* plan = t.line_plans + size_t(mode) * tables;
        const double first = plan_run(0, t.first_lap_sections, mode, plan);
        const double normal = plan_run(t.first_lap_sections, t.normal_lap_sections, mode, plan);
        if (launch.debug_level >= 1) {
            // The costs are in frames; step_length turns them into seconds.
            koru_log("First lap: %f\n", first * step_length);
            koru_log("Normal lap: %f\n", normal * step_length);
        }
    }
}
