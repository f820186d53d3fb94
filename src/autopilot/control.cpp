#include "autopilot/control.h"

#include "autopilot/lines.h"
#include "bike/assists.h"
#include "bike/bike.h"
#include "bike/body_math.h"
#include "bike/collision.h"
#include "bike/low_speed.h"
#include "bike/rider.h"
#include "race/race_state.h"
#include "track/material.h"
#include "track/terrain.h"

#include <cmath>

using namespace bike_math;

namespace {

constexpr float gravity = 32;
constexpr float point_seconds = 0.25f; // route points lie a quarter second of riding apart
constexpr int take_off_look_ahead = 20;
constexpr double careful_after = 3; // seconds without target progress
constexpr float rpm_per_rad_s = 9.549296585513721f;
// Below walking pace the way to a take-off is timed at this speed: a
// standing bike would otherwise divide by zero, and a take-off a few feet
// off is still near in time to a bike about to move off.
constexpr float slowest_timed_speed = 1;
// The careful controller's speed while it turns to a target more than 45
// degrees off the nose.
constexpr float careful_turn_speed = 8;
// A robot edges past a rider standing ahead at this speed (ft/s).
constexpr float creep_speed = 4;
// The careful controller walks the bike round, below this speed (ft/s), to a
// target more than 60 degrees off the nose (tan 60 = 1.73), until it lies
// within 15 degrees (tan 15 = 0.27).
constexpr float careful_walk_speed = 5;
constexpr float walk_round_from = 1.73f, walk_round_done = 0.27f;
// Below this speed (ft/s) the careful controller's lane points where the
// bike points, not where it drifts.
constexpr float careful_heading_speed = 2;
// Passing: a rider ahead in the lane slower than this share of the robot's
// own target speed, nearer than pass_reach, is passed pass_offset to the
// side; the pass lasts pass_frames after he was last seen so.
constexpr float pass_speed_share = 0.85f;
constexpr float pass_reach = 40; // ft
constexpr float pass_offset = 6; // ft
constexpr int32_t pass_frames = 128;

// Every control value goes through this before the bike sees it: the
// setters clamp NaN to the low end of their range, which for steering
// would be full lock.
float hand(float v)
{
    return finite_or_zero(v);
}

Vec3 flat(Vec3 v)
{
    return {v.x, 0, v.z};
}

bool touching(const WheelContact& w)
{
    return w.depth > 0;
}

// Upward contact force on a wheel in the last step; nothing when it was off
// the ground (its feedback record then still holds an older contact).
float wheel_load(const WheelContact& w)
{
    if (!touching(w))
        return 0;
    float y = float(w.contact_feedback.f1[1]);
    return std::isfinite(y) ? y : 0;
}

Heading heading_of(const Bike* bike, float v, double r0)
{
    dBodyID frame = bike->bodies[body_frame];
    Heading h;
    h.p = body_position(frame);
    h.back = v > 1e-6f ? body_velocity(frame) * (-1 / v) : Vec3{0, 0, 1};
    if (!is_finite(h.back))
        h.back = {0, 0, 1};
    h.right = {h.back.z, 0, -h.back.x};
    h.r0 = r0;
    return h;
}

// The lane's box seen from above.
void lane_box(const Lane& lane, float low[2], float high[2])
{
    low[0] = high[0] = lane.corner[0].x;
    low[1] = high[1] = lane.corner[0].z;
    for (int k = 1; k < 4; k++) {
        low[0] = std::fmin(low[0], lane.corner[k].x);
        high[0] = std::fmax(high[0], lane.corner[k].x);
        low[1] = std::fmin(low[1], lane.corner[k].z);
        high[1] = std::fmax(high[1], lane.corner[k].z);
    }
}

// Lanes whose boxes lie more than a foot apart (a foot to spare for
// rounding) have no edges that cross.
bool boxes_apart(const float low_a[2], const float high_a[2], const float low_b[2], const float high_b[2])
{
    for (int k = 0; k < 2; k++)
        if (high_a[k] + 1 < low_b[k] || high_b[k] + 1 < low_a[k])
            return true;
    return false;
}

// Value of point q in the line equation of the edge a-b (x-z plane).
float side(Vec3 a, Vec3 b, Vec3 q)
{
    return (b.x - a.x) * (q.z - a.z) - (b.z - a.z) * (q.x - a.x);
}

bool apart_signs(float s, float t)
{
    return (s < 0) != (t < 0);
}

bool edges_cross(Vec3 a0, Vec3 a1, Vec3 b0, Vec3 b1)
{
    return apart_signs(side(b0, b1, a0), side(b0, b1, a1)) && apart_signs(side(a0, a1, b0), side(a0, a1, b1));
}

// Two lanes overlap when an edge of one crosses the same edge of the other.
bool lanes_overlap(const Lane& a, const Lane& b)
{
    for (int k = 0; k < 4; k++) {
        int next = (k + 1) % 4;
        if (edges_cross(a.corner[k], a.corner[next], b.corner[k], b.corner[next]))
            return true;
    }
    return false;
}

// The ground's limits on the wanted lean at a point: the lean relative to
// the ground's slope under the bike may not exceed the grip angle there.
float ground_limited_lean(const Bike* bike, const Terrain* terrain, Vec3 at, float lean, float wanted)
{
    float n[3];
    terrain_normal(terrain, at.x, at.z, n);
    Vec3 local = vector_from_world(bike->bodies[body_frame], {n[0], n[1], n[2]});
    float slope = std::atan2(local.x, local.y);
    int tile = terrain_tile(terrain, at.x, at.z);
    float mu = tile >= 0 && tile < terrain->material_count ? terrain->materials[tile].friction[0] : 0;
    float grip = std::fmin(std::atan(mu), 1.1780972f);
    float relative = lean - slope;
    if (!std::isfinite(relative) || !std::isfinite(grip))
        return wanted;
    return clampf(wanted, relative - grip, relative + grip);
}

} // namespace

Lane lane_of(Vec3 p, Vec3 back, Vec3 right, float v)
{
    const float xz[4][2] = {{-2, -4 - v}, {-2, 4}, {2, 4}, {2, -4 - v}};
    Lane lane;
    Vec3 base = flat(p);
    for (int k = 0; k < 4; k++)
        lane.corner[k] = base + right * xz[k][0] + back * xz[k][1];
    return lane;
}

YieldLane yield_lane(const Bike* bike)
{
    dBodyID frame = bike->bodies[body_frame];
    YieldLane y = {};
    y.position = body_position(frame);
    Vec3 velocity = body_velocity(frame);
    float speed = length(velocity);
    y.back = speed > 1e-6f ? velocity * (-1 / speed) : Vec3{0, 0, 1};
    y.usable = is_finite(y.position) && is_finite(y.back) && !out_of_the_way(bike);
    y.lane = lane_of(y.position, y.back, {y.back.z, 0, -y.back.x}, speed);
    lane_box(y.lane, y.low, y.high);
    return y;
}

LineSample route_point(const SampleBuffer& route, int32_t i)
{
    if (route.count <= 0)
        return {};
    if (i < 0)
        i = 0;
    if (i > route.count - 1)
        i = route.count - 1;
    return route.samples[i];
}

Vec3 route_place(const SampleBuffer& route, int32_t i)
{
    return sample_place(route_point(route, i));
}

Vec3 route_place(const SampleBuffer& route, double x)
{
    if (!std::isfinite(x))
        x = 0;
    double t = std::trunc(x);
    int32_t i = t < -1e9 ? -1000000000 : t > 1e9 ? 1000000000 : int32_t(t);
    Vec3 a = route_place(route, i), b = route_place(route, i + 1);
    return a + (b - a) * float(x - t);
}

int32_t take_off_index(const SampleBuffer& route, int32_t i0)
{
    int32_t end = std::min(i0 + take_off_look_ahead, route.count);
    for (int32_t k = std::max(i0, 0); k < end; k++)
        if (route_point(route, k).speed < 0 && route_point(route, k + 1).speed < 0)
            return k;
    return -1;
}

double seconds_since_advance(const Bike* bike, int32_t frame)
{
    return (double(frame) - bike->autopilot.last_advance_frame) * step_length;
}

void speed_rule(Bike* bike, float speed, float limit)
{
    if (touching(bike->rear_contact)) {
        float m = limit - 1;
        float throttle = 0, brake = 0;
        if (speed < m)
            throttle = 1;
        else if (speed < m + 1)
            throttle = 1 - (speed - m);
        else
            brake = clampf(speed - m - 1, 0, 1);
        set_throttle(bike, hand(throttle));
        set_front_brake(bike, hand(brake));
        set_rear_brake(bike, hand(brake));
        float engagement = 1;
        if (bike->gear == 0) {
            float rpm = bike->engine_speed * rpm_per_rad_s;
            engagement = clampf((rpm - (bike->model.shift_down_rpm - 1000)) / 1000, 0, 1);
        }
        set_clutch(bike, hand(engagement));
        return;
    }
    // In the air: the spinning rear wheel lifts the nose, its brake drops it.
    set_front_brake(bike, 0);
    set_rear_brake(bike, 0);
    dBodyID frame = bike->bodies[body_frame];
    float pitch_rate = vector_from_world(frame, body_angular_velocity(frame)).x;
    float front_y = body_position(bike->bodies[body_front_wheel]).y;
    float rear_y = body_position(bike->bodies[body_rear_wheel]).y;
    if ((rear_y > front_y && pitch_rate < 0) || pitch_rate < -pi / 4) {
        set_throttle(bike, 1);
        set_clutch(bike, 0.125f);
        return;
    }
    set_throttle(bike, 0);
    if (front_y > rear_y + 1 && pitch_rate >= -pi / 8) {
        set_clutch(bike, 0);
        set_rear_brake(bike, 1);
    } else {
        set_clutch(bike, 0.125f);
    }
}

double present_turn_radius(float v, float g, float lean)
{
    double top = -double(v) * v;
    double bottom = double(gravity) * g * std::tan(double(lean));
    if (!std::isfinite(top) || !std::isfinite(bottom) || bottom == 0)
        return max_turn_radius;
    // Upright the turn is a straight line: the largest radius stands for it,
    // which is where the radius goes as the lean falls to 0, and keeps the
    // turning-circle arithmetic finite.
    if (std::fabs(top) >= max_turn_radius * std::fabs(bottom))
        return (top < 0) == (bottom < 0) ? max_turn_radius : -max_turn_radius;
    return top / bottom;
}

double turn_radius_to(Vec3 aim, const Heading& heading)
{
    Vec3 d = aim - heading.p;
    double x = double(d.x) * heading.right.x + double(d.y) * heading.right.y + double(d.z) * heading.right.z;
    double h = -(double(d.x) * heading.back.x + double(d.y) * heading.back.y + double(d.z) * heading.back.z);
    if (!std::isfinite(x) || !std::isfinite(h))
        return 10;
    if (h <= 0)
        return x >= 0 ? 10 : -10;
    double r0 = std::isfinite(heading.r0) ? heading.r0 : max_turn_radius;
    if (r0 > max_turn_radius)
        r0 = max_turn_radius;
    if (r0 < -max_turn_radius)
        r0 = -max_turn_radius;
    // The aim is pushed away from the circle the bike rides now, by twice
    // its distance from the circle's nearest point: the further the aim lies
    // off the present turn, the harder the bike turns towards it.
    double ax = r0 - x, ah = -h;
    double norm = std::sqrt(ax * ax + ah * ah); // h > 0: never 0
    double cx = r0 - std::fabs(r0) * ax / norm;
    double ch = -std::fabs(r0) * ah / norm;
    double xm = x - 2 * (cx - x);
    double hm = h - 2 * (ch - h);
    if (std::fabs(xm) < 1e-6)
        xm = std::signbit(xm) ? -1e-6 : 1e-6;
    double r = (xm * xm + hm * hm) / (2 * xm);
    if (!std::isfinite(r))
        return x >= 0 ? max_turn_radius : -max_turn_radius;
    // An aim deep inside the present turn is pushed past the turn's centre,
    // and the further inside it lies the wider the circle through the moved
    // aim: the bike circled round an aim close beside it for good. Inside
    // the present turn the bike turns at least as tightly as the circle
    // through the aim itself.
    const double ox = x - r0;
    if (ox * ox + h * h < r0 * r0 && std::fabs(x) > 1e-6) {
        const double direct = (x * x + h * h) / (2 * x);
        if (std::isfinite(direct) && (std::signbit(r) != std::signbit(direct) || std::fabs(r) > std::fabs(direct)))
            return direct;
    }
    return r;
}

float yield_share(double t)
{
    if (t > 100)
        t = 100;
    return clampf(float((t - 3) / 2), 0, 1) * clampf(float((120 - t) / 100), 0, 1);
}

float wanted_gap(double race_seconds)
{
    return 8 * yield_share(race_seconds) + 12;
}

float yield_target(float target, float v, float distance, float other_speed, double race_seconds, bool* cleared)
{
    float share = yield_share(race_seconds);
    float gap = 8 * share + 12;
    if (distance >= gap) {
        if (other_speed < target) {
            // Braking at 5 ft/s^2 to his speed: the gap left when matched.
            float tau = (v - other_speed) / 5;
            float left = distance + other_speed * tau - (v * tau - 2.5f * tau * tau);
            if (left < gap) {
                float f = clampf((gap - left) / 3, 0, 1);
                target += (other_speed - target) * f;
                if (cleared)
                    *cleared = true;
            }
        }
        return target;
    }
    return std::fmin(target, (1 - share / 4) * other_speed);
}

RiderAhead rider_ahead(const Bike* bike, const RobotWorld& world, const Heading& heading, float v)
{
    RiderAhead seen = {};
    Lane own = lane_of(heading.p, heading.back, heading.right, v);
    float low[2], high[2];
    lane_box(own, low, high);
    const Bike* best = nullptr;
    float best_d2 = 0;
    for (int32_t s = 0; s < world.rider_count; s++) {
        const Bike* other = world.riders[s];
        if (!other || other == bike)
            continue;
        YieldLane made;
        const YieldLane* theirs = world.lanes ? &world.lanes[s] : &(made = yield_lane(other));
        // The boxes first: most of the field rides far from this lane.
        if (!theirs->usable || boxes_apart(low, high, theirs->low, theirs->high) ||
            !lanes_overlap(own, theirs->lane))
            continue;
        Vec3 d = flat(theirs->position) - flat(heading.p);
        float d2 = length_squared(d);
        bool ahead = -dot(d, heading.back) > -dot(-d, theirs->back);
        if (ahead && (!best || d2 < best_d2)) {
            best = other;
            best_d2 = d2;
        }
    }
    if (!best)
        return seen;
    seen.other = best;
    dBodyID of = best->bodies[body_frame];
    Vec3 q = body_position(of);
    seen.distance = length(q - heading.p);
    seen.aside = dot(flat(q - heading.p), heading.right);
    // His speed along this bike's path: his velocity less its part towards
    // the centre of the turn this bike is making.
    double cx = heading.p.x + heading.r0 * heading.right.x, cy = heading.p.y + heading.r0 * heading.right.y,
           cz = heading.p.z + heading.r0 * heading.right.z;
    double wx = q.x - cx, wy = q.y - cy, wz = q.z - cz;
    Vec3 u = body_velocity(of);
    double w2 = wx * wx + wy * wy + wz * wz;
    double along = w2 > 0 ? (u.x * wx + u.y * wy + u.z * wz) / w2 : 0;
    Vec3 ut = {float(u.x - wx * along), float(u.y - wy * along), float(u.z - wz * along)};
    seen.speed = dot(ut, heading.back) < 0 ? length(ut) : 0;
    if (!std::isfinite(seen.speed))
        seen.speed = 0;
    if (!std::isfinite(seen.aside))
        seen.aside = 0;
    return seen;
}

float yield_speed(Bike* bike, const RobotWorld& world, const Heading& heading, float v, float target, int32_t frame,
                  RiderAhead* seen)
{
    const RiderAhead ahead = rider_ahead(bike, world, heading, v);
    if (seen)
        *seen = ahead;
    if (!ahead.other)
        return target;
    bool cleared = false;
    float t = yield_target(target, v, ahead.distance, ahead.speed, (double(frame) - race.start_frame) * step_length,
                           &cleared);
    if (cleared)
        for (int32_t& id : bike->autopilot.followed)
            id = 0;
    // A rider ahead who stands is not waited for: the robot edges past him
    // (the passing aim takes it aside). Waiting, a queue would form behind
    // every rider standing on the line, and in a heap of standing bikes each
    // can have another ahead of it in a ring, so that all wait for ever.
    if (ahead.speed < creep_speed)
        t = std::fmax(t, std::fmin(target, creep_speed));
    return t;
}

Vec3 passing_aim(Bike* bike, const RiderAhead& ahead, float target, const Heading& heading, Vec3 aim, int32_t frame)
{
    AutoPilotRider& a = bike->autopilot;
    // A slower rider close ahead is passed: on the side away from him, kept
    // until the pass is done so that the robot does not swing to and fro.
    if (ahead.other && ahead.speed < pass_speed_share * target && ahead.distance < pass_reach) {
        if (a.pass_side == 0)
            a.pass_side = ahead.aside > 0 ? -1 : 1;
        a.pass_until_frame = frame + pass_frames;
    }
    if (a.pass_side == 0)
        return aim;
    if (frame >= a.pass_until_frame) {
        a.pass_side = 0;
        return aim;
    }
    return aim + heading.right * (float(a.pass_side) * pass_offset);
}

void route_controller(Bike* bike, const RobotWorld& world, int32_t frame)
{
    AutoPilotRider& a = bike->autopilot;
    a.walking_round = false;
    const SampleBuffer& route = a.route;
    // Held up behind a slower rider, the robot waits in the queue: it is
    // not lost, and the careful controller would leave the queue and wander
    // (the watch on its gate progress still catches a queue that never moves).
    if (seconds_since_advance(bike, frame) > careful_after && a.mode != robot_yielding) {
        a.careful_count = 3;
        a.mode = robot_careful;
        return;
    }
    set_dab(bike, 0);
    dBodyID fb = bike->bodies[body_frame];
    Vec3 velocity = body_velocity(fb);
    float v = length(velocity);
    if (!std::isfinite(v))
        v = 0;
    Vec3 p = body_position(fb);

    float r = route_position(bike);
    int32_t i0 = int32_t(r);
    float s0 = std::fabs(route_point(route, i0).speed), s1 = std::fabs(route_point(route, i0 + 1).speed);
    float target = s0 + (s1 - s0) * float(r - i0);

    int32_t k = take_off_index(route, i0);
    float to_take_off = 1000000;
    if (k >= 0)
        to_take_off = float(k - i0) * point_seconds + length(route_place(route, i0) - p) / std::fmax(v, slowest_timed_speed);

    float lean = lean_angle(fb);
    Vec3 omega = vector_from_world(fb, body_angular_velocity(fb));

    float load = (wheel_load(bike->front_contact) + wheel_load(bike->rear_contact)) / (gravity * bike->total_mass);
    float g = std::fmax(load - 1, 1);
    if (!std::isfinite(g))
        g = 1;
    float gain = 4;
    float rate_limit = pi / g;
    Heading heading = heading_of(bike, v, present_turn_radius(v, g, lean));

    const float own_target = target;
    RiderAhead ahead;
    target = yield_speed(bike, world, heading, v, target, frame, &ahead);
    a.mode = target < own_target ? robot_yielding : robot_route;

    Vec3 aim;
    if (bike->timing.gates_passed == 0) {
        aim = route_place(route, r + 4);
    } else {
        int straight = 0;
        for (int32_t i = i0 + 1; i <= i0 + 6 && i < route.count; i++) {
            Vec3 d = flat(route_place(route, i) - p);
            float ahead = dot(d, heading.back);
            if (!(ahead < 0 && std::fabs(dot(d, heading.right)) <= -ahead / 8))
                break;
            straight++;
        }
        float q = clampf(float(20 - straight) / 17, 0, 1);
        gain = 4 * q;
        rate_limit *= q;
        if (to_take_off >= 2) {
            aim = route_place(route, straight > 4 && std::fabs(lean) < pi / 8 ? r + 3 : r + 2);
        } else {
            // Near a take-off the bike lines up with the jump's own direction.
            float w = clampf(2 * (2 - to_take_off), 0, 1);
            Vec3 base = route_place(route, i0 + 3);
            Vec3 along_jump = p + route_place(route, k + 3) - route_place(route, k);
            aim = base + (along_jump - base) * w;
        }
    }

    // No passing with a jump ahead: a bike that takes off beside the line
    // lands beside the landing, or in the dip of a double.
    if (k >= 0)
        a.pass_side = 0;
    else
        aim = passing_aim(bike, ahead, own_target, heading, aim, frame);
    double radius = turn_radius_to(aim, heading);
    float wanted = float(std::atan2(-double(v) * v / radius, double(gravity) * g));
    if (!std::isfinite(wanted))
        wanted = 0;

    if (world.terrain) {
        float before = wanted;
        for (int i = 4; i >= 0; i--)
            wanted = ground_limited_lean(bike, world.terrain, route_place(route, i0 + i), lean, wanted);
        dBodyID front = bike->bodies[body_front_wheel];
        Vec3 soon = body_position(front) + body_velocity(front) * point_seconds;
        if (is_finite(soon))
            wanted = ground_limited_lean(bike, world.terrain, soon, lean, wanted);
        if (wanted != before) {
            float most = std::sqrt(std::tan(std::fabs(wanted)) * g * float(std::fabs(radius)) * gravity);
            if (std::isfinite(most))
                target = std::fmin(target, most);
            a.lean_limited_frame = frame;
        }
    }

    float front_slip = length(bike->front_contact.slip_velocity);
    if (!std::isfinite(front_slip))
        front_slip = 0;
    float keep = clampf((16 - front_slip) / 16, 0, 1);
    if (v < 7.5f) {
        wanted = 0;
        keep = 1;
    } else if (v < 10) {
        float share = (v - 7.5f) * 0.4f;
        wanted *= share;
        keep = 1 - (1 - keep) * share;
    }

    if (to_take_off < 3) {
        float e = clampf((3 - to_take_off) / 2, 0, 1);
        keep += (1 - keep) * e;
        target += (std::fmax(v, s0 + 2) - target) * e;
        float most = pi / 2 - 1.3744469f * e;
        wanted = clampf(wanted, -most, most);
        rate_limit += (pi / 8 - rate_limit) * clampf((3 - to_take_off) / 3, 0, 1);
    }

    float rate = gain * (wanted - lean);
    if ((lean >= 0 && rate < 0) || (lean < 0 && rate >= 0))
        rate_limit *= 2; // back towards upright goes twice as fast
    rate = clampf(rate, -rate_limit, rate_limit);
    float error = rate - omega.z;
    float correction = -4 * (error - clampf(error, -0.125f, 0.125f));
    float straight_bars = steer_target(bike, front_slip_angle(bike));
    float steer = straight_bars;
    if (touching(bike->front_contact)) {
        float w = clampf((4 - front_slip) / 4, 0, 1);
        steer = straight_bars + w * (correction - straight_bars);
    }
    set_steer(bike, hand(clampf(hand(steer), -1, 1)));

    speed_rule(bike, v, target);

    float throttle = keep * bike->throttle;
    if ((double(frame) - a.lean_limited_frame) * step_length >= 0.125)
        throttle = clampf(throttle, a.throttle_memory - 1.0f / 32, 1);
    else
        throttle = clampf(throttle, 0, a.throttle_memory + 1.0f / 32);
    throttle = hand(throttle);
    a.throttle_memory = throttle;
    set_throttle(bike, clampf(throttle, 0, 1));
}

void careful_controller(Bike* bike, const RobotWorld& world, int32_t frame)
{
    AutoPilotRider& a = bike->autopilot;
    dBodyID fb = bike->bodies[body_frame];
    float s = length(body_velocity(fb));
    if (!std::isfinite(s))
        s = 0;
    float lean = lean_angle(fb);
    float most = 0.5f, limit = 15;
    if (s >= 20) {
        limit = 15;
    } else if (s >= 10) {
        most *= (s - 10) * 0.1f * 2 / 3 + 1.0f / 3;
    } else {
        most = 1.0f / 6;
        if (std::fabs(lean) > 1.0f / 6) {
            limit = 0;
            // Stopped to come upright, the bike is steered up too: wanting
            // the lean it has, it would stand propped on the foot for good.
            most = 0;
        }
    }
    set_dab(bike, s < 10 ? 1 : 0);
    // Riding slowly among others it follows the rider ahead in its lane,
    // or passes him when he is slower still, instead of riding into him: a
    // pack of careful robots would otherwise push into a heap. A bike at a
    // walk looks where it points.
    Heading heading = heading_of(bike, s, present_turn_radius(s, 1, lean));
    if (s < careful_heading_speed) {
        const Vec3 back = flat(body_axis(fb, 2));
        const float size = length(back);
        if (size > 1e-3f && std::isfinite(size)) {
            heading.back = back * (1 / size);
            heading.right = {heading.back.z, 0, -heading.back.x};
        }
    }
    RiderAhead ahead;
    const float own_limit = limit;
    limit = yield_speed(bike, world, heading, s, limit, frame, &ahead);
    Vec3 p = body_position(fb);
    const Vec3 target = passing_aim(bike, ahead, std::fmax(own_limit, careful_turn_speed), heading,
                                    route_place(a.route, a.target_index), frame);
    Vec3 local = vector_from_world(fb, target - p);
    float x = local.x, z = local.z;
    float wanted;
    if (std::fabs(x) > -z)
        wanted = x >= 0 ? -most : most; // more than 45 degrees off the nose
    else if (z < 0)
        wanted = clampf(0.5f * x / z, -most, most);
    else
        wanted = 0; // the target is where the bike is
    int32_t i0 = int32_t(route_position(bike));
    int32_t k = take_off_index(a.route, i0);
    if (4 * std::fabs(x) > -z || (k >= 0 && k - i0 <= 8))
        a.careful_count = 3;
    // A target well off the nose is turned to slowly, where the turn is
    // tight: at 15 ft/s the bike circles round a target close beside it.
    if (std::fabs(x) > -z && limit > careful_turn_speed)
        limit = careful_turn_speed;
    // At a walk with the foot down a lean hardly turns the bike: one that
    // points well away from its target stops and is walked round, backed up
    // with the bars turned, as a rider does, instead of riding wide circles;
    // round until the target lies nearly ahead.
    if (std::fabs(x) > -z * (a.walking_round ? walk_round_done : walk_round_from)) {
        if (s < careful_walk_speed) {
            a.walking_round = true;
            set_back_up(bike, 1);
            set_steer(bike, x >= 0 ? 1 : -1);
            set_throttle(bike, 0);
            return;
        }
        limit = 0;
    }
    a.walking_round = false;
    float roll_rate = vector_from_world(fb, body_angular_velocity(fb)).z;
    float steer = 2 * (roll_rate - clampf(4 * (wanted - lean), -4, 4));
    set_steer(bike, clampf(hand(steer), -1, 1));
    speed_rule(bike, s, limit);
}

void stuck_help(Bike* bike)
{
    const AutoPilotRider& a = bike->autopilot;
    dBodyID front = bike->bodies[body_front_wheel];
    Vec3 q = body_position(front);
    Vec3 d = route_place(a.route, a.target_index) - q;
    float size = length(d);
    if (size > 0 && std::isfinite(size))
        push_toward_velocity(front, 2000, d * (5 / size));
    add_force(bike->bodies[body_frame], {0, 16 * bike->total_mass, 0});
    float angle = float(dJointGetHingeAngle(bike->joints[joint_steering]));
    float rate = float(dJointGetHingeAngleRate(bike->joints[joint_steering]));
    set_steer(bike, clampf(hand(-0.25f * (angle + rate)), -1, 1));
    set_dab(bike, 1);
    set_throttle(bike, 0);
    set_clutch(bike, 0);
    set_front_brake(bike, 0);
    set_rear_brake(bike, 0);
}
