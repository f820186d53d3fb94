// A series file and its standings file, in one input split at the first NUL
// byte (without one, the whole input is the series file and there are no
// standings): read over the shipped tracks' folder names as start-up reads
// them, then raced as the game races it: the standings table, the next
// moto's line-up, a recorded moto and the standings written back.
#include "support.h"

#include "base/message_log.h"
#include "data/stream.h"
#include "race/series.h"

#include <cstdio>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_folders();
    static const char* const tracks[] = {"rabbithill", "dunebowl"};
    const uint8_t* split = size ? static_cast<const uint8_t*>(memchr(data, 0, size)) : nullptr;
    const size_t series_size = split ? size_t(split - data) : size;
    Series series;
    series.file = "fuzz/test.series";
    series.standings = "@fuzz/test.series_standings";
    DataStream* in = data_open_memory(data, series_size);
    data_set_name(in, "@fuzz/test.series");
    const bool read = read_series(in, tracks, 2, &series);
    data_close(in);
    if (read) {
        if (split) {
            DataStream* standings = data_open_memory(split + 1, size - series_size - 1);
            data_set_name(standings, series.standings.c_str());
            read_standings(standings, &series);
            data_close(standings);
        }
        series_table(series, "999");
        MotoLineup lineup;
        if (next_moto_lineup(series, &lineup)) {
            // The field finishes in the order of its slots, the player
            // wherever the line-up put him.
            SeriesState state;
            state.list.push_back(series);
            state.racing_series = 0;
            state.racing_moto = series.completed;
            MotoRow rows[series_riders];
            char numbers[series_riders][16];
            int32_t count = 0;
            for (int32_t slot = 0; slot < series_riders; slot++) {
                const int32_t kind = lineup.kinds[slot];
                if (kind == 0)
                    continue;
                snprintf(numbers[count], sizeof numbers[count], "%d", int(kind - series_kind_robot));
                rows[count] = {numbers[count], kind == series_kind_human, true, slot % 2 == 0};
                count++;
            }
            if (!record_moto(&state, rows, count, lineup.kinds[0] % 2 == 0))
                __builtin_trap();
            const Series& raced = state.list[0];
            for (int32_t m = 0; m < raced.completed; m++)
                for (int32_t i = 0; i <= raced.robot_count; i++)
                    if (raced.motos[size_t(m)].position[i] < 0 || raced.motos[size_t(m)].position[i] > raced.robot_count)
                        __builtin_trap();
            series_table(raced, "999");
        }
    }
    clear_message_log();
    return 0;
}
