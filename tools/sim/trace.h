// The runner's trace of a race: every half second of race time a line per
// rider with where he is, how fast he goes, how far round the lap he has
// come and what drives him (the robot's controller, held at the start,
// thrown off, finished). tools/trace_map.py draws where riders stood still
// on the track's map.
#pragma once
#include "data/home.h"

#include <cstdint>
#include <cstdio>

enum { trace_interval = 64 }; // frames between records: half a second

struct RaceTrace {
    FILE* file;
    ReplaceFile target; // written to its temporary, renamed into place at the end
};

// Opens a temporary file beside `name` (made new: nothing at its name is
// written through) and writes the header: the track, its size, its gates
// in lap order. False (with the reason on standard error) when it cannot
// be made.
bool start_trace(RaceTrace* trace, const char* name, const char* track);
// The records of this frame, when it is one of the trace's.
void trace_frame(RaceTrace* trace);
// Ends the trace and renames it into place; false when it could not be
// written whole.
bool finish_trace(RaceTrace* trace);

// The word for what drives a rider now: "human", "held", "route",
// "yielding", "careful", "stuck", "noroute", "thrown", "finished",
// "retired".
const char* trace_mode(const struct Bike* bike);
