// Racing lines: the paths human riders ride through each section of a track
// become the lines the robots ride. A rider's path is sampled four times a
// second; a clean section enters the section's table unless it repeats a
// stored line or is clearly slower than the one it would replace. Robots
// riding a line score it. The tables are read from and written to a lines
// file per robot skill, pruned, and condensed into a plan per planning mode.
#pragma once
#include "track/timing_gates.h"

#include <cstdint>

struct Bike;

enum {
    line_modes = 3, // planning modes with a stored plan: 0, 1 and 2
    tester_mode = 3, // prefers untested lines
    skill_count = 3,
};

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
// slots get a huge cost.
void chain_costs(int32_t first, int32_t sections, int mode, double out[lines_per_section]);
// The centre of the circle through three points in the x-z plane; points
// in a line put it 1000000 ft away along the perpendicular of the last
// two.
void circle_centre(const LineSample& a, const LineSample& b, const LineSample& c, float* x, float* z);

// The per-step sample (every 32nd frame, timed riders without a robot
// personality), before the crossing test.
void record_sample(Bike* bike, int32_t frame);
// A section gate was crossed at search offset `offset` (0 = the very next
// position): a human's path may become a line, a robot's run scores its
// line.
void on_section_gate(Bike* bike, int32_t offset);
// The rider's section got into trouble (slow riding).
void note_trouble(Bike* bike);

// The slot of a full table to overwrite.
int32_t choose_eviction(const RacingLine table[lines_per_section]);

// The tables of the loaded track from and to the lines file of the skill
// (a data name "@<track>/lines_<skill>", so the home folder's copy wins over
// the data release's). Saving replaces the file atomically and reports a
// failure; a skill whose file failed to load is never saved over. Returns
// true on success.
bool load_lines(const char* track, int skill);
bool save_lines(const char* track, int skill);
void prune_lines();
void plan_lines();
