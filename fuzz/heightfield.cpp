// A track's height field ("terrain.hf"): the header, then the heights
// inline or, without the ":" marker, from "terrain.png" beside it; loaded
// into the small track as a race session loads a track's ground.
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_terrain_file("fuzz_heightfield", "terrain.hf", "terrain.hf", data, size);
    return 0;
}
