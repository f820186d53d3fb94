// A track's ground materials ("tileinfo"), loaded into the small track as a
// race session loads a track's ground.
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_terrain_file("fuzz_tileinfo", "tileinfo", "tileinfo", data, size);
    return 0;
}
