// A demo file: its header read as playback reads it, then every block the
// rest of the input holds located as seeking locates them.
#include "support.h"

#include "data/stream.h"
#include "race/demo.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_folders();
    DataStream* in = data_open_memory(data, size);
    data_set_name(in, "@demos/fuzz.dldemo");
    DemoHeader header;
    if (read_demo_header(in, &header)) {
        if (header.riders.size() > size_t(demo_rider_limit) || header.block0_offset > int64_t(size) ||
            demo_record_size(header) <= 0)
            abort();
        for (int64_t block = 0; block < 64; block++) {
            const int64_t offset = demo_block_offset(header, block, int64_t(size));
            if (offset >= 0 && (offset < header.block0_offset || offset + demo_block_size(header) > int64_t(size)))
                abort();
        }
        std::string kept;
        for (const DemoRider& rider : header.riders)
            demo_pending_name(rider.number.c_str(), &kept);
    }
    data_close(in);
    return 0;
}
