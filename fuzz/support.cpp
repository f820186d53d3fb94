/*
 * Builds the shared fixture for the fuzz targets: a scratch folder tree made on first use, a small
 * generated track written file by file into the data folder, and the loading and checking of that
 * track. fuzz_folders makes the folders and points the environment at them before any target reads
 * data; fuzz_terrain_file writes a folder's track once, then swaps in one file per input and loads
 * the whole track. fuzz_keep_ground loads a wider copy of the same track once for the process, and
 * fuzz_check_terrain aborts when a loaded ground breaks the sizes and ranges its users rely on.
 */
#include "support.h"

#include "assets/image.h"
#include "base/message_log.h"
#include "data/home.h"
#include "koru/log.h"
#include "support/fixture.h"
#include "track/terrain.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

namespace {

// Made only through the function-local static in fuzz_folders, so the folders exist and the
// environment is set before the first target touches the data layer.
struct Scratch {
    TempDir root; // removed with everything in it at exit
    FuzzFolders folders;

    Scratch()
    {
        folders.home = root.at("home/Dustline/");
        folders.data = root.at("data/");
        folders.work = root.at("work/");
        std::error_code ec;
        for (const std::string& folder : {folders.home, folders.data, folders.work})
            std::filesystem::create_directories(folder, ec);
        setenv("HOME", root.at("home").c_str(), 1);
        setenv("XDG_DATA_HOME", root.at("home").c_str(), 1);
        setenv("DL_HOME", root.at("data").c_str(), 1);
        unsetenv("KORU_LOGFILE");
        koru_log_reset();
        data_reset();
    }
};

std::string small_track_heights(float spacing)
{
    char header[64];
    // The header, then ':' and the 9 x 9 samples as two-byte words, low byte first.
    std::snprintf(header, sizeof header, "%d %g 0 10\n:", int(fuzz_track_size_log2), double(spacing));
    // A gentle slope, so the ground has a normal that is not straight up.
    std::string text = header;
    for (int j = 0; j < fuzz_track_samples; j++)
        for (int i = 0; i < fuzz_track_samples; i++) {
            // Each sample rises by 4000 per step in i or j: the far corner (8, 8) gets 16 x 4000 =
            // 64000, still below 65536, so no word wraps.
            unsigned word = unsigned(i + j) * 4000u;
            text += char(word & 0xff);
            text += char(word >> 8);
        }
    return text;
}

std::string netpbm(const char* magic, int channels, unsigned char value)
{
    const std::string side = std::to_string(int(fuzz_track_samples));
    std::string text = std::string(magic) + "\n" + side + " " + side + "\n255\n";
    // Every sample is the same byte: the 9 x 9 P6 picture is 9 x 9 x 3 = 243 bytes of 128.
    text.append(size_t(fuzz_track_samples * fuzz_track_samples * channels), char(value));
    return text;
}

// The small track, with the given sample spacing, less the file named in
// left_out (none when it is null); returns the folder's search-path name.
std::string write_small_track(const char* folder, float spacing, const char* left_out)
{
    const std::string path = fuzz_folders().data + folder + "/";
    std::filesystem::create_directories(path);
    // The height image that a header without inline heights falls back to.
    std::vector<uint16_t> grey(size_t(fuzz_track_samples * fuzz_track_samples));
    // k * 700 peaks at 80 x 700 = 56000, which still fits a uint16_t.
    for (size_t k = 0; k < grey.size(); k++)
        grey[k] = uint16_t(k * 700);

    struct File {
        const char* name;
        std::string bytes;
    };
    const File files[] = {
        {"terrain.hf", small_track_heights(spacing)},
        {"shadingx2.ppm", netpbm("P6", 3, 128)},
        {"shadows.pgm", netpbm("P5", 1, 255)},
        {"tilemap", std::string(size_t(fuzz_track_tiles * fuzz_track_tiles), '\0')},
        {"tileinfo", "texture @ground.png\nfriction 1.0 1.0\nroll_resist 5 15 1\naddtile\n"},
    };
    for (const File& file : files)
        if (!left_out || std::string(left_out) != file.name)
            write_file(path + file.name, file.bytes);
    // terrain.png is not in files[], so left_out is compared with it separately.
    if (!left_out || std::string(left_out) != "terrain.png")
        write_png_grey16((path + "terrain.png").c_str(), grey.data(), fuzz_track_samples, fuzz_track_samples);
    return std::string("@") + folder;
}

} // namespace

const FuzzFolders& fuzz_folders()
{
    static Scratch scratch;
    return scratch.folders;
}

bool fuzz_write(const std::string& path, const uint8_t* data, size_t size)
{
    write_file(path, std::string(reinterpret_cast<const char*>(data), size));
    if (file_exists(path))
        return true;
    std::fprintf(stderr, "fuzz: can't write %s\n", path.c_str());
    return false;
}

void fuzz_check_terrain(const Terrain& t)
{
    auto fail = [](const char* what) {
        std::fprintf(stderr, "fuzz: loaded ground breaks its promise: %s\n", what);
        std::abort();
    };
    if (!t.heights || !t.shading || !t.shadow || !t.tile_map)
        fail("an array is missing");
    if (t.material_count < 1 || t.material_count > max_materials)
        fail("material count out of range");
    // With size_log2 2 this demands 9 samples and 4 tiles a side, as the fixture enum has.
    if (t.samples != (1 << (t.size_log2 + 1)) + 1 || t.tiles != 1 << t.size_log2)
        fail("grid sizes disagree");
    const size_t tiles = size_t(t.tiles) * size_t(t.tiles);
    for (size_t k = 0; k < tiles; k++)
        if (t.tile_map[k] >= t.material_count)
            fail("a tile names a material that does not exist");
    const float w = t.world_size;
    // Probes run from one world size before the origin to twice past it; height and normal results
    // are discarded, and only the tile numbers are checked.
    const float probes[] = {-w, -1, 0, 0.3f * w, 0.5f * w, w, 2 * w};
    for (float x : probes)
        for (float z : probes) {
            terrain_height(&t, x, z);
            float normal[3];
            terrain_normal(&t, x, z, normal);
            int tile = terrain_tile(&t, x, z);
            if (tile < 0 || tile >= t.material_count)
                fail("a tile query names a material that does not exist");
        }
}

void fuzz_terrain_file(const char* folder, const char* left_out, const char* file, const uint8_t* data, size_t size)
{
    static std::set<std::string> written;
    const std::string track = std::string("@") + folder;
    // insert(...).second is true only the first time a folder is seen, so each folder's track is
    // written once per process and later inputs overwrite only the named file.
    if (written.insert(folder).second)
        write_small_track(folder, 1, left_out);
    if (!fuzz_write(fuzz_folders().data + folder + "/" + file, data, size))
        return;
    // The record holds the whole material table: too big for the stack.
    static Terrain* terrain = new Terrain{};
    if (load_terrain(terrain, track.c_str())) {
        fuzz_check_terrain(*terrain);
        free_terrain(terrain);
    }
    clear_message_log();
}

void fuzz_keep_ground()
{
    static Terrain* ground = nullptr;
    if (ground)
        return;
    ground = new Terrain{};
    // Spacing 128 over the 8 gaps between 9 samples spans 1024 a side; the static pointer makes
    // every later call return at once.
    const std::string track = write_small_track("fuzz_ground", 128, nullptr);
    if (!load_terrain(ground, track.c_str())) {
        std::fprintf(stderr, "fuzz: the small track does not load\n");
        std::abort();
    }
    clear_message_log();
}
