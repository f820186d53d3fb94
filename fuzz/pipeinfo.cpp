// An engine's pipe file: read over the default taps as a bike's set-up
// reads it, then a second of that engine synthesised, so that every tap the
// file can set is read from inside the ring.
#include "data/stream.h"
#include "sound/engine_sound.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::unique_ptr<EngineVoice> voice = std::make_unique<EngineVoice>();
    static std::vector<uint8_t> bytes(8820);
    const bool two_stroke = size > 0 && data[0] & 1;
    engine_voice_start(voice.get(), two_stroke, uint32_t(size));
    DataStream* in = data_open_memory(data, size);
    read_pipe_file(&voice->params, in);
    data_close(in);
    for (int k = 0; k < pipe_tap_count; k++)
        if (voice->params.delay[k] < 1 || voice->params.delay[k] > engine_ring_size - 1 ||
            !(std::fabs(voice->params.gain[k]) <= 1))
            abort();
    const EngineInputs in_gear = {9000, 1, 2, {}, {}};
    for (int frame = 0; frame < 5; frame++)
        engine_synthesise(voice.get(), in_gear, (voice->write_pos + 4410) & engine_ring_mask, bytes.data());
    return 0;
}
