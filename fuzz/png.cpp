// PNG files, through both readers: the colour one every texture and font
// goes through, and the 16-bit grey one that reads a terrain's heights.
#include "support.h"

#include "assets/image.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name = fuzz_folders().work + "picture.png";
    if (!fuzz_write(name, data, size))
        return 0;
    ImageChain image{};
    if (read_png(name.c_str(), &image))
        std::free(image.pixels);
    uint16_t* samples = nullptr;
    int32_t width = 0, height = 0;
    if (read_png_grey16(name.c_str(), &samples, &width, &height))
        std::free(samples);
    return 0;
}
