#include "bike/snapshot.h"

#include "bike/bike.h"
#include "bike/body_math.h"
#include "bike/drivetrain.h"
#include "bike/rider.h"
#include "koru/log.h"
#include "track/terrain.h"

#include <algorithm>
#include <cmath>

using namespace bike_math;

namespace {

constexpr double pi_d = 3.14159265358979323846;
constexpr double steering_lock = pi_d / 4;
constexpr double torso_reach = 16; // ft from the frame along each world axis
constexpr double rpm_ceiling = 32768;
constexpr double rad_s_per_rpm = 2 * pi_d / 60;
constexpr int crash_steps_per_nibble = 127; // thrown-off time, per unit of the high nibble

// Where the fields lie. Both versions share the first 20 bytes; version 4
// has a one-byte torso slide where version 5 has the torso's offset and
// orientation.
constexpr int at_position = 0; // x, y, z: 3 bytes each
constexpr int at_quaternion = 9; // w, x, y, z: 2 bytes each
constexpr int at_steering = 17;
constexpr int at_swingarm = 18;
constexpr int at_fork = 19;
constexpr int at_torso = 20; // version 5: x, y, z offsets, 2 bytes each; version 4: the slide
constexpr int at_torso_quaternion = 26; // version 5

struct Tail {
    int front_axle, rear_axle, state, rpm;
};
constexpr Tail tail_v5 = {34, 35, 36, 37};
constexpr Tail tail_v4 = {21, 22, 23, 24};

uint32_t top_code(int size)
{
    return (uint32_t(1) << (8 * size)) - 1;
}

// A value into its field as a fraction of [low, high]. Beyond the range it
// takes the nearer end; a value that is not a number takes the minimum,
// since turning it into an integer would be undefined.
void put(uint8_t* record, int offset, int size, double value, double low, double high)
{
    uint32_t code = 0;
    if (std::isfinite(value) && high > low) {
        double fraction = (std::clamp(value, low, high) - low) / (high - low);
        code = uint32_t(std::floor(fraction * top_code(size)));
    }
    for (int k = 0; k < size; k++)
        record[offset + k] = uint8_t(code >> (8 * k));
}

// A field back as the middle of the values its code stands for. Read back
// at the bottom of that span instead, a rebuilt bike would sit on the very
// edge of the next code down, and the physics library's rounding would
// decide which of the two it packs into again. The top code (the end of the
// range itself) reads half a step beyond it for the same reason.
double get(const uint8_t* record, int offset, int size, double low, double high)
{
    uint32_t code = 0;
    for (int k = 0; k < size; k++)
        code |= uint32_t(record[offset + k]) << (8 * k);
    return low + (double(code) + 0.5) / top_code(size) * (high - low);
}

// A record's rotation, ready to be normalised. The middle code of every
// component reads as 0; all four of them make no rotation at all, which no
// packed bike writes and the physics library would stop the program on:
// that record stands upright.
void get_quaternion(const uint8_t* record, int offset, dQuaternion q)
{
    for (int k = 0; k < 4; k++)
        q[k] = get(record, offset + 2 * k, 2, -1, 1);
    if (q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 0)
        q[0] = 1;
}

void put_components(uint8_t* record, int offset, const dReal* q)
{
    for (int k = 0; k < 4; k++)
        put(record, offset + 2 * k, 2, q[k], -1, 1);
}

// The four codes of a rotation. Read back, they are normalised, which can
// carry a component into the next code; so the codes written are those of
// the rotation as it will be read back, and a bike rebuilt from a record
// packs into the same record. One pass settles them; a few more cost
// nothing. A quaternion that is not a number stays at the minimum.
void put_quaternion(uint8_t* record, int offset, const dReal* q)
{
    put_components(record, offset, q);
    if (!(std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]) && std::isfinite(q[3])))
        return;
    for (int pass = 0; pass < 4; pass++) {
        dQuaternion read;
        get_quaternion(record, offset, read);
        dNormalize4(read);
        uint8_t settled[8];
        put_components(settled, 0, read);
        if (std::equal(settled, settled + 8, record + offset))
            break;
        std::copy_n(settled, 8, record + offset);
    }
}

// W and H0 of the terrain, which every position is stored against.
bool terrain_span(const Terrain* terrain, const char* caller, double* size, double* lowest)
{
    if (!terrain || !(terrain->world_size > 0) || !std::isfinite(terrain->world_size) ||
        !std::isfinite(terrain->min_height)) {
        koru_log("%s: no terrain with a size to place the bike against\n", caller);
        return false;
    }
    *size = terrain->world_size;
    *lowest = terrain->min_height;
    return true;
}

// A body on the body that carries it: at rest the carrier's centre is at
// carrier_rest and the body's at rest (bike coordinates); the body is turned
// by angle about axis (carrier coordinates) through pivot.
void place_on(dBodyID body, dBodyID carrier, Vec3 carrier_rest, Vec3 rest, Vec3 pivot, Vec3 axis, double angle)
{
    dMatrix3 turn;
    dRFromAxisAndAngle(turn, axis.x, axis.y, axis.z, angle);
    const dVector3 arm = {rest.x - pivot.x, rest.y - pivot.y, rest.z - pivot.z, 0};
    dVector3 turned;
    dMultiply0_331(turned, turn, arm);
    dVector3 at;
    dBodyGetRelPointPos(carrier, pivot.x - carrier_rest.x + turned[0], pivot.y - carrier_rest.y + turned[1],
                        pivot.z - carrier_rest.z + turned[2], at);
    dBodySetPosition(body, at[0], at[1], at[2]);
    dMatrix3 rotation;
    dMultiply0_333(rotation, dBodyGetRotation(carrier), turn);
    dBodySetRotation(body, rotation);
}

// A body that keeps its carrier's orientation, at its rest offset moved by
// shift (carrier coordinates).
void place_rigidly(dBodyID body, dBodyID carrier, Vec3 carrier_rest, Vec3 rest, Vec3 shift)
{
    Vec3 moved = rest + shift;
    place_on(body, carrier, carrier_rest, moved, moved, {1, 0, 0}, 0);
}

// The turn from one orientation to another as a rotation vector in world
// axes, the short way round: q and -q are the same orientation, so a record
// whose quaternion changed sign has not turned the body at all.
Vec3 turn_between(const dQuaternion from, const dQuaternion to)
{
    dQuaternion d;
    dQMultiply2(d, to, from); // to times the inverse of from
    double sign = d[0] < 0 ? -1 : 1;
    double s = std::sqrt(d[1] * d[1] + d[2] * d[2] + d[3] * d[3]);
    if (!(s > 0))
        return {0, 0, 0};
    double angle = 2 * std::atan2(s, sign * d[0]); // 0..pi
    double k = sign * angle / s;
    return {float(d[1] * k), float(d[2] * k), float(d[3] * k)};
}

// The state byte into the bike: gear and throttle, or the thrown-off rider
// and his feet; then the feet move on by a step as in the bike's own update.
void apply_state(Bike* bike, const Terrain* terrain, uint8_t state)
{
    int high = state >> state_high_shift;
    if ((state & state_gear_mask) == state_thrown_off) {
        // He has just come off: his feet leave the pegs where they are. The
        // rider joint stays; only records move this bike.
        if (bike->crash_timer == 0)
            release_feet(bike, terrain);
        bike->throttle = 0;
        bike->crash_timer = high * crash_steps_per_nibble / 15 + 1;
    } else {
        bike->crash_timer = 0;
        set_gear(bike, state & state_gear_mask);
        bike->throttle = float(high) / 15;
        if (state & state_dab)
            bike->dab_amount = std::fmin(1.0f, bike->dab_amount + 8 * dt);
    }
    feet_step(bike, terrain);
}

} // namespace

int snapshot_size(int version)
{
    return version == 5 ? snapshot_v5_size : version == 4 ? snapshot_v4_size : 0;
}

uint8_t snapshot_state(const Bike* bike)
{
    if (bike->crash_timer >= 1) {
        int64_t left = (15 * int64_t(bike->crash_timer) - 15) / crash_steps_per_nibble;
        return uint8_t(state_thrown_off | std::min<int64_t>(left, 15) << state_high_shift);
    }
    int gear = std::clamp(bike->gear, 0, 6);
    int throttle = int(clampf(bike->throttle * 15, 0, 15));
    return uint8_t(gear | (bike->dab_amount > 0 ? state_dab : 0) | throttle << state_high_shift);
}

bool pack_snapshot(const Bike* bike, const Terrain* terrain, uint8_t out[snapshot_v5_size])
{
    double w, h0;
    if (!terrain_span(terrain, "pack_snapshot", &w, &h0))
        return false;
    const BikeModel& m = bike->model;
    const dJointID* j = bike->joints;
    dBodyID frame = bike->bodies[body_frame], torso = bike->bodies[body_torso];
    const dReal* p = dBodyGetPosition(frame);
    put(out, at_position, 3, p[0], 0, w);
    put(out, at_position + 3, 3, p[1], h0, h0 + w);
    put(out, at_position + 6, 3, p[2], 0, w);
    put_quaternion(out, at_quaternion, dBodyGetQuaternion(frame));
    put(out, at_steering, 1, dJointGetHingeAngle(j[joint_steering]), -steering_lock, steering_lock);
    put(out, at_swingarm, 1, dJointGetHingeAngle(j[joint_swingarm]), -m.swingarm_travel, 0);
    put(out, at_fork, 1, dJointGetSliderPosition(j[joint_fork]), -m.fork_travel, 0);
    const dReal* t = dBodyGetPosition(torso);
    for (int k = 0; k < 3; k++)
        put(out, at_torso + 2 * k, 2, t[k] - p[k], -torso_reach, torso_reach);
    put_quaternion(out, at_torso_quaternion, dBodyGetQuaternion(torso));
    put(out, tail_v5.front_axle, 1, dJointGetHingeAngle(j[joint_front_axle]), -pi_d, pi_d);
    put(out, tail_v5.rear_axle, 1, dJointGetHingeAngle(j[joint_rear_axle]), -pi_d, pi_d);
    out[tail_v5.state] = snapshot_state(bike);
    put(out, tail_v5.rpm, 2, engine_rpm(bike), 0, rpm_ceiling);
    return true;
}

bool unpack_snapshot(Bike* bike, const Terrain* terrain, const uint8_t* r, int version, int steps, int frame)
{
    if (!snapshot_size(version)) {
        koru_log("unpack_snapshot: no such record version %d\n", version);
        return false;
    }
    double w, h0;
    if (!terrain_span(terrain, "unpack_snapshot", &w, &h0))
        return false;
    const BikeModel& m = bike->model;
    const Tail& tail = version == 5 ? tail_v5 : tail_v4;
    dBodyID* b = bike->bodies;
    bool derive = steps > 0 && frame > 0;

    dQuaternion before[bike_body_count];
    if (derive)
        for (int i = 0; i < bike_body_count; i++)
            std::copy_n(dBodyGetQuaternion(b[i]), 4, before[i]);

    dBodySetPosition(b[body_frame], get(r, at_position, 3, 0, w), get(r, at_position + 3, 3, h0, h0 + w),
                     get(r, at_position + 6, 3, 0, w));
    dQuaternion q;
    get_quaternion(r, at_quaternion, q);
    dBodySetQuaternion(b[body_frame], q);

    Vec3 frame_rest = to_vec3(m.frame_position), head = to_vec3(m.steering_head);
    Vec3 fork_rest = to_vec3(m.fork_lower_position), swingarm_rest = to_vec3(m.swingarm_position);
    Vec3 axis = steering_axis(m);
    place_on(b[body_steering], b[body_frame], frame_rest, head, head, axis,
             get(r, at_steering, 1, -steering_lock, steering_lock));
    place_on(b[body_swingarm], b[body_frame], frame_rest, swingarm_rest, to_vec3(m.swingarm_pivot), {1, 0, 0},
             get(r, at_swingarm, 1, -m.swingarm_travel, 0));
    // The slider reads negative as the fork compresses: the lower fork
    // comes up the steering axis towards the head.
    float slide = float(get(r, at_fork, 1, -m.fork_travel, 0));
    place_rigidly(b[body_fork_lower], b[body_steering], head, fork_rest, axis * -slide);

    if (version == 5) {
        const dReal* p = dBodyGetPosition(b[body_frame]);
        dBodySetPosition(b[body_torso], p[0] + get(r, at_torso, 2, -torso_reach, torso_reach),
                         p[1] + get(r, at_torso + 2, 2, -torso_reach, torso_reach),
                         p[2] + get(r, at_torso + 4, 2, -torso_reach, torso_reach));
        get_quaternion(r, at_torso_quaternion, q);
        dBodySetQuaternion(b[body_torso], q);
    } else {
        Vec3 along = to_vec3(m.rider_slide_axis);
        float l2 = length_squared(along);
        along = l2 > 0 ? along * (1 / std::sqrt(l2)) : Vec3{0, 0, 0};
        // Only ever read, never written again: the slide keeps the meaning
        // it was written with, code 0 at rider_slide_min and 255 at
        // rider_slide_max.
        float s = m.rider_slide_min + float(r[at_torso]) / 255 * (m.rider_slide_max - m.rider_slide_min);
        place_rigidly(b[body_torso], b[body_frame], frame_rest, to_vec3(m.rider_position), along * s);
    }

    Vec3 front = to_vec3(m.front_wheel.position), rear = to_vec3(m.rear_wheel.position);
    place_on(b[body_front_wheel], b[body_fork_lower], fork_rest, front, front, {-1, 0, 0},
             get(r, tail.front_axle, 1, -pi_d, pi_d));
    place_on(b[body_rear_wheel], b[body_swingarm], swingarm_rest, rear, rear, {-1, 0, 0},
             get(r, tail.rear_axle, 1, -pi_d, pi_d));

    apply_state(bike, terrain, r[tail.state]);
    bike->engine_speed = float(get(r, tail.rpm, 2, 0, rpm_ceiling) * rad_s_per_rpm);

    if (derive) {
        double span = steps * step_length;
        for (int i = 0; i < bike_body_count; i++) {
            const dReal* p = dBodyGetPosition(b[i]);
            Vec3 last = bike->previous_positions[i];
            dBodySetLinearVel(b[i], (p[0] - last.x) / span, (p[1] - last.y) / span, (p[2] - last.z) / span);
            Vec3 spin = turn_between(before[i], dBodyGetQuaternion(b[i])) * float(1 / span);
            dBodySetAngularVel(b[i], spin.x, spin.y, spin.z);
        }
    }
    for (int i = 0; i < bike_body_count; i++)
        bike->previous_positions[i] = body_position(b[i]);
    return true;
}

void extrapolate_bike(Bike* bike, const Terrain* terrain, int steps)
{
    dBodyID frame = bike->bodies[body_frame];
    Vec3 d = finite_or_zero(body_velocity(frame) * float(steps * step_length));
    if (terrain) {
        // The rear tyre's lowest point, were the axle carried along with the
        // frame: lifted out of the ground, the bike lands on it instead.
        Vec3 under = vector_to_world(frame, {0, -bike->model.rear_wheel.ring_radius, 0});
        Vec3 low = bike->previous_positions[body_rear_wheel] + d + under;
        float ground = terrain_height(terrain, low.x, low.z);
        if (ground > low.y)
            d.y += ground - low.y;
    }
    for (int i = 0; i < bike_body_count; i++) {
        Vec3 p = bike->previous_positions[i] + d;
        dBodySetPosition(bike->bodies[i], p.x, p.y, p.z);
    }
}
