// Grey pictures (P2 and P5), as the terrain reads its shadow map.
#include "support.h"

#include "assets/image.h"
#include "data/stream.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DataStream* stream = data_open_memory(data, size);
    unsigned char* grey = nullptr;
    int32_t width = 0, height = 0;
    if (read_pgm(stream, &grey, &width, &height))
        std::free(grey);
    data_close(stream);
    return 0;
}
