// A track's tile map ("tilemap", one material number per tile), loaded
// into the small track as a race session loads a track's ground.
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_terrain_file("fuzz_tilemap", "tilemap", "tilemap", data, size);
    return 0;
}
