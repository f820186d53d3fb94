// A track's shading picture ("shadingx2.ppm", a PPM or K6/K7 picture of
// the height field's size), loaded into the small track as a race session
// loads a track's ground.
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_terrain_file("fuzz_shading", "shadingx2.ppm", "shadingx2.ppm", data, size);
    return 0;
}
