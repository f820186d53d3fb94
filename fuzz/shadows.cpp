// A track's shadow map ("shadows.pgm"), loaded into the small track as a
// race session loads a track's ground.
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_terrain_file("fuzz_shadows", "shadows.pgm", "shadows.pgm", data, size);
    return 0;
}
