/*
 * Links the series in series_state to the race session. Series are read against the catalogued
 * track folders. start_series_moto turns a series' next line-up into a session and, unless it is
 * practice, marks that moto as the one being raced. record_series_race writes the race's order
 * into that moto. racing_series and racing_moto are the shared state, and recording does nothing
 * while racing_series is negative.
 */
#include "core/series_race.h"

#include "bike/bike.h"
#include "core/catalogue.h"
#include "core/session.h"
#include "data/config.h"
#include "race/race_state.h"
#include "race/series.h"
#include "race/timing.h"
#include "track/track.h"

// The line-up's kinds are passed straight to session_setup as slot kinds, so the two enums must
// agree.
static_assert(int(series_kind_human) == int(kind_human) && int(series_kind_robot) == int(kind_numbered_robot),
              "a series line-up is made of the session's slot kinds");

void load_all_series()
{
    load_series(&series_state, catalogues.tracks.folders.data(), int32_t(catalogues.tracks.folders.size()));
}

void record_series_race()
{
    if (series_state.racing_series < 0)
        return;
    const bool final = race.results_final;
    const StandingEntry* order = final ? race.final_order : race.running_order;
    const int32_t count = final ? race.final_count : race.running_count;
    MotoRow rows[rider_slot_count];
    int32_t n = 0;
    for (int32_t i = 0; i < count && n < rider_slot_count; i++) {
        const int32_t slot = order[i].slot;
        // Entries with an out-of-range slot or no bike are skipped, so n can end below count.
        if (slot < 0 || slot >= rider_slot_count || !session.slots[slot].bike)
            continue;
        const RiderSlot& rider = session.slots[slot];
        // A retired rider takes no place: he is recorded last.
        if (rider.bike->timing.retired)
            continue;
        // Each row holds the rider's number, whether he is the local player, whether he finished,
        // and whether he has no cutting penalty.
        rows[n++] = {rider.bike->number_text, rider.controller == controller_local, has_finished(rider.bike),
                     cutting_penalty(rider.bike) == 0};
    }
    record_moto(&series_state, rows, n, final);
}

Bike* start_series_moto(int32_t index, bool practice)
{
    if (index < 0 || index >= int32_t(series_state.list.size()))
        return nullptr;
    // The race that ends goes into its series first, so that the moto about
    // to start is never taken for it.
    record_series_race();
    const Series& series = series_state.list[size_t(index)];
    MotoLineup lineup;
    if (!next_moto_lineup(series, &lineup))
        return nullptr;
    // The moto's index is the series' completed count, read after the ending race has been
    // recorded.
    const int32_t moto = series.completed;
    // A network game is left here (a disconnect packet and "Disconnecting")
    // once the game can join one.
    catalogues.tracks.selected = lineup.track;
    Bike* viewed = session_setup(lineup.kinds, false, config.record.index == 1, lineup.time_limit_frames,
                                 lineup.laps, lineup.skill);
    // A failed track load or a practice run leaves the racing moto as recording left it.
    if (loaded_track.loaded && !practice) {
        series_state.racing_series = index;
        series_state.racing_moto = moto;
    }
    return viewed;
}

const char* series_moto_name()
{
    const int32_t index = series_state.racing_series, moto = series_state.racing_moto;
    if (index < 0 || index >= int32_t(series_state.list.size()))
        return nullptr;
    const Series& series = series_state.list[size_t(index)];
    // Both indices are checked, since either can be out of range for the loaded list.
    if (moto < 0 || moto >= int32_t(series.motos.size()))
        return nullptr;
    return series.motos[size_t(moto)].name.c_str();
}
