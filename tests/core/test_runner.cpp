// The headless race runner, run from the shell as a person would.
#include "base/sha1.h"
#include "net/track_info.h"
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace {

struct RunnerFixture : ::testing::Test {
    TempDir dir;
    std::string output;

    void SetUp() override
    {
        // The identifying archive, and the objects every track stands (the
        // start gates).
        for (const char* archive : {"/zzzz.saf", "/objects.saf"})
            write_file(dir.path + "/data" + archive, read_file(std::string(DL_BIN_DIR) + archive));
        int m = 5, n = (1 << (m + 1)) + 1;
        std::string hf = std::to_string(m) + " 1 0 10\n:" + std::string(size_t(n) * n * 2, '\0');
        write_file(dir.path + "/data/flat/terrain.hf", hf);
        write_file(dir.path + "/data/flat/shading.ppm",
                   "P6\n" + std::to_string(n) + " " + std::to_string(n) + "\n255\n" + std::string(size_t(n) * n * 3, '\x80'));
        write_file(dir.path + "/data/flat/tileinfo", "texture @dirt.png\naddtile\n");
        write_file(dir.path + "/data/flat/tilemap", std::string(32 * 32, '\0'));
        write_file(dir.path + "/data/flat/timing_gates",
                   "startinggate:\n[20 0 20] 0\n[25 0 20] 0\ncheckpoints:\n5 [22 0 50] [0 0 1]\n5 [22 0 10] [0 0 -1]\n"
                   "firstlap: 0 1\nnormallap: 0 1\n");
    }
    int run(const std::string& arguments)
    {
        return run_command("env -u DISPLAY HOME=" + dir.path + "/home XDG_DATA_HOME=" + dir.path + "/xdg DL_HOME=" +
                               dir.path + "/data " + DL_BIN_DIR + "/dustline-sim " + arguments,
                           &output);
    }
    // Loose dirt on the flat field: its wheels throw roost as they spin.
    void loose_dirt()
    {
        write_file(dir.path + "/data/flat/tileinfo",
                   "texture @dirt.png\nroost count=2 dig=1 slip_threshold=4 size=0.3 grow=2 drag=1.5 vscale=0.6 "
                   "randomize=10 r=120 g=90 b=60 a=255\naddtile\n");
    }
    std::string digest()
    {
        std::smatch m;
        EXPECT_TRUE(std::regex_search(output, m, std::regex("\"digest\":\"([0-9a-f]{40})\""))) << output;
        return m.size() > 1 ? m[1].str() : "";
    }
};

TEST_F(RunnerFixture, PrintsOneLineOfJsonAndIsDeterministic)
{
    ASSERT_EQ(run("--track flat --riders 4 --frames 1280"), 0) << output;
    EXPECT_TRUE(std::regex_match(output, std::regex(R"(\{"track":"flat", "riders":4, "pilot":"robots", "threads":[0-9]+, "frames":1280, "sim_s":10\.000, )"
                                                    R"("wall_s":[0-9.]+, "ratio":[0-9.]+, "digest":"[0-9a-f]{40}", "snapshot_digest":"[0-9a-f]{40}", )"
                                                    R"("bike_contacts":[0-9]+, "object_contacts":[0-9]+, "throws":[0-9]+, )"
                                                    R"("recovered":[0-9]+, "finite":true, "particles_thrown":[0-9]+, "particles_landed":[0-9]+, )"
                                                    R"("height_digest":"[0-9a-f]{40}", "height_change":-?[0-9.]+, "standings":\[.*\], )"
                                                    R"("finished":[0-9]+, "retired":[0-9]+, "results_final":(true|false)\}\n)")))
        << output;
    // Each rider's row says who rode: his number and his bike.
    EXPECT_TRUE(std::regex_search(output, std::regex(R"(\{"slot":0, "laps":[0-9]+, .*"retired":(true|false), )"
                                                     R"("number":"[0-9]+", "bike":"[a-z0-9_()]+"\})")))
        << output;
    // Without lines on this track the robots hold at the gate; the scripted
    // pilot rides, so the start's time shows in the digest.
    ASSERT_EQ(run("--track flat --riders 4 --frames 1920 --pilot script"), 0) << output;
    std::string first = digest();
    ASSERT_EQ(run("--track=flat --riders=4 --frames=1920 --pilot=script"), 0) << output;
    EXPECT_EQ(digest(), first);
    ASSERT_EQ(run("--track flat --riders 4 --frames 1920 --pilot script --seed 7"), 0) << output;
    EXPECT_NE(digest(), first); // another roster and start
    // Bikes that pass through each other, to measure what contacts cost.
    ASSERT_EQ(run("--track flat --riders 4 --frames 128 --no-bike-contacts"), 0) << output;
    EXPECT_NE(output.find("\"bike_contacts\":0,"), std::string::npos) << output;
}

// A race recorded and its demo played back for as long: the riders end in
// the same state and the same order.
TEST_F(RunnerFixture, ARecordedRaceAndItsPlaybackAgree)
{
    const std::string demo = dir.path + "/race.dldemo";
    ASSERT_EQ(run("--track flat --riders 4 --frames 1920 --pilot script --record " + demo), 0) << output;
    const std::string recorded = output;
    ASSERT_EQ(run("--play " + demo + " --frames 1920"), 0) << output;
    auto field = [](const std::string& json, const char* pattern) {
        std::smatch m;
        EXPECT_TRUE(std::regex_search(json, m, std::regex(pattern))) << json;
        return m.size() > 1 ? m[1].str() : "";
    };
    EXPECT_EQ(field(output, "\"snapshot_digest\":\"([0-9a-f]{40})\""),
              field(recorded, "\"snapshot_digest\":\"([0-9a-f]{40})\""));
    EXPECT_EQ(field(output, "(\"standings\":[^\\n]*)"), field(recorded, "(\"standings\":[^\\n]*)"));
    EXPECT_TRUE(std::regex_search(output, std::regex(R"(^\{"track":"flat", "riders":4, "pilot":"demo", "threads":[0-9]+, "frames":1920,)")))
        << output;

    // Arguments that do not go with a playback, and demos that cannot be.
    for (const char* arguments : {"--play", "--play x.dldemo", "--play x.dldemo --frames 10 --track flat",
                                  "--play x.dldemo --frames 10 --riders 2"}) {
        EXPECT_EQ(run(arguments), 2) << arguments;
        EXPECT_NE(output.find("(dustline-sim --help shows the usage)\n"), std::string::npos) << arguments;
    }
    write_file(dir.path + "/broken.dldemo", "DL09 1 0 1 1792\nflat\ndl250\n1\n");
    EXPECT_EQ(run("--play " + dir.path + "/broken.dldemo --frames 10"), 1);
    EXPECT_NE(output.find("the demo '" + dir.path + "/broken.dldemo' could not be played"), std::string::npos) << output;
    EXPECT_EQ(run("--track flat --riders 1 --frames 10 --record " + demo + "/inside/a/file.dldemo"), 1);
    EXPECT_NE(output.find("could not be recorded"), std::string::npos) << output;
}

// What the engines sound like, recorded as the game records it: the same
// bytes for the same seed, and a race that runs the same heard or not.
TEST_F(RunnerFixture, RecordsTheEnginesDeterministically)
{
    const std::string race = "--track flat --riders 2 --frames 640 --pilot script";
    ASSERT_EQ(run(race), 0) << output;
    const std::string unheard = digest();
    const std::string first = dir.path + "/first.raw", second = dir.path + "/second.raw";
    ASSERT_EQ(run(race + " --record-audio " + first), 0) << output;
    EXPECT_EQ(digest(), unheard);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(output, m, std::regex("\"audio\":\\{\"bytes\":([0-9]+), \"digest\":\"([0-9a-f]{40})\"\\}\\}\n$")))
        << output;
    const std::string bytes = read_file(first);
    EXPECT_EQ(m[1].str(), "883200"); // 640 steps of 690 stereo frames
    ASSERT_EQ(bytes.size(), 883200u);
    Sha1 sha;
    sha1_start(&sha);
    sha1_add(&sha, bytes.data(), bytes.size());
    uint8_t sum[20];
    char hex[41];
    sha1_finish(&sha, sum);
    sha1_hex(sum, hex);
    EXPECT_EQ(m[2].str(), hex);
    EXPECT_NE(bytes.find_first_not_of('\x80'), std::string::npos) << "silent";

    ASSERT_EQ(run("--record-audio=" + second + " " + race), 0) << output;
    EXPECT_TRUE(read_file(second) == bytes);
    // The engines synthesised side by side sound the same.
    for (const char* threads : {"1", "2", "4"}) {
        ASSERT_EQ(run(race + " --threads " + threads + " --record-audio " + second), 0) << output;
        EXPECT_TRUE(read_file(second) == bytes) << threads;
    }
    ASSERT_EQ(run(race + " --seed 7 --record-audio " + second), 0) << output;
    EXPECT_FALSE(read_file(second) == bytes);

    // A file that cannot be written is named; a series is not recorded.
    EXPECT_EQ(run(race + " --record-audio " + dir.path + "/no/such/folder/x.raw"), 1);
    EXPECT_NE(output.find("can't record audio to '" + dir.path + "/no/such/folder/x.raw'"), std::string::npos) << output;
    EXPECT_EQ(run("--series short --record-audio " + second), 2);
    EXPECT_NE(output.find("--record-audio records a race of --track or a demo played"), std::string::npos) << output;
}

// The threads share out only what is each bike's own: the same race, body
// for body, with one thread or several, with the bikes apart or touching.
TEST_F(RunnerFixture, TheRaceIsTheSameWithAnyNumberOfThreads)
{
    auto field = [this](const char* pattern) {
        std::smatch m;
        EXPECT_TRUE(std::regex_search(output, m, std::regex(pattern))) << output;
        return m.size() > 1 ? m[1].str() : "";
    };
    // The wheels throw roost, which digs the ground in the last race.
    loose_dirt();
    // Everything the race printed but the time it took and the threads.
    auto race_of = [&] {
        return field("(\"digest\":.*)") + field("(\"riders\":[0-9]+, \"pilot\":\"[a-z]+\"), ") +
               field("(\"frames\":[0-9]+), ");
    };
    for (const char* race : {"--track flat --riders 4 --frames 1920 --pilot script",
                             "--track flat --riders 12 --frames 1280 --pilot script --seed 3",
                             "--track flat --riders 6 --frames 640",
                             "--track flat --riders 6 --frames 2560 --pilot script --erode 1"}) {
        SCOPED_TRACE(race);
        ASSERT_EQ(run(std::string(race) + " --threads 1"), 0) << output;
        EXPECT_EQ(field("\"threads\":([0-9]+),"), "1");
        const std::string serial = race_of();
        for (const char* threads : {"2", "4"}) {
            SCOPED_TRACE(threads);
            ASSERT_EQ(run(std::string(race) + " --threads=" + threads), 0) << output;
            EXPECT_EQ(field("\"threads\":([0-9]+),"), threads);
            EXPECT_EQ(race_of(), serial);
        }
    }
    // 0, like no --threads at all, is one a core.
    const unsigned cores = std::thread::hardware_concurrency();
    const std::string per_core = std::to_string(cores == 0 ? 1 : cores > 64 ? 64 : cores);
    for (const char* threads : {" --threads 0", ""}) {
        ASSERT_EQ(run(std::string("--track flat --riders 1 --frames 1") + threads), 0) << output;
        EXPECT_EQ(field("\"threads\":([0-9]+),"), per_core) << threads;
    }
}

// The trace: a header naming the track and its gates, then a record per
// rider every half second of the race, which the map script draws.
TEST_F(RunnerFixture, TracesEveryRiderTwiceASecondAndTheScriptDrawsIt)
{
    const std::string trace = dir.path + "/race.trace";
    ASSERT_EQ(run("--track flat --riders 4 --frames 640 --pilot script --trace " + trace), 0) << output;
    const std::string text = read_file(trace);
    EXPECT_EQ(text.rfind("dustline-trace 1\ntrack flat\nworld 64.0\ninterval 64\n", 0), 0u) << text;
    EXPECT_NE(text.find("\ngate 0 22.0 50.0\ngate 1 22.0 10.0\n"), std::string::npos) << text;
    const std::regex record(R"((\d+) (\d+) -?[0-9.]+ -?[0-9.]+ [0-9.]+ \d+ \d+ ([a-z]+) -?\d+)");
    int records = 0;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        std::smatch m;
        if (!std::regex_match(line, m, record))
            continue;
        records++;
        EXPECT_EQ(std::stoi(m[1].str()) % 64, 0) << line;
        EXPECT_LT(std::stoi(m[2].str()), 4) << line;
        EXPECT_NE(std::string("held route yielding careful stuck noroute thrown finished retired human").find(m[3].str()),
                  std::string::npos)
            << line;
    }
    EXPECT_EQ(records, 10 * 4) << "frames 64 to 640, four riders";
    EXPECT_NE(text.find("\nend 640\n"), std::string::npos);
    EXPECT_FALSE(file_exists(trace + ".part"));

    const std::string png = dir.path + "/race.png";
    ASSERT_EQ(run_command(std::string("python3 ") + DL_SOURCE_DIR + "/tools/trace_map.py " + trace + " " + png, &output),
              0)
        << output;
    EXPECT_EQ(read_file(png).compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    EXPECT_NE(output.find("flat: 40 records, 4 riders"), std::string::npos) << output;
    // Not a trace: refused with its name.
    EXPECT_EQ(run_command(std::string("python3 ") + DL_SOURCE_DIR + "/tools/trace_map.py " + png + " " + png + " 2>&1",
                          &output),
              1);
    EXPECT_NE(output.find("is not a dustline-sim trace"), std::string::npos) << output;

    // A trace that cannot be written ends the run before it starts.
    EXPECT_EQ(run("--track flat --riders 2 --frames 10 --trace " + dir.path + "/no/such/folder/t 2>&1"), 1);
    EXPECT_NE(output.find("can't write the trace"), std::string::npos) << output;
}

TEST_F(RunnerFixture, ABrokenTrackFileIsNamedAndEndsTheRun)
{
    // A tile map of 10 bytes where the field needs 1024.
    write_file(dir.path + "/data/flat/tilemap", std::string(10, '\0'));
    EXPECT_EQ(run("--track flat --riders 2 --frames 10 2>&1"), 1) << output;
    EXPECT_NE(output.find("dustline-sim: Short tile map 'flat/tilemap' (10 of 1024 tiles)\n"), std::string::npos)
        << output;
    EXPECT_NE(output.find("dustline-sim: track 'flat' failed to load\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("\"digest\""), std::string::npos) << output;
}

// What the game would show in its message log goes to standard error: the
// files it refused and the warnings that change the race. The race runs.
TEST_F(RunnerFixture, WhatTheGameWouldShowIsPrintedOnStandardError)
{
    const std::string lines = dir.path + "/xdg/Dustline/flat/lines_novice";
    struct Case {
        const char* what;
        void (*prepare)(const std::string& root);
        const char* told;
    } const cases[] = {
        {"a broken lines file",
         [](const std::string& root) { write_file(root + "/xdg/Dustline/flat/lines_novice", "ct02 2\n"); },
         "dustline-sim: Can't read the lines \"flat/lines_novice\": not a lines file\n"},
        {"lines for another layout",
         [](const std::string& root) { write_file(root + "/xdg/Dustline/flat/lines_novice", "ct03 99\n"); },
         "dustline-sim: Lines \"flat/lines_novice\" are for 99 sections, the track has "},
        {"a track without timing gates",
         [](const std::string& root) {
             write_file(root + "/data/flat/timing_gates", "startinggate:\n[20 0 20] 0\n[25 0 20] 0\n");
         },
         "free practice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.path + "/xdg");
        SetUp();
        c.prepare(dir.path);
        EXPECT_EQ(run("--track flat --riders 2 --frames 64 --skill 0"), 0) << output;
        EXPECT_NE(output.find(c.told), std::string::npos) << output;
        EXPECT_NE(output.find("\"frames\":64,"), std::string::npos) << output;
    }
    // Nothing is said of a race with nothing wrong.
    std::filesystem::remove_all(dir.path + "/xdg");
    SetUp();
    ASSERT_EQ(run("--track flat --riders 2 --frames 64 --skill 0"), 0) << output;
    EXPECT_EQ(output.find("dustline-sim:"), std::string::npos) << output;
    EXPECT_FALSE(file_exists(lines));
}

// A file the run was asked to write that could not be written is an error,
// told on standard error with exit status 3; the JSON of the race that ran
// is still printed.
TEST_F(RunnerFixture, AFileThatCouldNotBeWrittenEndsWithStatus3)
{
    const std::string home = dir.path + "/xdg/Dustline/";
    std::filesystem::create_directories(home + "results.txt");
    EXPECT_EQ(run("--track flat --riders 1 --laps 1 --pilot script"), 3) << output;
    EXPECT_NE(output.find("dustline-sim: Can't write \"results.txt\": Is a directory\n"), std::string::npos) << output;
    EXPECT_NE(output.find("dustline-sim: the results could not be written to results.txt in the home folder\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("\"results_final\":true}"), std::string::npos) << output;
    std::filesystem::remove_all(home + "results.txt");
    ASSERT_EQ(run("--track flat --riders 1 --laps 1 --pilot script"), 0) << output;
    EXPECT_NE(read_file(home + "results.txt").find("|Track=flat|"), std::string::npos);

    // The teacher's lines cannot be saved: something in the way of the file.
    std::filesystem::create_directories(home + "flat/lines_novice.tmp");
    EXPECT_EQ(run("--track flat --riders 1 --laps 1 --record-lines --skill 0"), 3) << output;
    EXPECT_NE(output.find("dustline-sim: Can't save the lines \"flat/lines_novice\": a folder stands at its "
                          "temporary's name "),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("dustline-sim: the lines taught could not all be saved to flat/lines_novice"),
              std::string::npos)
        << output;
    std::filesystem::remove_all(home + "flat/lines_novice.tmp");
    EXPECT_EQ(run("--track flat --riders 1 --laps 1 --record-lines --skill 0"), 0) << output;
    EXPECT_TRUE(file_exists(home + "flat/lines_novice"));
}

// The track's ".trackinfo", for a server to host it: it reads back with
// the track's folder and lap lengths; a file it cannot write ends the run
// with status 3.
TEST_F(RunnerFixture, WritesTheTrackInfoAServerReads)
{
    const std::string file = dir.path + "/flat.trackinfo";
    ASSERT_EQ(run("--track flat --riders 1 --frames 1 --track-info " + file), 0) << output;
    TrackInfo info;
    std::string fault;
    ASSERT_TRUE(read_track_info(read_file(file), &info, &fault)) << fault;
    EXPECT_EQ(info.folder, "flat");
    EXPECT_GT(info.first_lap_count, 0);
    EXPECT_GT(info.normal_lap_count, 0);
    EXPECT_EQ(run("--track flat --riders 1 --frames 1 --track-info " + dir.path + "/no/such/folder/f"), 3) << output;
    EXPECT_NE(output.find("dustline-sim: the track info '" + dir.path + "/no/such/folder/f' could not be written"),
              std::string::npos)
        << output;
    EXPECT_EQ(run("--series short --track-info " + file), 2) << output;
}

// Demos are written through a temporary renamed into place at the end: a
// runner killed while it records leaves the earlier demo whole, and a link
// at the temporary's name is not followed. Only regular files are played,
// and a demo cut short is played as far as it goes, with a word.
TEST_F(RunnerFixture, DemosSurviveAKillAndOddFilesAreNamed)
{
    const std::string demo = dir.path + "/race.dldemo";
    ASSERT_EQ(run("--track flat --riders 2 --frames 256 --pilot script --record " + demo), 0) << output;
    const std::string before = read_file(demo);
    // Killed halfway: the recording is under way in the temporary.
    const std::string recording = "env -u DISPLAY HOME=" + dir.path + "/home XDG_DATA_HOME=" + dir.path +
                                  "/xdg DL_HOME=" + dir.path + "/data " + DL_BIN_DIR +
                                  "/dustline-sim --track flat --riders 2 --frames 100000000 --record " + demo;
    ASSERT_EQ(run_command(recording + " & pid=$!; n=0; while [ \"$(stat -c %s " + demo +
                              ".tmp 2>/dev/null || echo 0)\" -lt 20000 ] && [ $n -lt 1200 ]; do sleep 0.05; "
                              "n=$((n+1)); done; kill -9 $pid; wait $pid; test -s " + demo + ".tmp",
                          &output),
              0)
        << output;
    EXPECT_TRUE(read_file(demo) == before);
    ASSERT_EQ(run("--play " + demo + " --frames 64"), 0) << output;
    EXPECT_EQ(output.find("dustline-sim:"), std::string::npos) << output;

    // A link at the temporary's name: the victim stays as it was.
    const std::string victim = dir.path + "/victim";
    write_file(victim, "someone else's");
    std::filesystem::remove(demo + ".tmp");
    std::filesystem::create_symlink(victim, demo + ".tmp");
    ASSERT_EQ(run("--track flat --riders 2 --frames 128 --pilot script --record " + demo), 0) << output;
    EXPECT_EQ(read_file(victim), "someone else's");
    EXPECT_FALSE(read_file(demo) == before);

    // Cut inside its last block: played, and said.
    const std::string whole = read_file(demo);
    write_file(demo, whole.substr(0, whole.size() - 30));
    ASSERT_EQ(run("--play " + demo + " --frames 200"), 0) << output;
    EXPECT_NE(output.find("dustline-sim: The demo \"" + demo + "\" is cut short: its riders stop at 0.99 s\n"),
              std::string::npos)
        << output;

    // A folder and a pipe: named, with what is wrong, and never waited on.
    const std::string folder = dir.path + "/folder.dldemo", pipe = dir.path + "/pipe.dldemo";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const auto& [file, what] :
         {std::pair{folder, "it is a folder"}, std::pair{pipe, "it is not a regular file"}}) {
        EXPECT_EQ(run("--play " + file + " --frames 10"), 1) << output;
        EXPECT_NE(output.find("dustline-sim: Can't play the demo \"" + file + "\": " + what + "\n"), std::string::npos)
            << output;
        EXPECT_NE(output.find("the demo '" + file + "' could not be played"), std::string::npos) << output;
    }
}

TEST_F(RunnerFixture, BadArgumentsGiveTheUsage)
{
    for (const char* arguments : {"", "--track flat", "--track flat --riders 41 --frames 10",
                                  "--track flat --riders 2 --frames -1", "--track flat --riders x --frames 1",
                                  "--track flat --riders 2 --frames 10 --fast",
                                  "--track flat --riders 2 --frames 10 --pilot human",
                                  "--track flat --riders 2 --laps 2 --record-lines",
                                  "--track flat --riders 2 --laps 2 --skill 3",
                                  "--track flat --riders 2 --frames 10 --first-place 2",
                                  "--track flat --riders 2 --laps 2 --record-lines --skill 1 --first-place 39",
                                  "--track flat --riders 1 --laps 2 --record-lines --skill 1 --first-place 40",
                                  "--track flat --riders 2 --frames 10 --threads 65",
                                  "--track flat --riders 2 --frames 10 --threads -1",
                                  "--track flat --riders 2 --frames 10 --threads two",
                                  "--series short --trace t",
                                  // A server's race is the server's: its track, riders and length.
                                  "--connect 127.0.0.1:5 --track flat", "--connect 127.0.0.1:5 --riders 2",
                                  "--connect 127.0.0.1:5 --frames 10", "--connect 127.0.0.1:5 --series short",
                                  "--connect 127.0.0.1:5 --fake-loss 101", "--connect 127.0.0.1:5 --fake-lag -1",
                                  "--track flat --riders 2 --frames 10 --password secret",
                                  "--track flat --riders 2 --frames 10 --fake-loss 5"}) {
        EXPECT_EQ(run(arguments), 2) << arguments;
        EXPECT_NE(output.find("(dustline-sim --help shows the usage)\n"), std::string::npos) << arguments;
    }
    EXPECT_EQ(run("--track nowhere --riders 2 --frames 10"), 2);
    EXPECT_EQ(output, "dustline-sim: --track takes one of flat, not 'nowhere' (dustline-sim --help shows the usage)\n");
    // A server's address that does not read: nothing to race.
    EXPECT_EQ(run("--connect 127.0.0.1:99999"), 1);
    EXPECT_NE(output.find("dustline-sim: Can't resolve address"), std::string::npos) << output;
    EXPECT_NE(output.find("the server at 127.0.0.1:99999 never answered"), std::string::npos) << output;
}

// A series of two one-lap motos over the test track: robots 20 and 21 and
// the player.
std::string flat_series()
{
    std::string points, nothing;
    for (int i = 0; i < 40; i++) {
        points += std::to_string(i < 3 ? 3 - i : 0) + " ";
        nothing += "0 ";
    }
    return "\"Flat Cup\" 2 Novice 20 21 2\n\"Flat Moto 1\" flat 0 1\n" + points + "\n" + nothing + "\n" +
           "\"Flat Moto 2\" flat 0 1\n" + points + "\n" + points + "\n";
}

// The runner's line of JSON, after the progress lines of a series.
std::string json_line(const std::string& output)
{
    const size_t start = output.rfind("\n{");
    return start == std::string::npos ? output : output.substr(start + 1);
}

TEST_F(RunnerFixture, SeriesArgumentsGiveTheUsage)
{
    write_file(dir.path + "/data/series/flat.series", flat_series());
    for (const char* arguments : {"--series", "--series flat --track flat", "--series flat --laps 2",
                                  "--series flat --minutes 1", "--series flat --skill 1", "--series flat --record-lines",
                                  "--series flat --riders 0"}) {
        EXPECT_EQ(run(arguments), 2) << arguments;
        EXPECT_NE(output.find("(dustline-sim --help shows the usage)\n"), std::string::npos) << arguments;
    }
    EXPECT_EQ(run("--series flat --riders 4"), 2);
    EXPECT_NE(output.find("dustline-sim: --riders: the series 'flat' has 3 riders (dustline-sim --help shows the usage)\n"), std::string::npos) << output;
    EXPECT_EQ(run("--series nowhere"), 1);
    EXPECT_EQ(output, "dustline-sim: no series 'nowhere'\n");
    // A series file that is there but broken: what is wrong with which file.
    std::string evil = flat_series();
    evil.replace(evil.find(" flat 0 1"), 9, " nowhere 0 1");
    write_file(dir.path + "/data/series/evil.series", evil);
    EXPECT_EQ(run("--series evil"), 1);
    EXPECT_EQ(output, "dustline-sim: Can't use the series \"series/evil.series\": moto 1 (Flat Moto 1): there is no "
                      "track \"nowhere\"\ndustline-sim: the series 'evil' (series/evil.series) can't be raced\n");
}

// Every moto in turn from no points, whatever the player's standings file
// holds, which is left as it was; the same run twice gives the same
// standings.
TEST_F(RunnerFixture, SeriesRunsEveryMotoAndLeavesThePlayersStandingsAlone)
{
    write_file(dir.path + "/data/series/flat.series", flat_series());
    const std::string standings = dir.path + "/xdg/Dustline/series/flat.series_standings";
    write_file(standings, "1 2 3 \n");
    ASSERT_EQ(run("--series flat --pilot script --frames 6000"), 0) << output;
    const std::string json = json_line(output);
    EXPECT_TRUE(std::regex_match(
        json, std::regex(R"(\{"series":"flat", "title":"Flat Cup", "riders":3, "pilot":"script", "threads":[0-9]+, "motos":2, )"
                         R"("frames":[0-9]+, "sim_s":[0-9.]+, "wall_s":[0-9.]+, "ratio":[0-9.]+, "standings":\[)"
                         R"(\{"number":"[0-9]+", "places":\[[1-3], [1-3]\], "points":\[[0-3], [0-3]\], "total":[0-3], )"
                         R"("position":1\}, \{[^}]*"position":2\}, \{[^}]*"position":3\}\]\}\n)")))
        << output;
    for (const char* number : {"\"number\":\"20\"", "\"number\":\"21\"", "\"number\":\"999\""})
        EXPECT_NE(json.find(number), std::string::npos) << number << "\n" << output;
    // A progress line per moto on standard error.
    EXPECT_EQ(output.find("dustline-sim: moto 1 of 2, Flat Moto 1 on flat: "), 0u) << output;
    EXPECT_NE(output.find("\ndustline-sim: moto 2 of 2, Flat Moto 2 on flat: "), std::string::npos) << output;
    EXPECT_EQ(read_file(standings), "1 2 3 \n");
    const std::string first = json.substr(json.find("\"standings\""));
    ASSERT_EQ(run("--series=flat --pilot=script --frames=6000"), 0) << output;
    EXPECT_EQ(json_line(output).substr(json_line(output).find("\"standings\"")), first);
    // A smaller field: the first robot and the player.
    ASSERT_EQ(run("--series flat --riders 2 --pilot script --frames 3000"), 0) << output;
    EXPECT_NE(json_line(output).find("\"riders\":2,"), std::string::npos) << output;
    EXPECT_NE(json_line(output).find("\"number\":\"20\""), std::string::npos) << output;
    EXPECT_EQ(json_line(output).find("\"number\":\"21\""), std::string::npos) << output;
}

} // namespace

namespace {

// Roost in the runner: without it nothing is thrown; with it the wheels
// throw and the particles land; with erosion the ground moves (its digest
// changes) while the dirt stays on the field, and without it the ground stays
// as shipped. Out-of-range values are refused.
TEST_F(RunnerFixture, RoostAndErosionShowInTheGround)
{
    auto number = [this](const char* key) {
        std::smatch m;
        EXPECT_TRUE(std::regex_search(output, m, std::regex(std::string("\"") + key + "\":(-?[0-9.]+)"))) << output;
        return m.size() > 1 ? std::stod(m[1].str()) : -1.0;
    };
    auto ground = [this] {
        std::smatch m;
        EXPECT_TRUE(std::regex_search(output, m, std::regex("\"height_digest\":\"([0-9a-f]{40})\""))) << output;
        return m.size() > 1 ? m[1].str() : "";
    };
    loose_dirt();
    const std::string race = "--track flat --riders 4 --frames 3200 --pilot script"; // past the start
    ASSERT_EQ(run(race + " --roostfrequency 0"), 0) << output;
    EXPECT_EQ(number("particles_thrown"), 0);
    EXPECT_EQ(number("height_change"), 0);
    const std::string shipped = ground();
    ASSERT_EQ(run(race + " --erode 0"), 0) << output;
    EXPECT_GT(number("particles_thrown"), 100);
    EXPECT_GT(number("particles_landed"), 100);
    EXPECT_EQ(ground(), shipped);
    EXPECT_EQ(number("height_change"), 0);
    ASSERT_EQ(run(race + " --erode=1"), 0) << output;
    EXPECT_GT(number("particles_landed"), 100);
    EXPECT_NE(ground(), shipped);
    // Each particle here carries up to 0.1 ft of dirt; what is lost (thrown
    // off this small field, or still flying) is a small share of it.
    EXPECT_LT(std::fabs(number("height_change")), 0.01 * number("particles_thrown"));
    for (const char* bad : {" --erode 2", " --erode -0.1", " --erode x", " --roostfrequency 1001",
                            " --roostfrequency -1"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(run(race + bad), 2) << output;
    }
}

} // namespace
