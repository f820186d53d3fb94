// The course's centre line as a text file in the track folder, for riders
// that are not players (the runner's pilot, and through it the robots' first
// lines): the way round in riding order with the width of the track, and
// the jumps with the speed each is built for.
#pragma once
#include "track_layout.h"

#include <string>

// "start:" with the start straight from the back of the start pad up to the
// loop, "loop:" with the loop from where the straight joins it, once round,
// each a count and then "x z width" lines, points about two feet apart;
// "jumps:" with a count and then "lip landing speed" lines: the loop points
// (numbered from 0 in the file) of the takeoff's lip and of where a bike at
// the jump's approach speed (ft/s) comes down.
std::string centre_line_file(const TrackGround& ground);
