// The points series of the data release read back with the game's loader
// over the shipped tracks: a short series of one round, a championship
// whose rounds have one, two and three motos, and one of a round on every
// track.
#include "core/catalogue.h"
#include "data/home.h"
#include "race/series.h"
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(DataRelease, ShippedSeriesLoadOverTheShippedTracks)
{
    TestHome t;
    install_release(t.data());
    data_reset();
    TrackCatalogue tracks;
    list_tracks(data_file_list(), &tracks);
    SeriesState state;
    load_series(&state, tracks.folders.data(), int32_t(tracks.folders.size()));
    ASSERT_EQ(state.list.size(), 3u) << read_file(t.log_file());

    const Series& four = state.list[0];
    EXPECT_EQ(four.file, "series/four.series");
    EXPECT_EQ(four.title, "Four Corners Championship");
    // One moto a round, one round on each track.
    ASSERT_EQ(four.motos.size(), tracks.folders.size());
    std::set<std::string> raced;
    for (const Moto& moto : four.motos)
        raced.insert(tracks.folders[size_t(moto.track)]);
    EXPECT_EQ(raced.size(), tracks.folders.size());
    EXPECT_EQ(series_table(four, "999").columns,
              (std::vector<std::string>{"Rd 1", "Rd 2", "Rd 3", "Rd 4", "Total"}));

    const Series& full = state.list[1];
    EXPECT_EQ(full.file, "series/full.series");
    EXPECT_EQ(full.motos.size(), 6u);
    EXPECT_GT(full.robot_count, 14) << "the large field's gate order";
    const SeriesTable table = series_table(full, "999");
    EXPECT_EQ(table.columns, (std::vector<std::string>{"Rd 1", "Rd 2", "Rd 3", "Total"}));

    const Series& short_series = state.list[2];
    EXPECT_EQ(short_series.file, "series/short.series");
    ASSERT_EQ(short_series.motos.size(), 2u);
    EXPECT_LE(short_series.robot_count, 14) << "the small field's gate order";
    EXPECT_EQ(series_table(short_series, "999").columns, (std::vector<std::string>{"Rd 1", "Total"}));
    for (const Series* series : {&four, &full, &short_series})
        for (const Moto& moto : series->motos)
            EXPECT_LE(moto.laps, 3) << moto.name;
}

} // namespace
