// A track's "billboards": upright pictures on the ground, some tinted by a
// colour prefix, read on the small ground as a track load reads them.
#include "support.h"

#include "base/message_log.h"
#include "data/stream.h"
#include "track/objects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_keep_ground();
    clear_track_objects();
    DataStream* stream = data_open_memory(data, size);
    load_billboards(stream);
    data_close(stream);
    clear_track_objects();
    clear_message_log();
    return 0;
}
