// A track's "decals": pictures on the ground, read into the list and the
// 8 x 8 bins over the field as a track load reads them, then written back.
#include "base/message_log.h"
#include "data/stream.h"
#include "track/roost.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr float world = 512;
    Decals decals = {};
    DataStream* stream = data_open_memory(data, size);
    load_decals(&decals, world, stream);
    data_close(stream);
    for (int32_t i = 0; i < decals.count; i++) {
        const Decal& d = decals.list[i];
        if (!(d.x >= 0 && d.x <= world && d.z >= 0 && d.z <= world) || !(d.size > 0) || !(d.aspect > 0) ||
            !std::isfinite(d.sin_angle) || !std::isfinite(d.cos_angle))
            abort();
    }
    for (const auto& row : decals.bins)
        for (const DecalBin& bin : row)
            for (int32_t k = 1; k < bin.count; k++)
                if (bin.decals[k - 1] >= bin.decals[k]) // ascending, each once
                    abort();
    free_decals(&decals);
    clear_message_log();
    return 0;
}
