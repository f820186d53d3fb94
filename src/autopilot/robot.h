// Robot riding: a robot is an ordinary bike whose controls the auto pilot
// writes. It keeps a route of recorded line points, extended one section
// at a time by picking the next section's line by its learned quality, how
// well it continues the route and how recently it was used; it starts from
// the gate with a reaction time of its own and then rides the route with
// the control laws of control.h.
#pragma once
#include "autopilot/control.h"
#include "track/timing_gates.h"

#include <cstdint>

struct Bike;
struct Random;

enum { personality_count = 5, tester_personality = 4 };

// How a robot plans and how quickly it reacts at the start.
struct Personality {
    const char* name;
    int close_mode; // planning mode while the race is close
    int leading_mode; // when leading by more than lead_seconds
    float lead_seconds;
    float reaction_min; // seconds after the gate drops
    float reaction_max;
};
// 0 "empty" (every human), 1 "birch", 2 "alder", 3 "cedar", 4 "tester".
extern const Personality personalities[personality_count];

// The index of a personality name; an unknown name is logged and gets 1.
int32_t find_personality(const char* name);
void set_personality(Bike* bike, const char* name);

// Once per step for each robot, after the world step and before the bike's
// own update: assists, target, route, start and control.
void robot_step(Bike* bike, const RobotWorld& world);
// The robot took the flag: the rest of its route slows to a quarter.
void robot_finished(Bike* bike);
// The point a fallen robot turns towards: its route's target point. False
// for a human, or a robot whose target lies beyond its route.
bool robot_line_point(const Bike* bike, Vec3* point);

// Steps of robot_step, for the tests.

// Moves the target on while it is within reach (30 ft after trouble, else
// 60 ft) and not behind a backwards segment.
void advance_target(Bike* bike, int32_t frame);
// The planning mode of a personality: the leading mode once the robot
// leads the running order by more than its personality's time.
int planning_mode(const Personality& personality, bool leads, double lead_seconds);
// The robot's planning mode in the race now.
int robot_mode(const Bike* bike, const RobotWorld& world);

// What the pick saw of one line.
struct LineScore {
    float fitness;
    float match;
    float total;
};
struct PickInput {
    const RacingLine* table; // lines_per_section slots of the section
    const double* costs; // the least chain cost from each slot
    int32_t planned_id; // the plan's line for the section, 0 = none
    int mode;
    int32_t section;
    int32_t frame;
    const SampleBuffer* route; // the route so far
    Vec3 position; // the frame body's
};
// Scores every occupied slot and returns the picked one (-1 for an empty
// table). The first occupied slot is taken unless a later one scores
// strictly more.
int32_t score_lines(const PickInput& input, LineScore scores[lines_per_section]);
// Picks the line of the robot's next section, marks it and the lines that
// end with it as picked, and joins it to the route. False when the section
// has no lines.
bool extend_route(Bike* bike, const RobotWorld& world, int32_t frame);
// The sample at which a robot standing at `position` and facing `forward`
// starts a new route on a line: the first, when the line starts where the
// bike stands; else the first that lies well ahead of the bike, so that it
// is not led sideways or back to a start taught from another place.
int32_t joining_sample(const RacingLine& line, Vec3 position, Vec3 forward);
// Appends a line's samples from sample `first` on to the route (keeping 30
// points behind the target) and smooths the junction; a route that was
// empty gets its first target, and starts at the bike when it joins the
// line past its start.
void join_line(Bike* bike, const RacingLine& line, int32_t frame, int32_t first = 0);

// Keeps the distance to the next gate when the robot came 10 ft nearer to
// it (or passed a gate, or `reset`): how long ago that was tells a robot
// that gets nowhere.
void watch_gate_progress(Bike* bike, int32_t frame, bool reset);
double seconds_since_gate_progress(const Bike* bike, int32_t frame);
// Rode on past the next gate without passing through it: 100 ft further
// from it than it came.
bool gone_past_gate(const Bike* bike);
// Has stood within 2 ft of one place for 4 s (counted afresh from now when
// `reset`, for a robot that waits there on purpose).
bool stalled(Bike* bike, int32_t frame, bool reset);
// A lost robot starts a new route from where it stands: on the line of its
// section that passes nearest, half a second on from there, ridden
// carefully. The time without target progress runs on. False without a
// line to join.
bool rejoin_route(Bike* bike, int32_t frame);

// The start procedure: holds at the gate blipping the throttle, reacts
// after the gate drops and lets the clutch out. True while it drives the
// bike.
bool start_procedure(Bike* bike, Random* random, int32_t frame, int32_t start_frame);
// Brakes on, clutch pulled, bars straight, foot down.
void hold(Bike* bike);
