// The older form of a track's ground materials ("texturelist"), which the
// loader reads when a track has no "tileinfo"; loaded into the small track
// as a race session loads a track's ground.
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_terrain_file("fuzz_texturelist", "tileinfo", "texturelist", data, size);
    return 0;
}
