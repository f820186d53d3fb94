#include "bike/low_speed.h"

#include "bike/assists.h"
#include "bike/bike.h"
#include "bike/body_math.h"
#include "bike/collision.h"
#include "bike/physics.h"
#include "track/timing_gates.h"

#include <cmath>

using namespace bike_math;

namespace {

LowSpeedOps low_speed_ops;

constexpr float walking_speed = 5; // ft/s: backing up and standing still
constexpr float slow_dab_speed2 = 225; // (15 ft/s)^2: the foot goes down below it
constexpr float backing_force = 2000;
constexpr float holding_force = 1000;
constexpr int backing_period = 127; // steps of one back-up pulse
// Per second; against the per-bike update's fall of 4 per second the foot is
// fully down a quarter second after the rider asks.
constexpr float dab_rate = 8;
constexpr float foot_force = 400;
constexpr float foot_height = 4; // where the foot's force acts on the frame, ft above it
constexpr float lying_up_y = 0.707f; // the frame's up axis below this: lying over more than about 45 degrees
constexpr float pick_up_rate = pi / 2;
constexpr float pick_up_lowest = pi / 8; // leaning less: no pick-up turn
constexpr float pick_up_highest = 0.35f * pi; // leaning more: left to the foot's levelling first
constexpr int foot_lean_power = 32; // the lean allowance of the foot rises much faster than the steering's

bool touching(const WheelContact& w)
{
    return w.depth > 0;
}

// A motor that drives the frame's spin about the world's vertical towards
// rate for the coming step.
void turn_about_vertical(dBodyID frame, float rate, float torque_limit)
{
    dJointID motor = dJointCreateAMotor(physics.world, physics.contact_group);
    dJointAttach(motor, frame, nullptr);
    dJointSetAMotorNumAxes(motor, 1);
    dJointSetAMotorAxis(motor, 0, 0, 0, 1, 0);
    dJointSetAMotorParam(motor, dParamVel, finite_or_zero(rate));
    dJointSetAMotorParam(motor, dParamFMax, std::fabs(finite_or_zero(torque_limit)));
}

void foot_down(Bike* bike)
{
    bike->dab_amount = std::fmin(1.0f, bike->dab_amount + dab_rate * dt);
}

// Lying over at a standstill in a race: lift the bike off its wheels and
// turn it towards the track ahead. False when the foot's levelling follows.
bool pick_up_turn(Bike* bike)
{
    dBodyID frame = bike->bodies[body_frame];
    Vec3 p;
    if (!line_point_ahead(bike, 0, &p))
        return false;
    Vec3 position = body_position(frame);
    float dx = p.x - position.x, dz = p.z - position.z;
    Vec3 back = body_axis(frame, 2);
    float bx = back.x, bz = back.z;
    float b2 = bx * bx + bz * bz;
    if (!(b2 > 1.0f / 1024)) // pointing almost straight up or down: no heading to turn
        return false;
    float scale = 1 / std::sqrt(b2);
    bx *= scale;
    bz *= scale;
    float behind = dx * bx + dz * bz;
    float across = dx * bz - dz * bx;
    float most = bike->total_mass * 320;
    float rate = across < 0 ? pick_up_rate : -pick_up_rate;
    // Outside about 14 degrees of straight ahead the whole bike is lifted and
    // pivoted; nearer, a weaker motor finishes the turn and the foot levels.
    if (behind >= 0 || std::fabs(across) >= -behind / 4) {
        turn_about_vertical(frame, rate, most);
        Vec3 lift = {0, bike->total_mass * 32, 0};
        if (touching(bike->rear_contact))
            add_force(bike->bodies[body_rear_wheel], lift);
        if (touching(bike->front_contact))
            add_force(bike->bodies[body_front_wheel], lift);
        return true;
    }
    turn_about_vertical(frame, rate, std::fabs(across / (behind / 4)) * most);
    return false;
}

// The foot pushes the frame back towards upright: hardest when leaning more
// than the speed allows or when the rider steers hard into the lean.
void foot_levelling(Bike* bike, float lean, float speed2)
{
    dBodyID frame = bike->bodies[body_frame];
    float rate = vector_from_world(frame, body_angular_velocity(frame)).z;
    float wanted = lean >= 0 ? -pi / 8 : pi / 8;
    float size = std::fabs(lean);
    if (size < pi / 16)
        wanted *= size * 16 / pi;
    float f = 0;
    if (wanted > 0 && rate < wanted)
        f = -foot_force;
    else if (wanted < 0 && rate > wanted)
        f = foot_force;
    if (size < pi / 32)
        f *= size * 32 / pi;
    float allowance = lean_allowance(bike, speed2, foot_lean_power);
    float into_lean = clampf(((wanted >= 0 ? -bike->steer : bike->steer) - 0.5f) * 2, 0, 1);
    float too_far = clampf((size - 1.25f * allowance) * 4, 0, 1);
    f = finite_or_zero(f * (too_far + into_lean * (1 - too_far)));
    if (f == 0)
        return;
    float lift = std::fabs(f);
    if (body_axis(frame, 1).y >= lying_up_y) {
        dBodyAddForceAtRelPos(frame, 0, lift / 8, 0, 0, foot_height, 0);
        dBodyAddRelForceAtRelPos(frame, f, 0, 0, 0, foot_height, 0);
    } else {
        dBodyAddForceAtRelPos(frame, 0, lift, 0, 0, foot_height, 0);
    }
}

} // namespace

void set_low_speed_ops(const LowSpeedOps& ops)
{
    low_speed_ops = ops;
}

void push_toward_velocity(dBodyID body, float force_limit, Vec3 target)
{
    Vec3 d = body_velocity(body) - target;
    float d2 = length_squared(d);
    if (d2 < 1.0f / 16)
        return;
    float size = std::sqrt(d2);
    float share = clampf((size - 0.25f) * 0.8f, 0, 1);
    float k = -share * force_limit / size;
    add_force(body, {d.x * k, 0, d.z * k});
}

void back_up_or_auto_dab(Bike* bike, int frame_number)
{
    dBodyID frame = bike->bodies[body_frame];
    float speed = length(body_velocity(frame));
    if (bike->back_up > 0 && speed < walking_speed) {
        int k = ((frame_number % 128) + 128) % 128;
        float pulse = (std::sin(float(k) * 2 * pi / backing_period) + 1) * 2;
        bike->dab = bike->crash_timer < 1 ? 1 : 0;
        push_toward_velocity(frame, backing_force, body_axis(frame, 2) * pulse);
        turn_about_vertical(frame, -bike->steer * pi / 4, backing_force);
        return;
    }
    if (!(bike->options & option_auto_dab) || !(speed <= bike->max_dab_speed))
        return;
    bool driving = bike->throttle != 0 && bike->clutch != 0;
    if (driving && speed >= walking_speed && std::fabs(lean_angle(frame)) <= pi / 16)
        return; // pulling away upright
    float slowness = clampf(1 - speed / bike->max_dab_speed, 0, 1);
    bike->dab = bike->crash_timer >= 1 ? 0 : clampf(std::fmax(bike->dab, slowness), 0, 1);
    if (speed < walking_speed && !driving && touching(bike->front_contact) && touching(bike->rear_contact)) {
        bike->front_brake = 1;
        bike->rear_brake = 1;
        push_toward_velocity(frame, holding_force, {0, 0, 0});
    }
}

void dab_assist(Bike* bike, const Terrain* terrain)
{
    if (bike->crash_timer > 0) {
        foot_down(bike);
        return;
    }
    if (bike->dab == 0)
        return;
    dBodyID frame = bike->bodies[body_frame];
    // The speed first: it is cheap, and a racing bike is too fast to dab,
    // while the reach of the feet is a search of the ground under a large
    // sphere. Both only decide whether to go on.
    float speed2 = length_squared(body_velocity(frame));
    float max2 = bike->max_dab_speed * bike->max_dab_speed;
    if (!(speed2 <= max2))
        return;
    if (!touching(bike->front_contact)) {
        // Only within reach of the rider's feet.
        Vec3 point, normal;
        float depth;
        if (!sphere_ground_contact(terrain, body_position(bike->bodies[body_torso]),
                                   bike->model.rider_position[1] + 1, &point, &normal, &depth))
            return;
    }
    float lean = lean_angle(frame);
    bool both_down = touching(bike->front_contact) && touching(bike->rear_contact);
    if (!(speed2 <= slow_dab_speed2 || (both_down && std::fabs(lean) >= 3 * pi / 16)))
        return;
    foot_down(bike);
    if (bike->options & option_arcade)
        return;
    float size = std::fabs(lean);
    if (speed2 < walking_speed * walking_speed && size > pick_up_lowest && size < pick_up_highest &&
        bike->timing.gates_passed > 0 && low_speed_ops.racing && low_speed_ops.racing(low_speed_ops.context, bike) &&
        (bike->options & option_auto_dab) && bike->back_up <= 0.125f) {
        if (pick_up_turn(bike))
            return;
    }
    foot_levelling(bike, lean, speed2);
}

bool line_point_ahead(const Bike* bike, int depth, Vec3* point)
{
    if (low_speed_ops.line_point_ahead &&
        low_speed_ops.line_point_ahead(low_speed_ops.context, bike, depth, point) && is_finite(*point))
        return true;
    const TimingGate* gate = sequence_gate(bike->timing.gates_passed);
    if (!gate)
        return false;
    *point = to_vec3(gate->position);
    return true;
}
