// The robot control laws: how a robot turns its route (recorded line points
// a quarter second of riding apart) into the bike's controls every step.
// The route controller rides the route at the recorded speeds, leaning
// into turns by a roll-rate steering law within the grip and slope of the
// ground, slowing for riders ahead and lining up for jumps; the careful
// controller rides slowly towards the target point after trouble; the stuck
// help pushes a robot that has not reached its target for a long time.
#pragma once
#include "base/vec3.h"

#include <cstdint>

struct Bike;
struct LineSample;
struct Random;
struct SampleBuffer;
struct Terrain;

// A rider's lane for yielding: 2 ft to either side of his frame, from 4 ft
// behind him to one second of travel ahead, on the ground; only its x and
// z count.
struct Lane {
    Vec3 corner[4];
};
Lane lane_of(Vec3 position, Vec3 back, Vec3 right, float speed);

// A rider as the robots around him see him when they yield. Nothing they
// read of him changes while the robots of a step decide, so the step makes
// each rider's once for all of them.
struct YieldLane {
    bool usable; // his position and direction are numbers
    Vec3 position; // his frame's
    Vec3 back; // unit, against his motion; (0, 0, 1) standing
    Lane lane;
    float low[2], high[2]; // the lane's box seen from above: x, z
};
YieldLane yield_lane(const Bike* bike);

// What a robot sees of the race around it.
struct RobotWorld {
    Bike* const* riders; // by slot, rider_count entries; null = empty slot
    int32_t rider_count;
    Random* random; // the session's generator (start procedure)
    const Terrain* terrain; // null: no ground limits on the lean
    const YieldLane* lanes; // by slot, made this step; null: made as needed
};

// Route point i, the index clamped to the route; a zero sample for an
// empty route.
LineSample route_point(const SampleBuffer& route, int32_t i);
Vec3 route_place(const SampleBuffer& route, int32_t i);
// Between points truncate(x) and truncate(x) + 1.
Vec3 route_place(const SampleBuffer& route, double x);
// The first k from i0 to min(i0 + 20, n) - 1 where the route takes off (two
// airborne points in a row); -1 when there is none.
int32_t take_off_index(const SampleBuffer& route, int32_t i0);

// Seconds since the robot's target last moved.
double seconds_since_advance(const Bike* bike, int32_t frame);

// Throttle, clutch and brakes that hold a speed limit (rear wheel down), or
// that level the bike in the air.
void speed_rule(Bike* bike, float speed, float limit);

// The bike's heading in the ground plane and the turn it is making now.
struct Heading {
    Vec3 p; // frame body position
    Vec3 back; // backward along the velocity, unit
    Vec3 right; // (back.z, 0, -back.x)
    double r0; // signed radius of the present turn, ft
};
// Radius at which a bike leaning by `lean` at speed v turns under load
// factor g: -v^2 / (32 g tan lean), limited to +-max_turn_radius. Upright
// (or at a standstill) the limit stands for "straight on".
constexpr double max_turn_radius = 1000000;
double present_turn_radius(float v, float g, float lean);
// Signed radius of the circle that touches the heading at the bike and
// passes through the aim, after the aim was pushed away from the present
// turning circle: positive turns right. Always finite; an aim behind gives
// +-10.
double turn_radius_to(Vec3 aim, const Heading& heading);

// How much the robot holds back for a rider ahead at a race time (seconds
// since the start): 0 in the first 3 s, 1 from 5 s to 20 s, down to 0.2 at
// 100 s.
float yield_share(double race_seconds);
// The gap the robot keeps to a rider right ahead: 12 ft plus 8 ft of share.
float wanted_gap(double race_seconds);
// The target speed after yielding: T for the robot's target, v its speed,
// D the distance to the rider ahead, s_o that rider's speed along the
// robot's path. Sets *cleared when the robot brakes for him (his lines are
// then neither credited nor charged).
float yield_target(float target, float v, float distance, float other_speed, double race_seconds, bool* cleared);
// The nearest rider ahead in the robot's lane, as the robot sees him.
struct RiderAhead {
    const Bike* other; // null: nobody
    float distance; // between the frames, ft
    float speed; // his speed along the robot's path, ft/s
    float aside; // how far right of the robot he is, ft
};
RiderAhead rider_ahead(const Bike* bike, const RobotWorld& world, const Heading& heading, float v);
// The target speed after yielding to the nearest rider ahead in the robot's
// lane, if any; `seen`, when given, receives him.
float yield_speed(Bike* bike, const RobotWorld& world, const Heading& heading, float v, float target, int32_t frame,
                  RiderAhead* seen = nullptr);
// Where the robot aims while it passes a slower rider ahead: 6 ft to the
// side away from him, from when he is seen closer than 40 ft and slower
// than three quarters of the robot's target until a second after.
Vec3 passing_aim(Bike* bike, const RiderAhead& ahead, float target, const Heading& heading, Vec3 aim, int32_t frame);

// One step of each law; see the file comment.
void route_controller(Bike* bike, const RobotWorld& world, int32_t frame);
void careful_controller(Bike* bike, const RobotWorld& world, int32_t frame);
void stuck_help(Bike* bike);
