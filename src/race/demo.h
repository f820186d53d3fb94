// Demo files: a race recorded as a short text header (the version, the
// riders, the race's length and start, the track, each rider's bike,
// textures and number) followed by one block per simulation step, each
// block one bike snapshot per recorded rider.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct DataStream;

enum {
    demo_line_limit = 1023,   // longest text line of a header
    demo_rider_limit = 40,
    demo_default_start_frame = 1792, // 14 s, for files that do not say
    demo_name_limit = 1023,   // longest pending demo name
};

struct DemoRider {
    std::string bike;
    // Texture names; empty for the bike's own.
    std::string rider_body;
    std::string bike_graphics;
    std::string wheels;
    std::string helmet;
    std::string number; // at most 3 characters are kept
};

struct DemoHeader {
    int32_t version = 5;
    int32_t time_limit_frames = 0;
    int32_t extra_laps = 0;
    int32_t start_frame = demo_default_start_frame;
    std::string track;
    std::vector<DemoRider> riders;
    int64_t block0_offset = 0; // bytes of the text lines before the first block
};

// Reads a header. False, with a log line naming the file and the fault, for
// a wrong magic, a version other than 4 or 5, fewer than three numbers, a
// rider count outside 0..40, or a line that is too long, cut short or
// missing its line feed; the header is then left empty.
bool read_demo_header(DataStream* in, DemoHeader* header);
// Writes the text lines of a version 5 header.
bool write_demo_header(DataStream* out, const DemoHeader& header);
// Bytes of one rider's record and of one block.
int32_t demo_record_size(const DemoHeader& header);
int64_t demo_block_size(const DemoHeader& header);
// The byte offset of block b, or -1 when it lies before the start or the
// block would not fit in a file of file_size bytes.
int64_t demo_block_offset(const DemoHeader& header, int64_t block, int64_t file_size);

// A name for a recording ("namedemo"): ".dldemo" is appended when missing.
// False for an empty name, one longer than demo_name_limit, or one that
// holds "/", "\" or "..", which could write outside the demos folder.
bool demo_pending_name(const char* name, std::string* out);
