/*
 * Moves and places the cameras: the free camera flies under the control channels and can turn to
 * track the viewed bike, the orbit camera keeps a yaw, distance and height, and the chase camera
 * sits behind the bike's frame body. Each eye is held a set height above terrain_height_near, a
 * weighted mean of nearby grid samples. The chase eye is then passed to clear_sight, which tests
 * the sight line against statue boxes and billboard trunks and pulls the eye in before the first
 * one hit. FreeCamera keeps its rates and speed between calls, so each free_camera_step carries on
 * from the last.
 */
#include "core/cameras.h"

#include "bike/bike.h"

#include "core/controls.h"
#include "track/objects.h"
#include "track/shape.h"
#include "track/terrain.h"

#include <algorithm>
#include <cmath>

namespace {

const float pi = 3.14159265358979f;

// Holds a grid index to 0..n-1, so samples asked for beyond the field repeat the edge row or
// column.
int clamp_index(int i, int n)
{
    return i < 0 ? 0 : i >= n ? n - 1 : i;
}

// An angle past pi comes back as exactly -pi, and one past -pi as exactly pi, rather than being
// shifted by a whole turn.
float wrap_angle(float a)
{
    if (a > pi)
        return -pi;
    if (a < -pi)
        return pi;
    return a;
}

// a - b brought into -pi..pi.
float angle_between(float a, float b)
{
    // std::remainder takes off the nearest whole number of turns: a = 3, b = -3 gives 6 - 2 pi,
    // about -0.28. An infinite or NaN difference gives 0.
    float d = std::remainder(a - b, 2 * pi);
    return std::isfinite(d) ? d : 0;
}

// The yaw and pitch under which the camera at eye sees point p.
void bearing(const float eye[3], const float p[3], float* yaw, float* pitch)
{
    // Yaw is measured from +z towards +x and pitch above the horizontal, the same convention
    // free_camera_step moves along.
    float dx = p[0] - eye[0], dy = p[1] - eye[1], dz = p[2] - eye[2];
    *yaw = std::atan2(dx, dz);
    *pitch = std::atan2(dy, std::sqrt(dx * dx + dz * dz));
}

// The turn rates that keep the viewed bike in sight: the rate at which its
// bearing changes over the next step (none while paused), kept only when
// it does not turn away from the bike, plus a pull towards the bike.
void track_target(const FreeCamera& c, const CameraTarget& t, float h, float* yaw_rate, float* pitch_rate)
{
    float yaw_now, pitch_now, yaw_next, pitch_next;
    bearing(c.position, t.position, &yaw_now, &pitch_now);
    // Where the bike will be after h seconds at its present velocity; the change of bearing to
    // that point, divided by h, is the follow rate.
    const float ahead[3] = {t.position[0] + t.velocity[0] * h, t.position[1] + t.velocity[1] * h,
                            t.position[2] + t.velocity[2] * h};
    bearing(c.position, ahead, &yaw_next, &pitch_next);
    // Follow rates are capped at 2 pi rad/s either way.
    auto limited = [](float rate) { return rate < -2 * pi ? -2 * pi : rate > 2 * pi ? 2 * pi : rate; };
    float yaw_follow = t.paused ? 0 : limited(angle_between(yaw_next, yaw_now) / h);
    float pitch_follow = t.paused ? 0 : limited((pitch_next - pitch_now) / h);
    float yaw_error = angle_between(yaw_now, c.yaw);
    float pitch_error = pitch_now - c.pitch;
    // A follow rate whose sign differs from the error would carry the camera further off the bike,
    // so it is dropped and only the pull acts.
    if (yaw_follow * yaw_error < 0)
        yaw_follow = 0;
    if (pitch_follow * pitch_error < 0)
        pitch_follow = 0;
    *yaw_rate = yaw_follow + (yaw_error < -pi / 2 ? -pi / 2 : yaw_error > pi / 2 ? pi / 2 : yaw_error);
    *pitch_rate = pitch_follow + pitch_error * pi / 4;
}

// Steps value towards target by at most `most`, landing exactly on it when closer: approach(0, 1,
// 0.1) is 0.1, approach(0.95, 1, 0.1) is 1.
float approach(float value, float target, float most)
{
    if (value < target - most)
        return value + most;
    if (value > target + most)
        return value - most;
    return target;
}

} // namespace

// Sample (i, k) lies at x = i * spacing, z = k * spacing, stored row k first. The window runs past
// r so fading samples are seen: with spacing 4 and r 10, a sample 12 ft away weighs (14 - 12) / 4
// = 0.5. Sums are kept in double.
float terrain_height_near(const Terrain* t, float x, float z, float r)
{
    // No terrain or no height grid counts as ground at height 0.
    if (!t || !t->heights)
        return 0;
    float s = t->spacing;
    int n = t->samples;
    int i0 = int(std::floor((x - r) / s)), i1 = int(std::ceil((x + r) / s));
    int k0 = int(std::floor((z - r) / s)), k1 = int(std::ceil((z + r) / s));
    double sum = 0, weights = 0;
    for (int k = k0; k <= k1; k++)
        for (int i = i0; i <= i1; i++) {
            float dx = i * s - x, dz = k * s - z;
            float e = std::sqrt(dx * dx + dz * dz);
            float w = e < r ? 1 : e < r + s ? (r + s - e) / s : 0;
            if (w <= 0)
                continue;
            sum += w * t->heights[clamp_index(k, n) * n + clamp_index(i, n)];
            weights += w;
        }
    // When no sample gets any weight, the window's first corner sample is used instead.
    if (weights <= 0)
        return t->heights[clamp_index(k0, n) * n + clamp_index(i0, n)];
    return float(sum / weights);
}

void free_camera_step(FreeCamera* c, const float channels[9], float h, const Terrain* terrain,
                      const CameraTarget* target)
{
    // Steering scales a target yaw rate of 3 pi / 8 rad/s per unit and shift a pitch rate of pi /
    // 4.
    float yaw_target = channels[channel_steering] * 3 * pi / 8;
    float pitch_target = channels[channel_shift] * pi / 4;
    // h must be above 0 because track_target divides by it.
    if (target && channels[channel_sit_dab] > 0.125f && h > 0)
        track_target(*c, *target, h, &yaw_target, &pitch_target);
    // Rates ease towards their targets by at most pi rad/s each second, so the view turns smoothly
    // instead of jumping.
    c->yaw_rate = approach(c->yaw_rate, yaw_target, h * pi);
    c->pitch_rate = approach(c->pitch_rate, pitch_target, h * pi);
    c->yaw = wrap_angle(c->yaw + h * c->yaw_rate);
    c->pitch += h * c->pitch_rate;
    // Pitch is held to about ±1.414 rad, short of ±pi / 2, so the view never points straight up or
    // down.
    c->pitch = c->pitch < -1.4137167f ? -1.4137167f : c->pitch > 1.4137167f ? 1.4137167f : c->pitch;
    // Throttle adds 80 ft/s each second up to 100 and the brake takes off 80 down to -100. The
    // decay of 60 below always acts, so held throttle nets 20 ft/s each second and letting go
    // brings the camera to rest.
    if (channels[channel_throttle] > 0.5f)
        c->speed = std::fmin(c->speed + 80 * h, 100);
    if (channels[channel_front_brake] > 0.5f)
        c->speed = std::fmax(c->speed - 80 * h, -100);
    c->speed = approach(c->speed, 0, 60 * h);
    // d is a unit vector from yaw and pitch. The ground check runs only when the camera moves,
    // keeping it 2 ft above the ground averaged over 10 ft.
    if (std::fabs(c->speed) > 0.0001f) {
        float d[3] = {std::sin(c->yaw) * std::cos(c->pitch), std::sin(c->pitch), std::cos(c->yaw) * std::cos(c->pitch)};
        for (int i = 0; i < 3; i++)
            c->position[i] += c->speed * h * d[i];
        float floor = terrain_height_near(terrain, c->position[0], c->position[2], 10) + 2;
        if (c->position[1] < floor)
            c->position[1] = floor;
    }
}

void orbit_camera_step(OrbitCamera* c, const float channels[9], float h)
{
    // Yaw and distance change by a fixed amount per call, not per second; only height scales with
    // h.
    c->yaw = wrap_angle(c->yaw + channels[channel_steering] * pi / 512);
    if (channels[channel_throttle] > 0.5f)
        c->distance = std::fmax(c->distance - 1.0f / 64, 0.25f);
    if (channels[channel_front_brake] > 0.5f)
        c->distance += 1.0f / 64;
    c->height += h * channels[channel_shift];
}

void orbit_camera_eye(const float target[3], const float direction[3], float distance, float height,
                      const Terrain* terrain, float eye[3])
{
    // A zero-length direction leaves the eye on the target until the height rule lifts it.
    float len = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    for (int i = 0; i < 3; i++)
        eye[i] = target[i] + (len > 0 ? direction[i] / len : 0) * distance;
    float lowest = std::fmax(terrain_height_near(terrain, eye[0], eye[2], 10) + 5, target[1] + height);
    if (eye[1] < lowest)
        eye[1] = lowest;
}

void chase_target(const Bike* bike, const float chase_center[3], float target[3])
{
    dVector3 t;
    // dBodyGetRelPointPos turns the body-frame point into world coordinates, taking in the body's
    // rotation and position.
    dBodyGetRelPointPos(bike->bodies[body_frame], chase_center[0], chase_center[1], chase_center[2], t);
    for (int k = 0; k < 3; k++)
        target[k] = float(t[k]);
}

void chase_camera(const Bike* bike, const float chase_center[3], bool rigid, const Terrain* terrain, float eye[3],
                  float target[3])
{
    dBodyID body = bike->bodies[body_frame];
    chase_target(bike, chase_center, target);
    // ODE keeps rotations as a 3x4 row-major matrix, so r[2] and r[10] are the world x and z parts
    // of the body's z axis.
    const dReal* r = dBodyGetRotation(body); // rows of 4
    float forward[2] = {-float(r[2]), -float(r[10])}; // minus the body's z axis, horizontally
    float d[2] = {forward[0], forward[1]};
    // At 30 ft/s or more horizontally (speed squared 900), the look follows the velocity. Below
    // that it blends from heading to travel with k = (speed - 10) * 0.05, which is 0 up to 10 ft/s
    // and 1 at 30; at 20 ft/s it lies halfway between the two unit vectors. At rest it stays on
    // the heading.
    if (!rigid) {
        const dReal* v = dBodyGetLinearVel(body);
        float vx = float(v[0]), vz = float(v[2]);
        float speed2 = vx * vx + vz * vz;
        float speed = std::sqrt(speed2);
        if (speed2 >= 900) {
            d[0] = vx;
            d[1] = vz;
        } else if (speed > 0) {
            float k = std::clamp((speed - 10) * 0.05f, 0.0f, 1.0f);
            float fl = std::sqrt(forward[0] * forward[0] + forward[1] * forward[1]);
            float f[2] = {fl > 0 ? forward[0] / fl : 0, fl > 0 ? forward[1] / fl : 0};
            d[0] = f[0] + k * (vx / speed - f[0]);
            d[1] = f[1] + k * (vz / speed - f[1]);
        }
    }
    float dl = std::sqrt(d[0] * d[0] + d[1] * d[1]);
    // With no horizontal direction left (the frame standing on end at rest, or a blend that
    // cancels), the eye goes 10 ft towards +z and looks along -z.
    if (!(dl > 0)) {
        d[0] = 0;
        d[1] = -1;
        dl = 1;
    }
    eye[0] = target[0] - 10 * d[0] / dl;
    eye[2] = target[2] - 10 * d[1] / dl;
    eye[1] = std::fmax(target[1] + 5, terrain_height_near(terrain, eye[0], eye[2], 10) + 5);
    // Tests against the global track_objects, so only the loaded track's statues and billboards
    // can pull the eye in.
    clear_sight(track_objects, target, eye);
}

namespace {

constexpr float sight_margin = 1; // ft kept from anything in the way

// Where the segment from a (t = 0) to b (t = 1) first enters the box, or 2
// when it misses it or starts inside it.
float box_entry(const float a[3], const float b[3], const float low[3], const float high[3])
{
    // Slab test: each axis narrows the span [enter, leave] of t within low..high. An axis the
    // segment barely moves along must already hold a inside. With a.x 0, b.x 10 and a box over x
    // 4..6, t runs 0.4 to 0.6.
    float enter = 0, leave = 1;
    for (int k = 0; k < 3; k++) {
        const float d = b[k] - a[k];
        if (std::fabs(d) < 1e-6f) {
            if (a[k] < low[k] || a[k] > high[k])
                return 2;
            continue;
        }
        float t0 = (low[k] - a[k]) / d, t1 = (high[k] - a[k]) / d;
        if (t0 > t1)
            std::swap(t0, t1);
        enter = std::max(enter, t0);
        leave = std::min(leave, t1);
        if (enter > leave)
            return 2;
    }
    // enter 0 means a starts inside or on the box, which counts as a miss so a target inside a
    // statue does not pull the eye onto it.
    return enter > 0 ? enter : 2;
}

// The same for an upright cylinder round (x, z) of radius r from y0 to y1
// (its side only: the eye keeps above the ground).
float cylinder_entry(const float a[3], const float b[3], float x, float z, float r, float y0, float y1)
{
    const float dx = b[0] - a[0], dz = b[2] - a[2];
    const float ox = a[0] - x, oz = a[2] - z;
    // The squared horizontal distance from the axis, less r squared, is qa t² + qb t + qc along
    // the segment, and it is 0 where the segment crosses the side.
    const float qa = dx * dx + dz * dz, qb = 2 * (ox * dx + oz * dz), qc = ox * ox + oz * oz - r * r;
    if (qc <= 0 || qa <= 0) // starting inside, or going straight up
        return 2;
    const float disc = qb * qb - 4 * qa * qc;
    if (disc < 0)
        return 2;
    // The smaller root is where the segment first comes into the circle; that point's height must
    // lie within the trunk.
    const float t = (-qb - std::sqrt(disc)) / (2 * qa);
    if (t < 0 || t > 1)
        return 2;
    const float y = a[1] + t * (b[1] - a[1]);
    return y >= y0 && y <= y1 ? t : 2;
}

} // namespace

void clear_sight(const TrackObjects& objects, const float target[3], float eye[3])
{
    const float length = std::sqrt((eye[0] - target[0]) * (eye[0] - target[0]) +
                                   (eye[1] - target[1]) * (eye[1] - target[1]) +
                                   (eye[2] - target[2]) * (eye[2] - target[2]));
    // A distance of 1 ft or less, or NaN, leaves the eye where it is.
    if (!(length > 1))
        return;
    // The segment reaches a foot past the eye, so that the eye keeps its
    // foot from what stands right behind it too.
    const float reach = (length + sight_margin) / length;
    const float far[3] = {target[0] + (eye[0] - target[0]) * reach, target[1] + (eye[1] - target[1]) * reach,
                          target[2] + (eye[2] - target[2]) * reach};
    // 2 is the no-hit value of both entry tests, and the loops keep the smallest entry.
    float first = 2;
    for (int32_t i = 0; i < objects.statue_count; i++) {
        const CollisionShape* shape = objects.statues[i].shape;
        // A missing shape, or a box with low above high or NaN, is skipped.
        if (!shape || !(shape->low[0] <= shape->high[0]))
            continue;
        const float low[3] = {shape->low[0] - sight_margin, shape->low[1] - sight_margin, shape->low[2] - sight_margin};
        const float high[3] = {shape->high[0] + sight_margin, shape->high[1] + sight_margin,
                               shape->high[2] + sight_margin};
        first = std::min(first, box_entry(target, far, low, high));
    }
    // The program's own billboards (roost, boards) stand in nobody's way.
    for (int32_t i = objects.first_file_billboard; i < objects.billboard_count; i++) {
        const Billboard& b = objects.billboards[i];
        if (!b.texture_name || !(b.height > 0))
            continue;
        // The billboard is height times aspect wide, and an eighth of that width is the trunk's
        // radius.
        const float r = b.height * b.aspect / 8 + sight_margin;
        first = std::min(first, cylinder_entry(target, far, b.x, b.z, r, b.y, b.y + b.height));
    }
    if (first > 1)
        return;
    // Where the way is blocked (a foot short of the thing), never nearer
    // than a foot.
    const float kept = std::max(first * reach * length, 1.0f) / length;
    // kept of 1 or more means the grown shape starts only in the extra foot past the eye, so the
    // eye stays.
    if (kept >= 1)
        return;
    for (int k = 0; k < 3; k++)
        eye[k] = target[k] + (eye[k] - target[k]) * kept;
}
