// Colour pictures read from a stream into three channels, as the terrain
// reads its shading: PPM (P3 and P6) and the predictive K6 and K7 formats.
#include "support.h"

#include "assets/image.h"
#include "data/stream.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DataStream* stream = data_open_memory(data, size);
    ImageChain image{};
    if (read_rgb_image(stream, &image))
        std::free(image.pixels);
    data_close(stream);
    return 0;
}
