/*
 * Tests for loading, querying and saving the terrain of a track folder, using small files written
 * into a temporary home. SetUp writes a complete, valid folder "t": inline heights, shading, a
 * material list and a tile map. Each test then overwrites or removes files and calls load(), which
 * reads "@t" into a fresh Terrain, before checking the heights, normals and tiles it reports, or
 * the messages of a refused load. Several tests call free_terrain before loading again, and
 * TearDown frees once more, so the tests rely on freeing an already freed record doing no harm.
 * The save tests load, edit, save into the home folder and load the saved copy back.
 */
#include "assets/image.h"
#include "base/launch.h"
#include "base/sha1.h"
#include "support/fixture.h"
#include "track/terrain.h"
#include "track_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

// M = 1: T = 2 tiles, N = 5 samples per side, spacing 2 (world size 8). With
// the bounds 0 and 65535 every word is its own height. The raised samples
// make each triangle of the first two cells a different plane, so a wrong cut
// shows in the height.
constexpr int N = 5;

// Builds the N × N height words row by row: index j * N + i, with i the column along x and j the
// row along z. Every other sample is 0, so each raised word decides the height of the triangles
// that touch it.
std::vector<uint16_t> field_words()
{
    std::vector<uint16_t> w(N * N, 0);
    // Returns a reference so that each assignment below writes into w; i is the column and j the
    // row.
    auto at = [&](int i, int j) -> uint16_t& { return w[j * N + i]; };
    at(1, 0) = 40;
    at(0, 1) = 80;
    at(1, 1) = 60;
    at(2, 1) = 100;
    at(4, 2) = 50;
    at(4, 3) = 10;
    at(2, 4) = 30;
    return w;
}

// Three materials, each closed by "addtile", with grass setting its own friction. The tile map
// below uses indices 0 to 2 for them and one index (7) that names no material.
const char* const three_materials =
    "texture @dirt.png\naddtile\n"
    "texture @grass.png\nfriction 0.5 1\naddtile\n"
    "texture @rock.png\naddtile\n";

class TerrainTest : public ::testing::Test {
protected:
    TestHome home;
    // The record outlives each load. TearDown frees what a load allocated, and the unique_ptr
    // deletes the record itself at the end of the test.
    std::unique_ptr<Terrain> terrain = new_terrain();

    void SetUp() override
    {
        // Clears the message log so posted_messages() holds only what this test's loads post.
        // Tests that reload after an expected failure clear it again first.
        clear_message_log();
        write("terrain.hf", hf_inline(1, 2, 0, 65535, field_words()));
        // Gives every shading byte a distinct value (k * 10, wrapping past 255), so a misplaced or
        // swapped byte shows up when compared.
        std::vector<unsigned char> shading(N * N * 3);
        for (size_t k = 0; k < shading.size(); k++)
            shading[k] = (unsigned char)(k * 10);
        write("shading.ppm", ppm(N, N, shading));
        write("tileinfo", three_materials);
        // Holds one byte for each of the T × T = 2 × 2 tiles. The length 4 is given explicitly
        // because the first byte is '\0'.
        write("tilemap", std::string("\0\1\2\7", 4));
    }
    void TearDown() override
    {
        // Undoes whatever the test's last load left allocated. It also runs after tests that
        // already freed, or whose load failed.
        free_terrain(terrain.get());
    }

    // Every fixture file goes under "t/" in the data folder, the folder that load() names as "@t".
    void write(const std::string& name, const std::string& bytes)
    {
        write_file(home.data("t/" + name), bytes);
    }
    void remove(const std::string& name)
    {
        std::filesystem::remove(home.data("t/" + name));
    }
    // Returns load_terrain's result: 1 when the terrain loaded, 0 when it was refused.
    int load()
    {
        return load_terrain(terrain.get(), "@t");
    }
    // A failed load leaves the record cleared and the failure reported:
    // the messages given first, then any further line names the file by
    // its data name.
    void expect_failed_load(const std::vector<std::string>& messages)
    {
        // A refused load must leave every array null and the material count at zero. It must also
        // leave current_terrain unset, so no caller can reach a half-built field.
        EXPECT_EQ(load(), 0);
        EXPECT_EQ(terrain->heights, nullptr);
        EXPECT_EQ(terrain->shading, nullptr);
        EXPECT_EQ(terrain->shadow, nullptr);
        EXPECT_EQ(terrain->tile_map, nullptr);
        EXPECT_EQ(terrain->material_count, 0);
        EXPECT_EQ(current_terrain, nullptr);
        // Only the leading messages are compared exactly. Any messages after them only have to
        // name a file under its data name ("'t/...").
        const std::vector<std::string> posted = posted_messages();
        ASSERT_GE(posted.size(), messages.size());
        EXPECT_EQ(std::vector<std::string>(posted.begin(), posted.begin() + long(messages.size())), messages);
        for (size_t k = messages.size(); k < posted.size(); k++)
            EXPECT_NE(posted[k].find("'t/"), std::string::npos) << posted[k];
        // A refused load must report something, even when the caller expects no message in
        // particular.
        EXPECT_GT(posted.size(), 0u);
    }
};

TEST_F(TerrainTest, LoadsTheGridGeometryAndSamples)
{
    // The exponent M = 1 gives 2^(M+1) + 1 = 5 samples per side and 2^M = 2 tiles. Spacing 2 makes
    // the world 4 × 2 = 8 ft wide and each tile 8 / 2 = 4 ft.
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(terrain->size_log2, 1);
    EXPECT_EQ(terrain->samples, 5);
    EXPECT_EQ(terrain->tiles, 2);
    EXPECT_FLOAT_EQ(terrain->spacing, 2);
    EXPECT_FLOAT_EQ(terrain->tile_size, 4);
    EXPECT_FLOAT_EQ(terrain->world_size, 8);
    EXPECT_FLOAT_EQ(terrain->min_height, 0);
    EXPECT_FLOAT_EQ(terrain->max_height, 65535);
    std::vector<uint16_t> w = field_words();
    for (int k = 0; k < N * N; k++)
        EXPECT_FLOAT_EQ(terrain->heights[k], w[k]) << k;
    EXPECT_EQ(current_terrain, terrain.get());
    EXPECT_TRUE(posted_messages().empty());
    // Freeing must clear current_terrain and null the heights. This is what makes TearDown's
    // second free harmless.
    free_terrain(terrain.get());
    EXPECT_EQ(current_terrain, nullptr);
    EXPECT_EQ(terrain->heights, nullptr);
}

TEST_F(TerrainTest, CompressedHeightFieldLoadsUnderItsPlainName)
{
    // The same bytes, gzip-compressed and stored as "terrain.hf.gz", are found when loading asks
    // for "terrain.hf".
    std::string bytes = hf_inline(1, 2, 0, 65535, field_words());
    remove("terrain.hf");
    write("terrain.hf.gz", gzip_bytes(bytes));
    ASSERT_EQ(load(), 1);
    // Index 6 is sample (1, 1), whose word is 60.
    EXPECT_FLOAT_EQ(terrain->heights[6], 60);
}

TEST_F(TerrainTest, FullSizeFieldFromInlineWords)
{
    // The largest size in this test: M = 10 gives 2^11 + 1 = 2049 samples per side, 1024 tiles and
    // a 1024 ft world at 0.5 ft spacing.
    const int n = 2049;
    std::vector<uint16_t> words(size_t(n) * n);
    // The words grow by 7 and wrap at 16 bits, so almost every sample differs from its neighbours.
    for (size_t k = 0; k < words.size(); k++)
        words[k] = uint16_t(k * 7);
    write("terrain.hf", hf_inline(10, 0.5f, 0, 20, words));
    // The over-bright file takes precedence over shading.ppm (see ShadingIsStoredAtHalfIntensity),
    // so the 5 × 5 shading.ppm from SetUp is not checked against this grid.
    write("shadingx2.ppm", ppm(n, n, std::vector<unsigned char>(size_t(n) * n * 3, 128)));
    write("tilemap", std::string(1024 * 1024, '\1'));
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(terrain->samples, 2049);
    EXPECT_EQ(terrain->tiles, 1024);
    EXPECT_FLOAT_EQ(terrain->world_size, 1024);
    // Word 12345 × 7 = 86415 wraps to 20879. Scaled onto the 0..20 bounds that gives 20 × 20879 /
    // 65535, about 6.37 ft.
    EXPECT_FLOAT_EQ(terrain->heights[12345], float(20.0 * uint16_t(12345 * 7) / 65535));
    // With 1 ft tiles, point (1000, 3) falls in tile column 1000, row 3, and every byte of this
    // map is 1.
    EXPECT_EQ(terrain_tile(terrain.get(), 1000, 3), 1);
}

TEST_F(TerrainTest, WordsSpanTheHeaderBounds)
{
    // Checks how a word maps onto the header bounds: height = min + word × (max − min) / 65535.
    // Word 0 gives −10 and word 65535 gives 30.
    std::vector<uint16_t> words(N * N, 0);
    words[1] = 65535;
    words[2] = 32768;
    write("terrain.hf", hf_inline(1, 2, -10, 30, words));
    ASSERT_EQ(load(), 1);
    EXPECT_FLOAT_EQ(terrain->heights[0], -10);
    EXPECT_FLOAT_EQ(terrain->heights[1], 30);
    // The midpoint word 32768 gives −10 + 32768 × 40 / 65535, about 10.0003, a little above the
    // true middle.
    EXPECT_FLOAT_EQ(terrain->heights[2], float(-10 + 32768 * 40.0 / 65535));
}

struct HeightCase {
    float u, v;   // position in sample units (world = 2 u, 2 v)
    float height;
    const char* where;
};

TEST_F(TerrainTest, HeightFollowsTheTriangleRule)
{
    ASSERT_EQ(load(), 1);
    // Worked example for cell (0, 0): at (0.75, 0.25) the triangle is (0,0)=0, (1,0)=40, (1,1)=60.
    // That gives 0.75 × 40 + 0.25 × (60 − 40) = 35. Above the diagonal the triangle (0,0),
    // (0,1)=80, (1,1) gives 0.75 × 80 − 0.25 × 20 = 55.
    const HeightCase cases[] = {
        // Cell (0, 0), even: cut from (0, 0) to (1, 1).
        {0.75f, 0.25f, 35, "even cell, below the diagonal"},
        {0.25f, 0.75f, 55, "even cell, above the diagonal"},
        {0.5f, 0.5f, 30, "even cell, on the diagonal"},
        {0.25f, 0.25f, 15, "even cell, on the diagonal near its start"},
        // Cell (1, 0), odd: cut from (2, 0) to (1, 1).
        {1.25f, 0.25f, 35, "odd cell, near side"},
        {1.75f, 0.75f, 65, "odd cell, far side"},
        {1.5f, 0.5f, 30, "odd cell, on the diagonal"},
        {1, 1, 60, "on a sample"},
        {0, 0, 0, "on the first sample"},
        {4, 3, 10, "on the last column"},
        {4, 2.5f, 30, "on the far edge, between samples"},
    };
    for (const HeightCase& c : cases)
        EXPECT_FLOAT_EQ(terrain_height(terrain.get(), 2 * c.u, 2 * c.v), c.height) << c.where;
}

TEST_F(TerrainTest, DiagonalPointsAgreeFromBothTriangles)
{
    ASSERT_EQ(load(), 1);
    // Approaching a diagonal from either side gives its own height.
    for (float t : {0.1f, 0.3f, 0.5f, 0.9f}) {
        // The step stays far smaller than any slope here would need to move the height by 0.05, so
        // each side's triangle must give a height continuous with the diagonal.
        const float e = 1e-4f;
        float even = terrain_height(terrain.get(), 2 * t, 2 * t);
        EXPECT_NEAR(terrain_height(terrain.get(), 2 * (t + e), 2 * (t - e)), even, 0.05f);
        EXPECT_NEAR(terrain_height(terrain.get(), 2 * (t - e), 2 * (t + e)), even, 0.05f);
        // The odd cell's cut runs from (2, 0), height 0, to (1, 1), height 60. At point (2 − t, t)
        // the height is therefore 60t, the same as the even cell's diagonal.
        EXPECT_NEAR(terrain_height(terrain.get(), 2 * (2 - t), 2 * t), 60 * t, 1e-4f);
        EXPECT_NEAR(even, 60 * t, 1e-4f);
    }
}

TEST_F(TerrainTest, OutsideTheFieldTheEdgeSamplesContinue)
{
    ASSERT_EQ(load(), 1);
    const Terrain* t = terrain.get();
    // Past each edge the nearest edge sample's height holds, in both axes.
    const float w = t->world_size;
    for (float z : {0.0f, 1.0f, 2.0f, 3.3f, 5.0f, 8.0f}) {
        EXPECT_FLOAT_EQ(terrain_height(t, -3, z), terrain_height(t, 0, z)) << z;
        // Coordinates as far away as ±1e30 must still clamp to the edge and not overflow an index.
        EXPECT_FLOAT_EQ(terrain_height(t, -1e30f, z), terrain_height(t, 0, z)) << z;
        EXPECT_FLOAT_EQ(terrain_height(t, w + 5, z), terrain_height(t, w, z)) << z;
        EXPECT_FLOAT_EQ(terrain_height(t, 1e30f, z), terrain_height(t, w, z)) << z;
        EXPECT_FLOAT_EQ(terrain_height(t, z, -7), terrain_height(t, z, 0)) << z;
        EXPECT_FLOAT_EQ(terrain_height(t, z, w + 0.5f), terrain_height(t, z, w)) << z;
    }
    // Between the last samples of the right edge: halfway from 50 to 10.
    EXPECT_FLOAT_EQ(terrain_height(t, 20, 5), 30);
    EXPECT_FLOAT_EQ(terrain_height(t, -20, -20), 0);
    EXPECT_FLOAT_EQ(terrain_height(t, 100, 100), 0);
    // Not-a-number and infinite positions stay inside the arrays: infinities
    // are the far edges, and a coordinate that is not a number counts as 0.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    EXPECT_FLOAT_EQ(terrain_height(t, nan, 1), terrain_height(t, 0, 1));
    EXPECT_FLOAT_EQ(terrain_height(t, 3.3f, nan), terrain_height(t, 3.3f, 0));
    EXPECT_FLOAT_EQ(terrain_height(t, inf, -inf), terrain_height(t, w, 0));
    EXPECT_FLOAT_EQ(terrain_height(t, -inf, inf), terrain_height(t, 0, w));
    float n[3], edge[3];
    terrain_normal(t, nan, inf, n);
    terrain_normal(t, 0, w, edge);
    for (int k = 0; k < 3; k++)
        EXPECT_FLOAT_EQ(n[k], edge[k]) << k;
    EXPECT_EQ(terrain_tile(t, nan, -inf), terrain_tile(t, 0, 0));
    EXPECT_EQ(terrain_tile(t, inf, nan), terrain_tile(t, w, 0));
}

struct NormalCase {
    float u, v;
    float n[3];
    const char* where;
};

TEST_F(TerrainTest, NormalIsTheUpwardFaceNormal)
{
    ASSERT_EQ(load(), 1);
    // The normal is not normalised. With spacing s and height changes dx, dz per sample, it is
    // (−s·dx, s², −s·dz). Below the even diagonal, dx = 40 and dz = 20, so s = 2 gives (−80, 4,
    // −40).
    const NormalCase cases[] = {
        {0.75f, 0.25f, {-80, 4, -40}, "even cell, below the diagonal"},
        {0.25f, 0.75f, {40, 4, -160}, "even cell, above the diagonal"},
        {1.25f, 0.25f, {80, 4, -40}, "odd cell, near side"},
        {1.75f, 0.75f, {-80, 4, -200}, "odd cell, far side"},
        {3.5f, 3.5f, {-20, 4, 20}, "even cell on the last column, on its diagonal"},
        {2.6f, 2.3f, {0, 4, 0}, "level ground"},
        // Beyond an edge, and on the far edge itself, the cell's two columns
        // are the same edge sample: the surface is level along x.
        {-1.5f, 0.5f, {0, 4, -160}, "before the first column"},
        {4, 2.5f, {0, 4, 80}, "on the far edge"},
        {9, 2.5f, {0, 4, 80}, "beyond the far edge"},
        {0.5f, -2, {-80, 4, 0}, "before the first row"},
    };
    for (const NormalCase& c : cases) {
        float n[3];
        terrain_normal(terrain.get(), 2 * c.u, 2 * c.v, n);
        EXPECT_FLOAT_EQ(n[0], c.n[0]) << c.where;
        EXPECT_FLOAT_EQ(n[1], c.n[1]) << c.where;
        EXPECT_FLOAT_EQ(n[2], c.n[2]) << c.where;
    }
}

struct TileCase {
    float x, z;
    int tile;
};

TEST_F(TerrainTest, TileUnderAPointIsClampedIntoTheMap)
{
    ASSERT_EQ(load(), 1);
    // The fourth byte of the map (7) names no material: it becomes the last.
    EXPECT_EQ(terrain->material_count, 3);
    EXPECT_EQ(terrain->tile_map[3], 2);
    // Tiles are 4 ft, so the tile is row (z / 4) × 2 + column (x / 4), clamped into the 2 × 2 map.
    // (5, 5) and (8, 8) land on the fourth byte, which resolves to material 2.
    const TileCase cases[] = {
        {1, 1, 0}, {3.99f, 3.99f, 0}, {4, 1, 1}, {7, 3, 1}, {1, 4, 2}, {5, 5, 2},
        {-10, -10, 0}, {100, 1, 1}, {1, 1e30f, 2}, {8, 8, 2},
    };
    for (const TileCase& c : cases)
        EXPECT_EQ(terrain_tile(terrain.get(), c.x, c.z), c.tile) << c.x << ", " << c.z;
}

TEST_F(TerrainTest, ShortTileMapIsRefused)
{
    // One byte where the 2 × 2 map needs four: the load is refused, and the message gives both
    // counts.
    write("tilemap", "\2");
    expect_failed_load({"Short tile map 't/tilemap' (1 of 4 tiles)"});
}

TEST_F(TerrainTest, HeightsComeFromTheImageWithoutTheMarker)
{
    std::vector<uint16_t> words = field_words();
    // Writes the same words as a 16-bit grey PNG beside the height field. Only a header that stops
    // short of ':' sends the loader to it.
    ASSERT_TRUE(write_png_grey16(home.data("t/terrain.png").c_str(), words.data(), N, N));
    // End of file right after the header, and any other character, both
    // mean the image.
    for (const std::string& tail : {std::string(""), std::string("x")}) {
        // Only the header: after it, either the end of the file or a character other than ':'.
        write("terrain.hf", hf_header(1, 2, 0, 65535) + tail);
        ASSERT_EQ(load(), 1);
        for (int k = 0; k < N * N; k++)
            EXPECT_FLOAT_EQ(terrain->heights[k], words[k]) << k;
        free_terrain(terrain.get());
    }
}

TEST_F(TerrainTest, SmallerImageRepeatsItsLastRowAndColumn)
{
    // 3 x 2 image: values 100 * row + column.
    const std::vector<uint16_t> image = {0, 1, 2, 100, 101, 102};
    // An image smaller than the 5 × 5 grid: rows past the second repeat row 1, and columns past
    // the third repeat column 2.
    ASSERT_TRUE(write_png_grey16(home.data("t/terrain.png").c_str(), image.data(), 3, 2));
    write("terrain.hf", hf_header(1, 2, 0, 65535));
    ASSERT_EQ(load(), 1);
    for (int j = 0; j < N; j++)
        for (int i = 0; i < N; i++)
            EXPECT_FLOAT_EQ(terrain->heights[j * N + i], 100 * std::min(j, 1) + std::min(i, 2)) << i << "," << j;
}

TEST_F(TerrainTest, OnePixelImageGivesAFlatField)
{
    const uint16_t pixel = 13107; // a fifth of the range
    ASSERT_TRUE(write_png_grey16(home.data("t/terrain.png").c_str(), &pixel, 1, 1));
    // The bounds 0..50 make the pixel 50 / 5 = 10 ft everywhere, and any point on the field then
    // reads 10.
    write("terrain.hf", hf_header(1, 2, 0, 50));
    ASSERT_EQ(load(), 1);
    for (int k = 0; k < N * N; k++)
        EXPECT_FLOAT_EQ(terrain->heights[k], 10) << k;
    EXPECT_FLOAT_EQ(terrain_height(terrain.get(), 3.3f, 1.7f), 10);
}

TEST_F(TerrainTest, UnreadableImageIsRefused)
{
    // Without its ":" marker the height field leaves the heights to the
    // picture; the message names both, since either may be what is broken.
    write("terrain.hf", hf_header(1, 2, -4, 50));
    // The header sends the loader to the image, but the image is not a picture. Removing the image
    // below must give the very same message.
    write("terrain.png", "not a picture");
    const char* const no_marker =
        "Can't read heights from 't/terrain.png': 't/terrain.hf' ends after its header, without ':' and the heights";
    expect_failed_load({no_marker});
    clear_message_log();
    remove("terrain.png");
    expect_failed_load({no_marker});
    // A damaged marker.
    clear_message_log();
    // A wrong character in place of ':' is named in the message; a non-printing byte is given by
    // its value, as the next case shows.
    write("terrain.hf", hf_header(1, 2, -4, 50) + ";" + std::string(50, '\1'));
    expect_failed_load({"Can't read heights from 't/terrain.png': 't/terrain.hf' has ';' after its header where ':' "
                        "and the heights belong"});
    clear_message_log();
    write("terrain.hf", hf_header(1, 2, -4, 50) + "\x01" + std::string(50, '\1'));
    expect_failed_load({"Can't read heights from 't/terrain.png': 't/terrain.hf' has byte 1 after its header where "
                        "':' and the heights belong"});
}

TEST_F(TerrainTest, HeightDigestIsLoggedAtLevelTwo)
{
    std::vector<uint16_t> words = field_words();
    std::string bytes = hf_inline(1, 2, 0, 65535, words);
    // The digest covers only the sample bytes after ':', not the header.
    std::string samples = bytes.substr(bytes.find(':') + 1);
    Sha1 sha;
    sha1_start(&sha);
    sha1_add(&sha, samples.data(), samples.size());
    uint8_t digest[20];
    char hex[41];
    sha1_finish(&sha, digest);
    sha1_hex(digest, hex);

    // debug_level is global launch state. It is restored before the assertion, so a failed load
    // cannot leave level 2 set for later tests.
    int saved = launch.debug_level;
    launch.debug_level = 2;
    int loaded = load();
    launch.debug_level = saved;
    ASSERT_EQ(loaded, 1);
    std::string log = read_file(home.log_file());
    // The digest is logged as 40 hex digits at the end of a log line, right after "] ".
    EXPECT_NE(log.find(std::string("] ") + hex + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("0 bytes texture memory used before ground tiles loaded\n"), std::string::npos);
    EXPECT_NE(log.find("0 bytes texture memory used after ground tiles loaded\n"), std::string::npos);
}

TEST_F(TerrainTest, BadHeaderIsRefused)
{
    // A header that cannot be scanned as four numbers gets this single reason, whatever is wrong
    // with it.
    const char* const unreadable = "it does not start with the size exponent, spacing and two height bounds";
    struct Case {
        const char* header;
        const char* fault;
        const char* scanned; // what the scanner says first, or null
    } const cases[] = {
        {"", unreadable, nullptr},
        {"1 2 0", unreadable, nullptr},
        {"one 2 0 1", unreadable, nullptr},
        {"-1 2 0 1", "the size exponent is outside 0..12", nullptr},
        {"13 2 0 1", "the size exponent is outside 0..12", nullptr}, // past the largest field
        {"15 2 0 1", "the size exponent is outside 0..12", nullptr},
        {"2000000000 2 0 1", "the size exponent is outside 0..12", nullptr}, // would overflow every size
        // Once read as 9 (the number wrapped at 32 bits).
        {"4294967305 2 0 1", unreadable,
         "Can't read \"t/terrain.hf\": the number 4294967305 ending at byte 10 does not fit (-2147483648..2147483647)"},
        {"1 0 0 1", "the sample spacing is outside 1/64..1024 ft", nullptr}, // zero spacing
        {"1 -2 0 1", "the sample spacing is outside 1/64..1024 ft", nullptr},
        {"1 1e39 0 1", "the sample spacing is outside 1/64..1024 ft", nullptr}, // beyond a float
        {"1 1e-30 0 1", "the sample spacing is outside 1/64..1024 ft", nullptr}, // normals of nothing
        {"1 2000 0 1", "the sample spacing is outside 1/64..1024 ft", nullptr},
        {"12 1000 0 1", "the field is wider than 131072 ft", nullptr},
        {"1 2 -1e39 1", "a height bound is outside -100000..100000 ft", nullptr},
        // Heights that stopped the physics solver within seconds.
        {"1 2 -1e12 1e12", "a height bound is outside -100000..100000 ft", nullptr},
        {"1 2 0 1e12", "a height bound is outside -100000..100000 ft", nullptr},
    };
    for (const Case& c : cases) {
        clear_message_log();
        // Each header is followed by ":" so that the marker is present and only the header itself
        // can be at fault.
        write("terrain.hf", std::string(c.header) + "\n:");
        SCOPED_TRACE(c.header);
        std::vector<std::string> expected;
        if (c.scanned)
            expected.push_back(c.scanned);
        // A refused header posts these three lines in this order, after any scanner message.
        expected.push_back("Bad height field parameters");
        expected.push_back("Error reading heights");
        expected.push_back(std::string("Bad header in 't/terrain.hf': ") + c.fault);
        expect_failed_load(expected);
        // The count must match exactly: a refused header posts nothing beyond the expected lines.
        EXPECT_EQ(posted_messages().size(), expected.size());
    }
    // The widest sound field and the furthest heights load.
    clear_message_log();
    // Spacing 1/64 ft and heights of ±100000 ft sit exactly on the limits named above, so the
    // limits are inclusive.
    write("terrain.hf", hf_inline(1, 1.0f / 64, -100000, 100000, field_words()));
    EXPECT_EQ(load(), 1);
    EXPECT_TRUE(posted_messages().empty());
}

TEST_F(TerrainTest, TruncatedInlineHeightsFailTheLoad)
{
    std::string full = hf_inline(1, 2, 0, 65535, field_words());
    // The cuts are: one byte short of the end, eleven bytes short, and straight after ':' with no
    // samples at all. Each must fail as a read error, not as a bad header.
    for (size_t cut : {full.size() - 1, full.size() - 11, full.find(':') + 1}) {
        clear_message_log();
        write("terrain.hf", full.substr(0, cut));
        SCOPED_TRACE(cut);
        expect_failed_load({"Error reading heights"});
    }
}

TEST_F(TerrainTest, MissingMandatoryFilesAreReported)
{
    struct Case {
        std::vector<std::string> removed;
        const char* message;
    };
    const Case cases[] = {
        {{"terrain.hf"}, "Can't open 't/terrain.hf'"},
        {{"shading.ppm"}, "Can't open 't/shading.ppm'"},
        {{"tileinfo"}, "Can't open 't/texturelist'"},
        {{"tilemap"}, "Can't open 't/tilemap'"},
    };
    for (const Case& c : cases) {
        // Calling SetUp restores the files removed by the previous case and clears the message
        // log.
        SetUp();
        for (const std::string& name : c.removed)
            remove(name);
        SCOPED_TRACE(c.message);
        expect_failed_load({c.message});
    }
}

TEST_F(TerrainTest, MaterialsComeFromTexturelistWithoutTileinfo)
{
    remove("tileinfo");
    // In the second line the first number is read as the material's first friction value, 0.7.
    write("texturelist", "dirt.png\n0.7 1 2 grass.png\n");
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(terrain->material_count, 2);
    EXPECT_FLOAT_EQ(terrain->materials[1].friction[0], 0.7f);
    // tileinfo wins when both are there.
    free_terrain(terrain.get());
    write("tileinfo", three_materials);
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(terrain->material_count, 3);
}

TEST_F(TerrainTest, GroundWithoutMaterialsIsRefused)
{
    // A material that is opened but never closed by "addtile" counts as none, the same as an empty
    // file.
    write("tileinfo", "texture @dirt.png\n");
    expect_failed_load({"No ground materials in 't/tileinfo': no material is closed by \"addtile\""});
    clear_message_log();
    write("tileinfo", "");
    expect_failed_load({"No ground materials in 't/tileinfo': no material is closed by \"addtile\""});
    clear_message_log();
    remove("tileinfo");
    // Blank lines in texturelist name no texture, so the list yields no materials.
    write("texturelist", "\n\n");
    expect_failed_load({"No ground materials in 't/texturelist': no line names a texture"});
}

TEST_F(TerrainTest, ShadingIsStoredAtHalfIntensity)
{
    std::vector<unsigned char> rgb(N * N * 3, 0);
    // shading.ppm is halved with the remainder dropped: 255 → 127, 128 → 64, 3 → 1.
    rgb[0] = 255;
    rgb[1] = 128;
    rgb[2] = 3;
    write("shading.ppm", ppm(N, N, rgb));
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(terrain->shading[0], 127);
    EXPECT_EQ(terrain->shading[1], 64);
    EXPECT_EQ(terrain->shading[2], 1);
    free_terrain(terrain.get());

    // The over-bright file is taken as it stands and wins over shading.ppm.
    write("shadingx2.ppm", ppm(N, N, rgb));
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(terrain->shading[0], 255);
    EXPECT_EQ(terrain->shading[1], 128);
    free_terrain(terrain.get());

    // Without shading.ppm the over-bright file alone is enough.
    remove("shading.ppm");
    EXPECT_EQ(load(), 1);
}

TEST_F(TerrainTest, ShadingMustMatchTheGrid)
{
    struct Case {
        const char* file;
        std::string bytes;
        const char* message;
    };
    // Both shading files must be exactly samples × samples (5 × 5). Unreadable bytes are refused
    // as a picture before any size check.
    const Case cases[] = {
        {"shading.ppm", ppm(4, 5, std::vector<unsigned char>(60)), "Bad shading dimensions (4x5)"},
        {"shading.ppm", ppm(5, 6, std::vector<unsigned char>(90)), "Bad shading dimensions (5x6)"},
        {"shadingx2.ppm", ppm(1, 1, {1, 2, 3}), "Bad shading dimensions (1x1)"},
        {"shading.ppm", "P6\n5", "Error reading shading 't/shading.ppm': not an RGB picture the game reads"},
        {"shading.ppm", "not an image", "Error reading shading 't/shading.ppm': not an RGB picture the game reads"},
        {"shadingx2.ppm", "", "Error reading shading 't/shadingx2.ppm': not an RGB picture the game reads"},
    };
    for (const Case& c : cases) {
        SetUp();
        write(c.file, c.bytes);
        SCOPED_TRACE(c.message);
        expect_failed_load({c.message});
        // Removes any over-bright file this case wrote, because it would be picked up before
        // shading.ppm in the next case.
        remove("shadingx2.ppm");
    }
}

TEST_F(TerrainTest, ShadowsAreTheInvertedLight)
{
    ASSERT_EQ(load(), 1);
    for (int k = 0; k < N * N; k++)
        ASSERT_EQ(terrain->shadow[k], 0) << k;
    free_terrain(terrain.get());

    // The shadow is 255 minus the light: 0 → 255 and 55 → 200. Full light (255) gives no shadow,
    // the same as having no shadows file.
    std::vector<unsigned char> light(N * N, 255);
    light[0] = 0;
    light[7] = 55;
    write("shadows.pgm", pgm(N, N, light));
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(terrain->shadow[0], 255);
    EXPECT_EQ(terrain->shadow[7], 200);
    EXPECT_EQ(terrain->shadow[8], 0);
}

TEST_F(TerrainTest, ShadowsOfTheWrongSizeFailTheLoad)
{
    write("shadows.pgm", pgm(3, 3, std::vector<unsigned char>(9)));
    // No particular message is expected here, because the size complaint goes to the log file
    // rather than to the posted messages.
    expect_failed_load({});
    EXPECT_NE(read_file(home.log_file()).find("Bad shadow dimensions (3x3)\n"), std::string::npos);

    clear_message_log();
    write("shadows.pgm", "P5 garbage");
    expect_failed_load({"Error reading shadows 't/shadows.pgm': not a grey picture the game reads"});
}

class SavedTerrainTest : public TerrainTest {};

TEST_F(SavedTerrainTest, SaveThenLoadGivesTheSameField)
{
    std::vector<unsigned char> rgb(N * N * 3, 100);
    rgb[0] = 127;
    rgb[1] = 128;
    rgb[2] = 255;
    write("shadingx2.ppm", ppm(N, N, rgb));
    ASSERT_EQ(load(), 1);
    // Goes below the loaded minimum of 0. Saving must widen the range to it; otherwise the word
    // for this sample could not hold its height.
    terrain->heights[6] = -12.5f; // an editor change below the old minimum
    std::vector<float> heights(terrain->heights, terrain->heights + N * N);
    std::vector<unsigned char> shading(terrain->shading, terrain->shading + N * N * 3);
    ASSERT_EQ(save_terrain(terrain.get()), 1);
    // Saving sets the bounds to the lowest and highest heights now in the field: −12.5 and the
    // largest word, 100.
    EXPECT_FLOAT_EQ(terrain->min_height, -12.5f);
    EXPECT_FLOAT_EQ(terrain->max_height, 100);

    // The copy goes to the home folder and holds only the header line.
    EXPECT_EQ(read_file(home.home("t/terrain.hf")), "1 2.000000 -12.500000 100.000000\n");
    std::string full = read_file(home.home("t/shading.ppm"));
    ASSERT_EQ(full.size(), 11 + size_t(N * N * 3));
    EXPECT_EQ(full.substr(0, 11), "P6\n5 5\n255\n");
    // The plain shading file is written at double intensity and capped at 255: 127 → 254, 128 →
    // 256 → 255, 255 → 255, 100 → 200.
    EXPECT_EQ((unsigned char)full[11], 254);
    EXPECT_EQ((unsigned char)full[12], 255);
    EXPECT_EQ((unsigned char)full[13], 255);
    EXPECT_EQ((unsigned char)full[14], 200);
    EXPECT_EQ(read_file(home.home("t/shadingx2.ppm")), ppm(N, N, rgb));
    // The tile byte 7 that named no material is saved as the material it resolved to, 2.
    EXPECT_EQ(read_file(home.home("t/tilemap")), std::string("\0\1\2\2", 4));

    free_terrain(terrain.get());
    ASSERT_EQ(load(), 1);
    // The heights come back through 16-bit words spread over the new range, so each may be off by
    // up to one step of 112.5 / 65535 ft.
    const float step = (100 + 12.5f) / 65535;
    for (int k = 0; k < N * N; k++)
        EXPECT_NEAR(terrain->heights[k], heights[k], step) << k;
    // Shading comes back exactly, because the over-bright copy is read in preference to the
    // doubled plain one.
    EXPECT_EQ(std::vector<unsigned char>(terrain->shading, terrain->shading + N * N * 3), shading);
    EXPECT_EQ(terrain->tile_map[3], 2);
}

TEST_F(SavedTerrainTest, LevelFieldSavesWithoutARange)
{
    // Both bounds are 7, so the range between them is zero. The saved copy must still load back as
    // 7 at every sample.
    write("terrain.hf", hf_inline(1, 2, 7, 7, std::vector<uint16_t>(N * N, 0)));
    ASSERT_EQ(load(), 1);
    ASSERT_EQ(save_terrain(terrain.get()), 1);
    free_terrain(terrain.get());
    ASSERT_EQ(load(), 1);
    for (int k = 0; k < N * N; k++)
        EXPECT_FLOAT_EQ(terrain->heights[k], 7) << k;
}

TEST_F(SavedTerrainTest, FileThatCannotBeCreatedStopsTheSave)
{
    ASSERT_EQ(load(), 1);
    clear_message_log();
    // A plain file where the home copy of the track folder should be, and a
    // folder in place of the data folder's file (the data layer writes there
    // when the home folder refuses): nothing can be created.
    write_file(home.home("t"), "in the way");
    remove("terrain.hf");
    std::filesystem::create_directories(home.data("t/terrain.hf"));
    EXPECT_EQ(save_terrain(terrain.get()), 0);
    // The message names the file alone, not its folder. The save stops at the first file it cannot
    // create.
    EXPECT_EQ(posted_messages(), std::vector<std::string>{"Can't open 'terrain.hf'"});

    // A folder in place of one file stops the save at that file.
    std::filesystem::remove(home.home("t"));
    // terrain.hf can be written now, so the save reaches shading.ppm and stops there.
    std::filesystem::create_directories(home.home("t/shading.ppm"));
    remove("shading.ppm");
    std::filesystem::create_directories(home.data("t/shading.ppm"));
    clear_message_log();
    EXPECT_EQ(save_terrain(terrain.get()), 0);
    EXPECT_EQ(posted_messages(), std::vector<std::string>{"Can't open 'shading.ppm'"});
    // tilemap comes after shading.ppm in the save, so it was never written.
    EXPECT_FALSE(file_exists(home.home("t/tilemap")));
}

TEST(TrackFile, OpensFolderAndNameAndReportsMandatoryFiles)
{
    TestHome home;
    clear_message_log();
    write_file(home.data("t/desc"), "Hill\n");
    // The last argument marks the file as mandatory, meaning a missing file is reported; here the
    // file exists and opens.
    DataStream* stream = open_track_file("@t", "desc", "rb", true);
    ASSERT_NE(stream, nullptr);
    char line[16];
    EXPECT_STREQ(data_gets(stream, line, sizeof line), "Hill\n");
    data_close(stream);

    // A missing optional file gives null and posts nothing; only a mandatory one is reported.
    EXPECT_EQ(open_track_file("@t", "lighting", "rb", false), nullptr);
    EXPECT_TRUE(posted_messages().empty());
    EXPECT_EQ(open_track_file("@t", "tilemap", "rb", true), nullptr);
    EXPECT_EQ(posted_messages(), std::vector<std::string>{"Can't open 't/tilemap'"});
}

} // namespace
