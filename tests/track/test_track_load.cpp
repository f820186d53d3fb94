/*
 * Tests loading a whole track from a folder of files in a throwaway home: terrain, shading, tiles,
 * timing gates and placed objects. SetUp writes a minimal track named hill. Each test changes,
 * adds or removes files, then calls set_current_track and load_track, which returns 1 on success
 * and fills loaded_track, current_terrain, track_timing and track_objects. free_track and
 * set_current_track(nullptr) follow every load so the next one starts clean. The tests check the
 * 20-byte checksum, which files feed it, and the message posted for each broken file.
 */
#include "data/home.h"
#include "support/fixture.h"
#include "track/objects.h"
#include "track/timing_gates.h"
#include "track/track.h"
#include "track_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct TrackLoadTest : ::testing::Test {
    TestHome home;
    // Writes the smallest track that loads: a 5 x 5 height field of even heights, 5 x 5 grey
    // shading, one ground material, a 4-byte tile map and two checkpoints used in both lap lists.
    void SetUp() override
    {
        clear_message_log();
        // 25 heights fill the 5 x 5 grid, and the 75 shading bytes give three colour bytes per
        // pixel.
        write("terrain.hf", hf_inline(1, 2, 0, 100, std::vector<uint16_t>(25, 1000)));
        write("shading.ppm", ppm(5, 5, std::vector<unsigned char>(75, 128)));
        write("tileinfo", "texture @dirt.png\naddtile\n");
        // Four bytes for the four tiles the map must hold, as the "3 of 4 tiles" message in the
        // broken-file cases shows.
        write("tilemap", std::string(4, '\0'));
        write("timing_gates", "checkpoints: 5 [1 0 1] [0 0 1] 5 [6 0 6] [0 0 -1]\nfirstlap: 0 1\nnormallap: 0 1\n");
    }
    void TearDown() override
    {
        free_track();
        set_current_track(nullptr);
    }
    void write(const std::string& name, const std::string& bytes) { write_file(home.data("hill/" + name), bytes); }
    // Loads the track, copies its 20-byte checksum and frees it, so consecutive calls each load
    // from scratch. On a failed load the last logged message is printed; the next > 0 check keeps
    // an empty log from reading before lines[0].
    std::string checksum()
    {
        set_current_track("hill");
        EXPECT_EQ(load_track(), 1) << (message_log.next ? message_log.lines[message_log.next - 1] : "");
        std::string digest(reinterpret_cast<const char*>(loaded_track.checksum), 20);
        free_track();
        return digest;
    }
};

TEST_F(TrackLoadTest, LoadsTerrainAndTiming)
{
    set_current_track("hill");
    ASSERT_EQ(load_track(), 1);
    EXPECT_TRUE(loaded_track.loaded);
    // current_terrain points into loaded_track rather than at a copy, and free_track sets it back
    // to null.
    EXPECT_EQ(current_terrain, &loaded_track.terrain);
    EXPECT_EQ(loaded_track.terrain.samples, 5);
    EXPECT_EQ(track_timing.gate_count, 2);
    EXPECT_EQ(loaded_track.map_texture, 0u); // no window, no textures
    free_track();
    EXPECT_FALSE(loaded_track.loaded);
    EXPECT_EQ(current_terrain, nullptr);
    EXPECT_EQ(track_timing.gate_count, 0);
    std::string log = read_file(home.log_file());
    EXPECT_NE(log.find("Deallocating track\n"), std::string::npos);
    EXPECT_NE(log.find("Finished deallocating track\n"), std::string::npos);
}

TEST_F(TrackLoadTest, FailedTerrainClearsTheCurrentTrack)
{
    // With the tile map gone the load fails, and the current track, its loaded flag and the timing
    // all end cleared.
    std::filesystem::remove(home.data("hill/tilemap"));
    set_current_track("hill");
    EXPECT_EQ(load_track(), 0);
    EXPECT_EQ(loaded_track.folder, nullptr);
    EXPECT_FALSE(loaded_track.loaded);
    EXPECT_EQ(track_timing.gate_count, 0);
}

TEST_F(TrackLoadTest, ChecksumCoversTheFilesThatShapeTheRace)
{
    // base is the digest of the untouched track, and every change below is compared against it.
    std::string base = checksum();
    EXPECT_EQ(checksum(), base); // loading twice gives the same digest
    struct Change {
        const char* file;
        std::string bytes;
        bool changes_checksum;
    } const changes[] = {
        {"timing_gates", "checkpoints: 5 [1 0 1] [0 0 1]\nfirstlap: 0\nnormallap: 0\n", true},
        {"statues", "anything\n", true},
        {"tileinfo", "texture @dirt.png\nfriction 0.5 0.5\naddtile\n", true},
        {"tilemap", std::string("\1\0\0\0", 4), true},
        {"texturelist", "@dirt.png\n", true},
        {"lighting", "sun 1 1 1\n", false},
        {"billboards", "x\n", false},
        {"flaggers", "x\n", false},
        {"decals", "x\n", false},
        {"shadows.pgm", pgm(5, 5, std::vector<unsigned char>(25, 9)), false},
        {"desc", "Hill\n", false},
    };
    // Each change is written, the digest is compared, and the file is then restored or removed.
    // This way every case differs from the base by one file only. Files absent from SetUp, such as
    // statues or desc, are added and then removed. The final check proves the restores put
    // everything back.
    for (const Change& c : changes) {
        std::string path = home.data("hill/") + c.file;
        bool existed = file_exists(path);
        std::string old = existed ? read_file(path) : "";
        write(c.file, c.bytes);
        if (c.changes_checksum)
            EXPECT_NE(checksum(), base) << c.file;
        else
            EXPECT_EQ(checksum(), base) << c.file;
        if (existed)
            write(c.file, old);
        else
            std::filesystem::remove(path);
    }
    EXPECT_EQ(checksum(), base);
}

// Broken track files, each loaded through the real track load: what the
// load does with it, and the message that names the file.
TEST_F(TrackLoadTest, BrokenFilesAreRefusedWithTheirName)
{
    // Two starting places and two gates. In the cases that load, these give 2 gates, 2 starts and
    // 2 statues before any statue file, since the start gates count as statues.
    const std::string good_gates =
        "startinggate:\n[3 0 3] 0\n[4 0 3] 0\ncheckpoints: 5 [1 0 1] [0 0 1] 5 [6 0 6] [0 0 -1]\nfirstlap: 0 1\n"
        "normallap: 0 1\n";
    // Repeats one line count times, for the files that must pass a cap.
    auto lines = [](const std::string& line, int count) {
        std::string text;
        for (int i = 0; i < count; i++)
            text += line;
        return text;
    };
    // The ":" and the words of the height field, after its header.
    const std::string words =
        hf_inline(1, 2, 0, 100, std::vector<uint16_t>(25, 1000)).substr(hf_header(1, 2, 0, 100).size());
    struct Case {
        const char* what;
        const char* file;
        std::string bytes; // empty: the file is removed
        bool loads;
        const char* message;
        // Counts after a successful load. Statues include the two start gates, so one kept statue
        // from the file makes 3, and the 2000-statue cap makes 2002. A gate off the field turns
        // the whole timing off, starting places and their statues included, hence 0, 0, 0. In the
        // infinity case both the place at 1e39 and the one at z = -5 are dropped, leaving 1 start.
        int32_t gates, starts, statues, billboards; // after a load that succeeds
        // The texturelist case also removes tileinfo; the load still succeeds and posts the
        // texturelist warning.
        const char* removed; // another file taken away, or null
    } const cases[] = {
        {"a 13-byte height field claiming 8193 x 8193 samples", "terrain.hf", "12 1 0 10\n:\x01\x02", false,
         "'hill/terrain.hf' holds 0 of its 8193 rows of heights"},
        {"a field larger than any track", "terrain.hf", "20 1 0 10\n:", false,
         "Bad header in 'hill/terrain.hf': the size exponent is outside 0..12"},
        {"heights cut short", "terrain.hf", hf_inline(1, 2, 0, 100, std::vector<uint16_t>(12, 1000)), false,
         "'hill/terrain.hf' holds 2 of its 5 rows of heights"},
        {"no heights at all: no inline words and no terrain.png", "terrain.hf", hf_header(1, 2, 0, 100), false,
         "Can't read heights from 'hill/terrain.png': 'hill/terrain.hf' ends after its header, without ':' and the "
         "heights"},
        {"a height field whose marker is damaged", "terrain.hf", "1 2 0 100\n." + words.substr(1), false,
         "Can't read heights from 'hill/terrain.png': 'hill/terrain.hf' has '.' after its header where ':' and the "
         "heights belong"},
        {"heights 1e12 apart, which stopped the physics", "terrain.hf", "1 2 -1e12 1e12\n" + words, false,
         "Bad header in 'hill/terrain.hf': a height bound is outside -100000..100000 ft"},
        {"a size of 4294967305, once read as 9", "terrain.hf", "4294967305 2 0 100\n" + words, false,
         "Can't read \"hill/terrain.hf\": the number 4294967305 ending at byte 10 does not fit"},
        {"shading of the wrong size", "shading.ppm", ppm(4, 4, std::vector<unsigned char>(48, 128)), false,
         "'hill/shading.ppm' must be 5 x 5 for its height field"},
        {"shading that is no picture", "shading.ppm", "P6 5 5 x", false,
         "Error reading shading 'hill/shading.ppm': not an RGB picture the game reads"},
        {"shadows of the wrong size", "shadows.pgm", pgm(3, 3, std::vector<unsigned char>(9, 200)), false,
         "'hill/shadows.pgm' must be 5 x 5 for its height field"},
        {"a short tile map", "tilemap", std::string(3, '\0'), false, "Short tile map 'hill/tilemap' (3 of 4 tiles)"},
        {"an empty tileinfo", "tileinfo", "\n", false,
         "No ground materials in 'hill/tileinfo': no material is closed by \"addtile\""},
        {"a rolling resistance that stopped the physics", "tileinfo",
         "texture @dirt.png\nroll_resist 1e8 1e8 1.0\naddtile\n", true,
         "tileinfo warning: roll_resist low force 1e+08 is outside 0..1000, taken as 1000 (line 2 of 'hill/tileinfo')",
         2, 2, 2, 0},
        {"a grip beyond a float", "tileinfo", "texture @dirt.png\nfriction 1e39 4\naddtile\n", true,
         "tileinfo warning: friction coefficient is not a finite number (line 2 of 'hill/tileinfo')", 2, 2, 2, 0},
        {"a texturelist rolling resistance that stopped the physics", "texturelist", "1 5 1e30 sand.png\n", true,
         "texturelist warning: high rolling resistance 1e+30 is outside 0..1000, taken as 1000 (line 1 of "
         "'hill/texturelist')",
         2, 2, 2, 0, "tileinfo"},
        {"no timing gates: free practice", "timing_gates", "", true,
         "No 'hill/timing_gates': no timing, free practice only", 0, 0, 0, 0},
        {"garbage timing gates", "timing_gates", "\x7f\x45LF garbage", true,
         "No usable timing gates in 'hill/timing_gates': free practice only", 0, 0, 0, 0},
        {"starting places at infinity (1e39 is beyond a float) and off the field", "timing_gates",
         "startinggate:\n[3 0 3] 0\n[1e39 0 3] 0\n[4 0 -5] 0\ncheckpoints: 5 [1 0 1] [0 0 1]\nfirstlap: 0\n"
         "normallap: 0\n",
         true, "Starting place 2 of 'hill/timing_gates' is off the field", 1, 1, 1, 0},
        {"a gate beyond the field", "timing_gates",
         "checkpoints: 5 [1 0 1] [0 0 1] 5 [1e30 0 6] [0 0 -1]\nfirstlap: 0 1\nnormallap: 0 1\n", true,
         "Timing gate 1 of 'hill/timing_gates' is off the field", 0, 0, 0, 0},
        {"a gate far above any ground", "timing_gates",
         "checkpoints: 5 [1 0 1] [0 0 1] 5 [6 1e12 6] [0 0 -1]\nfirstlap: 0 1\nnormallap: 0 1\n", true,
         "Timing gate 1 of 'hill/timing_gates' is off the field", 0, 0, 0, 0},
        {"a statue at infinity", "statues", "[2 0 1e39] 0 @a.km @a.ppm null\n[2 0 2] 0 @b.km @b.ppm null\n", true,
         "Statue 1 is off the field (line 1 of 'hill/statues')", 2, 2, 3, 0},
        {"a typo in a statue's position: the statues after it still stand", "statues",
         "[2 0 2] 0 @a.km @a.ppm null\n\n[1O0 0 1] 0 @b.km @b.ppm null\n[3 0 3] 0 @c.km @c.ppm null\n", true,
         "Statue 2 has '1O0' for its x, which is no number (line 3 of 'hill/statues')", 2, 2, 4, 0},
        {"a statue that is not a number", "statues",
         "[nan 0 2] 0 @a.km @a.ppm null\n[3 0 3] 0 @c.km @c.ppm null\n", true,
         "Statue 1 has 'nan' for its x, which is no number (line 1 of 'hill/statues')", 2, 2, 3, 0},
        {"a statue without its shape", "statues", "[2 0 2] 0 @a.km @a.ppm\n[3 0 3] 0 @c.km @c.ppm null\n", true,
         "Statue 1 lacks its shape (line 1 of 'hill/statues')", 2, 2, 3, 0},
        {"a statue far above the ground", "statues", "[2 1e9 2] 0 @a.km @a.ppm null\n[3 0 3] 0 @c.km @c.ppm null\n",
         true, "Statue 1 has its y offset 1e+09 outside -100000..100000 (line 1 of 'hill/statues')", 2, 2, 3, 0},
        {"more statues than a track places", "statues", lines("[2 0 2] 0 @a.km @a.ppm null\n", 2003), true,
         "More than 2000 statues: the rest of the file is left out (line 2001 of 'hill/statues')", 2, 2, 2002, 0},
        {"a billboard off the field", "billboards", "[2 0 2] 4 1 @tree.png\n[-50 0 2] 4 1 @tree.png\n", true,
         "Billboard 2 is off the field (line 2 of 'hill/billboards')", 2, 2, 2, 1},
        {"a billboard line cut short, then one more", "billboards",
         "[2 0 2] 4 1\n[3 0 3 4 1 @bush.png\n[2 0 2] 4 1 @tree.png\n", true,
         "Billboard 1 lacks its picture (line 1 of 'hill/billboards')", 2, 2, 2, 1},
        {"a billboard taller than any picture", "billboards", "[2 0 2] 1e30 1 @tree.png\n[3 0 3] 4 1 @tree.png\n",
         true, "Billboard 1 has its height 1e+30 outside 0..1000 (line 1 of 'hill/billboards')", 2, 2, 2, 1},
        {"more billboards than a track shows", "billboards", lines("[2 0 2] 4 1 @tree.png\n", 10002), true,
         "More than 10000 billboards: the rest of the file is left out (line 10001 of 'hill/billboards')", 2, 2, 2,
         10000},
        // Of a million lines only the first are read: the cap costs no time.
        {"a compressed billboards file of a million lines", "billboards.gz",
         gzip_bytes(lines("[2 0 2] 4 1 @tree.png\n", 1000000)), true,
         "More than 10000 billboards: the rest of the file is left out (line 10001 of 'hill/billboards')", 2, 2, 2,
         10000},
        {"a flagger with a typo between two good ones", "flaggers",
         "[2 0 2] [3 0 3] 4 1 1 @s1.png\n[2 0 2] 4 1 @lap.png\n[2 0 2] 4 1 0 -1 -1 -1 @g.png @y.png\n"
         "[2 0 2] 4 1 O -1 -1 -1 @g.png @y.png\n[3 0 3] 4 1 1 -1 -1 -1 @g.png @y.png\n",
         true, "Flagger 2 has 'O' for its gate 1, which is no 32-bit whole number (line 4 of 'hill/flaggers')", 2, 2,
         2, 0},
    };
    // Each case starts from a fresh hill folder. SetUp rewrites the default files, good_gates
    // replaces the timing file, and then the case's file is written, or removed when its bytes are
    // empty. For heights cut short, 12 heights fill only 2 rows of 5, which is what the message
    // reports.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(home.data("hill"));
        SetUp();
        write("timing_gates", good_gates);
        if (c.bytes.empty())
            std::filesystem::remove(home.data(std::string("hill/") + c.file));
        else
            write(c.file, c.bytes);
        if (c.removed)
            std::filesystem::remove(home.data(std::string("hill/") + c.removed));
        data_reset();
        // The log is cleared right before the load, so only this case's messages are searched.
        clear_message_log();
        set_current_track("hill");
        EXPECT_EQ(load_track(), c.loads ? 1 : 0);
        bool named = false;
        // The case passes if any posted message contains the expected text; on failure the whole
        // log file is printed.
        for (const std::string& line : posted_messages())
            named = named || line.find(c.message) != std::string::npos;
        EXPECT_TRUE(named) << read_file(home.log_file());
        if (c.loads) {
            EXPECT_EQ(track_timing.gate_count, c.gates);
            EXPECT_EQ(track_timing.start_position_count, c.starts);
            // The start gates come first among the statues.
            EXPECT_EQ(track_objects.statue_count, c.statues);
            // Subtracting first_file_billboard leaves only the billboards read from the billboards
            // file, so the cap shows as exactly 10000.
            EXPECT_EQ(track_objects.billboard_count - track_objects.first_file_billboard, c.billboards);
        } else {
            EXPECT_FALSE(loaded_track.loaded);
        }
        // Freed and unset inside the loop, because TearDown runs only once, after the last case.
        free_track();
        set_current_track(nullptr);
    }
}

} // namespace
