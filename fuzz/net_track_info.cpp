// A ".trackinfo" file as the server reads it: whatever reads must come out
// within its limits, and written again must read back the same.
#include "net/track_info.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Stops the run with a trap, so the fuzzer keeps the input, whenever a promise does not hold; the
// message on stderr says which one.
void check(bool promise, const char* what)
{
    if (!promise) {
        std::fprintf(stderr, "fuzz: %s\n", what);
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TrackInfo info;
    std::string error;
    // The bytes are read in place as text of exactly size characters, with no end marker needed.
    if (!read_track_info(std::string_view(reinterpret_cast<const char*>(data), size), &info, &error)) {
        // An input the reader refuses passes only if it came with a reason.
        check(!error.empty(), "a refusal without a reason");
        return 0;
    }
    check(!info.folder.empty() && info.folder.size() <= track_info_text_most, "a folder out of its limits");
    // The first character is read only once the check above has required a non-empty folder; a '/'
    // anywhere or a leading '.' fails.
    check(info.folder.find('/') == std::string::npos && info.folder[0] != '.', "a folder that is no plain name");
    check(info.long_name.size() <= track_info_text_most, "a long name over its limit");
    check(info.first_lap_count >= 1 && info.first_lap_count <= track_info_sequence_most &&
              info.normal_lap_count >= 1 && info.normal_lap_count <= track_info_sequence_most,
          "a lap length out of its range");
    // The written text must read again, and writing what that read gives must reproduce it byte
    // for byte.
    const std::string text = track_info_text(info);
    TrackInfo again;
    check(read_track_info(text, &again, &error), "a track info written that does not read");
    check(track_info_text(again) == text, "a track info written twice comes out different");
    return 0;
}
