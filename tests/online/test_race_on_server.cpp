// Whole races over the loopback between the built programs, each a process
// of its own: dustline-server runs one-lap races on Dune Bowl with a short
// countdown, and dustline-sim riders join with --connect, each with a home
// folder of its own. The riders race in real time, so each test takes about
// a minute; they carry the label "network" (ctest -L network runs them
// alone).
#include "support/fixture.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string bin = DL_BIN_DIR;

// A rider of the results: his slot and the laps he completed.
using Row = std::pair<int, int>;

// Seconds a rider may take from joining to leaving: the countdown, a lap of
// about 40 s, the finish, with room for a machine busy with other tests.
constexpr int race_seconds = 150;

struct RaceOnServer : ::testing::Test {
    TempDir dir;
    int port = 0;
    std::unique_ptr<ChildProcess> server;

    // The server on a free port, its results in the test's folder, the race
    // opening 15 s before its start when the first rider comes: the grid
    // stays open 10 s, room for a busy machine to start both riders.
    void start_server(const std::vector<std::string>& more = {})
    {
        write_file(dir.at("server.conf"), "countdown_seconds 15\nresults_folder " + dir.at("results") + "\n");
        port = free_port();
        ASSERT_GT(port, 0);
        std::vector<std::string> arguments = {"--config", dir.at("server.conf"), "--port", std::to_string(port),
                                              "--track", "dunebowl", "--laps", "1"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        server = std::make_unique<ChildProcess>(bin + "/dustline-server", arguments, std::vector<std::string>{"DL_HOME"});
        ASSERT_TRUE(server->wait_for("listening on port")) << server->text << server->error_text;
    }
    // A rider joining the server with a fresh home folder of its own.
    std::unique_ptr<ChildProcess> rider(const std::string& name, const std::vector<std::string>& more)
    {
        std::vector<std::string> arguments = {"--connect", "127.0.0.1:" + std::to_string(port), "--laps", "1"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        const std::string home = dir.at(name);
        return std::make_unique<ChildProcess>(
            bin + "/dustline-sim", arguments,
            std::vector<std::string>{"DL_HOME", "DISPLAY", "HOME=" + home, "XDG_DATA_HOME=" + home + "/xdg",
                                     "KORU_LOGFILE=" + home + "/log.txt"});
    }
    // The rows of the server's results file, in order; empty without one.
    std::vector<Row> server_results(std::string* text)
    {
        std::string found;
        const std::string command = "cat " + dir.at("results") + "/race-*.txt";
        if (run_command(command, &found) != 0)
            return {};
        *text = found;
        std::vector<Row> rows;
        const std::regex row("slot +([0-9]+) +([0-9]+) laps");
        for (auto m = std::sregex_iterator(found.begin(), found.end(), row); m != std::sregex_iterator(); ++m)
            rows.emplace_back(std::stoi((*m)[1]), std::stoi((*m)[2]));
        return rows;
    }
    // The standings a rider printed, in order.
    static std::vector<Row> standings(const std::string& json)
    {
        std::vector<Row> rows;
        const std::regex row("\\{\"slot\":([0-9]+), \"laps\":([0-9]+),");
        for (auto m = std::sregex_iterator(json.begin(), json.end(), row); m != std::sregex_iterator(); ++m)
            rows.emplace_back(std::stoi((*m)[1]), std::stoi((*m)[2]));
        return rows;
    }
    static std::string field(const std::string& json, const std::string& pattern)
    {
        std::smatch m;
        return std::regex_search(json, m, std::regex(pattern)) ? m[1].str() : "";
    }
    // What a test shows when a rider did not do what it should.
    static std::string told(const ChildProcess& p)
    {
        return "\nstandard output:\n" + p.text + "\nstandard error:\n" + p.error_text;
    }
};

// Two riders race a lap; each prints the server's standings, slot for slot
// and lap for lap. Through a bad network too: three datagrams in ten lost
// both ways, the reliable crossings resent until they arrive. The first
// records the race, both riders in it, and the demo plays it to the same
// end.
struct TwoRiders : RaceOnServer, ::testing::WithParamInterface<const char*> {};

TEST_P(TwoRiders, RaceALapAndAgreeWithTheServer)
{
    start_server();
    const std::string loss = GetParam();
    auto with = [&](const char* seed) {
        std::vector<std::string> more = {"--seed", seed};
        if (!loss.empty())
            more.insert(more.end(), {"--fake-loss", loss});
        return more;
    };
    std::vector<std::string> recording = with("1");
    recording.insert(recording.end(), {"--record", dir.at("race.dldemo")});
    auto first = rider("first", recording);
    auto second = rider("second", with("2"));
    ASSERT_TRUE(first->finish(race_seconds)) << told(*first) << server->printed();
    ASSERT_TRUE(second->finish(race_seconds)) << told(*second) << server->printed();
    EXPECT_EQ(first->status, 0) << told(*first) << server->printed();
    EXPECT_EQ(second->status, 0) << told(*second) << server->printed();
    std::string results;
    const std::vector<Row> expected = server_results(&results);
    ASSERT_EQ(expected.size(), 2u) << results << server->printed();
    EXPECT_EQ(expected[0].second, 1) << results;
    EXPECT_EQ(expected[1].second, 1) << results;
    std::vector<std::string> slots;
    for (const ChildProcess* p : {first.get(), second.get()}) {
        SCOPED_TRACE(told(*p));
        EXPECT_EQ(standings(p->text), expected) << results;
        EXPECT_EQ(field(p->text, "\"results_final\":(true|false)"), "true");
        EXPECT_EQ(field(p->text, "\"finished\":([0-9]+)"), "2");
        EXPECT_EQ(field(p->text, "\"race_over\":(true|false)"), "true");
        const std::string slot = field(p->text, "\"client_slot\":([0-9]+)");
        EXPECT_EQ(field(p->text, "\"riding_slot\":([0-9]+)"), slot);
        slots.push_back(slot);
        if (!loss.empty()) {
            EXPECT_NE(field(p->text, "\"dropped_in\":([0-9]+)"), "0");
            EXPECT_NE(field(p->text, "\"dropped_out\":([0-9]+)"), "0");
        } else {
            EXPECT_EQ(field(p->text, "\"dropped_in\":([0-9]+)"), "0");
        }
        EXPECT_NE(p->error_text.find("has the results of race 1"), std::string::npos);
    }
    EXPECT_NE(slots[0], slots[1]);

    const std::string demo = read_file(dir.at("race.dldemo"));
    EXPECT_EQ(demo.substr(0, 7), "DL05 2 ");
    std::string played;
    const std::string home = dir.at("player");
    EXPECT_EQ(run_command("HOME=" + home + " XDG_DATA_HOME=" + home + "/xdg " + bin + "/dustline-sim --play " +
                              dir.at("race.dldemo") + " --frames 25600",
                          &played),
              0)
        << played;
    // Played back, the race ends as it did.
    EXPECT_EQ(standings(played), expected) << played;
    EXPECT_EQ(field(played, "\"results_final\":(true|false)"), "true") << played;
}

INSTANTIATE_TEST_SUITE_P(Network, TwoRiders, ::testing::Values("", "30"),
                         [](const auto& info) { return std::string(info.param[0] ? "Loss" : "Clear"); });

TEST_F(RaceOnServer, AWrongPasswordIsRefused)
{
    start_server({"--password", "secret"});
    auto wrong = rider("wrong", {"--password", "guess"});
    ASSERT_TRUE(wrong->finish(60)) << told(*wrong);
    EXPECT_EQ(wrong->status, 1) << told(*wrong);
    EXPECT_NE(wrong->error_text.find("dustline-sim: Wrong password"), std::string::npos) << told(*wrong);
    EXPECT_EQ(wrong->text, "") << "no race, no standings";
    EXPECT_TRUE(server->wait_for("wrong password, kicked", 10)) << server->printed();
}

// One of two riders is killed in the race: the server drops him after ten
// seconds of silence, the other finishes, and both have the same results,
// the one gone last and a lap short.
TEST_F(RaceOnServer, ARiderKilledInTheRaceIsDroppedAndTheRaceEnds)
{
    start_server();
    auto stays = rider("stays", {"--seed", "1"});
    auto killed = rider("killed", {"--seed", "2"});
    ASSERT_TRUE(server->wait_for("the grid closed with 2 riders", 60)) << server->printed();
    // The start is 5 s after the grid closes: a few seconds into the race.
    sleep(8);
    kill(killed->pid, SIGKILL);
    ASSERT_TRUE(killed->finish(10));
    EXPECT_EQ(killed->status, 128 + SIGKILL);
    ASSERT_TRUE(server->wait_for("dropped: silent for 10 s", 60)) << server->printed();
    ASSERT_TRUE(stays->finish(race_seconds)) << told(*stays) << server->printed();
    EXPECT_EQ(stays->status, 0) << told(*stays) << server->printed();
    std::string results;
    const std::vector<Row> expected = server_results(&results);
    ASSERT_EQ(expected.size(), 2u) << results << server->printed();
    EXPECT_EQ(expected[0].second, 1) << results;
    EXPECT_EQ(expected[1].second, 0) << results;
    EXPECT_NE(results.find("DNF"), std::string::npos) << results;
    EXPECT_EQ(standings(stays->text), expected) << told(*stays) << results;
    EXPECT_EQ(field(stays->text, "\"results_final\":(true|false)"), "true") << told(*stays);
    EXPECT_EQ(field(stays->text, "\"finished\":([0-9]+)"), "1") << told(*stays);
}

} // namespace
