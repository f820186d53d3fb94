/*
 * Tests the logger, the settings reader and the clock. The first koru_log call of the form
 * KORU_LOGFILE=path names the file unless the environment variable of that name is set. Opening
 * writes a "Logfile … opened" line and a version line before any message. LogFixture resets the
 * log around each test so every test chooses its file anew. OptionsFixture also rereads
 * KORU_OPTIONS for each case and looks in the log for complaints about bad values.
 */
#include "koru/log.h"
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct LogFixture : ::testing::Test {
    TempDir dir;
    void SetUp() override
    {
        // The environment outranks the command (see EnvironmentWinsOverTheCommand), so a value
        // left by another test would redirect this test's log.
        unsetenv("KORU_LOGFILE");
        koru_log_reset();
    }
    void TearDown() override { koru_log_reset(); }
    // The log with the stamps taken off each line.
    std::string lines(const std::string& path)
    {
        // Stamps hold the elapsed time, so they are stripped to let the tests compare exact text.
        return std::regex_replace(read_file(path), std::regex(R"(\[\d+:\d\d:\d\d\.\d\d\] )"), "");
    }
};

TEST(LogStamp, IsTheUpTime)
{
    // Hours have no width limit, and the fraction is cut to hundredths, not rounded. For example,
    // 3725 s is 1:02:05, 999999 µs shows as .99, and 360000 s is 100 hours.
    struct Case {
        int seconds, microseconds;
        const char* stamp;
    } const cases[] = {
        {3725, 500000, "[1:02:05.50] "},
        {0, 0, "[0:00:00.00] "},
        {59, 999999, "[0:00:59.99] "},
        {360000, 10000, "[100:00:00.01] "},
    };
    for (const Case& c : cases) {
        char stamp[48];
        koru_format_stamp(stamp, sizeof stamp, c.seconds, c.microseconds);
        EXPECT_STREQ(stamp, c.stamp);
    }
}

TEST_F(LogFixture, CommandNamesTheFileAndOpensWithTwoLines)
{
    std::string path = dir.at("lastlog.txt");
    // The naming call is not itself logged: the expected text begins with the opening lines.
    koru_log("KORU_LOGFILE=%s", path.c_str());
    koru_log("hello %d\n", 42);
    EXPECT_EQ(lines(path), "Logfile \"" + path + "\" opened\nKORU 0.31\nhello 42\n");
    std::string raw = read_file(path);
    // Checks the raw file, so the stamp must come before the text at the start of the line.
    EXPECT_TRUE(std::regex_search(raw, std::regex(R"(^\[\d+:\d\d:\d\d\.\d\d\] Logfile)")));
}

TEST_F(LogFixture, EnvironmentWinsOverTheCommand)
{
    std::string chosen = dir.at("chosen.txt"), commanded = dir.at("commanded.txt");
    setenv("KORU_LOGFILE", chosen.c_str(), 1);
    koru_log("KORU_LOGFILE=%s", commanded.c_str());
    koru_log("line\n");
    // The commanded name is never even created.
    EXPECT_FALSE(file_exists(commanded));
    EXPECT_EQ(lines(chosen), "Logfile \"" + chosen + "\" opened\nKORU 0.31\nline\n");
    unsetenv("KORU_LOGFILE");
}

TEST_F(LogFixture, AppendAndTruncatePrefixes)
{
    std::string path = dir.at("log.txt");
    write_file(path, "old\n");
    // A ">>" prefix appends, so "old" survives in front of the new opening lines.
    setenv("KORU_LOGFILE", (">>" + path).c_str(), 1);
    koru_log("new\n");
    EXPECT_EQ(lines(path), "old\nLogfile \"" + path + "\" opened\nKORU 0.31\nnew\n");

    // Without a reset the open file stays in use and the new variable is not read.
    koru_log_reset();
    // A ">" prefix truncates.
    setenv("KORU_LOGFILE", (">" + path).c_str(), 1);
    koru_log("fresh\n");
    EXPECT_EQ(lines(path), "Logfile \"" + path + "\" opened\nKORU 0.31\nfresh\n");
    unsetenv("KORU_LOGFILE");
}

TEST_F(LogFixture, UnopenableFileLeavesLoggingSilent)
{
    koru_log("KORU_LOGFILE=%s", dir.at("no/such/folder/log.txt").c_str());
    // The missing folder makes the open fail, and koru_log then reports zero characters written.
    EXPECT_EQ(koru_log("nothing\n"), 0);
    koru_error("still nothing");
    // The message is still kept even though nothing can be written.
    EXPECT_STREQ(koru_last_error(), "still nothing");
}

TEST_F(LogFixture, ErrorIsLoggedAndRemembered)
{
    std::string path = dir.at("log.txt");
    koru_log("KORU_LOGFILE=%s", path.c_str());
    koru_error("no sound device");
    EXPECT_STREQ(koru_last_error(), "no sound device");
    EXPECT_NE(lines(path).find("Error: no sound device\n"), std::string::npos);
}

TEST_F(LogFixture, LinesFromSeveralThreadsStayWhole)
{
    std::string path = dir.at("log.txt");
    koru_log("KORU_LOGFILE=%s", path.c_str());
    // Lines longer than the file's buffer go out in several writes, which
    // gives a line cut in two every chance to show.
    const int threads = 4, count = 2000;
    const std::string payload(8000, 'x');
    std::vector<std::thread> loggers;
    for (int t = 0; t < threads; t++)
        loggers.emplace_back([&, t] {
            for (int i = 0; i < count; i++)
                koru_log("thread %d line %d %s\n", t, i, payload.c_str());
        });
    for (std::thread& logger : loggers)
        logger.join();

    std::istringstream log(read_file(path));
    std::string line;
    std::getline(log, line); // "Logfile ... opened"
    std::getline(log, line); // "KORU 0.31"
    // match_continuous anchors the stamp and header at the start of the line. The two groups give
    // the thread and line numbers.
    const std::regex start(R"(\[\d+:\d\d:\d\d\.\d\d\] thread (\d) line (\d+) )");
    std::set<std::pair<int, int>> seen;
    int broken = 0;
    while (std::getline(log, line)) {
        std::smatch m;
        bool whole = std::regex_search(line, m, start, std::regex_constants::match_continuous) &&
                     line.compare(m.length(0), std::string::npos, payload) == 0;
        if (!whole) {
            // Only the first three broken lines are reported, to keep the output short.
            if (broken++ < 3)
                ADD_FAILURE() << "not a whole line: " << line.substr(0, 80);
            continue;
        }
        // insert returns false for a pair seen before, which catches duplicated lines.
        EXPECT_TRUE(seen.insert({std::stoi(m[1]), std::stoi(m[2])}).second) << line.substr(0, 80);
    }
    EXPECT_EQ(broken, 0);
    // 4 threads × 2000 lines = 8000 distinct pairs, so no line was lost.
    EXPECT_EQ(seen.size(), size_t(threads * count));
}

TEST_F(LogFixture, LongLineIsWrittenWhole)
{
    std::string path = dir.at("log.txt");
    koru_log("KORU_LOGFILE=%s", path.c_str());
    std::string text(10000, 'y');
    // The return value counts every character: 10000 + 1 newline = 10001, so nothing was cut at a
    // buffer size.
    EXPECT_EQ(koru_log("%s\n", text.c_str()), int(text.size()) + 1);
    EXPECT_EQ(lines(path), "Logfile \"" + path + "\" opened\nKORU 0.31\n" + text + "\n");
}

struct OptionsFixture : LogFixture {
    std::string path;
    // The log is named before the options are reset. Each case reopens log.txt with no prefix, and
    // the cases rely on that starting the file empty; otherwise a complaint from an earlier case
    // would be found by a later one.
    void use(const char* options)
    {
        path = dir.at("log.txt");
        koru_log_reset();
        koru_log("KORU_LOGFILE=%s", path.c_str());
        setenv("KORU_OPTIONS", options, 1);
        koru_options_reset();
    }
    void TearDown() override
    {
        unsetenv("KORU_OPTIONS");
        koru_options_reset();
        LogFixture::TearDown();
    }
    bool logged_unrecognized(const char* name)
    {
        return lines(path).find(std::string("unrecognized setting for ") + name + "\n") != std::string::npos;
    }
};

TEST_F(OptionsFixture, Flags)
{
    struct Case {
        const char* options;
        int default_value, expected;
        bool complaint;
    } const cases[] = {
        {"[threaded:on]", 0, 1, false},
        {"[threaded:yes]", 0, 1, false},
        {"x [threaded:off] y", 1, 0, false},
        {"[threaded:no]", 1, 0, false},
        {"[threaded:true]", 0, 0, true},
        {"[threaded:on", 0, 0, true}, // no closing bracket
        {"", 1, 1, false},
        {"[dsnd:on]", 0, 0, false},
    };
    for (const Case& c : cases) {
        use(c.options);
        EXPECT_EQ(koru_option_flag("threaded", c.default_value), c.expected) << c.options;
        EXPECT_EQ(logged_unrecognized("threaded"), c.complaint) << c.options;
    }
}

TEST_F(OptionsFixture, Integers)
{
    struct Case {
        const char* options;
        int expected;
        bool complaint;
    } const cases[] = {
        {"[sound-rate:44100]", 44100, false},
        {"[sound-rate:44100x]", 44100, false},
        {"[sound-rate:-5]", -5, false},
        {"[sound-rate:+7]", 7, false},
        {"[sound-rate:0000000000000000000042]", 42, false}, // leading zeros are no overflow
        {"[sound-rate:2147483647]", INT_MAX, false},
        {"[sound-rate:-2147483648]", INT_MIN, false},
        {"[sound-rate:2147483648]", 22050, true},
        {"[sound-rate:-2147483649]", 22050, true},
        {"[sound-rate:99999999999999999999999999]", 22050, true},
        {"[sound-rate:-99999999999999999999999999]", 22050, true},
        {"[sound-rate:99999999999999999999999999x]", 22050, true},
        {"[sound-rate:]", 22050, true},
        {"[sound-rate:-]", 22050, true},
        {"[sound-rate:fast]", 22050, true},
        {"[sound-channels:8]", 22050, false},
    };
    for (const Case& c : cases) {
        use(c.options);
        EXPECT_EQ(koru_option_int("sound-rate", 22050), c.expected) << c.options;
        EXPECT_EQ(logged_unrecognized("sound-rate"), c.complaint) << c.options;
    }
}

TEST(Clock, SleepWaitsAtLeastTheTimeAsked)
{
    for (int us : {500, 3000, 20000}) {
        timespec before, after;
        clock_gettime(CLOCK_MONOTONIC, &before);
        koru_sleep(0, us);
        clock_gettime(CLOCK_MONOTONIC, &after);
        // Seconds are widened to 64 bits before scaling, so the nanosecond difference cannot
        // overflow.
        long long waited_ns = (after.tv_sec - before.tv_sec) * 1000000000LL + (after.tv_nsec - before.tv_nsec);
        EXPECT_GE(waited_ns, us * 1000LL);
    }
}

TEST(Clock, TimeNeverGoesBackwards)
{
    int s0, us0;
    koru_time(&s0, &us0);
    koru_sleep(0, 2000);
    int s1, us1;
    koru_time(&s1, &us1);
    // Only 1000 µs of the 2000 µs slept is required, leaving room for the millisecond granularity
    // checked next.
    EXPECT_GE(s1 * 1000000LL + us1, s0 * 1000000LL + us0 + 1000);
    EXPECT_EQ(us1 % 1000, 0); // a millisecond clock
}

} // namespace
