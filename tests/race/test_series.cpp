// Points series: the series file and the standings file read (and refused
// where they cannot be raced), the line-up of each moto, the recording of a
// race, round ranks and the standings table, and the standings written whole.
#include "base/message_log.h"
#include "data/home.h"
#include "data/stream.h"
#include "race/series.h"
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The two track names every read in this file is given; a moto's track is stored as its index in
// this list, so "dunebowl" reads as track 1.
const char* const tracks[] = {"rabbithill", "dunebowl"};

// Forty values counting down from `first` (never below 0).
std::string points(int first)
{
    std::string text;
    // Each value is followed by a space, so lists can be joined with no separator. points(25)
    // gives 25 down to 1 and then fifteen zeros, points(40) gives 40 down to 1, and points(0)
    // gives forty zeros.
    for (int i = 0; i < 40; i++)
        text += std::to_string(first - i > 0 ? first - i : 0) + " ";
    return text;
}

// The defaults describe a moto that reads: two laps, no time limit, and nonzero round points. A
// moto built with `closes` false gets all-zero round points, and the reader takes that as a moto
// that leaves its round open (closes_round is false for it).
struct MotoText {
    std::string name = "Moto", track = "rabbithill";
    int minutes = 0, laps = 2;
    bool closes = true;
};

std::string moto_text(const MotoText& m)
{
    // One moto as the reader expects it: the quoted name, the track, the minutes and the laps on
    // one line, then forty moto points, then forty round points. For example, the default gives
    // "\"Moto\" rabbithill 0 2" followed by points(25) and points(40).
    return "\"" + m.name + "\" " + m.track + " " + std::to_string(m.minutes) + " " + std::to_string(m.laps) + "\n" +
           points(25) + "\n" + (m.closes ? points(40) : points(0)) + "\n";
}

// A series of `robots` robots numbered from 20 with these motos.
std::string series_text(int robots, const std::vector<MotoText>& motos, const std::string& title = "\"Test Cup\"")
{
    // The header is the title, then the robot count and the skill word; "Amateur" reads as skill
    // 1.
    std::string text = title + "\n" + std::to_string(robots) + " Amateur\n";
    // Robots are numbered from 20, so three robots are 20, 21 and 22, and robots[2] reads back as
    // 22.
    for (int i = 0; i < robots; i++)
        text += std::to_string(20 + i) + " ";
    // The moto count always matches the motos given. The refusal cases that need a count
    // disagreeing with the motos build their text by hand.
    text += "\n" + std::to_string(motos.size()) + "\n";
    for (const MotoText& m : motos)
        text += moto_text(m);
    return text;
}

bool read_text(const std::string& text, Series* series)
{
    // The name starts with '@', yet the messages checked below name the file as
    // "series/test.series", without the '@'.
    DataStream* in = data_open_memory(text.data(), text.size());
    data_set_name(in, "@series/test.series");
    // Returns false when the file is refused; the reason goes to the log file.
    bool ok = read_series(in, tracks, 2, series);
    data_close(in);
    return ok;
}

int32_t read_standings_text(const std::string& text, Series* series)
{
    DataStream* in = data_open_memory(text.data(), text.size());
    data_set_name(in, "@series/test.series_standings");
    // The return value is the number of standings lines accepted, and the tests expect it to equal
    // series.completed.
    int32_t count = read_standings(in, series);
    data_close(in);
    return count;
}

// A series read from text, for the tests that race it.
Series make_series(int robots, const std::vector<MotoText>& motos)
{
    // EXPECT_TRUE rather than ASSERT_TRUE, because gtest's ASSERT macros can only be used in
    // functions returning void.
    Series series;
    EXPECT_TRUE(read_text(series_text(robots, motos), &series));
    series.file = "series/test.series";
    // With the '@' prefix the standings land under the test home, where the writing test reads
    // them back with home.home("series/test.series_standings").
    series.standings = "@series/test.series_standings";
    return series;
}

// Each test gets its own TestHome, and log() rereads the whole log file so far, so a message found
// by one case may have been written by an earlier case.
struct SeriesTest : ::testing::Test {
    TestHome home;
    std::string log() { return read_file(home.log_file()); }
};

TEST_F(SeriesTest, SeriesFiles)
{
    const MotoText plain;
    MotoText unknown_track, negative, timeless, open;
    unknown_track.track = "nowhere";
    negative.minutes = -5;
    timeless.laps = 0;
    open.closes = false;
    // Used after hand-written headers, so that the part of the text after the header is itself a
    // valid moto.
    const std::string one_moto = "1\n" + moto_text(plain);
    struct Case {
        const char* name;
        std::string text;
        const char* logged; // null: the file is read
    } const cases[] = {
        {"good", series_text(3, {open, plain}), nullptr},
        {"bare words", "Cup 1 Novice 20 1 Moto rabbithill 0 2 " + points(25) + points(40), nullptr},
        {"no title", "", "the title can't be read"},
        {"unclosed title", "\"Cup 1 Novice", "the title can't be read"},
        {"bad header", "\"Cup\" x Amateur\n", "the number of robots and the skill can't be read"},
        {"missing robot", "\"Cup\" 3 Amateur 20 21", "robot 3 of 3 can't be read"},
        {"negative robot number", "\"Cup\" 1 Amateur -20 " + one_moto, "robot 1 has the number -20"},
        {"forty robots", series_text(40, {plain}), "40 robots (0 to 39 allowed"},
        {"negative robots", "\"Cup\" -1 Amateur\n" + one_moto, "-1 robots (0 to 39 allowed"},
        {"no motos", "\"Cup\" 0 Amateur 0\n", "0 motos (1 to 1000 allowed"},
        {"too many motos", "\"Cup\" 0 Amateur 1001\n" + moto_text(plain), "1001 motos (1 to 1000 allowed"},
        {"more motos than the file holds", "\"Cup\" 0 Amateur 50\n" + moto_text(plain), "50 motos"},
        {"unknown track", series_text(2, {plain, unknown_track}), "moto 2 (Moto): there is no track \"nowhere\""},
        {"short moto", series_text(2, {plain}).substr(0, series_text(2, {plain}).size() - 20),
         "moto 1 (Moto): its 40 moto points and 40 round points can't be read"},
        {"negative minutes", series_text(2, {negative}), "moto 1 (Moto): -5 minutes and 2 laps"},
        {"no time and no laps", series_text(2, {timeless}), "moto 1 (Moto): a race of no time and no laps"},
        {"round left open", series_text(2, {plain, open}), "the last moto closes no round"},
        {"round of four", series_text(2, {open, open, open, plain}), "moto 4: a round of more than 3 motos"},
    };
    // Each case reads into a fresh Series. The read must succeed exactly when the case expects no
    // message, and a refusal must log the prefix followed by the case's reason.
    for (const Case& c : cases) {
        Series series;
        const bool read = read_text(c.text, &series);
        EXPECT_EQ(read, c.logged == nullptr) << c.name;
        if (c.logged) {
            EXPECT_NE(log().find(std::string("Can't read \"series/test.series\": ") + c.logged), std::string::npos)
                << c.name << "\n"
                << log();
        }
    }

    // A full read of a good file, checked field by field.
    Series series;
    MotoText timed;
    timed.name = "Dune Bowl Final";
    timed.track = "dunebowl";
    timed.minutes = 3;
    timed.laps = 1;
    // The backslash inside the quotes is kept as written in the title rather than read as an
    // escape.
    ASSERT_TRUE(read_text(series_text(3, {open, timed}, "\"The \\ Long Title\""), &series));
    EXPECT_EQ(series.title, "The \\ Long Title");
    EXPECT_EQ(series.robot_count, 3);
    EXPECT_EQ(series.skill, 1);
    EXPECT_EQ(series.robots[2], 22);
    ASSERT_EQ(series.motos.size(), 2u);
    // The first moto has zero round points, so it leaves its round open; the second one closes the
    // round.
    EXPECT_FALSE(closes_round(series.motos[0]));
    EXPECT_TRUE(closes_round(series.motos[1]));
    EXPECT_EQ(series.motos[1].name, "Dune Bowl Final");
    EXPECT_EQ(series.motos[1].track, 1);
    EXPECT_EQ(series.motos[1].minutes, 3);
    EXPECT_EQ(series.motos[1].moto_points[0], 25);
    // The last of points(40) is 40 - 39 = 1.
    EXPECT_EQ(series.motos[1].round_points[39], 1);
    // No standings have been read, so no moto counts as completed.
    EXPECT_EQ(series.completed, 0);
    // Any skill word but the first two is an expert series.
    Series expert;
    // Written as bare words, with no quotes or newlines, which the "bare words" case shows the
    // reader accepts.
    ASSERT_TRUE(read_text("Cup 0 Pro 1 Moto rabbithill 0 2 " + points(25) + points(40), &expert));
    EXPECT_EQ(expert.skill, 2);
}

// A standings file holds one line per completed moto, giving each rider's 1-based place in series
// order, with the player last; with two robots a line has three places.
TEST_F(SeriesTest, StandingsFiles)
{
    MotoText open;
    open.closes = false;
    struct Case {
        const char* name;
        std::string text;
        int32_t completed;
        const char* logged; // null: nothing to say
    } const cases[] = {
        {"two motos", "1 2 3 \n3 2 1 \n", 2, nullptr},
        {"no newline at the end", "1 2 3 \n3 2 1", 2, nullptr},
        {"empty", "", 0, nullptr},
        {"more lines than motos", "1 2 3 \n3 2 1 \n2 1 3 \n2 3 1 \n", 2,
         "more lines than the series' 2 motos; the rest is left out"},
        {"short line", "1 2 3 \n3 2 \n2 1 3 \n", 1, "line 2 holds 2 of 3 places; the standings end before it"},
        {"place beyond the field", "1 2 4 \n3 2 1 \n", 0, "line 1: place 4 of rider 3 is not 1 to 3"},
        {"place zero", "1 2 3 \n0 2 1 \n", 1, "line 2: place 0 of rider 1 is not 1 to 3"},
        {"negative place", "-2147483647 1 1 \n", 0, "line 1: place -2147483647 of rider 1 is not 1 to 3"},
        {"line too long", std::string(2000, ' ') + "1 2 3\n", 0, "line 1 is too long"},
    };
    for (const Case& c : cases) {
        // A fresh two-moto series for each case, so a third line is already one line too many.
        Series series = make_series(2, {open, MotoText{}});
        EXPECT_EQ(read_standings_text(c.text, &series), c.completed) << c.name;
        EXPECT_EQ(series.completed, c.completed) << c.name;
        if (c.logged) {
            EXPECT_NE(log().find(std::string("Can't read \"series/test.series_standings\": ") + c.logged),
                      std::string::npos)
                << c.name << "\n"
                << log();
        }
        // Every position stands inside the field, whatever the file held.
        for (const Moto& moto : series.motos)
            for (int i = 0; i <= series.robot_count; i++) {
                // The loop goes up to robot_count inclusive because the player is stored at index
                // robot_count.
                EXPECT_GE(moto.position[i], 0) << c.name;
                EXPECT_LE(moto.position[i], series.robot_count) << c.name;
            }
    }
    Series series = make_series(2, {open, MotoText{}});
    // Places are stored 0-based. The second line "3 1 2" gives robot 20 position 2, robot 21
    // position 0 and the player position 1.
    read_standings_text("1 2 3 \n3 1 2 \n", &series);
    EXPECT_EQ(series.motos[1].position[0], 2);
    EXPECT_EQ(series.motos[1].position[1], 0);
    EXPECT_EQ(series.motos[1].position[2], 1);
}

TEST_F(SeriesTest, FirstMotoLinesUpInSeriesOrder)
{
    MotoText timed;
    timed.minutes = 3;
    timed.laps = 1;
    timed.track = "dunebowl";
    // Three robots and one timed moto on the second track.
    Series series = make_series(3, {timed});
    MotoLineup lineup;
    ASSERT_TRUE(next_moto_lineup(series, &lineup));
    // With no moto run yet, the robots take slots 0 to 2 in series order and the player takes the
    // next slot; every slot beyond the field stays 0.
    EXPECT_EQ(lineup.kinds[0], 1020);
    EXPECT_EQ(lineup.kinds[2], 1022);
    EXPECT_EQ(lineup.kinds[3], series_kind_human);
    for (int i = 4; i < series_riders; i++)
        EXPECT_EQ(lineup.kinds[i], 0) << i;
    EXPECT_EQ(lineup.track, 1);
    // The limit in frames is minutes × 60 × 128, which is 23040 for three minutes.
    EXPECT_EQ(lineup.time_limit_frames, 3 * 60 * 128);
    EXPECT_EQ(lineup.laps, 1);
    EXPECT_EQ(lineup.skill, 1);
    series.completed = 1;
    // Once completed equals the number of motos, there is no next moto to line up.
    EXPECT_FALSE(next_moto_lineup(series, &lineup));
}

// After the first moto the last finisher starts first: in the tenth slot of
// a large field's fan, in the sixth of a small field's every other gate.
TEST_F(SeriesTest, LaterMotosStartFromTheGateOrder)
{
    // Each slots list starts with the slot of the last finisher; the next entries follow the
    // finishing order back towards the winner.
    struct Case {
        int robots;
        std::vector<int> slots; // of the last, second last, ... finisher
    } const cases[] = {
        {20, {10, 9, 11, 8, 12, 7, 13, 6, 14, 5, 15, 4, 16, 3, 17, 2, 18, 1, 19, 0, 20}},
        {10, {6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26}},
        {14, {6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34}},
        {39, {10, 9, 11, 8, 12, 7, 13, 6, 14, 5, 15, 4, 16, 3, 17, 2, 18, 1, 19, 0,
              20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39}},
    };
    MotoText open;
    open.closes = false;
    for (const Case& c : cases) {
        // Two motos, so that a second one remains after the first is marked completed.
        Series series = make_series(c.robots, {open, MotoText{}});
        // Moto 1 finished in series order, the player last.
        for (int i = 0; i <= c.robots; i++)
            series.motos[0].position[i] = i;
        series.completed = 1;
        MotoLineup lineup;
        ASSERT_TRUE(next_moto_lineup(series, &lineup)) << c.robots;
        EXPECT_EQ(lineup.kinds[c.slots[0]], series_kind_human) << c.robots;
        for (size_t k = 1; k < c.slots.size(); k++)
            EXPECT_EQ(lineup.kinds[c.slots[k]], series_kind_robot + 20 + c.robots - int(k)) << c.robots << " " << k;
        // Every rider has exactly one slot and no other slot is filled.
        int occupied = 0;
        for (int kind : lineup.kinds)
            occupied += kind != 0;
        EXPECT_EQ(occupied, c.robots + 1) << c.robots;
    }
    // Riders sharing a place go out in series order.
    Series series = make_series(2, {open, MotoText{}});
    // Robots 20 and 21 both have position 2, and the player has position 0.
    series.motos[0].position[0] = 2;
    series.motos[0].position[1] = 2;
    series.motos[0].position[2] = 0;
    series.completed = 1;
    MotoLineup lineup;
    ASSERT_TRUE(next_moto_lineup(series, &lineup));
    // In this three-rider field, gates go every other slot from 6. Robot 20 goes before 21 because
    // of series order, and the winning player comes last, in slot 10.
    EXPECT_EQ(lineup.kinds[6], 1020);
    EXPECT_EQ(lineup.kinds[8], 1021);
    EXPECT_EQ(lineup.kinds[10], series_kind_human);
}

TEST_F(SeriesTest, RecordingARace)
{
    // Robots 20, 21 and 22, the player "7"; rows in race order.
    struct Case {
        // Each row is made of a rider number and three flags, and the rows are listed in race
        // order.
        const char* name;
        std::vector<MotoRow> rows;
        bool final;
        // The expected positions are 0-based and follow row order, except that the quitting player
        // is put last. A rider missing from the rows gets 3, the last position in this field of
        // four, and a number from no series is passed over.
        std::vector<int32_t> positions; // robots 20, 21, 22, then the player
    } const cases[] = {
        {"final order", {{"21", false, true, true}, {"7", true, true, false}, {"20", false, true, true}, {"22", false, false, true}},
         true, {2, 0, 3, 1}},
        {"the player finished cleanly before the rest",
         {{"7", true, true, true}, {"22", false, false, true}, {"20", false, false, true}, {"21", false, false, true}},
         false, {2, 3, 1, 0}},
        {"the player quit", {{"7", true, false, true}, {"22", false, false, true}, {"20", false, false, true}, {"21", false, false, true}},
         false, {1, 2, 0, 3}},
        {"the player finished but cut the course",
         {{"20", false, true, true}, {"7", true, true, false}, {"21", false, false, true}, {"22", false, false, true}},
         false, {0, 1, 2, 3}},
        {"a rider of no series and a robot missing", {{"99", false, true, true}, {"22", false, true, true}, {"7", true, true, true}},
         true, {3, 3, 0, 1}},
        {"no riders at all", {}, false, {3, 3, 3, 3}},
    };
    for (const Case& c : cases) {
        SeriesState state;
        // Keeps record_moto from writing a standings file during this test.
        state.write_standings = false;
        state.list.push_back(make_series(3, {MotoText{}}));
        state.racing_series = 0;
        state.racing_moto = 0;
        // Recording always counts the moto once and then clears racing_series and racing_moto to
        // -1.
        ASSERT_TRUE(record_moto(&state, c.rows.data(), int32_t(c.rows.size()), c.final)) << c.name;
        const Series& series = state.list[0];
        EXPECT_EQ(series.completed, 1) << c.name;
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(series.motos[0].position[i], c.positions[size_t(i)]) << c.name << ", rider " << i;
        EXPECT_EQ(state.racing_series, -1) << c.name;
        EXPECT_EQ(state.racing_moto, -1) << c.name;
    }
}

TEST_F(SeriesTest, OnlyTheMotoBeingRacedIsRecorded)
{
    MotoText open;
    open.closes = false;
    const MotoRow rows[] = {{"20", false, true, true}, {"7", true, true, true}};
    SeriesState state;
    state.write_standings = false;
    state.list.push_back(make_series(1, {open, MotoText{}}));
    // Nothing is being raced.
    EXPECT_FALSE(record_moto(&state, rows, 2, true));
    // A moto the series has already gone past (or a restart went back from).
    state.racing_series = 0;
    state.racing_moto = 1;
    // The series has completed no motos, so moto 1 is not its next moto. The call is refused,
    // nothing is counted, and the racing marker is cleared.
    EXPECT_FALSE(record_moto(&state, rows, 2, true));
    EXPECT_EQ(state.list[0].completed, 0);
    EXPECT_EQ(state.racing_series, -1);
    // A series that is not there.
    state.racing_series = 3;
    state.racing_moto = 0;
    EXPECT_FALSE(record_moto(&state, rows, 2, true));
    EXPECT_EQ(state.racing_series, -1);
    // The next moto; the same race twice counts once.
    state.racing_series = 0;
    state.racing_moto = 0;
    EXPECT_TRUE(record_moto(&state, rows, 2, true));
    // The first call cleared the racing marker, so repeating the same race is refused.
    EXPECT_FALSE(record_moto(&state, rows, 2, true));
    EXPECT_EQ(state.list[0].completed, 1);
}

// Robots 20 and 21 and the player, one round of two motos: 20 wins the
// first, 21 the second, both score 49 in the round, and the closing moto
// decides.
TEST_F(SeriesTest, ARoundTieGoesToTheBetterPlaceInTheClosingMoto)
{
    MotoText open;
    open.closes = false;
    Series series = make_series(2, {open, MotoText{}});
    // First place scores 25 moto points and second scores 24. Robot 20 has 25 + 24 = 49 and robot
    // 21 has 24 + 25 = 49, and robot 21 wins the closing moto, so it takes round rank 0.
    series.motos[0].position[0] = 0; // 25 points
    series.motos[0].position[1] = 1; // 24
    series.motos[0].position[2] = 2;
    series.motos[1].position[0] = 1;
    series.motos[1].position[1] = 0;
    series.motos[1].position[2] = 2;
    series.completed = 2;
    compute_round_ranks(&series);
    EXPECT_EQ(series.motos[1].round_rank[1], 0);
    EXPECT_EQ(series.motos[1].round_rank[0], 1);
    EXPECT_EQ(series.motos[1].round_rank[2], 2);

    const SeriesTable table = series_table(series, "7");
    ASSERT_EQ(table.rows.size(), 3u);
    EXPECT_EQ(table.rows[0].number, "21");
    // Each round cell shows the round points (40 for first in the round), then the rider's moto
    // places in brackets; the last cell is the total.
    EXPECT_EQ(table.rows[0].cells, (std::vector<std::string>{"40 (2-1)", "40"}));
    EXPECT_EQ(table.rows[1].number, "20");
    EXPECT_EQ(table.rows[1].cells, (std::vector<std::string>{"39 (1-2)", "39"}));
    EXPECT_EQ(table.rows[2].number, "7");
    // The player's row, third here, is the only one of the three checked as dimmed.
    EXPECT_TRUE(table.rows[2].dimmed);
    EXPECT_FALSE(table.rows[0].dimmed);
}

// Each round ranks its own motos: robot 20 wins round 1 and would lead
// round 2 with its points carried over, but in round 2 alone robot 21 wins
// and the player beats 20 on the closing moto's place.
TEST_F(SeriesTest, EachRoundRanksItsOwnMotosAlone)
{
    MotoText open;
    open.closes = false;
    Series series = make_series(2, {MotoText{}, open, MotoText{}});
    // Moto 0 is round 1 on its own. In round 2, robot 21 scores 25 + 25 = 50, while robot 20
    // scores 24 + 23 = 47 and the player 23 + 24 = 47. The player was second in the closing moto
    // and 20 third, so the player ranks ahead of 20.
    const int32_t places[3][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}}; // by moto: robot 20, robot 21, player
    for (int m = 0; m < 3; m++)
        for (int i = 0; i < 3; i++)
            series.motos[size_t(m)].position[i] = places[m][i];
    series.completed = 3;
    compute_round_ranks(&series);
    EXPECT_EQ(std::vector<int32_t>(series.motos[0].round_rank, series.motos[0].round_rank + 3),
              (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(std::vector<int32_t>(series.motos[2].round_rank, series.motos[2].round_rank + 3),
              (std::vector<int32_t>{2, 0, 1}));
    const SeriesTable table = series_table(series, "7");
    ASSERT_EQ(table.rows.size(), 3u);
    // Rows are sorted by total: robot 21 has 39 + 40 = 79, robot 20 has 40 + 38 = 78, and the
    // player has 38 + 39 = 77.
    EXPECT_EQ(table.rows[0].cells, (std::vector<std::string>{"39 (2)", "40 (1-1)", "79"}));
    EXPECT_EQ(table.rows[1].cells, (std::vector<std::string>{"40 (1)", "38 (2-3)", "78"}));
    EXPECT_EQ(table.rows[2].cells, (std::vector<std::string>{"38 (3)", "39 (3-2)", "77"}));
}

TEST_F(SeriesTest, TheTableAsTheSeriesGoesOn)
{
    // Three rounds: one moto, two motos, three motos.
    MotoText open, closing;
    open.closes = false;
    // The closing motos split six motos into rounds of one, two and three motos.
    std::vector<MotoText> motos = {closing, open, closing, open, open, closing};
    for (size_t m = 0; m < motos.size(); m++)
        motos[m].name = "Moto " + std::to_string(m + 1);
    Series series = make_series(1, motos);
    // Robot 20 wins everything, the player ("" counts as the default number)
    // comes second.
    for (Moto& moto : series.motos) {
        moto.position[0] = 0;
        moto.position[1] = 1;
    }
    struct Stage {
        int32_t completed;
        const char* heading;
        std::vector<std::string> robot, player;
        int32_t rounds_started;
    } const stages[] = {
        {0, "Next Event: Moto 1", {"", "", "", "0"}, {"", "", "", "0"}, 0},
        {1, "Next Event: Moto 2", {"40 (1)", "", "", "40"}, {"39 (2)", "", "", "39"}, 1},
        {2, "Next Event: Moto 3", {"40 (1)", "- (1-)", "", "40"}, {"39 (2)", "- (2-)", "", "39"}, 2},
        {3, "Next Event: Moto 4", {"40 (1)", "40 (1-1)", "", "80"}, {"39 (2)", "39 (2-2)", "", "78"}, 2},
        {5, "Next Event: Moto 6", {"40 (1)", "40 (1-1)", "- (1-1-)", "80"}, {"39 (2)", "39 (2-2)", "- (2-2-)", "78"}, 3},
        {6, "Test Cup Final Standings", {"40 (1)", "40 (1-1)", "40 (1-1-1)", "120"},
         {"39 (2)", "39 (2-2)", "39 (2-2-2)", "117"}, 3},
    };
    for (const Stage& s : stages) {
        series.completed = s.completed;
        compute_round_ranks(&series);
        const SeriesTable table = series_table(series, "");
        EXPECT_EQ(table.heading, s.heading);
        EXPECT_EQ(table.columns, (std::vector<std::string>{"Rd 1", "Rd 2", "Rd 3", "Total"}));
        EXPECT_EQ(table.rounds_started, s.rounds_started) << s.completed;
        ASSERT_EQ(table.rows.size(), 2u);
        EXPECT_EQ(table.rows[0].number, "20");
        EXPECT_EQ(table.rows[0].cells, s.robot) << s.completed;
        // The player was looked up as "", and his row shows the number 999.
        EXPECT_EQ(table.rows[1].number, "999");
        EXPECT_EQ(table.rows[1].cells, s.player) << s.completed;
        EXPECT_EQ(table.final, s.completed == 6);
    }
}

TEST_F(SeriesTest, TheLastMotoEndsTheSeriesUntilItRestarts)
{
    SeriesState state;
    state.write_standings = false;
    state.list.push_back(make_series(1, {MotoText{}}));
    EXPECT_TRUE(can_enter_next_moto(state, 0));
    EXPECT_TRUE(can_practise_next_moto(state, 0));
    // Index 1 is past the one series in the list.
    EXPECT_FALSE(can_enter_next_moto(state, 1));
    state.racing_series = 0;
    state.racing_moto = 0;
    // Being raced: it can be practised, not entered again.
    EXPECT_FALSE(can_enter_next_moto(state, 0));
    EXPECT_TRUE(can_practise_next_moto(state, 0));
    const MotoRow rows[] = {{"20", false, true, true}, {"7", true, true, true}};
    ASSERT_TRUE(record_moto(&state, rows, 2, true));
    MotoLineup lineup;
    // After its only moto is recorded the series has nothing left: no lineup, no entry and no
    // practice, until restart_series sets completed back to 0.
    EXPECT_FALSE(next_moto_lineup(state.list[0], &lineup));
    EXPECT_FALSE(can_enter_next_moto(state, 0));
    EXPECT_FALSE(can_practise_next_moto(state, 0));
    EXPECT_EQ(series_table(state.list[0], "7").heading, "Test Cup Final Standings");
    restart_series(&state, 0);
    EXPECT_TRUE(can_enter_next_moto(state, 0));
    // The heading now names the first moto again, whose default name is "Moto".
    EXPECT_EQ(series_table(state.list[0], "7").heading, "Next Event: Moto");
}

TEST_F(SeriesTest, StandingsAreWrittenWholeAndAFailedWriteKeepsThemInMemory)
{
    MotoText open;
    open.closes = false;
    SeriesState state;
    state.list.push_back(make_series(2, {open, open, MotoText{}}));
    const MotoRow first[] = {{"21", false, true, true}, {"20", false, true, true}, {"7", true, true, true}};
    state.racing_series = 0;
    state.racing_moto = 0;
    ASSERT_TRUE(record_moto(&state, first, 3, true));
    const std::string file = home.home("series/test.series_standings");
    // The finish order was 21, 20, 7, so in series order the places are 2, 1, 3, written 1-based
    // with a trailing space.
    EXPECT_EQ(read_file(file), "2 1 3 \n");

    // A folder where the temporary file would go: the write fails, the old
    // file stays as it was and the moto still counts in memory.
    std::filesystem::create_directories(file + ".tmp");
    const MotoRow second[] = {{"7", true, true, true}, {"20", false, true, true}, {"21", false, true, true}};
    state.racing_series = 0;
    state.racing_moto = 1;
    ASSERT_TRUE(record_moto(&state, second, 3, true));
    EXPECT_EQ(state.list[0].completed, 2);
    // The player won the second moto, and it is counted in memory although the file could not be
    // written.
    EXPECT_EQ(state.list[0].motos[1].position[2], 0);
    EXPECT_EQ(read_file(file), "2 1 3 \n");
    EXPECT_NE(log().find("Can't write \"series/test.series_standings\""), std::string::npos) << log();

    // Once it can be written, the next moto writes all three.
    std::filesystem::remove_all(file + ".tmp");
    state.racing_series = 0;
    state.racing_moto = 2;
    ASSERT_TRUE(record_moto(&state, second, 3, true));
    // The file is rewritten whole from memory, so the line that failed to be written earlier is in
    // it now.
    EXPECT_EQ(read_file(file), "2 1 3 \n2 3 1 \n2 3 1 \n");
    EXPECT_FALSE(file_exists(file + ".tmp"));

    // A restart empties the file at once: the points stay reset at the
    // next start.
    restart_series(&state, 0);
    EXPECT_EQ(state.list[0].completed, 0);
    // The file is left in place but emptied, so a later load reads no completed motos.
    EXPECT_EQ(read_file(file), "");
    EXPECT_TRUE(file_exists(file));
    state.racing_series = 0;
    state.racing_moto = 0;
    ASSERT_TRUE(record_moto(&state, first, 3, true));
    EXPECT_EQ(read_file(file), "2 1 3 \n");
}

TEST_F(SeriesTest, LoadingReadsEverySeriesFileInNameOrderWithItsStandings)
{
    MotoText open;
    open.closes = false;
    // Series files go in the data folder and are written out of name order; the one standings file
    // goes in the home folder.
    write_file(home.data("series/b.series"), series_text(2, {open, MotoText{}}, "\"Second\""));
    write_file(home.data("series/a.series"), series_text(1, {MotoText{}}, "\"First\""));
    write_file(home.data("series/broken.series"), "\"Broken\" 45 Expert\n");
    write_file(home.data("series/c.series.txt"), series_text(1, {MotoText{}}, "\"Not a series\""));
    write_file(home.home("series/b.series_standings"), "3 1 2 \n");
    data_reset();
    clear_message_log();
    SeriesState state;
    state.selected = 1;
    state.racing_series = 0;
    state.racing_moto = 0;
    load_series(&state, tracks, 2);
    // The files are read in name order, so a comes before b. The broken file is refused, and the
    // ".series.txt" file is not taken as a series.
    ASSERT_EQ(state.list.size(), 2u);
    EXPECT_EQ(state.list[0].title, "First");
    EXPECT_EQ(state.list[0].file, "series/a.series");
    EXPECT_EQ(state.list[0].completed, 0);
    EXPECT_EQ(state.list[1].title, "Second");
    EXPECT_EQ(state.list[1].standings, "@series/b.series_standings");
    // The single standings line "3 1 2" gives b one completed moto and robot 20 position 2.
    EXPECT_EQ(state.list[1].completed, 1);
    EXPECT_EQ(state.list[1].motos[0].position[0], 2);
    // Loading clears the selection and the racing marker to -1.
    EXPECT_EQ(state.selected, -1);
    EXPECT_EQ(state.racing_series, -1);
    EXPECT_NE(log().find("Can't read \"series/broken.series\": 45 robots"), std::string::npos) << log();
    // The player is told which file could not be used, and why.
    ASSERT_EQ(message_log.next, 1);
    // The player gets one line naming the file and the reason, while the log file holds the longer
    // "Can't read" message.
    EXPECT_STREQ(message_log.lines[0], "Can't use the series \"series/broken.series\": 45 robots (0 to 39 allowed, "
                                       "the player makes one more)");
}

} // namespace
