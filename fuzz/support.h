// What every fuzz target shares: a scratch folder standing in for the home
// and data folders, a way to hand the input to a loader that opens files by
// name, and a small valid track to load it into.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct Terrain;

// Entry point of every target; libFuzzer calls it, and so does fuzz/replay.cpp.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// The first call makes a scratch folder for this process and points HOME,
// XDG_DATA_HOME and DL_HOME into it, so the data layer sees nothing but what
// a target puts there; the log is switched off, since a long run would fill
// a disk with it. The folder is removed when the process exits normally.
struct FuzzFolders {
    std::string home; // the home folder (search path 0), ends with "/"
    std::string data; // the data folder (search path 1), ends with "/"
    std::string work; // loose files that loaders open by host path, ends with "/"
};
const FuzzFolders& fuzz_folders();

// Writes the input to a file, replacing it; false (and a line on standard
// error) when the file cannot be written.
bool fuzz_write(const std::string& path, const uint8_t* data, size_t size);

// The small track the track-file targets load: 4 x 4 tiles (9 x 9 height
// samples) of one ground material, in <data>/<folder>/.
enum { fuzz_track_size_log2 = 2, fuzz_track_samples = 9, fuzz_track_tiles = 4 };

// Loads the small track of that folder, without its file left_out and with
// the input as its file of that name, as a race session loads a track's
// ground; then asks the loaded ground a few questions and frees it again.
void fuzz_terrain_file(const char* folder, const char* left_out, const char* file, const uint8_t* data,
                       size_t size);

// The ground the track objects stand on: the small track stretched to 1024
// feet a side (the size of the largest shipped track, so that their objects
// stand on it), loaded once and kept current for the run.
void fuzz_keep_ground();

// Checks what every user of a loaded ground relies on (tile entries below
// the material count, arrays of the promised size) and walks the queries
// across it, beyond its edges too; aborts on a broken promise.
void fuzz_check_terrain(const Terrain& terrain);
