// The results file: once the final classification is made, "results.txt" in
// the home folder lists the race's length, every finished rider with laps,
// total and best lap, and every rider's crossings lap by lap.
#pragma once

// Writes "results.txt" for the current race and track, replacing the old
// file whole: a failed write leaves the old file as it was and is posted to
// the message log with what went wrong. False when nothing was written.
bool write_results();
