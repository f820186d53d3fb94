// One bike with its rider as seven rigid bodies and six joints in the shared
// physics world, with the controls, setup and per-rider state that the rest
// of the simulation reads and writes.
#pragma once
#include "bike/bike_graphics.h"
#include "bike/bike_model.h"
#include "base/vec3.h"
#include "bike/wheel_contact.h"
#include "track/timing_gates.h"

#include <ode/ode.h>

#include <cstdint>

struct CollisionShape;

enum {
    bike_body_count = 7,
    bike_joint_count = 6,
    number_text_length = 7,
    velocity_history_length = 4,
};

// Body order is fixed: lap timing tests body 1, snapshots store them in this
// order.
enum BikeBodyIndex {
    body_frame,
    body_front_wheel,
    body_rear_wheel,
    body_steering, // upper fork, triple clamps, bars
    body_fork_lower,
    body_swingarm,
    body_torso,
};

enum BikeJointIndex {
    joint_front_axle, // hinge: lower fork, front wheel
    joint_rear_axle, // hinge: swingarm, rear wheel
    joint_steering, // hinge: steering body, frame
    joint_fork, // slider: steering body, lower fork
    joint_swingarm, // hinge: swingarm, frame
    joint_rider, // hinge2: torso, frame
};

enum BikeOption : uint8_t {
    option_airborne_steering = 1 << 0, // keep the direct steering torque with the front wheel up
    option_wheelie_cut = 1 << 1, // no drive torque in a wheelie
    option_stoppie_release = 1 << 2, // let go of the front brake when the rear wheel lifts
    option_front_antilock = 1 << 3,
    option_rear_antilock = 1 << 4,
    option_auto_shift = 1 << 5,
    option_auto_dab = 1 << 6, // dab when stopped
    option_arcade = 1 << 7,
};

// Lap timing's block; the timing code fills it.
struct RiderTiming {
    int32_t gates_passed; // sequence positions gone past: the next one expected
    int32_t* gate_frames; // frame of each crossing by sequence position; -1 = missed
    int32_t gate_frame_count;
    int32_t gate_frame_capacity;
    int32_t finished;        // took the chequered flag
    int32_t retired;         // out of the race: no gate for 90 s after the leader finished
    int32_t section_trouble; // slow-riding marker of the section, 0..2
    int32_t in_last_gate;    // still inside the gate he was last timed through
    // Timed by the crossings a race server relays: his own client judged
    // his riding, so no cut is charged here.
    bool relayed;
};

// A growable run of line samples.
struct SampleBuffer {
    LineSample* samples; // owned
    int32_t count;
    int32_t capacity;
};

// What drove a robot in its last step, for the race runner's trace and
// whoever else watches the field.
enum RobotMode : int32_t {
    robot_idle, // not a robot, or not stepped yet
    robot_held, // held at the gate (start procedure)
    robot_route, // the route controller
    robot_yielding, // the route controller, slowed for a rider ahead
    robot_careful, // the careful controller
    robot_stuck, // the stuck help
    robot_no_route, // no line to ride: holds
};

// The auto pilot's per-rider block: the path a rider's laps are recorded
// into, and the route a robot rides by. The auto pilot fills it; the bike
// only owns the memory and clears the followed lines when it touches
// another bike.
struct AutoPilotRider {
    SampleBuffer recorded[2]; // the path through the current sections, by section parity
    int32_t cancel_mask; // bit per section parity: that path is not to be kept
    int32_t followed[4]; // line ids a robot follows, by section mod 4; 0 = none
    int32_t personality; // 1..4 for robots, 0 for everyone else
    SampleBuffer route; // points a robot rides to
    int32_t target_index;
    int32_t last_advance_frame;
    int32_t careful_count;
    int32_t next_section;
    float start_timer; // seconds; 0 = unset, negative while revving
    int32_t lean_limited_frame;
    float throttle_memory;
    RobotMode mode;
    // Finding the way: the gates passed and the distance to the next gate
    // when the robot last came nearer to it, and when that was; when the
    // robot last started a new route from where it stood.
    int32_t progress_gates;
    float gate_distance;
    int32_t gate_progress_frame;
    int32_t rejoin_frame;
    int32_t tow_until_frame; // a tow, once started, lasts until then at least
    // Where the robot last stood 2 ft from where it had stood before, and
    // when: standing still for long, it gets the tow.
    Vec3 stall_place;
    int32_t stall_frame;
    bool walking_round; // the careful controller walks the bike round to its target
    // Passing a slower rider: the side (-1 left, 1 right, 0 none) and the
    // frame the pass ends unless he is still seen ahead.
    int32_t pass_side;
    int32_t pass_until_frame;
};

struct Bike {
    BikeModel model; // the bike's own copy; everything reads this one
    dBodyID bodies[bike_body_count];
    dJointID joints[bike_joint_count];
    dJointFeedback joint_feedback[bike_joint_count];
    WheelContact front_contact;
    WheelContact rear_contact;
    // Each body's collision shape instance, by body index; null: that part
    // collides with nothing (the wheels' tyres still meet the ground).
    CollisionShape* shapes[bike_body_count];

    float throttle; // 0..1
    float clutch; // engagement 0..1; 1 = fully engaged
    float front_brake; // 0..1
    float rear_brake; // 0..1
    float steer; // -1..1
    float dab; // 0..1, sit / dab
    float dab_amount; // how far the foot is down, 0..1
    float back_up; // 0..1
    float lean; // -1..1

    int32_t gear; // 0..5, first to sixth
    int32_t last_shift; // -1, 0 or 1

    float clutch_angle; // rad
    float engine_speed; // crank, rad/s
    float engine_inertia;
    float final_ratio;

    float fork_compression_damping;
    float fork_rebound_damping;
    float fork_spring_rate;
    float fork_preload;
    float fork_air_gap;
    float shock_compression_damping;
    float shock_rebound_damping;
    float shock_spring_rate;
    float shock_preload;

    float rider_yspring; // 0..1
    float rider_ydamping;
    float rider_zspring;
    float rider_zdamping;

    RiderTiming timing;

    float total_mass; // at creation; moving rider mass into the frame keeps it

    float roll_damping;
    float leveling;
    float roll_limit_factor;
    float roll_limit_angle;
    float steering_damping;
    float steering_strength;
    float max_steering_force;
    float direct_steering;
    float slow_damping_speed;
    float slow_damping_factor;
    float land_damping_falloff;
    float land_damping_factor;
    float auto_clutch_rpm;
    float brake_torque;
    float rear_brake_torque;
    float max_dab_speed; // ft/s

    BikeGraphics graphics;
    char number_text[number_text_length + 1];
    uint32_t number_texture; // 128 x 128, the renderer's handle; 0 without one
    int32_t slot; // rider slot 0..39
    int32_t bike_contact_frame; // last frame touching another bike; -1 after a reset
    float landing_factor;
    int32_t crash_timer;
    // Steps the thrown-off rider has spent waiting for his torso to come to
    // rest; bounds the wait so that he always comes back.
    int32_t crash_wait;
    Vec3 left_foot;
    Vec3 left_foot_velocity;
    Vec3 right_foot;
    Vec3 right_foot_velocity;
    Vec3 torso_velocity_history[velocity_history_length]; // by frame number mod 4
    int32_t throws; // times the rider was thrown off since the bike was made
    Vec3 previous_positions[bike_body_count]; // at the last reset or snapshot
    uint8_t options; // BikeOption bits
    AutoPilotRider autopilot;
};

// A new bike of the named type (a stand-in when the name is unknown), at the
// origin in its rest pose with the default setup. Needs the physics world;
// null without it. The number text is cut to 7 characters. The textures may
// be null: the bike's own defaults.
Bike* create_bike(const char* name, int slot, const char* number_text, const char* rider_body_texture = nullptr,
                  const char* rider_head_texture = nullptr, const char* bike_texture = nullptr,
                  const char* wheel_texture = nullptr);
void destroy_bike(Bike* bike);
// Rest pose at the origin with every per-ride state cleared.
void reset_bike(Bike* bike);
// Translates all seven bodies. False, and nothing moved, for a non-finite
// offset.
bool move_bike(Bike* bike, double dx, double dy, double dz);
// Turns a bike in its rest pose about the world origin: every body takes the
// rotation and its position is turned with it. False, and nothing turned,
// for a non-finite axis or angle; a zero axis turns nothing.
bool rotate_bike(Bike* bike, double ax, double ay, double az, double angle);
// Disabled bodies stay where snapshots put them.
void freeze_bike(Bike* bike);
void unfreeze_bike(Bike* bike);

// The steering axis and the fork's slide: steering head minus lower fork,
// unit length, bike coordinates; upright when the two points coincide.
Vec3 steering_axis(const BikeModel& m);

// Joins the torso to the frame with the rider hinge, its anchor and axes
// placed from the frame's current pose as they are at rest.
void attach_rider_joint(Bike* bike);

// Every body's position, velocities and orientation are numbers.
bool bike_finite(const Bike* bike);
// Not finite, moving absurdly fast, or with forces waiting that are not
// numbers: a world step would carry it into nonsense (or the physics
// library would stop the program).
bool bike_blown_up(const Bike* bike);

dBodyID bike_body(const Bike* bike, int index);
// Positive riding forward.
float bike_speed_mph(const Bike* bike);
