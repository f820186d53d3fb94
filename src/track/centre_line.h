// A track's centre line ("centre_line"): the start straight, then the loop
// once round, each point with the track's width there, in riding order; and
// the jumps on the loop. The game tells from it how far a bike is off the
// course and whether it rides the wrong way; the runner's pilot rides it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct DataStream;

struct CentrePoint {
    float x, z;
    float width; // ft, edge to edge
};

struct CentreJump {
    int32_t lip, landing; // points of the line
    float speed;          // ft/s the jump is built for
};

struct CentreLine {
    std::vector<CentrePoint> points; // the straight, then the loop
    int32_t loop_first = 0;          // the loop's first point
    std::vector<CentreJump> jumps;
};

// The loaded track's, empty for a track without one.
extern CentreLine course_line;

// Reads the file: "start: N", N points "x z width", "loop: M", M points,
// "jumps: J", J jumps "lip landing speed" with lip and landing counted on
// the loop. False, with *why said, for a file that does not read so (a
// count out of 0..100000, a point not finite, a width not above 0 or over
// 1000 ft, a loop of fewer than two points, a jump off the loop).
bool read_centre_line(DataStream* stream, CentreLine* line, std::string* why);
// The track loader's reader of course_line: a missing file leaves it empty
// without a word, a bad one is said (naming the file) and left empty.
void load_centre_line(DataStream* stream, const char* name);

// Where a place stands against the line: how far from its nearest segment
// (the loop closed on itself), the track's half width there, and the
// riding direction there (unit). False for a line of no segments.
struct CourseStanding {
    float distance;
    float half_width;
    float tx, tz;
};
bool course_standing(const CentreLine& line, float x, float z, CourseStanding* out);
