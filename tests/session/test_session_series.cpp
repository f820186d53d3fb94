// A points series raced in sessions: a moto is set up from the series'
// line-up and marked as being raced, and the race is entered into it when
// its results become final, when the next session is set up and when the
// session is freed; practice records nothing.
#include "bike/bike.h"
#include "core/series_race.h"
#include "race/series.h"
#include "race/timing.h"
#include "support/session_fixture.h"

#include <cstring>

namespace {

std::string points(int first)
{
    std::string text;
    for (int i = 0; i < 40; i++)
        text += std::to_string(first - i > 0 ? first - i : 0) + " ";
    return text + "\n";
}

// Robots 20, 21 and 22 and the player on the test field: one round of two
// motos of one lap.
struct SeriesSessionTest : SessionTest {
    void SetUp() override
    {
        write_file(home.data("series/cup.series"), "\"Hill Cup\"\n3 Novice\n20 21 22\n2\n"
                                                   "\"Hill Moto 1\" hill 0 1\n" + points(25) + points(0) +
                                                       "\"Hill Moto 2\" hill 0 1\n" + points(25) + points(40));
        SessionTest::SetUp();
        load_all_series();
        ASSERT_EQ(series_state.list.size(), 1u);
    }
    void TearDown() override
    {
        SessionTest::TearDown();
        series_state = SeriesState{};
    }
    const Series& cup() { return series_state.list[0]; }
    // Everybody takes the flag where he stands: the results become final.
    void finish_race()
    {
        for (const RiderSlot& slot : session.slots)
            if (slot.bike)
                slot.bike->timing.finished = 1;
        update_standings();
        ASSERT_TRUE(race.results_final);
    }
};

TEST_F(SeriesSessionTest, AMotoIsSetUpFromTheLineUpAndRecordedWhenTheResultsAreFinal)
{
    Bike* viewed = start_series_moto(0, false);
    ASSERT_NE(viewed, nullptr);
    EXPECT_EQ(viewed, session.slots[3].bike);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(session.slots[i].kind, kind_numbered_robot + 20 + i);
        ASSERT_NE(session.slots[i].bike, nullptr);
        EXPECT_STREQ(session.slots[i].bike->number_text, std::to_string(20 + i).c_str());
    }
    EXPECT_EQ(session.slots[3].kind, kind_human);
    EXPECT_EQ(session.slots[3].controller, controller_local);
    EXPECT_EQ(occupied(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(race.time_limit_frames, 0);
    EXPECT_EQ(race.race_laps, 1);
    EXPECT_EQ(series_state.racing_series, 0);
    EXPECT_EQ(series_state.racing_moto, 0);
    ASSERT_NE(series_moto_name(), nullptr);
    EXPECT_STREQ(series_moto_name(), "Hill Moto 1");

    finish_race();
    EXPECT_EQ(cup().completed, 1);
    EXPECT_EQ(series_state.racing_series, -1);
    EXPECT_EQ(series_moto_name(), nullptr);
    // Nobody moved: the final order is the slot order.
    EXPECT_EQ(cup().motos[0].position[0], 0);
    EXPECT_EQ(cup().motos[0].position[3], 3);
    EXPECT_EQ(read_file(home.home("series/cup.series_standings")), "1 2 3 4 \n");
    // A later set-up has nothing more to record.
    int32_t kinds[rider_slot_count] = {kind_robot};
    session_setup(kinds, false, false, 0, 1, 0);
    EXPECT_EQ(cup().completed, 1);
}

// Starting the next moto first enters the race that is ending into the moto
// it was: never the new moto with the old race's results.
// A robot retired for standing still after the flag is recorded last; the
// others keep their order.
TEST_F(SeriesSessionTest, ARetiredRobotIsRecordedLast)
{
    ASSERT_NE(start_series_moto(0, false), nullptr);
    session.slots[0].bike->timing.retired = 1;
    for (int slot = 1; slot < 4; slot++)
        session.slots[slot].bike->timing.finished = 1;
    update_standings();
    ASSERT_TRUE(race.results_final);
    ASSERT_EQ(cup().completed, 1);
    const Moto& moto = cup().motos[0];
    EXPECT_EQ(moto.position[0], 3) << "robot 20, retired";
    EXPECT_EQ(moto.position[1], 0);
    EXPECT_EQ(moto.position[2], 1);
    EXPECT_EQ(moto.position[3], 2) << "the player";
}

TEST_F(SeriesSessionTest, TheNextMotoRecordsTheRaceBeforeIt)
{
    ASSERT_NE(start_series_moto(0, false), nullptr);
    // The player gives up and starts the next moto at once.
    ASSERT_NE(start_series_moto(0, false), nullptr);
    EXPECT_EQ(cup().completed, 1);
    EXPECT_EQ(cup().motos[0].position[3], 3) << "a player who did not finish is last";
    EXPECT_EQ(series_state.racing_moto, 1);
    EXPECT_STREQ(series_moto_name(), "Hill Moto 2");
    // The last of moto 1 (the player) starts from the small field's first
    // gate pick.
    EXPECT_EQ(session.slots[6].kind, kind_human);
    EXPECT_EQ(session.slots[6].controller, controller_local);
    EXPECT_EQ(session.slots[8].kind, kind_numbered_robot + 22);

    // Freeing the session enters the race too; after the last moto there
    // is no next one.
    session_free();
    EXPECT_EQ(cup().completed, 2);
    EXPECT_EQ(series_state.racing_moto, -1);
    EXPECT_EQ(start_series_moto(0, false), nullptr);
    EXPECT_EQ(series_table(cup(), config.number.text).heading, "Hill Cup Final Standings");
}

TEST_F(SeriesSessionTest, PracticeRacesTheNextMotoWithoutRecordingIt)
{
    ASSERT_NE(start_series_moto(0, true), nullptr);
    EXPECT_EQ(session.slots[3].kind, kind_human);
    EXPECT_EQ(series_state.racing_series, -1);
    EXPECT_EQ(series_moto_name(), nullptr);
    finish_race();
    ASSERT_NE(start_series_moto(0, true), nullptr);
    session_free();
    EXPECT_EQ(cup().completed, 0);
    EXPECT_FALSE(file_exists(home.home("series/cup.series_standings")));
}

} // namespace
