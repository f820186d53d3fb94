// A track's "timing_gates": starting places (each with its start-gate
// statue), timing gates and the lap order, read on the small ground as a
// track load reads it; then the lap sequence is walked as the lap timing
// and the robots walk it.
#include "support.h"

#include "base/message_log.h"
#include "data/stream.h"
#include "track/objects.h"
#include "track/shape.h"
#include "track/timing_gates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_keep_ground();
    clear_track_objects();
    set_timing_gate_hooks({create_start_gate});
    DataStream* stream = data_open_memory(data, size);
    load_timing_gates(stream);
    data_close(stream);
    const TrackTiming& t = track_timing;
    for (int32_t position = 0; position < 3 * (t.first_lap_count + t.normal_lap_count) + 2; position++)
        sequence_gate(position);
    for (int32_t section = 0; section < 3 * (t.first_lap_sections + t.normal_lap_sections) + 2; section++)
        section_table_index(section);
    free_timing_gates();
    clear_track_objects();
    clear_shape_cache();
    clear_message_log();
    return 0;
}
