// A whole track: the input is a ".saf" archive in the data folder holding a
// track folder (its members may be gzipped, as in the data release). The
// track is found as the track list finds tracks, by its height field, and
// loaded as a race session loads it: ground, timing gates, start gates,
// roost sprites, flaggers, billboards, statues with their shapes, lighting
// and the checksum; then the loaded ground is checked and all is freed.
#include "support.h"

#include "base/message_log.h"
#include "data/home.h"
#include "track/lighting.h"
#include "track/shape.h"
#include "track/track.h"

#include <string>

namespace {

// The folder of the first track in the data.
std::string first_track_folder()
{
    std::string folder;
    for (const char* const* name = data_file_list(); **name; name++)
        if (track_ground_file(*name, &folder))
            return folder;
    return "";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!fuzz_write(fuzz_folders().data + "track.saf", data, size))
        return 0;
    data_reset();
    const std::string folder = first_track_folder();
    if (folder.empty())
        return 0;
    set_current_track(folder.c_str());
    if (load_track())
        fuzz_check_terrain(loaded_track.terrain);
    free_track();
    free_lighting();
    clear_shape_cache();
    clear_message_log();
    return 0;
}
