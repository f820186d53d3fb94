// A track's "flaggers": the start board, the lap board and the marshals with
// the gates they watch, read on the small ground after the roost sprites as
// a track load reads them, then run through a race start, a half-distance
// lap, riders down and the last lap, as the race updates them.
#include "support.h"

#include "base/message_log.h"
#include "data/stream.h"
#include "track/objects.h"
#include "track/timing_gates.h"

#include <cstring>

namespace {

// Four gates on the small ground, for the marshals to watch.
const char gates[] = "checkpoints:\n"
                     "20 [100 0 100] [1 0 0]\n"
                     "20 [900 0 100] [0 0 1]\n"
                     "20 [900 0 900] [-1 0 0]\n"
                     "20 [100 0 900] [0 0 -1]\n"
                     "firstlap:\n0 1 2 3\n"
                     "normallap:\n0 1 2 3\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_keep_ground();
    clear_track_objects();
    DataStream* timing = data_open_memory(gates, std::strlen(gates));
    load_timing_gates(timing);
    data_close(timing);
    create_roost_sprites();
    DataStream* stream = data_open_memory(data, size);
    load_flaggers(stream);
    data_close(stream);

    const int32_t fallen[] = {0, 3, 2};
    FlaggerState state{};
    state.start_second = 1;
    state.race_laps = 5;
    state.half_distance_lap = 2;
    for (int frame = 0; frame < 12; frame++) {
        state.time = float(frame);
        state.now_frame = frame * 100;
        state.leader_laps = frame / 2;
        state.fallen_next_gates = frame % 3 == 0 ? fallen : nullptr;
        state.fallen_count = frame % 3 == 0 ? int32_t(sizeof fallen / sizeof fallen[0]) : 0;
        update_flaggers(state);
    }
    free_timing_gates();
    clear_track_objects();
    clear_message_log();
    return 0;
}
