// The lines files: written whole and read back, refused with the file's name
// when malformed, and never written over after such a refusal.
#include "base/launch.h"
#include "base/message_log.h"
#include "lines_course.h"

#include <filesystem>

namespace {

using namespace lines_course;

struct LinesFile : LinesCourse {
    void TearDown() override
    {
        launch.learning_enabled = 1;
        LinesCourse::TearDown();
    }
    std::string path(int skill) { return home.home(std::string("hill/") + lines_file_name(skill)); }
    std::string log() { return read_file(home.log_file()); }
    // The message log's latest line, "" for none.
    static std::string last_message()
    {
        const int last = (message_log.next + message_log_lines - 1) % message_log_lines;
        return message_log.lines[last];
    }
};

// The text of a file for the course with these sections (the rest empty).
std::string file_text(const std::vector<std::string>& sections, int32_t count = tables)
{
    std::string text = "ct03 " + std::to_string(count) + "\n";
    for (int32_t s = 0; s < count; s++)
        text += s < int32_t(sections.size()) ? sections[size_t(s)] : "0\n";
    return text;
}

const std::string two_samples = "[1 2 3] 20 0\n[2 2 3] -21 0.25\n";
const std::string good_line = "2 100 200 3 90 180 300 600 1\n" + two_samples;

TEST_F(LinesFile, NamesPerSkill)
{
    EXPECT_STREQ(lines_file_name(0), "lines_novice");
    EXPECT_STREQ(lines_file_name(1), "lines_amateur");
    EXPECT_STREQ(lines_file_name(2), "lines_expert");
    EXPECT_STREQ(lines_file_name(7), "lines_expert");
    EXPECT_STREQ(lines_file_name(-1), "lines_novice");
}

TEST_F(LinesFile, RoundTrip)
{
    RacingLine a = straight_line(2, 1.5f, -2.25f, 100, 200);
    a.samples[1].speed = -20.125f;
    a.samples[1].lean = 0.375f;
    a.tests = 3;
    a.best_section_frames = 90;
    a.best_two_section_frames = 180;
    a.total_section_frames = 300;
    a.total_two_section_frames = 600;
    a.failures = 1;
    put(0, 0, a);
    put(0, 4, straight_line(3, 7, 8, 50, 120));
    put(6, 44, straight_line(1, 9, 9, 60, 130));
    ASSERT_TRUE(save_lines("hill", 1));
    const std::string text = read_file(path(1));
    EXPECT_EQ(text.rfind("ct03 7\n2\n2 100 200 3 90 180 300 600 1\n[1.500000 0.000000 -2.250000] 20.000000 "
                         "0.000000\n[2.500000 0.000000 -2.250000] -20.125000 0.375000\n3 50 120 0 1000000 1000000 "
                         "0 0 0\n",
                         0),
              0u)
        << text;
    EXPECT_FALSE(file_exists(path(1) + ".tmp"));

    std::vector<RacingLine> before(track_timing.line_tables, track_timing.line_tables + tables * lines_per_section);
    std::vector<std::vector<LineSample>> samples;
    for (const RacingLine& l : before)
        samples.emplace_back(l.samples, l.samples + l.sample_count);
    free_lines();
    EXPECT_EQ(occupied_count(0), 0);
    ASSERT_TRUE(load_lines("hill", 1));
    // Lines come back in slot order, packed from slot 0.
    const struct {
        int32_t index, slot, from;
    } moved[] = {{0, 0, 0}, {0, 1, 4}, {6, 0, 44}};
    for (const auto& m : moved) {
        const RacingLine& got = table(m.index)[m.slot];
        const RacingLine& want = before[size_t(m.index * lines_per_section + m.from)];
        EXPECT_EQ(got.sample_count, want.sample_count);
        EXPECT_EQ(got.section_frames, want.section_frames);
        EXPECT_EQ(got.two_section_frames, want.two_section_frames);
        EXPECT_EQ(got.tests, want.tests);
        EXPECT_EQ(got.best_section_frames, want.best_section_frames);
        EXPECT_EQ(got.best_two_section_frames, want.best_two_section_frames);
        EXPECT_EQ(got.total_section_frames, want.total_section_frames);
        EXPECT_EQ(got.total_two_section_frames, want.total_two_section_frames);
        EXPECT_EQ(got.failures, want.failures);
        EXPECT_EQ(got.last_picked_frame, -1000000);
        EXPECT_GT(got.line_id, 0);
        const auto& s = samples[size_t(m.index * lines_per_section + m.from)];
        for (int32_t k = 0; k < got.sample_count; k++) {
            EXPECT_EQ(got.samples[k].x, s[size_t(k)].x);
            EXPECT_EQ(got.samples[k].y, s[size_t(k)].y);
            EXPECT_EQ(got.samples[k].z, s[size_t(k)].z);
            EXPECT_EQ(got.samples[k].speed, s[size_t(k)].speed);
            EXPECT_EQ(got.samples[k].lean, s[size_t(k)].lean);
        }
    }
    EXPECT_NE(table(0)[0].line_id, table(0)[1].line_id);
    EXPECT_EQ(occupied_count(0) + occupied_count(6), 3);
    // Written again, the file is the same.
    ASSERT_TRUE(save_lines("hill", 1));
    EXPECT_EQ(read_file(path(1)), text);
}

// The data release's file is read when the home folder has none; the home
// folder's wins over it.
TEST_F(LinesFile, HomeFolderOverridesTheRelease)
{
    write_file(home.data("hill/lines_expert"), file_text({"1\n" + good_line}));
    ASSERT_TRUE(load_lines("hill", 2));
    EXPECT_EQ(occupied_count(0), 1);
    free_lines();
    write_file(path(2), file_text({"0\n", "1\n" + good_line}));
    ASSERT_TRUE(load_lines("hill", 2));
    EXPECT_EQ(occupied_count(0), 0);
    EXPECT_EQ(occupied_count(1), 1);
    free_lines();
    EXPECT_TRUE(load_lines("hill", 0)) << "no file: nothing learned yet";
    EXPECT_EQ(occupied_count(0), 0);
}

TEST_F(LinesFile, MalformedFiles)
{
    struct Case {
        const char* what;
        std::string text;
        bool loads;
        int32_t lines;       // lines in table 0 afterwards
        const char* message; // what the log says about the file
    } const cases[] = {
        {"bad header", "ct02 7\n1\n" + good_line, false, 0, "Can't read \"hill/lines_novice\": not a lines file"},
        {"no section count", "ct03\n", false, 0, "Can't read \"hill/lines_novice\": no section count"},
        {"another layout", file_text({"1\n" + good_line}, 6), true, 0,
         "Lines \"hill/lines_novice\" are for 6 sections, the track has 7: none loaded"},
        {"short samples", "ct03 7\n2\n" + good_line + "3 100 200 0 0 0 0 0 0\n" + two_samples, false, 1,
         "Can't read \"hill/lines_novice\": section 0, line 1: sample 2 of 3 cannot be read"},
        {"huge sample count", "ct03 7\n1\n2000000000 100 200 0 0 0 0 0 0\n" + two_samples, false, 0,
         "Can't read \"hill/lines_novice\": section 0, line 0: 2000000000 samples (1 to 65536 allowed)"},
        {"more samples than the file holds", "ct03 7\n1\n60000 100 200 0 0 0 0 0 0\n" + two_samples, false, 0,
         "Can't read \"hill/lines_novice\": section 0, line 0: 60000 samples, more than the file holds"},
        {"no samples", "ct03 7\n1\n0 100 200 0 0 0 0 0 0\n", false, 0,
         "Can't read \"hill/lines_novice\": section 0, line 0: 0 samples (1 to 65536 allowed)"},
        {"NaN", "ct03 7\n1\n2 100 200 0 0 0 0 0 0\n[nan 2 3] 20 0\n[2 2 3] 20 0\n", false, 0,
         "Can't read \"hill/lines_novice\": section 0, line 0: sample 0 of 2 cannot be read"},
        {"infinite", "ct03 7\n1\n2 100 200 0 0 0 0 0 0\n[1 2 3] 1e999 0\n[2 2 3] 20 0\n", false, 0,
         "Can't read \"hill/lines_novice\": section 0, line 0: sample 0 is not a finite number"},
        {"beyond float", "ct03 7\n1\n2 100 200 0 0 0 0 0 0\n[1 2 3] 20 0\n[2 2 1e39] 20 0\n", false, 0,
         "Can't read \"hill/lines_novice\": section 0, line 0: sample 1 is not a finite number"},
        {"negative tests", "ct03 7\n1\n2 100 200 -5 0 0 0 0 5\n" + two_samples, false, 0,
         "Can't read \"hill/lines_novice\": section 0, line 0: a negative time or count"},
        {"cut short", "ct03 7\n1\n" + good_line + "0\n0\n", false, 1,
         "Can't read \"hill/lines_novice\": section 3: no line count"},
        {"times missing", "ct03 7\n1\n2 100 200\n", false, 0,
         "Can't read \"hill/lines_novice\": section 0, line 0: its times cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        free_lines();
        clear_message_log();
        write_file(path(0), c.text);
        EXPECT_EQ(load_lines("hill", 0), c.loads);
        EXPECT_EQ(occupied_count(0), c.lines);
        EXPECT_NE(log().find(c.message), std::string::npos) << log();
        // The player is told too: the robots may stand for it.
        std::string told = c.message;
        const std::string refused = "Can't read \"";
        if (told.rfind(refused, 0) == 0)
            told.replace(0, refused.size(), "Can't read the lines \"");
        EXPECT_EQ(last_message().rfind(told, 0), 0u) << last_message();
    }
    free_lines();
    clear_message_log();
    write_file(path(0), file_text({"1\n" + good_line}));
    ASSERT_TRUE(load_lines("hill", 0));
    EXPECT_EQ(message_log.next, 0) << "a good file says nothing";
}

// Lines beyond a table's 45 are read and dropped: the next section's table
// holds exactly what the file gives it, and the last section's surplus goes
// nowhere.
TEST_F(LinesFile, ExtraLinesDropped)
{
    std::string full = "46\n";
    for (int i = 0; i < 46; i++)
        full += "1 " + std::to_string(100 + i) + " 200 0 0 0 0 0 0\n[1 2 3] 20 0\n";
    struct Case {
        const char* what;
        std::vector<std::string> sections;
        int32_t surplus;           // the table with 46 lines in the file
        int32_t next, next_lines; // the table after it and its lines
    } const cases[] = {
        {"the next section has a line", {full, "1\n" + good_line}, 0, 1, 1},
        {"the next section is empty", {full, "0\n"}, 0, 1, 0},
        {"the last section", {"0\n", "0\n", "0\n", "0\n", "0\n", "0\n", full}, 6, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        free_lines();
        write_file(path(0), file_text(c.sections));
        ASSERT_TRUE(load_lines("hill", 0));
        EXPECT_EQ(occupied_count(c.surplus), lines_per_section);
        EXPECT_EQ(table(c.surplus)[44].section_frames, 144);
        if (c.next >= 0) {
            EXPECT_EQ(occupied_count(c.next), c.next_lines);
        }
        if (c.next_lines > 0) {
            EXPECT_EQ(table(c.next)[0].section_frames, 100);
        }
    }
}

// A line may hold as many samples as a recording keeps, and no more.
TEST_F(LinesFile, TheLargestSampleCountIsAccepted)
{
    for (int32_t count : {int32_t(max_line_samples), int32_t(max_line_samples) + 1}) {
        SCOPED_TRACE(count);
        free_lines();
        std::string line = std::to_string(count) + " 100 200 0 0 0 0 0 0\n";
        for (int32_t i = 0; i < count; i++)
            line += "[1 2 3] 20 0\n";
        write_file(path(0), file_text({"1\n" + line}));
        const bool allowed = count <= max_line_samples;
        EXPECT_EQ(load_lines("hill", 0), allowed);
        EXPECT_EQ(occupied_count(0), allowed ? 1 : 0);
        EXPECT_EQ(table(0)[0].sample_count, allowed ? count : 0);
    }
}

// Statistics that grew too large are halved until they fit, keeping their
// averages, and then capped.
TEST_F(LinesFile, StatisticsNormalisedOnLoad)
{
    struct Case {
        int32_t tests, total, total_two, failures; // in the file
        int32_t want_tests, want_total, want_total_two, want_failures;
    } const cases[] = {
        {10, 1000, 2000, 3, 10, 1000, 2000, 3},
        {100000, 100000000, 200000000, 70000, 50000, 50000000, 100000000, 35000},
        {0, 0, 0, 2000000000, 0, 0, 0, 61035},
        {0, 0, 2000000000, 0, 0, 0, 100000000, 0},
        {70000, 7000000, 7000000, 0, 35000, 3500000, 3500000, 0},
        {3, 300000000, 300000000, 0, 1, 100000000, 100000000, 0},
    };
    for (const Case& c : cases) {
        free_lines();
        write_file(path(0), file_text({"1\n2 100 200 " + std::to_string(c.tests) + " 90 180 " +
                                       std::to_string(c.total) + " " + std::to_string(c.total_two) + " " +
                                       std::to_string(c.failures) + "\n" + two_samples}));
        ASSERT_TRUE(load_lines("hill", 0));
        const RacingLine& l = table(0)[0];
        EXPECT_EQ(l.tests, c.want_tests) << c.tests;
        EXPECT_EQ(l.total_section_frames, c.want_total) << c.tests;
        EXPECT_EQ(l.total_two_section_frames, c.want_total_two) << c.tests;
        EXPECT_EQ(l.failures, c.want_failures) << c.tests;
    }
}

// A file that could not be read is kept as it was; other skills' files are
// written as ever; a file for another layout is replaced, a copy of it kept.
TEST_F(LinesFile, FailedFileNeverWrittenOver)
{
    const std::string broken = "ct03 7\n1\n" + good_line + "2\n" + good_line; // cut short
    write_file(path(0), broken);
    EXPECT_FALSE(load_lines("hill", 0));
    EXPECT_EQ(occupied_count(0), 1) << "what was read stays for the session";
    EXPECT_FALSE(save_lines("hill", 0));
    EXPECT_FALSE(save_loaded_lines());
    EXPECT_EQ(read_file(path(0)), broken);
    EXPECT_NE(log().find("Not writing \"hill/lines_novice\": it could not be read"), std::string::npos);
    EXPECT_TRUE(save_lines("hill", 1));
    EXPECT_TRUE(file_exists(path(1)));

    free_lines();
    const std::string other_layout = file_text({"1\n" + good_line}, 3);
    write_file(path(2), other_layout);
    EXPECT_TRUE(load_lines("hill", 2));
    EXPECT_EQ(occupied_count(0), 0);
    EXPECT_EQ(last_message(),
              "Lines \"hill/lines_expert\" are for 3 sections, the track has 7: none loaded (the file is kept)");
    put(0, 0, straight_line(2, 0, 0, 100, 200));
    EXPECT_TRUE(save_loaded_lines());
    EXPECT_EQ(read_file(path(2)).rfind("ct03 7\n1\n", 0), 0u);
    EXPECT_EQ(read_file(path(2) + ".~1~"), other_layout);
    // Saved again, the file is this layout's: no second copy.
    EXPECT_TRUE(save_loaded_lines());
    EXPECT_FALSE(file_exists(path(2) + ".~2~"));
}

// Another layout's file in the data release is not the player's: the new
// file goes to the home folder, with no copy to keep.
TEST_F(LinesFile, ReleaseFileOfAnotherLayoutNeedsNoCopy)
{
    write_file(home.data("hill/lines_novice"), file_text({}, 3));
    EXPECT_TRUE(load_lines("hill", 0));
    put(0, 0, straight_line(2, 0, 0, 100, 200));
    EXPECT_TRUE(save_loaded_lines());
    EXPECT_EQ(read_file(path(0)).rfind("ct03 7\n1\n", 0), 0u);
    EXPECT_FALSE(file_exists(path(0) + ".~1~"));
    EXPECT_EQ(read_file(home.data("hill/lines_novice")), file_text({}, 3));
}

// A failed write keeps the old file whole and leaves no temporary behind.
TEST_F(LinesFile, SavingReplacesTheFileWhole)
{
    put(0, 0, straight_line(2, 0, 0, 100, 200));
    ASSERT_TRUE(save_lines("hill", 0));
    const std::string saved = read_file(path(0));
    put(0, 1, straight_line(3, 0, 5, 100, 200));
    // Something in the way of the temporary file: the write fails.
    std::filesystem::create_directories(path(0) + ".tmp/blocked");
    EXPECT_FALSE(save_lines("hill", 0));
    EXPECT_EQ(read_file(path(0)), saved);
    EXPECT_NE(log().find("hill/lines_novice"), std::string::npos);
    std::filesystem::remove_all(path(0) + ".tmp");
    EXPECT_TRUE(save_lines("hill", 0));
    EXPECT_NE(read_file(path(0)), saved);
    EXPECT_FALSE(file_exists(path(0) + ".tmp"));
}

// The session's save: only with learning on and a file loaded before.
TEST_F(LinesFile, SessionSaveNeedsLearningAndALoad)
{
    put(0, 0, straight_line(2, 0, 0, 100, 200));
    EXPECT_TRUE(save_loaded_lines());
    EXPECT_FALSE(file_exists(path(0))) << "nothing was loaded";
    ASSERT_TRUE(load_lines("hill", 0));
    put(0, 0, straight_line(2, 0, 0, 100, 200));
    launch.learning_enabled = 0;
    EXPECT_TRUE(save_loaded_lines());
    EXPECT_FALSE(file_exists(path(0))) << "--nolearn";
    launch.learning_enabled = 1;
    EXPECT_TRUE(save_loaded_lines());
    EXPECT_TRUE(file_exists(path(0)));
    free_lines();
    EXPECT_EQ(occupied_count(0), 0);
    EXPECT_TRUE(save_loaded_lines());
    EXPECT_EQ(read_file(path(0)).rfind("ct03 7\n1\n", 0), 0u) << "forgotten: not written again";
}

} // namespace
