// A track's "statues": models placed on the ground with their collision
// shapes, read on the small ground as a track load reads them, then sorted
// into the statue bins.
#include "support.h"

#include "base/message_log.h"
#include "data/stream.h"
#include "track/objects.h"
#include "track/shape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_keep_ground();
    clear_track_objects();
    DataStream* stream = data_open_memory(data, size);
    load_statues(stream);
    data_close(stream);
    rebin_statues();
    clear_track_objects();
    clear_shape_cache();
    clear_message_log();
    return 0;
}
