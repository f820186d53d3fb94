// The results file of a two-lap race on the timing fixture: a clean rider,
// one who skipped a gate and pays for it, and one who was lapped and
// finished after his first lap.
#include "bike/bike.h"
#include "bike/physics.h"
#include "data/home.h"
#include "data/stream.h"
#include "race/race_state.h"
#include "race/results.h"
#include "race/timing.h"
#include "support/fixture.h"
#include "track/timing_gates.h"
#include "track/track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace {

Bike* riders[standing_capacity];

struct ResultsTest : ::testing::Test {
    TestHome home;
    void SetUp() override
    {
        physics_start();
        const std::string gates = "checkpoints:\n5 [10 0 0] [1 0 0]\n5 [20 0 0] [1 0 0]\n5 [30 0 0] [1 0 0]\n"
                                  "5 [40 0 0] [1 0 0]\n5 [50 0 0] [1 0 0]\nfirstlap: 0 1 2 3 4\nnormallap: 1 2 3 4\n";
        DataStream* stream = data_open_memory(gates.data(), gates.size());
        load_timing_gates(stream);
        data_close(stream);
        set_timing_ops({nullptr, [](void*, int32_t slot) { return riders[slot]; }});
        set_current_track("fixture");
        race = RaceTiming{};
        race.start_frame = 100;
        race.race_laps = race.extra_laps = 2;
        timing_reset();
        for (int slot = 0; slot < 3; slot++)
            riders[slot] = create_bike("dz125", slot, std::to_string(slot + 10).c_str());
    }
    void TearDown() override
    {
        for (Bike*& b : riders) {
            destroy_bike(b);
            b = nullptr;
        }
        set_timing_ops({});
        set_current_track(nullptr);
        free_timing_gates();
        physics_stop();
    }
    // Every crossing of the race in the order of its frames: (frame, slot),
    // a frame of -1 being a gate the rider rides round.
    void run(std::vector<std::tuple<int32_t, int, int32_t>> events)
    {
        std::stable_sort(events.begin(), events.end(),
                         [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
        for (const auto& [order, slot, frame] : events) {
            Bike* bike = riders[slot];
            if (frame < 0) {
                set_progress(bike, bike->timing.gates_passed + 1);
                continue;
            }
            race.frame = frame;
            const TimingGate* g = sequence_gate(bike->timing.gates_passed);
            dBodySetPosition(bike->bodies[body_front_wheel], g->position[0] + 0.5f, 0, 0);
            update_rider_timing(bike);
        }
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
};

TEST_F(ResultsTest, GoldenFileOfThreeRiders)
{
    race_three();
    ASSERT_TRUE(race.results_final);
    const std::string text = read_file(home.home("results.txt"));
    const std::string head = "Time=0.00|Laps=2|Track=fixture|Date=";
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    const size_t body = text.find("\r\n") + 2;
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
    EXPECT_EQ(text.substr(body), expected);
}

TEST_F(ResultsTest, AFailedWriteKeepsTheOldFile)
{
    write_file(home.home("results.txt"), "the last race\r\n");
    // A folder where the temporary file would go makes the write fail.
    std::filesystem::create_directories(home.home("results.txt.tmp"));
    race_three();
    EXPECT_TRUE(race.results_final) << "the race is over all the same";
    EXPECT_EQ(read_file(home.home("results.txt")), "the last race\r\n");
    EXPECT_NE(read_file(home.log_file()).find("results"), std::string::npos) << read_file(home.log_file());
}

} // namespace
