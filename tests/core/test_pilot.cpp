// The runner's scripted pilot, run from the shell: it rides whole races on
// the shipped tracks, every rider gets off the grid through the first gate,
// and a rider who starts off the course finds it and rides it.
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

struct Standing {
    int slot, laps;
    double best_lap, total, penalty;
};

struct RaceOutcome {
    bool final = false;
    std::vector<Standing> standings;
    long bike_contacts = -1, recovered = -1;
    bool finite = false;
};

RaceOutcome read_outcome(const std::string& output)
{
    RaceOutcome race;
    std::smatch m;
    if (std::regex_search(output, m, std::regex(R"("results_final":(true|false)\})")))
        race.final = m[1].str() == "true";
    if (std::regex_search(output, m, std::regex(R"("bike_contacts":([0-9]+),)")))
        race.bike_contacts = std::stol(m[1].str());
    if (std::regex_search(output, m, std::regex(R"("recovered":([0-9]+),)")))
        race.recovered = std::stol(m[1].str());
    race.finite = output.find("\"finite\":true") != std::string::npos;
    const std::regex row(R"(\{"slot":([0-9]+), "laps":([0-9]+), "best_lap":([0-9.]+), "total":([0-9.]+), )"
                         R"("penalty":([0-9.]+)[^}]*\})");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), row); it != std::sregex_iterator(); ++it)
        race.standings.push_back({std::stoi((*it)[1].str()), std::stoi((*it)[2].str()), std::stod((*it)[3].str()),
                                  std::stod((*it)[4].str()), std::stod((*it)[5].str())});
    return race;
}

struct PilotRun {
    TempDir dir;
    std::string output;

    // The runner with the build's data release beside it and a home of its
    // own.
    int run(const std::string& arguments)
    {
        return run_command("env -u DISPLAY HOME=" + dir.path + "/home XDG_DATA_HOME=" + dir.path + "/xdg DL_HOME=" +
                               dir.path + "/data " + DL_BIN_DIR + "/dustline-sim " + arguments,
                           &output);
    }
};

struct ShippedTrack : ::testing::TestWithParam<const char*> {
    PilotRun runner;
    void SetUp() override { install_release(runner.dir.path + "/data"); }
};

TEST_P(ShippedTrack, EightRidersRideTwoCleanLapsAtAnEvenPace)
{
    ASSERT_EQ(runner.run(std::string("--track ") + GetParam() + " --riders 8 --laps 2 --pilot script"), 0) << runner.output;
    RaceOutcome race = read_outcome(runner.output);
    EXPECT_TRUE(race.final) << runner.output;
    ASSERT_EQ(race.standings.size(), 8u) << runner.output;
    // Classified: both laps ridden, none of them taken away for cutting.
    std::vector<Standing> classified;
    for (const Standing& s : race.standings)
        if (s.laps == 2)
            classified.push_back(s);
    EXPECT_GE(classified.size(), 6u) << runner.output;
    ASSERT_FALSE(classified.empty());
    // With two laps the best lap is the second, a whole lap of the loop.
    auto [fastest, slowest] = std::minmax_element(
        classified.begin(), classified.end(), [](const Standing& a, const Standing& b) { return a.best_lap < b.best_lap; });
    EXPECT_GT(fastest->best_lap, 0);
    EXPECT_LE(slowest->best_lap, 1.25 * fastest->best_lap) << runner.output;
    auto [first, last] = std::minmax_element(classified.begin(), classified.end(),
                                             [](const Standing& a, const Standing& b) { return a.total < b.total; });
    EXPECT_LE(last->total, 1.25 * first->total) << runner.output;
    EXPECT_TRUE(file_exists(runner.dir.path + "/xdg/Dustline/results.txt"));
}

TEST_P(ShippedTrack, EveryPlaceOnTheGridGetsThroughTheFirstGate)
{
    // Forty riders fill the start pad from edge to edge; twenty seconds
    // cover the wait for the gate to drop (13 to 15 s) and the run to gate 0.
    ASSERT_EQ(runner.run(std::string("--track ") + GetParam() + " --riders 40 --laps 2 --frames 2560 --pilot script"), 0)
        << runner.output;
    RaceOutcome race = read_outcome(runner.output);
    ASSERT_EQ(race.standings.size(), 40u) << runner.output;
    // A time is kept from the first gate on.
    for (const Standing& s : race.standings)
        EXPECT_GT(s.total, 0) << "slot " << s.slot;
    // A full grid rubs shoulders on the way, and nothing comes apart.
    EXPECT_GT(race.bike_contacts, 0) << runner.output;
    EXPECT_EQ(race.recovered, 0) << runner.output;
    EXPECT_TRUE(race.finite) << runner.output;
}

// The robots on the lines the build taught them: the same race, ridden by
// the auto pilot.
TEST_P(ShippedTrack, RobotsRaceFromTheFirstStart)
{
    ASSERT_EQ(runner.run(std::string("--track ") + GetParam() + " --riders 8 --laps 2 --skill 2"), 0)
        << runner.output;
    EXPECT_NE(runner.output.find("\"pilot\":\"robots\""), std::string::npos) << runner.output;
    RaceOutcome race = read_outcome(runner.output);
    EXPECT_TRUE(race.final) << runner.output;
    ASSERT_EQ(race.standings.size(), 8u) << runner.output;
    int classified = 0;
    for (const Standing& s : race.standings)
        classified += s.laps == 2;
    EXPECT_GE(classified, 6) << runner.output;
    // Nobody is held anywhere for long: the stuck help pushes a robot whose
    // target has not moved for 19 s, and gets it going within a few
    // seconds more (builds with other floating-point code take other paths).
    const std::regex stuck(R"("stuck":([0-9.]+)\})");
    for (auto it = std::sregex_iterator(runner.output.begin(), runner.output.end(), stuck);
         it != std::sregex_iterator(); ++it)
        EXPECT_LE(std::stod((*it)[1].str()), 25) << runner.output;
    EXPECT_TRUE(race.finite) << runner.output;
}

INSTANTIATE_TEST_SUITE_P(Pilot, ShippedTrack, ::testing::Values("rabbithill", "dunebowl"));

// Teaching: the scripted pilot rides from each place it is given, and the
// lines it taught are saved in the home folder; a race writes nothing back.
TEST(Teacher, RidesFromEachPlaceAndItsLinesAreSaved)
{
    PilotRun runner;
    install_release(runner.dir.path + "/data");
    ASSERT_EQ(runner.run("--track dunebowl --riders 2 --laps 3 --record-lines --skill 1"), 0) << runner.output;
    EXPECT_TRUE(std::regex_match(runner.output,
                                 std::regex(R"(\{"track":"dunebowl", "skill":1, "taught":\[)"
                                            R"(\{"place":0, "laps":3, [^}]*\}, \{"place":1, "laps":3, [^}]*\}\], )"
                                            R"("lines":[1-9][0-9]*\}\n)")))
        << runner.output;
    const std::string file = runner.dir.path + "/xdg/Dustline/dunebowl/lines_amateur";
    const std::string saved = read_file(file);
    EXPECT_EQ(saved.rfind("ct03 ", 0), 0u) << saved.substr(0, 80);
    ASSERT_EQ(runner.run("--track dunebowl --riders 2 --frames 2560 --skill 1"), 0) << runner.output;
    EXPECT_EQ(read_file(file), saved);
}

// Teaching from places further along the grid goes on top of the lines
// already taught: each place adds a line of the start straight of its own.
TEST(Teacher, PlacesFurtherAlongTheGridAddTheirOwnStartLines)
{
    PilotRun runner;
    install_release(runner.dir.path + "/data");
    // Taught from nothing, as the build does.
    ASSERT_EQ(remove((runner.dir.path + "/data/lines.saf").c_str()), 0);
    const std::string file = runner.dir.path + "/xdg/Dustline/dunebowl/lines_expert";
    // The file's second line counts the lines of the start straight.
    auto start_lines = [&] {
        const std::string saved = read_file(file);
        const size_t line = saved.find('\n');
        return line == std::string::npos ? -1 : std::atoi(saved.c_str() + line + 1);
    };
    ASSERT_EQ(runner.run("--track dunebowl --riders 1 --laps 1 --record-lines --skill 2"), 0) << runner.output;
    EXPECT_EQ(start_lines(), 1);
    ASSERT_EQ(runner.run("--track dunebowl --riders 2 --first-place 30 --laps 1 --record-lines --skill 2"), 0)
        << runner.output;
    EXPECT_TRUE(std::regex_match(runner.output,
                                 std::regex(R"(\{"track":"dunebowl", "skill":2, "taught":\[)"
                                            R"(\{"place":30, "laps":1, [^}]*\}, \{"place":31, "laps":1, [^}]*\}\], )"
                                            R"("lines":[1-9][0-9]*\}\n)")))
        << runner.output;
    EXPECT_EQ(start_lines(), 3);
}

// A flat field 256 ft square with an oval: straights of 90 ft along z = 83
// and z = 173 joined by half circles of 45 ft, ridden anticlockwise as seen
// from above (east along the bottom). The start straight comes in from the
// west along z = 173.
constexpr double pi = 3.14159265358979323846;

std::string oval_centre_line()
{
    std::string text = "start: 28\n";
    char line[64];
    for (int k = 0; k < 28; k++) {
        snprintf(line, sizeof line, "%.2f 173 30\n", 27.0 + 2 * k);
        text += line;
    }
    std::vector<std::pair<double, double>> loop;
    for (double x = 83; x < 173; x += 2)
        loop.push_back({x, 173});
    for (int k = 0; k < 70; k++) {
        double a = pi / 2 - pi * k / 70;
        loop.push_back({173 + 45 * std::cos(a), 128 + 45 * std::sin(a)});
    }
    for (double x = 173; x > 83; x -= 2)
        loop.push_back({x, 83});
    for (int k = 0; k < 70; k++) {
        double a = -pi / 2 - pi * k / 70;
        loop.push_back({83 + 45 * std::cos(a), 128 + 45 * std::sin(a)});
    }
    text += "loop: " + std::to_string(loop.size()) + "\n";
    for (auto [x, z] : loop) {
        snprintf(line, sizeof line, "%.2f %.2f 30\n", x, z);
        text += line;
    }
    return text + "jumps: 0\n";
}

struct OffTheCourse : ::testing::TestWithParam<bool> {
    PilotRun runner;
    void SetUp() override
    {
        const std::string data = runner.dir.path + "/data/";
        write_file(data + "zzzz.saf", read_file(std::string(DL_BIN_DIR) + "/zzzz.saf"));
        const int m = 6, n = (1 << (m + 1)) + 1;
        write_file(data + "oval/terrain.hf", std::to_string(m) + " 2 0 10\n:" + std::string(size_t(n) * n * 2, '\0'));
        write_file(data + "oval/shading.ppm", "P6\n" + std::to_string(n) + " " + std::to_string(n) + "\n255\n" +
                                                  std::string(size_t(n) * n * 3, '\x80'));
        write_file(data + "oval/tileinfo", "texture @dirt.png\naddtile\n");
        write_file(data + "oval/tilemap", std::string(64 * 64, '\0'));
        // Both riders line up well south of the start straight, off the
        // course: one behind its first gate and facing away from it
        // (south), one beyond that gate (east of it, facing east), who has
        // to go back through it.
        write_file(data + "oval/timing_gates",
                   "startinggate:\n[35 0 230] 3.14159\n[110 0 235] -1.5708\n"
                   "checkpoints:\n18 [70 0 173] [1 0 0]\n18 [128 0 173] [1 0 0]\n18 [218 0 128] [0 0 -1]\n"
                   "18 [128 0 83] [-1 0 0]\n18 [38 0 128] [0 0 1]\n"
                   "firstlap: 0 1 2 3 4\nnormallap: 1 2 3 4\n");
        // Without its centre line the pilot rides from gate to gate.
        if (GetParam())
            write_file(data + "oval/centre_line", oval_centre_line());
    }
};

TEST_P(OffTheCourse, RidersFindTheCourseAndRideItCleanly)
{
    ASSERT_EQ(runner.run("--track oval --riders 2 --laps 3 --pilot script"), 0) << runner.output;
    RaceOutcome race = read_outcome(runner.output);
    EXPECT_TRUE(race.final) << runner.output;
    ASSERT_EQ(race.standings.size(), 2u) << runner.output;
    for (const Standing& s : race.standings) {
        SCOPED_TRACE("slot " + std::to_string(s.slot));
        EXPECT_EQ(s.laps, 3);
        EXPECT_EQ(s.penalty, 0); // through every gate
    }
}

INSTANTIATE_TEST_SUITE_P(Pilot, OffTheCourse, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "AlongItsCentreLine" : "FromGateToGate";
                         });

// The shipped short series run to its final standings with a small field:
// the robots on their lines and the player on the scripted pilot finish
// both motos, and the table adds up.
TEST(Series, TheShortSeriesRunsToItsFinalStandings)
{
    PilotRun runner;
    install_release(runner.dir.path + "/data");
    ASSERT_EQ(runner.run("--series short --riders 3"), 0) << runner.output;
    const std::string& lines = runner.output;
    EXPECT_NE(lines.find("moto 1 of 2, Rabbit Hill Moto 1 on rabbithill: "), std::string::npos) << lines;
    EXPECT_NE(lines.find("moto 2 of 2, Rabbit Hill Moto 2 on rabbithill: "), std::string::npos) << lines;
    EXPECT_EQ(lines.find("stopped at the frame limit"), std::string::npos) << lines;
    EXPECT_TRUE(std::regex_search(
        runner.output,
        std::regex(R"("series":"short", "title":"Sprint Cup", "riders":3, "pilot":"robots", "threads":[0-9]+, "motos":2,)")))
        << runner.output;
    // Robots 20 and 41 and the player; the places of each moto are 1 to 3
    // once each, and the totals come in order.
    const std::regex row(R"x(\{"number":"([0-9]+)", "places":\[([1-3]), ([1-3])\], "points":\[([0-9]+), ([0-9]+)\], )x"
                         R"x("total":([0-9]+), "position":([1-3])\})x");
    std::vector<std::string> numbers;
    std::vector<int> totals;
    int first_places = 0, second_places = 0;
    for (auto it = std::sregex_iterator(runner.output.begin(), runner.output.end(), row); it != std::sregex_iterator();
         ++it) {
        numbers.push_back((*it)[1].str());
        first_places |= 1 << std::stoi((*it)[2].str());
        second_places |= 1 << std::stoi((*it)[3].str());
        totals.push_back(std::stoi((*it)[6].str()));
        EXPECT_EQ(std::stoi((*it)[7].str()), int(numbers.size()));
    }
    ASSERT_EQ(numbers.size(), 3u) << runner.output;
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<std::string>{"20", "41", "999"}));
    EXPECT_EQ(first_places, 0b1110);
    EXPECT_EQ(second_places, 0b1110);
    EXPECT_TRUE(std::is_sorted(totals.rbegin(), totals.rend())) << runner.output;
    EXPECT_GT(totals[0], 0);
}

} // namespace
