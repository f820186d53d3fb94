#include "sim_pilot.h"

#include "bike/assists.h"
#include "bike/bike.h"
#include "bike/bike_setup.h"
#include "bike/rider.h"
#include "core/session.h"
#include "core/simulation.h"
#include "data/config.h"
#include "race/race_state.h"
#include "track/centre_line.h"
#include "track/objects.h"
#include "track/terrain.h"
#include "track/timing_gates.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float pi = 3.14159265358979323846f;
constexpr float gravity = 32; // ft/s^2

// What a bike with arcade physics holds on the shipped ground, measured
// with a full field over many laps: more grip or later braking and bikes
// start running wide in the bends.
constexpr PilotLimits limits = {.side_grip = 18, .braking = 10, .top_speed = 75, .rough_speed = 40};

// The point aimed at lies this far ahead, further with speed.
constexpr float aim_least = 10, aim_per_speed = 0.45f, aim_most = 36;
// Lean: at most this much; much less up a jump's face and in the air, where
// a leaned bike lands on its side, and over whoops, where the wheels leave
// the ground and a lean asked for turns into a lean that is not ridden out.
constexpr float most_lean = 0.7f;
constexpr float jump_lean = 0.15f;
constexpr float bumps_lean = 0.25f;
// Off the line by this much beyond the track's edge, or facing well away
// from it, the pilot slows down and turns back to it.
constexpr float lost_margin = 2;
constexpr float lost_facing = 0.7f; // cosine
constexpr float lost_speed = 20;
constexpr float turn_speed = 12;      // turning round towards the line
constexpr float lost_lead = 8;        // ft: aims this far past the line's nearest point
constexpr float lost_turn = 1.5f;     // lean per radian of heading off the way back
// A gate counts as missed once the rider is this far past it untimed; he
// goes back to the line up to this far before it.
constexpr float missed_by = 15;
constexpr float return_run = 40;
constexpr float return_reach = 12;
// Clear of the track's edge by this much, whatever the rider's own line.
constexpr float edge_margin = 5;
// A gate whose centre lies this close to the line marks a place on it.
constexpr float gate_on_line = 10;
// The start gates take an eighth of a second to fall.
constexpr int gate_drop_frames = 16;
// Other riders: one in the rider's lane this far ahead (or a little behind,
// beside him) pushes his line aside, and one right ahead that is slower
// holds his speed down.
constexpr float lane_ahead = 14, lane_behind = 3, lane_half_width = 5;
constexpr float follow_ahead = 10, follow_half_width = 2.5f;
// Held at walking pace this long, the rider backs away for a second.
constexpr int stuck_after = 192, backing_steps = 128;
constexpr float stuck_speed = 2;

struct BikeState {
    float x, z;
    float speed;  // over the ground
    float hx, hz; // heading over the ground, unit
    float lean;
    bool airborne;
};

BikeState read_state(const Bike* bike)
{
    dBodyID frame = bike->bodies[body_frame];
    const dReal* p = dBodyGetPosition(frame);
    const dReal* v = dBodyGetLinearVel(frame);
    const dReal* r = dBodyGetRotation(frame);
    BikeState s;
    s.x = float(p[0]);
    s.z = float(p[2]);
    const float vx = float(v[0]), vz = float(v[2]);
    s.speed = std::hypot(vx, vz);
    // The bike faces its body's -z axis; once it rolls forwards, its path
    // is its heading (a sliding bike goes where it goes, not where it
    // points).
    float fx = -float(r[2]), fz = -float(r[10]);
    if (s.speed > 4 && vx * fx + vz * fz > 0) {
        fx = vx;
        fz = vz;
    }
    const float length = std::hypot(fx, fz);
    s.hx = length > 0 ? fx / length : 0;
    s.hz = length > 0 ? fz / length : -1;
    s.lean = lean_angle(frame);
    s.airborne = bike->front_contact.depth <= 0 && bike->rear_contact.depth <= 0;
    return s;
}

// The controls' steering for a lean (left positive): arcade physics leans
// the bike a quarter turn at full steering, the other way round from the
// bike's steering value, and the controls' steering is turned round once
// more on its way to the bike when the player's steering is reversed.
float steer_for_lean(float lean)
{
    float steer = std::clamp(-lean / (pi / 4), -1.0f, 1.0f);
    return config.reverse_steering.index == 1 ? -steer : steer;
}

// Keeps the distance along the line of the next gate the rider has to pass;
// false when the track has no timing or the gate is not on the line.
bool watch_gate(const PilotLine& line, const Bike* bike, PilotRider* r)
{
    const int32_t position = bike->timing.gates_passed;
    if (position != r->gate_position) {
        r->gate_position = position;
        r->gate_along = -1;
        r->returning = false;
        if (const TimingGate* gate = sequence_gate(position)) {
            float off;
            double along =
                nearest_on_line(line, r->along - 50, r->along + 1000, gate->position[0], gate->position[2], &off);
            if (off < gate_on_line)
                r->gate_along = along;
        }
    }
    return r->gate_along >= 0 && !bike->timing.finished;
}

// Where across the track the rider wants to be at distance d, left of the
// centre line positive: the start straight funnels the riders from their
// places on the grid onto their own lines of the loop.
float wanted_offset(const PilotLine& line, const PilotRider& r, double d, float width)
{
    float share = line.loop_start > 0 ? std::clamp(1 - float(d) / line.loop_start, 0.0f, 1.0f) : 0;
    float offset = r.offset + (r.grid_offset - r.offset) * share;
    float room = std::max(width / 2 - edge_margin, width / 4);
    return std::clamp(offset, -room, room);
}

// Pitch in the air: the throttle's spinning rear wheel lifts the nose, the
// rear brake drops it.
void airborne_controls(const Bike* bike, RiderControls* c)
{
    dBodyID frame = bike->bodies[body_frame];
    const dReal* w = dBodyGetAngularVel(frame);
    dVector3 spin;
    dBodyVectorFromWorld(frame, w[0], w[1], w[2], spin);
    const float pitch_rate = float(spin[0]); // nose rising
    const float front = float(dBodyGetPosition(bike->bodies[body_front_wheel])[1]);
    const float rear = float(dBodyGetPosition(bike->bodies[body_rear_wheel])[1]);
    if ((rear > front && pitch_rate < 0) || pitch_rate < -pi / 4)
        c->throttle = 1;
    else if (front > rear + 1 && pitch_rate >= -pi / 8)
        c->rear_brake = 1;
}

// On the ground: throttle up to the target speed, brakes above it, the
// front brake eased off as the bike leans.
void speed_controls(const BikeState& s, float target, RiderControls* c)
{
    if (s.speed < target) {
        c->throttle = std::clamp(0.3f + 0.2f * (target - s.speed), 0.0f, 1.0f);
    } else if (s.speed > target + 1.5f) {
        float brake = std::clamp(0.12f * (s.speed - target - 1.5f), 0.0f, 0.8f);
        c->rear_brake = brake;
        c->front_brake = brake * std::clamp(1 - std::fabs(s.lean) / 0.5f, 0.0f, 1.0f);
    } else {
        c->throttle = 0.2f;
    }
}

// How far to move the rider's line to his left (negative: right) to clear
// the riders in his lane, and the speed of the slowest one right ahead.
void make_room(int slot, const BikeState& s, float* shift, float* follow_speed)
{
    *shift = 0;
    *follow_speed = 1e9f;
    for (int m = 0; m < rider_slot_count; m++) {
        const Bike* other = session.slots[m].bike;
        if (m == slot || !other)
            continue;
        const dReal* p = dBodyGetPosition(other->bodies[body_frame]);
        const float dx = float(p[0]) - s.x, dz = float(p[2]) - s.z;
        const float ahead = dx * s.hx + dz * s.hz, left = dx * s.hz - dz * s.hx;
        if (ahead < -lane_behind || ahead > lane_ahead || std::fabs(left) > lane_half_width)
            continue;
        // The nearer, the further aside; a rider straight ahead is passed on
        // the side of the slot number, so two riders do not both swerve the
        // same way.
        const float room = lane_half_width - std::fabs(left);
        const float side = left > 0.1f ? -1 : left < -0.1f ? 1 : (slot < m ? 1 : -1);
        *shift += side * room;
        if (ahead > 0 && ahead < follow_ahead && std::fabs(left) < follow_half_width) {
            const dReal* v = dBodyGetLinearVel(other->bodies[body_frame]);
            *follow_speed = std::min(*follow_speed, float(std::hypot(v[0], v[2])));
        }
    }
}

void drive(void* context, int slot, Bike* bike)
{
    SimPilot* pilot = static_cast<SimPilot*>(context);
    const PilotLine& line = pilot->line;
    PilotRider& r = pilot->riders[slot];
    const BikeState s = read_state(bike);
    RiderControls c = {};

    if (!r.placed) {
        float off;
        r.along = nearest_on_line(line, 0, line.loop_start, s.x, s.z, &off);
        PilotPlace here = pilot_place(line, r.along);
        r.grid_offset = (s.x - here.x) * here.tz - (s.z - here.z) * here.tx;
        r.placed = true;
    }
    // Held at the gate until it has dropped; no controls while thrown off.
    if (race.frame <= race.start_frame + gate_drop_frames || bike->crash_timer > 0) {
        if (bike->crash_timer <= 0)
            c.front_brake = c.rear_brake = 1;
        apply_controls(bike, c, nullptr);
        return;
    }

    // Held by something (another bike, a block) at walking pace: back away
    // for a moment, turning towards the line.
    r.stuck_frames = s.speed < stuck_speed ? r.stuck_frames + 1 : 0;
    if (r.stuck_frames > stuck_after) {
        r.stuck_frames = 0;
        r.backing_frames = backing_steps;
    }
    if (r.backing_frames > 0) {
        r.backing_frames--;
        c.back_up = 1;
        c.steer = steer_for_lean(slot % 2 ? most_lean : -most_lean);
        apply_controls(bike, c, nullptr);
        return;
    }

    // Where on the line: near where it was, a little back or well ahead;
    // off the line, the nearest point of the stretch it left it on.
    float off;
    double near = nearest_on_line(line, r.along - 10, r.along + 30 + s.speed, s.x, s.z, &off);
    PilotPlace here = pilot_place(line, near);
    bool lost = off > here.width / 2 + lost_margin;
    if (lost) {
        float wide_off;
        double wide = nearest_on_line(line, r.along - 30, r.along + 60, s.x, s.z, &wide_off);
        if (wide_off < off) {
            near = wide;
            here = pilot_place(line, near);
        }
    }
    // A gate gone by outside its circle is ridden again: back to the line
    // before it, then through it, or the lap would never count.
    if (watch_gate(line, bike, &r) && near > r.gate_along + missed_by)
        r.returning = true;
    if (r.returning) {
        // Back at the line before the gate it rides on from there, turning
        // round on the track when it came back along it.
        near = r.gate_along - return_run;
        here = pilot_place(line, near);
        r.returning = std::hypot(here.x - s.x, here.z - s.z) > return_reach;
        lost = r.returning;
    }
    r.along = near;

    float most = most_lean;
    // At walking pace the bike is held up, not leaned.
    if (s.speed < 10)
        most *= std::clamp((s.speed - 4) / 6, 0.0f, 1.0f);
    if (here.jump >= 0)
        most = std::min(most, jump_lean);
    else if (here.bumps)
        most = std::min(most, bumps_lean);

    // The point aimed at: on the rider's own line ahead.
    const float reach = lost ? lost_lead : std::clamp(aim_least + aim_per_speed * s.speed, aim_least, aim_most);
    const double aim_at = near + reach;
    const PilotPlace aim = pilot_place(line, aim_at);
    float shift, follow_speed;
    make_room(slot, s, &shift, &follow_speed);
    const float room = std::max(aim.width / 2 - edge_margin, aim.width / 4);
    const float across = std::clamp(wanted_offset(line, r, aim_at, aim.width) + shift, -room, room);
    const float dx = aim.x + aim.tz * across - s.x, dz = aim.z - aim.tx * across - s.z;
    const float ahead = dx * s.hx + dz * s.hz, left = dx * s.hz - dz * s.hx;
    float lean;
    float target;
    if (lost) {
        // Off the line: slowly, straight back to it, turning on the spot
        // when it lies behind.
        const float error = std::atan2(left, ahead);
        lean = std::clamp(lost_turn * error, -most, most);
        target = std::fabs(error) > pi / 2 ? turn_speed : lost_speed;
    } else {
        // Pure pursuit: the circle through the bike and the aim point that
        // leaves along the heading, and the lean that rides it. A point
        // behind asks for the tightest turn.
        const float distance2 = dx * dx + dz * dz;
        float bend = distance2 > 0 ? 2 * left / distance2 : 0;
        if (ahead < 0.2f * std::sqrt(distance2))
            bend = left >= 0 ? 0.1f : -0.1f;
        lean = std::clamp(std::atan(s.speed * s.speed * bend / gravity), -most, most);
        // The speed the line allows a moment ahead; less while facing
        // away from it.
        target = pilot_place(line, near + 0.3f * s.speed).speed * pilot->pace;
        if (s.hx * here.tx + s.hz * here.tz < lost_facing)
            target = std::min(target, lost_speed);
        target = std::min(target, std::max(follow_speed, lost_speed));
    }

    if (s.airborne)
        airborne_controls(bike, &c);
    else
        speed_controls(s, target, &c);
    c.steer = steer_for_lean(lean);
    apply_controls(bike, c, nullptr);
}

} // namespace

void drive_sim_pilot(SimPilot* pilot, int slot, Bike* bike)
{
    if (slot >= 0 && slot < sim_pilot_slots && bike)
        drive(pilot, slot, bike);
}

bool start_sim_pilot(SimPilot* pilot, bool robots, float pace)
{
    pilot->pace = std::clamp(pace, 0.5f, 1.0f);
    if (!centre_pilot_line(course_line, &pilot->line) && !gate_pilot_line(&pilot->line))
        return false;
    plan_pilot_speeds(&pilot->line, limits, current_terrain);
    for (int m = 0; m < sim_pilot_slots; m++) {
        PilotRider& r = pilot->riders[m];
        r = {};
        r.gate_position = -1;
        // Spread over the track a few feet apart, so that the field does
        // not ride in single file.
        r.offset = float((m * 5) % 7 - 3) * 1.5f;
        // The player's assists, with the gears shifting themselves and the
        // arcade physics that hold the bike at the lean its steering asks
        // for: the pilot steers by choosing the lean. Robots it does not
        // drive keep their own.
        Bike* bike = session.slots[m].bike;
        if (bike && (robots || session.slots[m].controller != controller_robot)) {
            apply_settings(bike);
            bike->options |= option_auto_shift | option_arcade;
        }
    }
    // The start gates stand and fall as in the game: they collide.
    SimulationHooks hooks = simulation_hooks;
    if (robots) {
        hooks.context = pilot;
        hooks.robot_step = drive;
    }
    hooks.tilt_gate = [](void*, int object, float angle) { tilt_statue(object, angle); };
    set_simulation_hooks(hooks);
    return true;
}
