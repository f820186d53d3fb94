// A ".trackinfo" file: what a race server needs of a track it has not got
// itself (the folder the players load, its name, the lengths of its lap
// sequence and its checksum), as the game's "savetrackinfo" command writes
// it: the lines "dir=", "longname=", "firstlap=", "normallap=" and "hash="
// (40 hex digits).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

enum {
    track_info_text_most = 127,   // characters of the folder and the long name
    track_info_sequence_most = 10000, // positions of a lap
    track_info_file_most = 4096,  // bytes of a file worth reading
};

struct TrackInfo {
    std::string folder;
    std::string long_name;
    int32_t first_lap_count = 0;
    int32_t normal_lap_count = 0;
    uint8_t checksum[20] = {};
};

// The file's text.
std::string track_info_text(const TrackInfo& info);
// Reads a file's text. Lines of other keys are passed over; every one of
// the five must be there once. False, with what is wrong and on which line
// in `error`, for anything else: a folder that is empty, too long or not a
// plain name, a count that is no number of 1 to track_info_sequence_most, a
// hash that is not 40 hex digits, a line without "=".
bool read_track_info(std::string_view text, TrackInfo* out, std::string* error);
