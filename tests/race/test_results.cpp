// The results file of a two-lap race on the timing fixture: a clean rider,
// one who skipped a gate and pays for it, and one who was lapped and
// finished after his first lap.
#include "base/message_log.h"
#include "bike/bike.h"
#include "bike/physics.h"
#include "data/home.h"
#include "data/stream.h"
#include "race/race_state.h"
#include "race/results.h"
#include "race/timing.h"
#include "support/fixture.h"
#include "timing_course.h"
#include "track/timing_gates.h"
#include "track/track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace timing_course;

struct ResultsTest : TimingCourse {
    void SetUp() override
    {
        TimingCourse::SetUp();
        set_current_track("fixture");
        race.race_laps = race.extra_laps = 2;
        for (int slot = 0; slot < 3; slot++)
            add(slot);
    }
    void TearDown() override
    {
        set_current_track(nullptr);
        TimingCourse::TearDown();
    }
    // Every crossing of the race in the order of its frames: (frame, slot),
    // a frame of -1 being a gate the rider rides round.
    void run(std::vector<std::tuple<int32_t, int, int32_t>> events)
    {
        std::stable_sort(events.begin(), events.end(),
                         [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
        for (const auto& [order, slot, frame] : events)
            give(riders[slot], {frame});
    }
    void race_three()
    {
        std::vector<std::tuple<int32_t, int, int32_t>> events;
        // Slot 0: a gate every 128 frames from 228 to 1252.
        for (int32_t p = 0; p <= 8; p++)
            events.push_back({228 + 128 * p, 0, 228 + 128 * p});
        // Slot 1 rides round position 6 (sorted where it would have been).
        const int32_t b[] = {250, 378, 506, 634, 762, 890, -1, 1101, 1300};
        for (int32_t p = 0; p <= 8; p++)
            events.push_back({b[p] < 0 ? 1000 : b[p], 1, b[p]});
        // Slot 2 completes its first lap after the flag.
        for (int32_t f : {301, 500, 702, 900, 1400})
            events.push_back({f, 2, f});
        run(events);
    }
    // The results file past its first line (whose date changes).
    std::string body()
    {
        const std::string text = read_file(home.home("results.txt"));
        return text.substr(text.find("\r\n") + 2);
    }
};

TEST_F(ResultsTest, GoldenFileOfThreeRiders)
{
    race_three();
    ASSERT_TRUE(race.results_final);
    const std::string text = read_file(home.home("results.txt"));
    const std::string head = "Time=0.00|Laps=2|Track=fixture|Date=";
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    const std::string expected =
        " No. |         Bike | Laps | Total Time | BLap |  Best Time\r\n"
        "  10 |        dz125 |    2 |   0:09.000 |    2 |   0:04.000\r\n"
        "  11 |        dz125 |    2 |   0:10.726 |    2 |   0:04.203\r\n"
        "  12 |        dz125 |    1 |   0:10.156 |    0 |   0:00.000\r\n"
        "\r\n9\r\n"
        "   1.000    2.000    3.000    4.000    5.000\r\n"
        "   6.000    7.000    8.000    9.000\r\n"
        "\r\n9\r\n"
        "   1.172    2.172    3.172    4.172    5.172\r\n"
        "   6.172       -1    7.820    9.375\r\n"
        "\r\n5\r\n"
        "   1.570    3.125    4.703    6.250   10.156\r\n";
    EXPECT_EQ(body(), expected);
}

// A rider retired after the flag: a row after the classified riders with
// "DNF" for his time, and no crossings of his below theirs.
TEST_F(ResultsTest, ARetiredRiderHasARowAfterTheClassifiedRiders)
{
    race.race_laps = race.extra_laps = 1;
    for (int32_t p = 0; p < 5; p++)
        give(riders[0], {228 + 128 * p});
    for (int32_t p = 0; p < 5; p++)
        give(riders[2], {300 + 128 * p});
    give(riders[1], {250, 378});
    ASSERT_FALSE(race.results_final);
    race.frame = 378 + retire_frames;
    retire_stalled_riders();
    ASSERT_TRUE(race.results_final);
    const std::string expected =
        " No. |         Bike | Laps | Total Time | BLap |  Best Time\r\n"
        "  10 |        dz125 |    1 |   0:05.000 |    0 |   0:00.000\r\n"
        "  12 |        dz125 |    1 |   0:05.562 |    0 |   0:00.000\r\n"
        "  11 |        dz125 |    0 |        DNF |    0 |   0:00.000\r\n"
        "\r\n5\r\n"
        "   1.000    2.000    3.000    4.000    5.000\r\n"
        "\r\n5\r\n"
        "   1.562    2.562    3.562    4.562    5.562\r\n";
    EXPECT_EQ(body(), expected);
}

// A rider whose cut cost more than his best lap loses a lap for it: his row
// shows one lap fewer, his total is his time plus what is left of the
// penalty, and he is classified after those who rode both laps.
TEST_F(ResultsTest, ARiderWhoLostALapToACutShowsOneLapFewer)
{
    std::vector<std::tuple<int32_t, int, int32_t>> events;
    for (int32_t p = 0; p <= 8; p++)
        events.push_back({228 + 128 * p, 0, 228 + 128 * p});
    // Slot 1 rides round positions 5 and 6 in 100 frames where the field
    // took 402: a penalty of 430 frames against a best lap of 260.
    const int32_t b[] = {400, 550, 700, 850, 1000, -1, -1, 1100, 1260};
    for (int32_t p = 0; p <= 8; p++)
        events.push_back({b[p] < 0 ? 1001 : b[p], 1, b[p]});
    for (int32_t p = 0; p <= 8; p++)
        events.push_back({300 + 140 * p, 2, 300 + 140 * p});
    run(events);
    ASSERT_TRUE(race.results_final);
    const std::string expected =
        " No. |         Bike | Laps | Total Time | BLap |  Best Time\r\n"
        "  10 |        dz125 |    2 |   0:09.000 |    2 |   0:04.000\r\n"
        "  12 |        dz125 |    2 |   0:10.312 |    2 |   0:04.375\r\n"
        "  11 |        dz125 |    1 |   0:10.390 |    2 |   0:02.031\r\n";
    EXPECT_EQ(body().substr(0, expected.size()), expected) << body();
}

TEST_F(ResultsTest, AFailedWriteKeepsTheOldFile)
{
    write_file(home.home("results.txt"), "the last race\r\n");
    // A folder where the temporary file would go makes the write fail.
    std::filesystem::create_directories(home.home("results.txt.tmp"));
    clear_message_log();
    race_three();
    EXPECT_TRUE(race.results_final) << "the race is over all the same";
    EXPECT_TRUE(race.results_unwritten);
    EXPECT_EQ(read_file(home.home("results.txt")), "the last race\r\n");
    EXPECT_NE(read_file(home.log_file()).find("results"), std::string::npos) << read_file(home.log_file());
    // The player is told what went wrong.
    ASSERT_EQ(message_log.next, 1);
    const std::string told = message_log.lines[0];
    EXPECT_EQ(told.rfind("Can't write \"results.txt\": a folder stands at its temporary's name ", 0), 0u) << told;
    // Written, the next race's results clear it.
    std::filesystem::remove_all(home.home("results.txt.tmp"));
    timing_reset();
    EXPECT_FALSE(race.results_unwritten);
}

} // namespace
