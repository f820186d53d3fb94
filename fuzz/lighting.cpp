// A track's "lighting": sun, ambient light, sky, fog and lens flares.
#include "support.h"

#include "base/message_log.h"
#include "data/stream.h"
#include "track/lighting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DataStream* stream = data_open_memory(data, size);
    load_lighting(stream);
    data_close(stream);
    free_lighting();
    clear_message_log();
    return 0;
}
