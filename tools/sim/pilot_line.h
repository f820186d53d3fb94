// The way round a track for the runner's pilot: the start straight and the
// loop as one list of points in riding order, with the most speed the line
// allows at each point (for its bends, bumps and jumps) worked out once.
#pragma once
#include <vector>

struct CentreLine;
struct Terrain;

struct PilotPoint {
    float x, z;
    float width;
    float s;     // distance from the back of the start pad (the loop's first time round)
    float speed; // ft/s: the most the line allows here, braking for what follows included
    bool bumps;  // bumpy ground that is no jump: whoops
    int jump;    // the jump whose run-up, flight or landing this is, -1 for none
};

struct PilotJump {
    int lip, landing; // points of the line
    float speed;      // ft/s the jump is built for
};

struct PilotLine {
    std::vector<PilotPoint> points; // the start straight, then the loop once round
    std::vector<PilotJump> jumps;
    int loop_first = 0;    // the loop's first point, where the straight joins it
    float loop_start = 0;  // its distance
    float loop_length = 0; // once round, back to loop_first
};

// What the pilot counts on a bike to do: the grip that holds it in a bend,
// how hard it brakes, how fast it goes and how fast it rides whoops.
struct PilotLimits {
    float side_grip;   // ft/s^2 across the line
    float braking;     // ft/s^2 along it
    float top_speed;   // ft/s
    float rough_speed; // ft/s over bumps (whoops)
};

// The line of a track's centre line (the loaded track's is course_line);
// false when it has none.
bool centre_pilot_line(const CentreLine& centre, PilotLine* line);
// Without a centre line: straight lines from the first starting place
// through the gates of the first lap and round the normal lap, each as wide
// as its gate. False without timing gates.
bool gate_pilot_line(PilotLine* line);
// Curvature, bumps, jumps and the speed allowed along the line. Without
// the terrain the ground counts as smooth.
void plan_pilot_speeds(PilotLine* line, const PilotLimits& limits, const Terrain* terrain);

// A place on the line by distance; past the straight the loop repeats.
struct PilotPlace {
    float x, z;
    float tx, tz; // unit direction of travel
    float width;
    float speed;
    bool bumps;
    int jump;
    int point; // the point at or before it
};
PilotPlace pilot_place(const PilotLine& line, double distance);
// The distance (from the back of the start pad, counting laps) between from
// and to of the place on the line nearest to (x, z), and how far that place
// is from it.
double nearest_on_line(const PilotLine& line, double from, double to, float x, float z, float* distance_off);
