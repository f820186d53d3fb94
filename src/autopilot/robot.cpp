#include "autopilot/robot.h"

#include "autopilot/lines.h"
#include "base/launch.h"
#include "base/random.h"
#include "bike/bike.h"
#include "bike/body_math.h"
#include "bike/rider.h"
#include "data/config.h"
#include "koru/log.h"
#include "race/race_state.h"
#include "race/timing.h"
#include "track/timing_gates.h"

#include <cmath>
#include <cstring>

using namespace bike_math;

const Personality personalities[personality_count] = {
    {"empty", 0, 0, 0, 0, 0},
    {"birch", 0, 0, 1, 0.2f, 0.4f},
    {"alder", 2, 1, 10, 0.2f, 0.4f},
    {"cedar", 1, 0, 10, 0, 0.1f},
    {"tester", tester_mode, tester_mode, 1, 0.2f, 0.4f},
};

namespace {

constexpr int32_t points_behind_target = 30;
constexpr int32_t refill_margin = 10; // points left before the next line is picked
constexpr int32_t fitness_sections = 8;
constexpr int start_copies = 5;
constexpr double start_seconds = 5; // the robots get ready in the first 5 s, and start within 5 s of the drop
constexpr double launch_seconds = 2;
constexpr double push_after = 19; // seconds without target progress
// A robot whose target has not moved on for this long, or which has not
// come nearer to its next gate for lost_after, has lost its route: it
// starts a new one from where it stands (again every rejoin_after while
// lost). One that has not come nearer to its gate for tow_after gets the
// stuck help along the new route, however its target moves: a robot that
// circles or rides back and forth reaches targets without getting
// anywhere.
constexpr double rejoin_after = 8;
constexpr double lost_after = 15;
constexpr double tow_after = 20;
constexpr int32_t tow_frames = 3 * 128;
constexpr double stall_after = 4;   // seconds standing within ...
constexpr float stall_reach = 2;    // ... this many ft of one place
constexpr float gate_progress = 10; // ft nearer the next gate that count as progress
constexpr float missed_gate_run = 100; // ft further from it than it came: the gate was missed
// A line whose first sample lies this close to the bike starts where the
// bike stands.
constexpr float line_start_reach = 5;

double uniform(Random* random)
{
    return random ? random_uniform(random) : 0;
}

float horizontal_distance(float ax, float az, float bx, float bz)
{
    return std::hypot(ax - bx, az - bz);
}

// The robot's lead over the second rider of the running order, measured at
// the second rider's last crossed position; 0 when it does not lead.
double lead_seconds(const Bike* bike, const RobotWorld& world)
{
    if (race.running_count < 2 || race.running_order[0].slot != bike->slot)
        return 0;
    const StandingEntry& second = race.running_order[1];
    if (second.gates <= 0)
        return 0;
    int32_t own = crossing_frame(bike, second.gates - 1);
    int32_t theirs = second.slot >= 0 && second.slot < world.rider_count
                         ? crossing_frame(world.riders[second.slot], second.gates - 1)
                         : second.last_frame;
    if (own < 0 || theirs < 0)
        return 0;
    return (double(theirs) - own) * step_length;
}

void let_clutch_out(Bike* bike, double share)
{
    set_clutch(bike, clampf(float(share), 0, 1));
    set_throttle(bike, 1);
    set_dab(bike, float(1 - share));
    set_front_brake(bike, 0);
    set_rear_brake(bike, 0);
    set_steer(bike, 0);
    if (share >= 0.75) {
        bike->options |= option_auto_shift;
    } else {
        bike->options &= uint8_t(~option_auto_shift);
        bike->gear = 0;
    }
}

void hold_at_gate(Bike* bike, float throttle)
{
    hold(bike);
    bike->gear = 0;
    bike->options &= uint8_t(~option_auto_shift);
    set_throttle(bike, throttle);
}

} // namespace

int32_t find_personality(const char* name)
{
    for (int32_t i = 0; i < personality_count; i++)
        if (name && strcmp(personalities[i].name, name) == 0)
            return i;
    koru_log("auto pilot personality '%s' not found\n", name ? name : "");
    return 1;
}

void set_personality(Bike* bike, const char* name)
{
    bike->autopilot.personality = find_personality(name);
}

void hold(Bike* bike)
{
    set_dab(bike, 1);
    set_clutch(bike, 0);
    set_front_brake(bike, 1);
    set_rear_brake(bike, 1);
    set_steer(bike, 0);
}

void advance_target(Bike* bike, int32_t frame)
{
    AutoPilotRider& a = bike->autopilot;
    SampleBuffer& route = a.route;
    if (a.target_index < 0 || a.target_index >= route.count)
        return;
    dBodyID fb = bike->bodies[body_frame];
    Vec3 p = body_position(fb);
    const LineSample& target = route.samples[a.target_index];
    float d = horizontal_distance(p.x, p.z, target.x, target.z);
    float reach = a.careful_count == 3 ? 30 : 60;
    if (!(d < reach))
        return;
    if (d > 4 && a.target_index > 0) {
        const LineSample& previous = route.samples[a.target_index - 1];
        float sx = target.x - previous.x, sz = target.z - previous.z;
        Vec3 forward = -body_axis(fb, 2);
        // A segment that runs back against the bike's heading waits until
        // the bike is at it.
        if (sx * sx + sz * sz > 1 && sx * forward.x + sz * forward.z < 0)
            return;
    }
    a.target_index++;
    a.last_advance_frame = frame;
    if (a.careful_count > 0)
        a.careful_count--;
    if (a.target_index >= route.count) {
        route.count = 0;
        a.target_index = 0;
    }
}

int planning_mode(const Personality& personality, bool leads, double lead)
{
    return leads && lead > personality.lead_seconds ? personality.leading_mode : personality.close_mode;
}

int robot_mode(const Bike* bike, const RobotWorld& world)
{
    int32_t index = bike->autopilot.personality;
    if (index < 0 || index >= personality_count)
        index = 1;
    const Personality& personality = personalities[index];
    bool leads = race.running_count > 1 && race.running_order[0].slot == bike->slot;
    return planning_mode(personality, leads, leads ? lead_seconds(bike, world) : 0);
}

int32_t score_lines(const PickInput& in, LineScore scores[lines_per_section])
{
    double least = 0;
    bool any = false;
    for (int32_t l = 0; l < lines_per_section; l++) {
        scores[l] = {};
        if (in.table[l].sample_count > 0 && (!any || in.costs[l] < least)) {
            least = in.costs[l];
            any = true;
        }
    }
    if (!any)
        return -1;
    // Between 40 s and 60 s of the session the planned line takes over.
    float pull = clampf(float((in.frame * step_length - 40) * 0.05), 0, 1);
    const SampleBuffer& route = *in.route;
    float cx = 0, cz = 0, radius = 0;
    LineSample last = {};
    if (route.count >= 3) {
        last = route.samples[route.count - 1];
        circle_centre(route.samples[route.count - 3], route.samples[route.count - 2], last, &cx, &cz);
        radius = horizontal_distance(cx, cz, last.x, last.z);
    }
    int32_t best = -1;
    for (int32_t l = 0; l < lines_per_section; l++) {
        const RacingLine& line = in.table[l];
        if (line.sample_count <= 0)
            continue;
        LineScore& s = scores[l];
        double cost = in.costs[l];
        s.fitness = cost < 1 ? 1 : float(least / cost);
        if (!std::isfinite(s.fitness))
            s.fitness = 0;
        if (in.mode < line_modes && in.planned_id != 0 && line.line_id == in.planned_id)
            s.fitness += pull * (1 - s.fitness);
        if (in.section == 0)
            s.fitness = 0.2f * s.fitness + 0.8f; // robots spread over the start lines
        const LineSample& first = line.samples[0];
        if (route.count < 3) {
            float d = length(sample_place(first) - in.position);
            float near = clampf((100 - d) / 96, 0, 1);
            s.match = 10 * near * near * near;
        } else if (line.sample_count >= 2) {
            const LineSample& second = line.samples[1];
            float d0 = horizontal_distance(cx, cz, first.x, first.z);
            float d1 = horizontal_distance(cx, cz, second.x, second.z);
            float a = clampf((std::fabs(last.speed) - std::fabs(first.speed) - 15) * -0.05f, 0, 1);
            float b = clampf((5 - std::fabs(radius - d0)) * 2 / 7, 0, 1);
            float c = clampf((3 - std::fabs(d1 - d0)) * 0.5f, 0, 1);
            float bc = b * c;
            s.match = a * bc * bc * bc;
        }
        if (!std::isfinite(s.match))
            s.match = 0;
        float age = float((double(in.frame) - line.last_picked_frame) * step_length);
        s.total = s.match + clampf(age / 3, 0, 1) * s.fitness;
        // The first candidate is taken whatever its score: a robot far from
        // every line still gets a route.
        if (best < 0 || s.total > scores[best].total)
            best = l;
    }
    return best;
}

// Where a robot starting a new route joins a line: at its first sample
// when the line starts where the bike stands, else at the first sample
// that lies ahead of the bike at least twice as far as it lies to the side
// (within about 27 degrees of the nose). A line that starts beside or behind
// the bike (taught from another place on the grid, say) would otherwise lead
// it sideways and back across the grid, behind it once it has launched
// straight ahead. A line that is nowhere that far ahead is joined where it
// comes nearest to it (a short line of the start straight, far across the
// grid: at its end).
int32_t joining_sample(const RacingLine& line, Vec3 position, Vec3 forward)
{
    const float reach = std::hypot(forward.x, forward.z);
    if (!(reach > 1e-3f))
        return 0;
    const float fx = forward.x / reach, fz = forward.z / reach;
    int32_t nearest = 0;
    float nearest_margin = 0;
    for (int32_t i = 0; i < line.sample_count; i++) {
        const float dx = line.samples[i].x - position.x, dz = line.samples[i].z - position.z;
        const float ahead = dx * fx + dz * fz;
        const float aside = std::fabs(dx * fz - dz * fx);
        if (std::hypot(dx, dz) < line_start_reach || ahead >= 2 * aside)
            return i;
        const float margin = ahead - 2 * aside;
        if (i == 0 || margin > nearest_margin) {
            nearest = i;
            nearest_margin = margin;
        }
    }
    return nearest;
}

void join_line(Bike* bike, const RacingLine& line, int32_t frame, int32_t first)
{
    AutoPilotRider& a = bike->autopilot;
    SampleBuffer& route = a.route;
    if (line.sample_count <= 0 || !line.samples)
        return;
    if (first < 0 || first >= line.sample_count)
        first = 0;
    const bool was_empty = route.count == 0;
    dBodyID fb = bike->bodies[body_frame];
    if (a.target_index > points_behind_target) {
        int32_t drop = std::min(a.target_index - points_behind_target, route.count);
        memmove(route.samples, route.samples + drop, size_t(route.count - drop) * sizeof(LineSample));
        route.count -= drop;
        a.target_index = points_behind_target;
    }
    if (route.count == 0) {
        for (int i = 0; i < start_copies; i++)
            append_sample(&route, line.samples[first]);
        // Joined further on, the route starts at the bike: its first
        // segment then runs ahead, and the target moves off along it.
        const Vec3 p = body_position(fb);
        if (first > 0 && route.count > 0 && is_finite(p)) {
            route.samples[0].x = p.x;
            route.samples[0].y = p.y;
            route.samples[0].z = p.z;
        }
    }
    const int32_t m = route.count;
    for (int32_t i = first; i < line.sample_count; i++)
        append_sample(&route, line.samples[i]);
    if (route.count <= m)
        return;

    // The junction: a cubic Hermite curve from a few points back (or from
    // the bike on a new route) into the first point taken from the line.
    const int32_t k = std::max(m - 5, a.target_index);
    const int32_t n = m - k;
    const LineSample sk = route_point(route, k), sm = route_point(route, m);
    if (n >= 2 && sk.speed >= 0 && sm.speed >= 0) {
        Vec3 start, start_tangent;
        if (k == 0) {
            start = body_position(fb);
            start_tangent = -body_axis(fb, 2) * (7.5f * float(n));
        } else {
            start = sample_place(sk);
            start_tangent = (start - route_place(route, k - 1)) * float(n);
        }
        Vec3 junction = sample_place(sm);
        Vec3 end_tangent = (route_place(route, m + 1) - junction) * float(n);
        Vec3 c2 = (junction - start) * 3 - start_tangent * 2 - end_tangent;
        Vec3 c3 = (start - junction) * 2 + start_tangent + end_tangent;
        for (int32_t i = k + 1; i < m; i++) {
            float t = float(i - k) / float(n);
            Vec3 q = start + start_tangent * t + c2 * (t * t) + c3 * (t * t * t);
            LineSample& s = route.samples[i];
            if (is_finite(q)) {
                s.x = q.x;
                s.y = q.y;
                s.z = q.z;
            }
            s.speed = std::fmin(s.speed, sk.speed + (sm.speed - sk.speed) * t);
            s.lean = sk.lean + (sm.lean - sk.lean) * t;
        }
    }

    if (was_empty) {
        int32_t i = 1;
        const LineSample& origin = route.samples[0];
        while (i < route.count && length(sample_place(route.samples[i]) - sample_place(origin)) <= 10)
            i++;
        a.target_index = i;
        // A route filled now is timed from now: a robot that refills its
        // route late must not start out careful or stuck.
        a.last_advance_frame = frame;
    }
}

bool extend_route(Bike* bike, const RobotWorld& world, int32_t frame)
{
    TrackTiming& t = track_timing;
    const int32_t tables = t.first_lap_sections + t.normal_lap_sections;
    AutoPilotRider& a = bike->autopilot;
    if (!t.line_tables || tables <= 0 || a.next_section < 0)
        return false;
    const int32_t section = a.next_section;
    const int32_t index = section_table_index(section);
    if (index < 0 || index >= tables)
        return false;
    RacingLine* table = &t.line_tables[size_t(index) * lines_per_section];
    // Nothing to choose from: the chain of costs through the sections ahead
    // is not worked out (a robot without lines asks again every step).
    bool any = false;
    for (int32_t l = 0; l < lines_per_section && !any; l++)
        any = table[l].sample_count > 0;
    if (!any)
        return false;
    const int mode = robot_mode(bike, world);
    double costs[lines_per_section];
    chain_costs(section, fitness_sections, mode, costs);
    PickInput in;
    in.table = table;
    in.costs = costs;
    in.planned_id = mode < line_modes && t.line_plans ? t.line_plans[mode * tables + index] : 0;
    in.mode = mode;
    in.section = section;
    in.frame = frame;
    in.route = &a.route;
    in.position = body_position(bike->bodies[body_frame]);
    LineScore scores[lines_per_section];
    const int32_t slot = score_lines(in, scores);
    if (slot < 0)
        return false;
    RacingLine& picked = table[slot];
    if (launch.debug_level >= 1)
        koru_log("auto pilot: picking %d score = %f match = %f last_picked = %f\n", slot, scores[slot].fitness,
                 scores[slot].match, (double(frame) - picked.last_picked_frame) * step_length);
    // Lines that end where the picked one ends count as picked with it, so
    // the robots behind spread over other lines.
    const LineSample end = picked.samples[picked.sample_count - 1];
    for (int32_t l = 0; l < lines_per_section; l++) {
        RacingLine& line = table[l];
        if (l == slot || line.sample_count <= 0)
            continue;
        if (length_squared(sample_place(line.samples[line.sample_count - 1]) - sample_place(end)) < 9)
            line.last_picked_frame = frame;
    }
    picked.last_picked_frame = frame;
    a.followed[section % 4] = picked.line_id;
    a.next_section = section + 1;
    dBodyID fb = bike->bodies[body_frame];
    join_line(bike, picked, frame,
              a.route.count == 0 ? joining_sample(picked, body_position(fb), -body_axis(fb, 2)) : 0);
    return true;
}

namespace {

// The horizontal distance from the bike to the next gate of its lap; false
// while no gate is timed.
bool next_gate_distance(const Bike* bike, float* d)
{
    const TimingGate* gate = timing_active() ? sequence_gate(bike->timing.gates_passed) : nullptr;
    if (!gate)
        return false;
    const Vec3 p = body_position(bike->bodies[body_frame]);
    *d = horizontal_distance(p.x, p.z, gate->position[0], gate->position[2]);
    return true;
}

} // namespace

void watch_gate_progress(Bike* bike, int32_t frame, bool reset)
{
    AutoPilotRider& a = bike->autopilot;
    float d;
    if (!next_gate_distance(bike, &d)) {
        a.gate_progress_frame = frame;
        return;
    }
    if (reset || a.progress_gates != bike->timing.gates_passed || d + gate_progress < a.gate_distance ||
        !std::isfinite(a.gate_distance)) {
        a.progress_gates = bike->timing.gates_passed;
        a.gate_distance = d;
        a.gate_progress_frame = frame;
    }
}

// A robot that rode past its next gate without passing through it (pushed
// wide, say) rides on away from it; a new route along the gate's section
// leads it back.
bool gone_past_gate(const Bike* bike)
{
    float d;
    return bike->autopilot.progress_gates == bike->timing.gates_passed && next_gate_distance(bike, &d) &&
           d > bike->autopilot.gate_distance + missed_gate_run;
}

bool stalled(Bike* bike, int32_t frame, bool reset)
{
    AutoPilotRider& a = bike->autopilot;
    const Vec3 p = body_position(bike->bodies[body_frame]);
    const Vec3 d = p - a.stall_place;
    if (reset || !(d.x * d.x + d.z * d.z < stall_reach * stall_reach)) {
        a.stall_place = p;
        a.stall_frame = frame;
        return false;
    }
    return (double(frame) - a.stall_frame) * step_length >= stall_after;
}

double seconds_since_gate_progress(const Bike* bike, int32_t frame)
{
    return (double(frame) - bike->autopilot.gate_progress_frame) * step_length;
}

bool rejoin_route(Bike* bike, int32_t frame)
{
    TrackTiming& t = track_timing;
    const int32_t tables = t.first_lap_sections + t.normal_lap_sections;
    if (!t.line_tables || tables <= 0 || !timing_active())
        return false;
    const int32_t section = section_of(bike->timing.gates_passed);
    const int32_t index = section_table_index(section);
    if (index < 0 || index >= tables)
        return false;
    RacingLine* table = &t.line_tables[size_t(index) * lines_per_section];
    const Vec3 p = body_position(bike->bodies[body_frame]);
    if (!is_finite(p))
        return false;
    int32_t line = -1, nearest = 0;
    float least = 0;
    for (int32_t l = 0; l < lines_per_section; l++)
        for (int32_t i = 0; i < table[l].sample_count; i++) {
            const LineSample& s = table[l].samples[i];
            const float dx = s.x - p.x, dz = s.z - p.z, d2 = dx * dx + dz * dz;
            if (line < 0 || d2 < least) {
                line = l;
                nearest = i;
                least = d2;
            }
        }
    if (line < 0)
        return false;
    AutoPilotRider& a = bike->autopilot;
    // The time without progress runs on: a new route that leads nowhere
    // either still ends in the stuck help.
    const int32_t since = a.last_advance_frame;
    a.route.count = 0;
    a.target_index = 0;
    a.careful_count = 3;
    a.next_section = section + 1;
    for (int32_t& id : a.followed)
        id = 0;
    // Half a second on from where the line passes nearest: the new route
    // leads on along the course, not back to the line's start.
    const RacingLine& picked = table[line];
    join_line(bike, picked, frame, std::min(nearest + 2, picked.sample_count - 1));
    a.last_advance_frame = since;
    // Its way to the next gate is measured from here: one that rode wide
    // past the gate and now heads back comes nearer to it than it is, not
    // than it once was, and is not towed back all the way at a walk.
    float d;
    if (next_gate_distance(bike, &d))
        a.gate_distance = d;
    a.rejoin_frame = frame;
    if (launch.debug_level >= 1)
        koru_log("auto pilot: slot %d lost its route; rejoining line %d of section %d at sample %d\n", int(bike->slot),
                 int(line), int(section), int(nearest));
    return true;
}

bool start_procedure(Bike* bike, Random* random, int32_t frame, int32_t start_frame)
{
    const double clock = frame * step_length, start = start_frame * step_length;
    if (!(clock < start + start_seconds))
        return false;
    float& timer = bike->autopilot.start_timer;
    if (timer == 0)
        timer = float(uniform(random) * 2);
    if (clock < start_seconds) {
        // Blipping the throttle while the field gets ready: a negative timer
        // revs until the clock passes it, a positive one pauses.
        if (timer < 0 && clock > -timer)
            timer = float(std::fmin(clock + 2 + uniform(random) * 0.5, start_seconds));
        else if (timer > 0 && clock > timer)
            timer = float(-(clock + 0.25 + uniform(random) * 0.5));
        hold_at_gate(bike, timer < 0 ? 1 : 0);
        return true;
    }
    if (timer <= start_seconds)
        timer = float(5.125 + uniform(random) * 0.375);
    if (timer < start) {
        if (clock < timer) {
            hold_at_gate(bike, 0);
            return true;
        }
        int32_t index = bike->autopilot.personality;
        const Personality& p = personalities[index >= 0 && index < personality_count ? index : 1];
        timer = float(start + p.reaction_min + uniform(random) * (p.reaction_max - p.reaction_min));
    }
    if (clock < timer) {
        hold_at_gate(bike, 1);
        return true;
    }
    if (clock < timer + launch_seconds) {
        let_clutch_out(bike, 4 * (clock - timer));
        return true;
    }
    return false;
}

void robot_step(Bike* bike, const RobotWorld& world)
{
    AutoPilotRider& a = bike->autopilot;
    if (a.personality == 0)
        return;
    const int32_t frame = race.frame;
    bike->options |= option_wheelie_cut | option_stoppie_release | option_front_antilock | option_rear_antilock |
                     option_auto_shift;
    set_back_up(bike, 0); // only the careful controller walks the bike round
    // Robots ride the physics the player chose: their lines were taught
    // under it, and a robot on other physics than the lines' cannot hold
    // their speeds.
    if (config.arcade.index == 1)
        bike->options |= option_arcade;
    else
        bike->options &= uint8_t(~option_arcade);
    if (bike->timing.retired) {
        // Out of the race: it stands where it stopped, out of the others' way.
        hold(bike);
        set_throttle(bike, 0);
        a.mode = robot_no_route;
        return;
    }
    advance_target(bike, frame);
    if (a.target_index >= a.route.count - refill_margin && !bike->timing.finished)
        extend_route(bike, world, frame);
    const bool starting = start_procedure(bike, world.random, frame, race.start_frame);
    watch_gate_progress(bike, frame, starting);
    if (starting) {
        // Waiting at the gate is not being stuck: the time without target
        // progress counts from the launch on.
        a.last_advance_frame = frame;
        stalled(bike, frame, true);
        a.mode = robot_held;
        return;
    }
    if (!bike->timing.finished && a.route.count > 0 &&
        (seconds_since_advance(bike, frame) >= rejoin_after ||
         seconds_since_gate_progress(bike, frame) >= lost_after || gone_past_gate(bike)) &&
        (double(frame) - a.rejoin_frame) * step_length >= rejoin_after)
        rejoin_route(bike, frame);
    if (a.route.count == 0) {
        hold(bike);
        set_throttle(bike, 0);
        a.mode = robot_no_route;
        return;
    }
    // The tow reaches a robot whichever controller rides it: one standing in
    // the dip of a double reaches the targets of every new route it joins
    // there and goes back to the route controller, which gets it nowhere.
    // A tow lasts a few seconds: a bike that creeps a little nearer its gate
    // while pushed against the face of a jump has not got out.
    if (!bike->timing.finished && seconds_since_gate_progress(bike, frame) >= tow_after &&
        frame >= a.tow_until_frame)
        a.tow_until_frame = frame + tow_frames;
    // One that has stood on one spot for a few seconds without waiting for
    // a rider ahead (against a tuff block it cut in behind, at the foot of
    // the back of a berm it was pushed over, in a heap of careful riders)
    // gets it soon: trying the same again gets it nowhere, and it would
    // stand there until the gate watch above gives up on it.
    const bool waiting = a.mode == robot_yielding || bike->crash_timer > 0 || bike->timing.finished;
    if (stalled(bike, frame, waiting) && frame >= a.tow_until_frame)
        a.tow_until_frame = frame + tow_frames;
    const bool towed = frame < a.tow_until_frame;
    if (a.careful_count == 0 && !towed) {
        route_controller(bike, world, frame);
        return;
    }
    if (seconds_since_advance(bike, frame) > push_after || towed) {
        stuck_help(bike);
        a.mode = robot_stuck;
    } else {
        careful_controller(bike, world, frame);
        a.mode = robot_careful;
    }
}

void robot_finished(Bike* bike)
{
    if (bike->autopilot.personality == 0)
        return;
    SampleBuffer& route = bike->autopilot.route;
    double position = route_position(bike);
    int32_t h = position > 0 ? int32_t(position) : 0;
    int32_t e = route.count;
    if (e - h <= 0)
        return;
    for (int32_t j = h; j < e; j++)
        route.samples[j].speed *= 0.75f * float(e - j) / float(e - h) + 0.25f;
}

bool robot_line_point(const Bike* bike, Vec3* point)
{
    const AutoPilotRider& a = bike->autopilot;
    if (a.personality == 0 || a.target_index >= a.route.count)
        return false;
    *point = route_place(a.route, std::max(a.target_index, 0));
    return true;
}
