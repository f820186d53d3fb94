// Racing lines: the paths human riders ride through each section of a track
// become the lines the robots ride. A rider's path is sampled four times a
// second; a clean section enters the section's table unless it repeats a
// stored line or is clearly slower than the one it would replace. Robots
// riding a line score it. The tables are read from and written to a lines
// file per robot skill, pruned, and condensed into a plan per planning mode.
#pragma once
#include "base/vec3.h"
#include "track/timing_gates.h"

#include <cstdint>

struct Bike;
struct SampleBuffer;
struct DataStream;

enum {
    line_modes = 3, // planning modes with a stored plan: 0, 1 and 2
    tester_mode = 3, // prefers untested lines
    skill_count = 3,
    // The most samples one line may hold (about four and a half hours of
    // riding): a recording that grows longer is dropped, a file that claims
    // more is refused.
    max_line_samples = 65536,
    sample_interval = 32, // frames between samples
};

// What a chain through a free slot costs in chain_costs.
constexpr double free_slot_cost = 1e18;
// What a transition the robots cannot ride costs.
constexpr double disallowed_transition_cost = 100000000;

// Where a sample was taken.
inline Vec3 sample_place(const LineSample& s)
{
    return {s.x, s.y, s.z};
}

// The occupied line of the section's table with the fewest section frames
// (the lowest slot on ties), or null.
const RacingLine* fastest_line(int32_t section);

// Appends a sample, growing the buffer; false when it already holds the
// most samples a line may have.
bool append_sample(SampleBuffer* buffer, const LineSample& sample);

// "lines_novice", "lines_amateur", "lines_expert"; skill clamped to 0..2.
const char* lines_file_name(int skill);

// The section a rider is in after passing `gates_passed` lap-sequence
// positions: the number of section gates among them, counted through the
// laps.
int32_t section_of(int32_t gates_passed);

// What riding the line costs in frames for a planning mode (0..2, or the
// tester's 3).
double line_cost(const RacingLine& line, int mode);
// Whether a robot can go from the end of line `from` onto line `to` of the
// next section.
bool transition_allowed(const RacingLine& from, const RacingLine& to);
// For each slot of the first section's table, the least total cost of a
// chain of lines through `sections` sections from `first` (section
// indices, wrapped into the tables as the laps go), for the mode; free
// slots get free_slot_cost. The costs and transitions are the plan's.
void chain_costs(int32_t first, int32_t sections, int mode, double out[lines_per_section]);
// The centre of the circle through three points in the x-z plane; points
// in a line put it 1000000 ft away along the perpendicular of the last
// two.
void circle_centre(const LineSample& a, const LineSample& b, const LineSample& c, float* x, float* z);

// How far along its route a robot is: the index of the first route point
// still ahead of the bike plus the share of the segment behind that point
// already ridden; 0 with an empty route or target_index 0.
float route_position(const Bike* bike);

// The per-step work before the crossing test, for every timed rider: slow
// riding (under 5 ft/s from 2 s after the start) marks the section's
// trouble, which turns to 2 the step after (note_trouble); every 32nd frame
// from the start signal on, a rider who is not a robot gets a sample of his
// path.
void record_sample(Bike* bike, int32_t frame);
// A section gate was crossed at search offset `offset` (0 = the very next
// position); called from the crossing recording while the rider's
// gates_passed is the crossed position. A human's path may become a line,
// a robot's run scores its line.
void on_section_gate(Bike* bike, int32_t offset);
// The rider's section got into trouble (its marker turned 2): a robot's
// line of the section is charged with a failure.
void note_trouble(Bike* bike);
// The rider crossed a gate with his section in trouble: the path through
// it is not kept.
void note_cancelled(Bike* bike);

// The slot of a full table to overwrite; -1 when no slot may go.
int32_t choose_eviction(const RacingLine table[lines_per_section]);

// The tables of the loaded track from and to the lines file of the skill
// (a data name "@<track>/lines_<skill>", so the home folder's copy wins over
// the data release's). A missing file or one made for another layout of
// gates leaves the tables empty and counts as loaded; a malformed file
// keeps the lines read before the fault, is reported under its name (in
// the log and the message log) and returns false, and is then never saved
// over. Saving replaces the file in the home folder atomically and reports
// a failure; a file of another layout is first kept as "<file>.~N~" (the
// smallest free N). Both return true on success.
bool load_lines(const char* track, int skill);
bool save_lines(const char* track, int skill);
// The lines file's content from a stream into the (empty) tables; false
// for a malformed file, which is reported under the stream's name.
bool read_lines(DataStream* stream);
// What session set-up and shut-down do: the tables saved to the file they
// were loaded from, when learning is on and a file was loaded (true when
// there was nothing to save); every table emptied, every plan cleared and
// the loaded file forgotten.
bool save_loaded_lines();
void free_lines();
void prune_lines();
void plan_lines();
