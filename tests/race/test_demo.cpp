// Demo files: the text header read and written, refused with the file named
// when it is broken, the offsets of the blocks, and the names a recording
// may be kept under.
#include "data/home.h"
#include "data/stream.h"
#include "koru/log.h"
#include "race/demo.h"
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Reads from memory under a name in demos/, which the header reader puts into its log messages;
// BrokenFilesAreRefusedWithTheirName checks for it.
bool read_header(const std::string& text, DemoHeader* header)
{
    DataStream* in = data_open_memory(text.data(), text.size());
    data_set_name(in, "demos/test.dldemo");
    const bool ok = read_demo_header(in, header);
    data_close(in);
    return ok;
}

TEST(DemoHeader, ReadsWhatTheFileSays)
{
    const std::string text = "DL05 2 7680 3 1800\nrabbithill\n"
                             "dl250|@rider_body-alt1.png|@dl250-red.png|@wheels-alt1.png|@rider_head-alt1.png|more\n"
                             "1234\n"
                             "dk125\n7\n";
    DemoHeader h;
    // Two 39-byte records of zeros follow the header, one per rider, as demo_block_size gives 78
    // below; the header itself ends where the text does.
    ASSERT_TRUE(read_header(text + std::string(2 * 39, '\0'), &h));
    EXPECT_EQ(h.version, 5);
    EXPECT_EQ(h.time_limit_frames, 7680);
    EXPECT_EQ(h.extra_laps, 3);
    EXPECT_EQ(h.start_frame, 1800);
    EXPECT_EQ(h.track, "rabbithill");
    ASSERT_EQ(h.riders.size(), 2u);
    EXPECT_EQ(h.riders[0].bike, "dl250");
    EXPECT_EQ(h.riders[0].rider_body, "@rider_body-alt1.png");
    EXPECT_EQ(h.riders[0].bike_graphics, "@dl250-red.png");
    EXPECT_EQ(h.riders[0].wheels, "@wheels-alt1.png");
    EXPECT_EQ(h.riders[0].helmet, "@rider_head-alt1.png"); // ends at a further "|"
    EXPECT_EQ(h.riders[0].number, "123");                  // three characters are kept
    EXPECT_EQ(h.riders[1].bike, "dk125");
    EXPECT_EQ(h.riders[1].rider_body, ""); // missing fields: the bike's own
    EXPECT_EQ(h.riders[1].helmet, "");
    // The first block starts at the first byte after the header text, here the text's full length.
    EXPECT_EQ(h.block0_offset, int64_t(text.size()));
    // 2 riders at 39 bytes each give 78.
    EXPECT_EQ(demo_block_size(h), 78);

    // Version 4: 26-byte records, and a header that may stop after three
    // numbers.
    ASSERT_TRUE(read_header("DL04 1 0\ndunebowl\ndz250\n5\n", &h));
    EXPECT_EQ(h.version, 4);
    EXPECT_EQ(h.extra_laps, 0);
    // The header gave only the version, the rider count and the time limit, so extra laps read as
    // 0 and the start frame falls back to demo_default_start_frame.
    EXPECT_EQ(h.start_frame, demo_default_start_frame);
    // Version 4 uses 26 bytes per rider, not the 39 of version 5.
    EXPECT_EQ(demo_record_size(h), 26);
}

TEST(DemoHeader, BrokenFilesAreRefusedWithTheirName)
{
    struct Case {
        const char* what;
        std::string text;
        const char* logged;
    } const cases[] = {
        {"wrong magic", "XX05 1 0 1 1792\nrabbithill\ndl250\n1\n", "no \"DL\" header"},
        {"too few numbers", "DL05 1\nrabbithill\ndl250\n1\n", "no \"DL\" header"},
        {"another version", "DL06 1 0 1 1792\nrabbithill\ndl250\n1\n", "demo version 6"},
        {"version 3", "DL03 1 0 1 1792\nrabbithill\ndl250\n1\n", "demo version 3"},
        {"a negative rider count", "DL05 -1 0 1 1792\nrabbithill\n", "-1 riders"},
        {"too many riders", "DL05 41 0 1 1792\nrabbithill\n", "41 riders"},
        {"a first line without its line feed", "DL05 1 0 1 1792", "first line"},
        {"a track line without its line feed", "DL05 1 0 1 1792\nrabbithill", "track line"},
        {"a truncated description", "DL05 2 0 1 1792\nrabbithill\ndl250\n1\ndk125\n", "demo rider 2"},
        {"a description without its line feed", "DL05 1 0 1 1792\nrabbithill\ndl250", "demo rider 1"},
        {"a line too long", "DL05 1 0 1 1792\n" + std::string(1100, 'x') + "\ndl250\n1\n", "track line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh TestHome for each case, so its log file holds only this case's messages.
        TestHome home;
        DemoHeader h;
        // A refused header must come back with track and riders emptied, not keeping what it held
        // before.
        h.track = "left over";
        EXPECT_FALSE(read_header(c.text, &h));
        EXPECT_TRUE(h.track.empty());
        EXPECT_TRUE(h.riders.empty());
        const std::string log = read_file(home.log_file());
        // Each refusal logs the name set with data_set_name, so the broken file can be found from
        // the log.
        EXPECT_NE(log.find("demos/test.dldemo"), std::string::npos) << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

TEST(DemoHeader, WrittenHeaderReadsBack)
{
    TestHome home;
    DemoHeader h;
    h.time_limit_frames = 0;
    h.extra_laps = 2;
    h.start_frame = 1900;
    h.track = "dunebowl";
    // Empty fields are written as nothing between the bars, and a bike name may contain
    // parentheses.
    h.riders = {{"dl250(2009)", "", "@dl250-red.png", "", "@rider_head-alt2.png", "999"},
                {"dz125", "@rider_body-alt1.png", "", "@wheels-alt1.png", "", "7"}};
    const std::string path = home.home("written.dldemo");
    DataStream* out = data_open(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(write_demo_header(out, h));
    ASSERT_TRUE(data_close_written(out));
    // First line: version 05, 2 riders, time limit 0, 2 extra laps, start frame 1900; then the
    // track; then for each rider five "|"-separated fields and the number on a line of its own.
    EXPECT_EQ(read_file(path), "DL05 2 0 2 1900\ndunebowl\n"
                               "dl250(2009)||@dl250-red.png||@rider_head-alt2.png\n999\n"
                               "dz125|@rider_body-alt1.png||@wheels-alt1.png|\n7\n");
    DemoHeader back;
    ASSERT_TRUE(read_header(read_file(path), &back));
    EXPECT_EQ(back.track, h.track);
    ASSERT_EQ(back.riders.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(back.riders[i].bike, h.riders[i].bike);
        EXPECT_EQ(back.riders[i].rider_body, h.riders[i].rider_body);
        EXPECT_EQ(back.riders[i].bike_graphics, h.riders[i].bike_graphics);
        EXPECT_EQ(back.riders[i].wheels, h.riders[i].wheels);
        EXPECT_EQ(back.riders[i].helmet, h.riders[i].helmet);
        EXPECT_EQ(back.riders[i].number, h.riders[i].number);
    }
}

TEST(DemoHeader, BlockOffsetsStayInsideTheFile)
{
    DemoHeader h;
    h.riders.resize(4);
    // With 4 riders at 39 bytes, each block is 156 bytes long, starting from offset 100.
    h.block0_offset = 100;
    const int64_t block = 4 * 39;
    // Block 0 spans 100 to 256, exactly the file size given, so it fits.
    EXPECT_EQ(demo_block_offset(h, 0, 100 + block), 100);
    EXPECT_EQ(demo_block_offset(h, 1, 100 + block), -1); // it would end past the file
    EXPECT_EQ(demo_block_offset(h, 1, 100 + 2 * block), 100 + block);
    // A negative index gives -1 whatever the file size.
    EXPECT_EQ(demo_block_offset(h, -1, 100 + 2 * block), -1);
    // Far past 32 bits, computed without overflow.
    const int64_t far = int64_t(1) << 33;
    // far * 156 is about 1.3 * 10^12, far beyond 32 bits; the file size given leaves exactly room
    // for block far.
    EXPECT_EQ(demo_block_offset(h, far, far * block + 100 + block), far * block + 100);
}

TEST(DemoHeader, PendingNames)
{
    struct Case {
        std::string name;
        bool ok;
        const char* kept;
    } const cases[] = {
        {"race", true, "race.dldemo"},
        {"race.dldemo", true, "race.dldemo"},
        {"", false, ""},
        {"../config", false, ""},
        {"sub/race", false, ""},
        {"back\\slash", false, ""},
        {"a..b", false, ""},
        {std::string(demo_name_limit, 'x'), true, nullptr},
        {std::string(demo_name_limit + 1, 'x'), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 20));
        // The sentinel shows that a refused name leaves the output untouched.
        std::string out = "unchanged";
        // "race" gains the ".dldemo" ending, while "race.dldemo" keeps a single one.
        EXPECT_EQ(demo_pending_name(c.name.c_str(), &out), c.ok);
        if (!c.ok) {
            EXPECT_EQ(out, "unchanged");
        } else if (c.kept) {
            EXPECT_EQ(out, c.kept);
        }
    }
}

} // namespace
