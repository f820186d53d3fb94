/*
 * Tests how the data layer finds, indexes, opens and writes its files: which folders are searched
 * and in what order, how loose files and archive members from every location merge into one sorted
 * index, and how names open for reading and writing. It also covers replacing a file through a
 * temporary and keeping numbered backups. Each test builds a TestHome fixture, plants files, links
 * or archives in its home and data folders, then checks search_path, data_index, data_open or the
 * log file. In these tests source 0 is the home folder, 1 the data folder, and archives are
 * numbered from 2 in name order. The helpers turn the library's C arrays and streams into strings
 * and vectors that gtest can compare and print.
 */
#include "base/sha1.h"
#include "data/home.h"
#include "data/stream.h"
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Builds an archive: one header line per member with its byte count and name, a line holding "-",
// then the members' bytes back to back, then tail. A member's offset is the header's length plus
// the sizes before it; for {{"x","12345"},{"y/z","abc"}} the header "5 x\n3 y/z\n-\n" is 12 bytes,
// so x starts at 12 and y/z at 17.
std::string archive(const std::vector<std::pair<std::string, std::string>>& members, const std::string& tail = "")
{
    std::string header, body;
    for (const auto& m : members) {
        header += std::to_string(m.second.size()) + " " + m.first + "\n";
        body += m.second;
    }
    return header + "-\n" + body + tail;
}

// Reads 300 bytes at a time until data_read returns zero or less, so an error ends the text the
// same way the end of the stream does.
std::string read_all(DataStream* stream)
{
    std::string out;
    char buffer[300];
    int n;
    while ((n = data_read(stream, buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    return out;
}

// Opens a data name and returns its bytes, or "<none>".
std::string contents(const char* name)
{
    DataStream* stream = data_open(name, "rb");
    if (!stream)
        return "<none>";
    std::string out = read_all(stream);
    data_close(stream);
    return out;
}

std::vector<std::string> file_list()
{
    std::vector<std::string> names;
    // The list ends at an entry whose first character is the terminator, not at a null pointer,
    // which is why the loop tests **f.
    for (const char* const* f = data_file_list(); **f; f++)
        names.push_back(*f);
    return names;
}

// A comparable copy of one index entry: the defaulted == lets EXPECT_EQ compare whole vectors, and
// the << below prints a failing entry as name@offset+size from source.
struct Entry {
    std::string name;
    int32_t offset, size, source;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e)
{
    return os << e.name << "@" << e.offset << "+" << e.size << " from " << e.source;
}

// Keeps the order data_index returns, so every expected vector also checks the sort: by name, and
// by source among equal names.
std::vector<Entry> index_entries()
{
    int count;
    const DataIndexEntry* index = data_index(&count);
    std::vector<Entry> entries;
    for (int i = 0; i < count; i++)
        entries.push_back({index[i].name, index[i].offset, index[i].size, index[i].source});
    return entries;
}

TEST(SearchPaths, HomeThenDataFolderNormalised)
{
    TestHome t;
    // The doubled slash and trailing backslash must be normalised away for search_path(1) to equal
    // t.data().
    setenv("DL_HOME", (t.root.path + "//data\\").c_str(), 1);
    data_reset();
    ASSERT_EQ(search_path_count(), 2); // with DL_HOME the program's own folder is not searched
    EXPECT_EQ(search_path(0), t.home());
    EXPECT_EQ(search_path(1), t.data());
    // Asking past the last location gives null rather than failing.
    EXPECT_EQ(search_path(2), nullptr);
    EXPECT_TRUE(have_home_folder());
}

TEST(SearchPaths, FallBacksForHomeAndDataFolder)
{
    TestHome t;
    unsetenv("XDG_DATA_HOME");
    unsetenv("DL_HOME");
    data_reset();
    EXPECT_EQ(std::string(search_path(0)), t.root.path + "/home/.local/share/Dustline/");
    std::string exe = search_path(1); // the test binary's own folder
    // The expected folder is DL_BIN_DIR with its last component replaced by "tests/", so the check
    // does not depend on where the build lives.
    EXPECT_EQ(exe, std::string(DL_BIN_DIR).substr(0, std::string(DL_BIN_DIR).rfind('/')) + "/tests/");
    // Then where an install puts the data, from the program's folder.
    EXPECT_EQ(std::string(search_path(2)), exe + "../share/games/dustline/");
    EXPECT_EQ(search_path_count(), 3);

    // With neither HOME nor XDG_DATA_HOME there is no home folder, so only the program's folder
    // and the install folder remain.
    unsetenv("HOME");
    data_reset();
    EXPECT_FALSE(have_home_folder());
    EXPECT_EQ(search_path_count(), 2);
}

TEST(SearchPaths, EmptyXdgDataHomeMeansLocalShare)
{
    TestHome t;
    // An empty XDG_DATA_HOME counts as unset, so the home folder falls back to .local/share under
    // the fixture's home.
    setenv("XDG_DATA_HOME", "", 1);
    data_reset();
    std::string home = t.root.path + "/home/.local/share/Dustline/";
    ASSERT_TRUE(have_home_folder());
    EXPECT_EQ(std::string(search_path(0)), home);
    write_file(home + "config", "mine");
    // The file exists before the first index build, so it is listed with source 0; the write below
    // then checks that "@" names are created in that same folder, with demos/ made on the way.
    EXPECT_EQ(index_entries(), (std::vector<Entry>{{"config", 0, 4, 0}}));
    DataStream* out = data_open("@demos/new.dldemo", "wb");
    ASSERT_NE(out, nullptr);
    data_close(out);
    EXPECT_TRUE(file_exists(home + "demos/new.dldemo"));
}

int occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    // Restarting the search at at + 1 also counts overlapping matches, so a line logged twice is
    // counted twice.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

TEST(DataIndex, LinkedFoldersAreWalkedOnce)
{
    TestHome t;
    write_file(t.home("demos/a.dldemo"), "demo");
    write_file(t.data("tracks/hill/desc"), "hill");
    write_file(t.data("tracks/dale/desc"), "dale");
    // Every link but the last leads back into a folder already on the walk; hill2 reaches the same
    // folder as hill by a second path without forming a loop.
    struct Link {
        std::string at, to;
    } const links[] = {
        {t.home("self"), "."},
        {t.home("up"), ".."}, // the folder holding the home folder, walked as "up/"
        {t.home("demos/up"), ".."},
        {t.data("self"), "."},
        {t.data("tracks/up"), ".."},
        {t.data("tracks/hill/top"), "../.."},
        {t.data("tracks/hill2"), "hill"}, // no loop, but the same folder again
    };
    for (const Link& link : links)
        ASSERT_EQ(symlink(link.to.c_str(), link.at.c_str()), 0) << link.at;

    // Each file is listed once, whichever way the walk reached it, and the links add no entries of
    // their own.
    std::vector<Entry> expected = {
        {"demos/a.dldemo", 0, 4, 0},
        {"tracks/dale/desc", 0, 4, 1},
        {"tracks/hill/desc", 0, 4, 1},
    };
    EXPECT_EQ(index_entries(), expected);

    std::string log = read_file(t.log_file());
    // The "up" link is not itself reported: the loop is found one level further, where the home
    // folder is reached again beneath it.
    const std::string loops[] = {
        t.home("self"), t.home("up/Dustline"), t.home("demos/up"),
        t.data("self"), t.data("tracks/up"),   t.data("tracks/hill/top"),
    };
    for (const std::string& path : loops)
        EXPECT_EQ(occurrences(log, "Skipping link loop " + path + "\n"), 1) << path << "\n" << log;
    // Because hill2 is no loop, it gets its own "indexed already" message instead of a link-loop
    // one.
    EXPECT_EQ(occurrences(log, "Skipping " + t.data("tracks/hill2") + ": folder indexed already\n"), 1) << log;
}

TEST(DataIndex, OrderAndShadowingAcrossLocations)
{
    TestHome t;
    write_file(t.home("demos/a.dldemo"), "home");
    write_file(t.data("demos/a.dldemo"), "data");
    // pack.saf's header is "6 demos/a.dldemo\n" (17 bytes), "2 b//c.txt\n" (11) and "-\n" (2), so
    // its members start at 30 and 36; apack.saf's header is 18 + 2 bytes, so its only member
    // starts at 20.
    write_file(t.data("pack.saf"), archive({{"demos/a.dldemo", "packed"}, {"b//c.txt", "bc"}}));
    write_file(t.data("apack.saf"), archive({{"demos/a.dldemo", "first archive"}}));

    // apack.saf sorts before pack.saf and so takes 2 + 0. Each archive is also listed as a plain
    // file of the data folder, with source 1.
    std::vector<Entry> expected = {
        {"apack.saf", 0, int32_t(read_file(t.data("apack.saf")).size()), 1},
        {"b/c.txt", 36, 2, 2 + 1}, // runs of "/" collapse
        {"demos/a.dldemo", 0, 4, 0},
        {"demos/a.dldemo", 0, 4, 1},
        {"demos/a.dldemo", 20, 13, 2 + 0},
        {"demos/a.dldemo", 30, 6, 2 + 1},
        {"pack.saf", 0, int32_t(read_file(t.data("pack.saf")).size()), 1},
    };
    EXPECT_EQ(index_entries(), expected);
    // The file list names each file once, however many locations hold it.
    EXPECT_EQ(file_list(), (std::vector<std::string>{"apack.saf", "b/c.txt", "demos/a.dldemo", "pack.saf"}));
    // Opening takes the entry with the lowest source, so the home folder's copy wins over the data
    // folder's and over both archives.
    EXPECT_EQ(contents("@demos/a.dldemo"), "home");
    EXPECT_EQ(contents("@b/c.txt"), "bc");
}

TEST(DataIndex, ArchiveHeaders)
{
    // Each case lists only what its archive adds; the loop adds the archive itself and a loose
    // file and sorts by name. In "count without a name between members" the header "2 a\n3\n4
    // b\n-\n" is 12 bytes, so a is at 12, xxx is skipped and b is at 17. In "last member one byte
    // short" the 10-byte header leaves 4 bytes for members that need 5, so no member is listed.
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<Entry> members; // without the archive itself
    } const cases[] = {
        {"two members", archive({{"x", "12345"}, {"y/z", "abc"}}), {{"x", 12, 5, 2}, {"y/z", 12 + 5, 3, 2}}},
        {"empty", "-\n", {}},
        {"last line without line feed", "5 x\n-", {}},
        {"no terminator", "5 x\n3 y\n", {}},
        {"line without a number", "5 x\nfoo\n-\n12345", {}},
        {"signed count", "-5 x\n-\n", {}},
        {"count without a name", "5\n-\n12345", {}},
        // A nameless member still takes its bytes: the next one starts after them.
        {"count without a name between members", "2 a\n3\n4 b\n-\nAAxxxBBBB", {{"a", 12, 2, 2}, {"b", 12 + 2 + 3, 4, 2}}},
        {"count with an empty name", "5 \n-\n12345", {}},
        {"count with an empty name between members", "2 a\n3 \n4 b\n-\nAAxxxBBBB", {{"a", 13, 2, 2}, {"b", 13 + 2 + 3, 4, 2}}},
        {"count too large", "99999999999 x\n-\n", {}},
        {"overlong line", "5 " + std::string(1100, 'n') + "\n-\n12345", {}},
        // Counts the archive's bytes cannot hold make the whole archive suspect.
        {"member data beyond the end", "500 x\n-\nab", {}},
        {"last member one byte short", "2 a\n3 b\n-\nAABB", {}},
        {"members that end exactly at the end", "2 a\n3 b\n-\nAABBB", {{"a", 10, 2, 2}, {"b", 12, 3, 2}}},
    };
    for (const Case& c : cases) {
        // A new TestHome for each case, so the expected list holds only this case's files.
        TestHome t;
        write_file(t.data("a.saf"), c.bytes);
        write_file(t.data("loose.txt"), "L");
        std::vector<Entry> expected = {{"a.saf", 0, int32_t(c.bytes.size()), 1}};
        expected.insert(expected.end(), c.members.begin(), c.members.end());
        expected.push_back({"loose.txt", 0, 1, 1});
        // The names within a case are distinct, so sorting by name alone gives the index order.
        std::sort(expected.begin(), expected.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        EXPECT_EQ(index_entries(), expected) << c.what;
        EXPECT_EQ(contents("@loose.txt"), "L") << c.what; // a bad archive harms nothing else
    }
}

TEST(DataIndex, ArchiveOrdinalCountsUnreadableArchives)
{
    TestHome t;
    // The unreadable archive adds no members but still takes ordinal 0, so b.saf's member gets
    // source 2 + 1; its offset 6 is the length of "1 m\n-\n".
    write_file(t.data("a.saf"), "garbage");
    write_file(t.data("b.saf"), archive({{"m", "1"}}));
    std::vector<Entry> entries = index_entries();
    // Sorted by name: a.saf, b.saf, then the member m.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2], (Entry{"m", 6, 1, 2 + 1}));
}

TEST(DataOpen, ArchiveMembersPlainAndCompressed)
{
    TestHome t;
    std::string height_field(5000, 'h');
    // The member stored as "terrain.hf.gz" is opened without the ".gz" and inflated. The bytes
    // after the last member must not show up at the end of any member.
    write_file(t.data("tracks.saf"),
               archive({{"hill/terrain.hf.gz", gzip_bytes(height_field)}, {"hill/desc", "0123456789"}}, "TRAILING"));
    EXPECT_EQ(contents("@hill/terrain.hf"), height_field);
    EXPECT_EQ(contents("@hill/desc"), "0123456789"); // exactly the member, though the file goes on
    EXPECT_EQ(contents("@HILL/Desc"), "0123456789"); // letter case is forgiven in the index
    EXPECT_EQ(contents("@hill/missing"), "<none>");
}

TEST(DataOpen, LooseFilesByCaseAndCompressedFallback)
{
    TestHome t;
    // The folders are written with capitals and looked up in lower case.
    write_file(t.data("Tracks/Hill/Desc"), "loose");
    write_file(t.data("packed.txt.gz"), gzip_bytes("inflated"));
    EXPECT_EQ(contents("@tracks/hill/desc"), "loose");
    EXPECT_EQ(contents("@packed.txt"), "inflated");
    EXPECT_EQ(contents(t.data("packed.txt").c_str()), "inflated"); // host paths try ".gz" too
}

TEST(DataOpen, WritingGoesHomeAndCreatesFolders)
{
    TestHome t;
    write_file(t.data("old.txt"), "x");
    // Builds the index now, so the file written below is missing from it.
    data_file_list(); // the index is built before the file exists
    DataStream* out = data_open("@demos/new.dldemo", "wb");
    ASSERT_NE(out, nullptr);
    data_puts(out, "demo");
    data_close(out);
    EXPECT_EQ(read_file(t.home("demos/new.dldemo")), "demo");
    // Not listed until the next run, but found by name.
    EXPECT_EQ(file_list(), std::vector<std::string>{"old.txt"});
    // The name is still found on disk, though the list is not rebuilt.
    EXPECT_EQ(contents("@demos/new.dldemo"), "demo");
}

TEST(DataOpen, WritesWithoutHomeGoToTheDataFolder)
{
    TestHome t;
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    data_reset();
    DataStream* out = data_open("@results.txt", "wb");
    ASSERT_NE(out, nullptr);
    data_close(out);
    EXPECT_TRUE(file_exists(t.data("results.txt")));
    // Without a home folder the game data is not located, and renaming between "@" names fails.
    EXPECT_FALSE(locate_game_data());
    EXPECT_FALSE(data_rename("@results.txt", "@other.txt"));
}

TEST(DataOpen, WritesNeverFallThroughToTheDataFolder)
{
    TestHome t;
    // A file where the home folder should be: nothing can be created in it.
    write_file(t.root.path + "/xdg/Dustline", "not a folder");
    write_file(t.data("results.txt"), "the data folder's own");
    data_reset();
    for (const char* mode : {"wb", "~wb"}) {
        SCOPED_TRACE(mode);
        // A top-level name and one needing a new subfolder are both refused in plain and
        // backup-keeping modes, rather than written into the data folder that already holds
        // results.txt.
        EXPECT_EQ(data_open("@results.txt", mode), nullptr);
        EXPECT_EQ(data_open("@demos/new.dldemo", mode), nullptr);
    }
    EXPECT_EQ(read_file(t.data("results.txt")), "the data folder's own");
    EXPECT_FALSE(file_exists(t.data("demos")));
    const std::string log = read_file(t.log_file());
    EXPECT_NE(log.find("Can't write \"results.txt\""), std::string::npos) << log;
    EXPECT_NE(log.find("Can't write \"demos/new.dldemo\""), std::string::npos) << log;
    // Reading still searches every location.
    EXPECT_EQ(contents("@results.txt"), "the data folder's own");
}

TEST(DataOpen, BackupsKeepNumberedCopies)
{
    TestHome t;
    // "~wb" keeps the earlier file as a numbered copy before writing. A failing ASSERT here
    // returns only from the lambda, not from the test.
    auto write = [](const char* text) {
        DataStream* out = data_open("@config", "~wb");
        ASSERT_NE(out, nullptr);
        data_puts(out, text);
        data_close(out);
    };
    write("one");
    EXPECT_FALSE(file_exists(t.home("config.~1~"))); // nothing to keep yet
    write("two");
    write("three");
    EXPECT_EQ(read_file(t.home("config")), "three");
    // The lowest number holds the oldest copy: "one" became ~1~ when "two" was written, and "two"
    // became ~2~ when "three" was written.
    EXPECT_EQ(read_file(t.home("config.~1~")), "one");
    EXPECT_EQ(read_file(t.home("config.~2~")), "two");
}

TEST(DataOpen, OverlongNamesAreRefused)
{
    TestHome t;
    std::string name = "@" + std::string(600, 'n');
    EXPECT_EQ(data_open(name.c_str(), "wb"), nullptr);
    EXPECT_EQ(data_open(name.c_str(), "rb"), nullptr);
}

// Replacing a file writes a temporary made new beside it: whatever stands
// at the temporary's name is never written through.
TEST(DataReplace, NothingAtTheTemporaryNameIsWrittenThrough)
{
    struct Case {
        const char* what;
        void (*plant)(const std::string& temporary, const std::string& victim);
        bool replaced;       // the write goes through
        bool victim_exists;  // what the planted link pointed at, afterwards
    } const cases[] = {
        {"a link to another file",
         [](const std::string& temporary, const std::string& victim) {
             write_file(victim, "someone else's");
             std::filesystem::create_symlink(victim, temporary);
         },
         true, true},
        {"a link to nothing yet",
         [](const std::string& temporary, const std::string& victim) {
             std::filesystem::create_symlink(victim, temporary);
         },
         true, false},
        {"a write cut short", [](const std::string& temporary, const std::string&) { write_file(temporary, "half"); },
         true, false},
        {"a folder", [](const std::string& temporary, const std::string&) {
             std::filesystem::create_directories(temporary + "/inside");
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestHome t;
        const std::string victim = t.root.path + "/victim";
        write_file(t.home("results.txt"), "old");
        // Plants something at the temporary's name, results.txt.tmp, before the replace begins.
        c.plant(t.home("results.txt.tmp"), victim);
        ReplaceFile file;
        bool written = data_replace_begin("@results.txt", &file);
        EXPECT_EQ(written, c.replaced);
        if (written) {
            DataStream* out = data_replace_stream(&file);
            ASSERT_NE(out, nullptr);
            // written is true only if both the write and the close succeeded, and finish is told
            // that outcome.
            written = data_puts(out, "new") >= 0 && data_close_written(out);
            EXPECT_TRUE(data_replace_finish(&file, written));
        }
        EXPECT_EQ(read_file(t.home("results.txt")), c.replaced ? "new" : "old");
        EXPECT_EQ(file_exists(victim), c.victim_exists);
        if (c.victim_exists) {
            EXPECT_EQ(read_file(victim), "someone else's");
        }
        // symlink_status inspects a leftover link itself rather than what it points at.
        const auto left = std::filesystem::symlink_status(t.home("results.txt.tmp"));
        // A folder is left behind only in the refused case; in every other case nothing remains at
        // the temporary's name.
        EXPECT_EQ(std::filesystem::is_directory(left), !c.replaced);
        if (c.replaced) {
            EXPECT_FALSE(std::filesystem::exists(left));
        } else {
            EXPECT_NE(std::string(file.fault).find("a folder stands at"), std::string::npos) << file.fault;
        }
    }
}

// A failed write removes its own temporary and keeps the earlier file.
TEST(DataReplace, AFailedWriteKeepsTheEarlierFile)
{
    TestHome t;
    write_file(t.home("demos/a.dldemo"), "old");
    ReplaceFile file;
    ASSERT_TRUE(data_replace_begin("@demos/a.dldemo", &file));
    // Writes through the raw FILE and closes it directly, then tells finish the write failed.
    FILE* out = data_replace_file(&file);
    ASSERT_NE(out, nullptr);
    fputs("half", out);
    fclose(out);
    EXPECT_FALSE(data_replace_finish(&file, false));
    EXPECT_EQ(read_file(t.home("demos/a.dldemo")), "old");
    EXPECT_FALSE(file_exists(t.home("demos/a.dldemo.tmp")));
    EXPECT_STREQ(file.fault, "writing it failed");
    // Abandoned before its end (a kill): the earlier file is still there.
    ASSERT_TRUE(data_replace_begin("@demos/a.dldemo", &file));
    out = data_replace_file(&file);
    fputs("half", out);
    fclose(out);
    EXPECT_EQ(read_file(t.home("demos/a.dldemo")), "old");
}

// Reading takes regular files only: a pipe would hold the reader for good,
// a folder reads as nothing. Each is refused in the log by name, and the
// reason is there for a message.
TEST(DataOpen, OnlyRegularFilesAreRead)
{
    TestHome t;
    std::filesystem::create_directories(t.home("demos/folder.dldemo"));
    ASSERT_EQ(mkfifo(t.home("demos/pipe.dldemo").c_str(), 0600), 0);
    write_file(t.home("demos/plain.dldemo"), "DL05");
    struct Case {
        const char* name;
        const char* failure; // null: it opens
    } const cases[] = {
        {"demos/plain.dldemo", nullptr},
        {"demos/folder.dldemo", "it is a folder"},
        {"demos/pipe.dldemo", "it is not a regular file"},
        {"demos/missing.dldemo", "there is no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is tried as an "@" name and as a host path, and data_open_failure must give
        // the same reason for both.
        for (const std::string& name : {"@" + std::string(c.name), t.home(c.name)}) {
            DataStream* in = data_open(name.c_str(), "rb");
            EXPECT_EQ(in != nullptr, c.failure == nullptr);
            data_close(in);
            if (c.failure) {
                EXPECT_STREQ(data_open_failure(name.c_str()), c.failure);
            }
        }
    }
    const std::string log = read_file(t.log_file());
    EXPECT_NE(log.find("demos/folder.dldemo\": it is a folder"), std::string::npos) << log;
    EXPECT_NE(log.find("demos/pipe.dldemo\": it is not a regular file"), std::string::npos) << log;
    // Nor are they listed as data.
    for (const std::string& name : file_list())
        EXPECT_EQ(name, "demos/plain.dldemo");
}

// A backup takes the first free number; a link at a number is passed over,
// not followed.
TEST(DataKeepBackup, NumberedCopiesNeverWrittenThroughALink)
{
    TestHome t;
    // With no file there is nothing to copy, and that still counts as success.
    EXPECT_TRUE(data_keep_backup("@hill/lines_expert")); // nothing to keep
    EXPECT_FALSE(file_exists(t.home("hill/lines_expert.~1~")));
    write_file(t.home("hill/lines_expert"), "first");
    const std::string victim = t.root.path + "/victim";
    // A dangling link takes number 1. Following it would create victim, so the copy must go to the
    // next free number.
    std::filesystem::create_symlink(victim, t.home("hill/lines_expert.~1~"));
    EXPECT_TRUE(data_keep_backup("@hill/lines_expert"));
    EXPECT_FALSE(file_exists(victim));
    EXPECT_EQ(read_file(t.home("hill/lines_expert.~2~")), "first");
    // The file is copied, not moved: it stays in place beside its ~2~ copy.
    EXPECT_EQ(read_file(t.home("hill/lines_expert")), "first");
    EXPECT_NE(read_file(t.log_file()).find("Kept the earlier \"hill/lines_expert\" as "), std::string::npos);
}

TEST(DataRename, MovesWithinTheHomeFolder)
{
    TestHome t;
    write_file(t.home("config.tmp"), "new");
    write_file(t.home("config"), "old");
    EXPECT_TRUE(data_rename("@config.tmp", "@config"));
    EXPECT_EQ(read_file(t.home("config")), "new");
    EXPECT_FALSE(file_exists(t.home("config.tmp")));
    // The source is gone after the first rename, so a second one fails.
    EXPECT_FALSE(data_rename("@config.tmp", "@config"));
}

// SHA-1 of at most the first 1048576 bytes of a file, as 40 hex digits; hex has room for those and
// the terminator.
std::string digest_of_first_mib(const std::string& path)
{
    std::string bytes = read_file(path).substr(0, 1048576);
    Sha1 sha;
    sha1_start(&sha);
    sha1_add(&sha, bytes.data(), bytes.size());
    uint8_t digest[20];
    char hex[41];
    sha1_finish(&sha, digest);
    sha1_hex(digest, hex);
    return hex;
}

TEST(GameData, DigestIsThatOfTheGeneratedArchive)
{
    TempDir out;
    // Runs the generator into a temporary folder. Both its new archive and the one beside the
    // binaries must carry the digest that locate_game_data is checked against.
    ASSERT_EQ(run_command(std::string(DL_TOOLS_DIR) + "/datagen " + out.path + " >/dev/null"), 0);
    EXPECT_EQ(digest_of_first_mib(out.at("zzzz.saf")), game_data_digest);
    EXPECT_EQ(digest_of_first_mib(std::string(DL_BIN_DIR) + "/zzzz.saf"), game_data_digest);
}

TEST(GameData, FoundByDigestAndLogPointedHome)
{
    TestHome t;
    // No archive, then one with the wrong bytes, are both rejected; only the exact bytes are
    // found. data_reset comes after each write so the next lookup starts afresh.
    EXPECT_FALSE(locate_game_data());
    write_file(t.data("zzzz.saf"), "not the release");
    data_reset();
    EXPECT_FALSE(locate_game_data());
    write_file(t.data("zzzz.saf"), read_file(std::string(DL_BIN_DIR) + "/zzzz.saf"));
    data_reset();
    EXPECT_TRUE(locate_game_data());
    EXPECT_TRUE(file_exists(t.home())); // the home folder is made on the way
}

} // namespace
