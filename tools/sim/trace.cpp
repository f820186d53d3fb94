/*
 * Writes the runner's race trace. start_trace opens a replacement file and writes the header:
 * track, world size, record interval, start frame and each gate in lap order. trace_frame then
 * adds one record per occupied rider slot on every trace_interval-th frame, and finish_trace
 * writes the end line, flushes, closes and commits the file. After a failed start the file is
 * null, so trace_frame writes nothing and finish_trace returns true.
 */
#include "trace.h"

#include "autopilot/lines.h"
#include "bike/bike.h"
#include "bike/assists.h"
#include "bike/body_math.h"
#include "core/session.h"
#include "race/race_state.h"
#include "race/timing.h"
#include "track/terrain.h"
#include "track/timing_gates.h"

#include <cerrno>
#include <cmath>
#include <cstring>

// The race states are checked before the controller, so a thrown or finished robot reads as that
// and not as its mode; personality 0 marks a human.
const char* trace_mode(const Bike* bike)
{
    if (bike->timing.finished)
        return "finished";
    if (bike->timing.retired)
        return "retired";
    if (bike->crash_timer > 0)
        return "thrown";
    if (bike->autopilot.personality == 0)
        return "human";
    switch (bike->autopilot.mode) {
    case robot_held:
        return "held";
    case robot_route:
        return "route";
    case robot_yielding:
        return "yielding";
    case robot_careful:
        return "careful";
    case robot_stuck:
        return "stuck";
    case robot_no_route:
        return "noroute";
    case robot_idle:
        break;
    }
    // robot_idle, and any mode not listed, reads as "held".
    return "held";
}

bool start_trace(RaceTrace* trace, const char* name, const char* track)
{
    *trace = {};
    // A name with an "@" would be taken for the home folder's.
    const bool made = name[0] != '@' && data_replace_begin(name, &trace->target);
    trace->file = made ? data_replace_file(&trace->target) : nullptr;
    if (!trace->file) {
        fprintf(stderr, "dustline-sim: can't write the trace '%s': %s\n", name,
                name[0] == '@' ? "a name starting with \"@\"" : trace->target.fault);
        // The temporary is abandoned only when data_replace_begin succeeded.
        if (made)
            data_replace_finish(&trace->target, false);
        return false;
    }
    const float size = current_terrain ? current_terrain->world_size : 0;
    fprintf(trace->file, "dustline-trace 1\ntrack %s\nworld %.1f\ninterval %d\nstart %d\n", track, size,
            int(trace_interval), int(race.start_frame));
    const TrackTiming& t = track_timing;
    // Positions with no gate are skipped, so gate numbers in the header may have gaps.
    for (int32_t e = 0; e < t.first_lap_count + t.normal_lap_count; e++)
        if (const TimingGate* gate = sequence_gate(e))
            fprintf(trace->file, "gate %d %.1f %.1f\n", int(e), gate->position[0], gate->position[2]);
    fprintf(trace->file, "# frame slot x z speed gates section mode lean\n");
    return true;
}

void trace_frame(RaceTrace* trace)
{
    if (!trace->file || race.frame % trace_interval != 0)
        return;
    for (int m = 0; m < rider_slot_count; m++) {
        const Bike* bike = session.slots[m].bike;
        if (!bike)
            continue;
        const Vec3 p = bike_math::body_position(bike->bodies[body_frame]);
        const float speed = length(bike_math::body_velocity(bike->bodies[body_frame]));
        const int32_t gates = bike->timing.gates_passed;
        // Radians to degrees; a non-finite lean is written as 0.
        const float lean = lean_angle(bike->bodies[body_frame]) * 57.29578f;
        fprintf(trace->file, "%d %d %.1f %.1f %.1f %d %d %s %.0f\n", int(race.frame), m, p.x, p.z, speed, int(gates),
                int(section_of(gates)), trace_mode(bike), std::isfinite(lean) ? lean : 0.0f);
    }
}

bool finish_trace(RaceTrace* trace)
{
    if (!trace->file)
        return true;
    fprintf(trace->file, "end %d\n", int(race.frame));
    const bool written = fflush(trace->file) == 0 && !ferror(trace->file);
    // errno is read before fclose can change it.
    const char* why = written ? "" : strerror(errno);
    const bool closed = fclose(trace->file) == 0;
    trace->file = nullptr;
    // The file is committed only when the flush, the error check and the close all succeeded.
    if (!data_replace_finish(&trace->target, written && closed)) {
        fprintf(stderr, "dustline-sim: the trace '%s' could not be written: %s\n", trace->target.name,
                why[0] ? why : trace->target.fault);
        return false;
    }
    return true;
}
