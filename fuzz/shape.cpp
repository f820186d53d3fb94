// Collision shapes (".shp"), loaded into the shape cache and instanced as a
// statue or a bike part takes them.
#include "support.h"

#include "track/shape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name = fuzz_folders().work + "fuzz.shp";
    if (!fuzz_write(name, data, size))
        return 0;
    free_shape_instance(shape_instance(name.c_str()));
    // The cache keeps every shape for the run; each input starts without.
    clear_shape_cache();
    return 0;
}
