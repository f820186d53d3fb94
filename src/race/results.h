// The results file: once the final classification is made, "results.txt" in
// the home folder lists the race's length, every finished rider with laps,
// total and best lap, and every rider's crossings lap by lap.
#pragma once

// Writes "results.txt" for the current race and track, replacing the old
// file whole: a failed write is logged and leaves the old file as it was.
// False when nothing was written.
bool write_results();
