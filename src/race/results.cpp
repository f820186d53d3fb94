/*
 * Writes results.txt from the final classification in race.final_order. write_table prints a
 * heading line (time limit, laps, track folder, current time), then one row for each finished
 * rider and one for each retired rider. write_crossings then adds each finished rider's gate
 * crossings, one line per lap. write_results sends both into a replacement file, so the old
 * results stay if writing fails. Race times count from race.start_frame and become seconds through
 * step_length; lines end in CRLF.
 */
#include "race/results.h"

#include "base/message_log.h"
#include "base/units.h"
#include "bike/bike.h"
#include "data/home.h"
#include "data/stream.h"
#include "koru/log.h"
#include "race/race_state.h"
#include "race/timing.h"
#include "track/timing_gates.h"
#include "track/track.h"

#include <ctime>

namespace {

// Minutes, seconds and milliseconds of a time in seconds, the milliseconds
// truncated.
struct Clock {
    int minutes, seconds, milliseconds;
};
Clock clock_of(double seconds)
{
    // Truncates to whole milliseconds: 125.4567 s gives t = 125456, so 2 minutes, 5 seconds and
    // 456 ms.
    long t = long(seconds * 1000);
    return {int(t / 60000), int(t / 1000 - 60 * (t / 60000)), int(t % 1000)};
}

bool write_table(DataStream* out)
{
    // Time is the time limit in seconds, 0.00 for a laps-only race; Date is the value of std::time
    // at writing.
    bool ok = data_printf(out, "Time=%.2f|Laps=%d|Track=%s|Date=%ld\r\n", race.time_limit_frames * step_length,
                          race.extra_laps, loaded_track.folder ? loaded_track.folder : "", long(std::time(nullptr))) > 0;
    ok = ok && data_printf(out, "%4s | %12s | %4s | %10s | %4s | %10s\r\n", "No.", "Bike", "Laps", "Total Time", "BLap",
                           "Best Time") > 0;
    // The loop ends at the first failed print, and ok carries the failure out.
    for (int32_t i = 0; i < race.final_count && ok; i++) {
        const StandingEntry& row = race.final_order[i];
        Bike* bike = standing_rider(row);
        // Unfinished riders are left to the second pass, which takes only the retired ones.
        if (!bike || !is_finished(bike))
            continue;
        // The total runs from the start frame to the row's last crossing, which in the final order
        // already includes the time penalty.
        Clock total = clock_of((row.last_frame - race.start_frame) * step_length);
        int32_t best = best_lap(bike);
        // A best lap of 0 means none, and it prints as 0:00.000 without asking lap_time.
        Clock best_time = clock_of(best ? lap_time(bike, best) : 0);
        ok = data_printf(out, "%4s | %12s | %4d | %3d:%02d.%03d | ", bike->number_text,
                         bike->model.name ? bike->model.name : "", laps_for_gates(row.gates), total.minutes,
                         total.seconds, total.milliseconds) > 0 &&
             data_printf(out, "%4d | %3d:%02d.%03d\r\n", best, best_time.minutes, best_time.seconds,
                         best_time.milliseconds) > 0;
    }
    // The retired riders after the classified ones, their laps as far as
    // they got and "DNF" for the total time.
    for (int32_t i = 0; i < race.final_count && ok; i++) {
        Bike* bike = standing_rider(race.final_order[i]);
        // Bikes that have neither finished nor retired appear in neither pass.
        if (!bike || is_finished(bike) || !bike->timing.retired)
            continue;
        int32_t best = best_lap(bike);
        Clock best_time = clock_of(best ? lap_time(bike, best) : 0);
        ok = data_printf(out, "%4s | %12s | %4d | %10s | %4d | %3d:%02d.%03d\r\n", bike->number_text,
                         bike->model.name ? bike->model.name : "", laps_completed(bike), "DNF", best,
                         best_time.minutes, best_time.seconds, best_time.milliseconds) > 0;
    }
    return ok;
}

// Every crossing of every finished rider, one line per lap.
bool write_crossings(DataStream* out)
{
    bool ok = true;
    for (int32_t i = 0; i < race.final_count && ok; i++) {
        Bike* bike = standing_rider(race.final_order[i]);
        if (!bike || !is_finished(bike))
            continue;
        const int32_t passed = bike->timing.gates_passed;
        ok = data_printf(out, "\r\n%d\r\n", passed) > 0;
        for (int32_t p = 0; p < passed && ok; p++) {
            int32_t frame = crossing_frame(bike, p);
            // A crossing with no frame prints as -1 instead of a time.
            if (frame == -1)
                ok = data_printf(out, "%8d", -1) > 0;
            else
                ok = data_printf(out, "%8.3f", (frame - race.start_frame) * step_length) > 0;
            // A line ends after the crossing that finishes a lap, or after the rider's last
            // crossing.
            const bool line_end = finishes_lap(p) || p == passed - 1;
            ok = ok && data_puts(out, line_end ? "\r\n" : " ") >= 0;
        }
    }
    return ok;
}

} // namespace

bool write_results()
{
    ReplaceFile file;
    bool kept = false;
    if (data_replace_begin("@results.txt", &file)) {
        DataStream* out = data_replace_stream(&file);
        // Writing stops at the first failure, but the stream is still closed below.
        bool written = out && write_table(out) && write_crossings(out);
        // The close comes before the old result in the && chain, so it runs even when writing
        // failed, and both must succeed.
        written = out && data_close_written(out) && written;
        // Passing written as false discards the new file; kept is true only when the replacement
        // took place.
        kept = data_replace_finish(&file, written);
    }
    if (!kept)
        post_messagef("Can't write \"results.txt\": %s", file.fault);
    return kept;
}
