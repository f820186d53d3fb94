#include "track/terrain.h"
#include "track/terrain_lod.h"

#include "assets/image.h"
#include "assets/registry.h"
#include "base/alloc.h"
#include "base/launch.h"
#include "base/message_log.h"
#include "base/sha1.h"
#include "data/home.h"
#include "data/stream.h"
#include "koru/log.h"
#include "track/file_check.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

Terrain* current_terrain = nullptr;

namespace {

// The largest field a track may have: M = 12 is 8193 x 8193 samples, eight
// times the area of our largest track and about 270 MB of heights. A header
// beyond it is a damaged file, not a track to spend gigabytes on.
constexpr int32_t max_size_log2 = 12;

// The triangle under a point, as its corner c (the first-named corner of the
// triangle) and the corners p and q beside it along x and along z. Every case
// of the triangle rule has this shape, so one formula serves all four:
// h = H(c) + a (H(p) - H(c)) + b (H(q) - H(c)).
struct CellTriangle {
    int32_t c, p, q; // element indices into heights
    float a, b;      // weights toward p and q
    int32_t far_x;   // 1: c lies on column i + 1 (then p is to its left)
    int32_t far_z;   // 1: c lies on row j + 1 (then q is below it)
};

// The queries run for every wheel and robot probe of every step, at points
// that jump across the field, so the cell and triangle are chosen with
// arithmetic rather than with branches that mispredict half the time.
//
// Outside [0, N - 1] along an axis both samples of a cell clamp to the same
// edge sample, so the surface there is level along that axis and its two
// triangles are one plane: neither the cell's parity nor the fraction along
// that axis changes the height or the normal. Such a position is therefore
// taken on the edge itself (fraction 0) with no step to the next sample,
// which also keeps far, infinite and not-a-number coordinates inside the
// arrays. Inside, including the far edge u = N - 1, the cell and fractions
// are exactly floor(u) and u - floor(u).
struct AxisCell {
    int32_t index; // first sample of the cell
    int32_t step;  // 1 to the second sample, 0 where both clamp to one
    float fraction;
};

[[gnu::always_inline]] inline AxisCell axis_cell(float u, float last)
{
    float clamped = u > 0.0f ? u : 0.0f;
    clamped = clamped < last ? clamped : last;
    AxisCell cell;
    cell.index = int32_t(clamped);
    cell.fraction = clamped - float(cell.index);
    cell.step = int32_t(u >= 0.0f) & int32_t(u < last);
    return cell;
}

// Inlined into each query: as a call it returns its record through memory.
[[gnu::always_inline]] inline CellTriangle cell_triangle(const Terrain* t, float x, float z)
{
    float last = float(t->samples - 1);
    AxisCell cx = axis_cell(x * t->inv_spacing, last);
    AxisCell cz = axis_cell(z * t->inv_spacing, last);
    int32_t i = cx.index, j = cz.index;
    float fx = cx.fraction, fz = cz.fraction;
    int32_t dx = cx.step;                 // element offset to column i + 1
    int32_t dz = t->samples & -cz.step;   // element offset to row j + 1

    // Odd cells are cut from (i+1, j) to (i, j+1): the corner is (i, j) on
    // the near side of that diagonal and (i+1, j+1) beyond it. Even cells
    // are cut from (i, j) to (i+1, j+1): the corner is (i+1, j) below the
    // diagonal (points on it included) and (i, j+1) above it.
    int32_t odd = (i + j) & 1;
    int32_t beyond = int32_t(fx + fz > 1.0f);
    int32_t below = int32_t(fz <= fx);
    int32_t far_x = below ^ ((below ^ beyond) & -odd); // odd ? beyond : below
    int32_t far_z = far_x ^ odd ^ 1;                    // odd ? beyond : !below

    CellTriangle tri;
    int32_t step_x = dx & -far_x; // the corner's offset from (i, j)
    int32_t step_z = dz & -far_z;
    tri.c = j * t->samples + i + step_x + step_z;
    tri.p = tri.c + dx - 2 * step_x;
    tri.q = tri.c + dz - 2 * step_z;
    const float wx[2] = {fx, 1.0f - fx};
    const float wz[2] = {fz, 1.0f - fz};
    tri.a = wx[far_x];
    tri.b = wz[far_z];
    tri.far_x = far_x;
    tri.far_z = far_z;
    return tri;
}

TerrainGraphicsHooks graphics_hooks;

void clear_terrain(Terrain* t)
{
    memset(t, 0, sizeof *t);
    t->dug_box[0] = 1; // nothing dug
}

// The spacing of the samples: from 1/64 ft, where the face normals (s^2 in
// y on level ground) are still well clear of zero, to 1024 ft; and the field
// at most 131072 ft (25 miles) across, where a float still resolves 1/64 ft.
constexpr ValueRange spacing_range = {1.0f / 64, 1024};
constexpr float max_world_size = 131072;

// What is wrong with a header, or null when it is sound.
const char* header_fault(int32_t m, float s, float low, float high)
{
    if (m < 0 || m > max_size_log2)
        return "the size exponent is outside 0..12";
    // A zero or negative spacing would divide by zero in every query.
    if (!spacing_range.holds(s))
        return "the sample spacing is outside 1/64..1024 ft";
    if (!(s * 2.0f * float(1 << m) <= max_world_size))
        return "the field is wider than 131072 ft";
    // Every height reaches the wheels' contacts and the physics.
    if (!height_range.holds(low) || !height_range.holds(high))
        return "a height bound is outside -100000..100000 ft";
    return nullptr;
}

float height_of(const Terrain* t, uint16_t v)
{
    double low = t->min_height, high = t->max_height;
    return float(low + double(v) * (high - low) / 65535.0);
}

// SHA-1 of the height words as stored (low byte first), a fingerprint for the
// log; it is only worked out when the log level will show it.
struct HeightDigest {
    bool wanted;
    Sha1 sha;
    explicit HeightDigest(bool on) : wanted(on)
    {
        if (wanted)
            sha1_start(&sha);
    }
    void add(const unsigned char* words, size_t count)
    {
        if (wanted)
            sha1_add(&sha, words, count * 2);
    }
    void log()
    {
        if (!wanted)
            return;
        uint8_t digest[20];
        char hex[41];
        sha1_finish(&sha, digest);
        sha1_hex(digest, hex);
        koru_log("%s\n", hex);
    }
};

// The height words of the field (two bytes each, low byte first, rows in
// order), read row by row: the buffer grows only as the file delivers, so a
// header that promises more than the file holds costs nothing. False when
// the rows run out, with the count that came.
bool read_inline_heights(const Terrain* t, DataStream* stream, std::vector<unsigned char>* words, int32_t* rows)
{
    const size_t row_bytes = size_t(t->samples) * 2;
    for (*rows = 0; *rows < t->samples; ++*rows) {
        size_t at = words->size();
        words->resize(at + row_bytes);
        if (data_read(stream, words->data() + at, int(row_bytes)) != int(row_bytes))
            return false;
    }
    return true;
}

// The words from the image "terrain.png", its last row and column repeated
// where it is smaller than the field. False when it cannot be read: a field
// without heights is no track.
bool read_image_heights(const Terrain* t, const char* folder, const char* why, std::vector<unsigned char>* words)
{
    int32_t n = t->samples;
    std::string name = std::string(folder) + "/terrain.png";
    uint16_t* image = nullptr;
    int32_t width = 0, height = 0;
    if (!read_png_grey16(name.c_str(), &image, &width, &height) || width <= 0 || height <= 0) {
        free(image);
        post_messagef("Can't read heights from '%.400s': %s", track_file_name(nullptr, name.c_str()), why);
        return false;
    }
    words->resize(size_t(n) * size_t(n) * 2);
    for (int32_t j = 0; j < n; j++) {
        const uint16_t* source = image + size_t(j < height ? j : height - 1) * size_t(width);
        unsigned char* row = words->data() + size_t(j) * size_t(n) * 2;
        for (int32_t i = 0; i < n; i++) {
            uint16_t v = source[i < width ? i : width - 1];
            row[2 * i] = uint8_t(v);
            row[2 * i + 1] = uint8_t(v >> 8);
        }
    }
    free(image);
    return true;
}

void store_heights(Terrain* t, const std::vector<unsigned char>& words, HeightDigest& digest)
{
    size_t count = size_t(t->samples) * size_t(t->samples);
    t->heights = static_cast<float*>(alloc_or_die(count * sizeof(float)));
    digest.add(words.data(), count);
    for (size_t k = 0; k < count; k++)
        t->heights[k] = height_of(t, uint16_t(words[2 * k] | words[2 * k + 1] << 8));
}

bool load_shading(Terrain* t, const char* folder)
{
    bool halve = false;
    DataStream* stream = open_track_file(folder, "shadingx2.ppm", "rb", false);
    if (!stream) {
        stream = open_track_file(folder, "shading.ppm", "rb", true);
        if (!stream)
            return false;
        halve = true;
    }
    ImageChain image{};
    const std::string path = std::string(folder) + "/" + (halve ? "shading.ppm" : "shadingx2.ppm");
    const std::string name = track_file_name(stream, path.c_str());
    bool ok = read_rgb_image(stream, &image);
    data_close(stream);
    if (!ok || image.channels != 3) {
        if (ok)
            free(image.pixels);
        post_messagef("Error reading shading '%.900s': not an RGB picture the game reads", name.c_str());
        return false;
    }
    if (image.width != t->samples || image.height != t->samples) {
        post_messagef("Bad shading dimensions (%dx%d)", image.width, image.height);
        post_messagef("'%.900s' must be %d x %d for its height field", name.c_str(), t->samples, t->samples);
        free(image.pixels);
        return false;
    }
    // Level 0 is the shading; the reduced copies behind it are not needed.
    size_t bytes = size_t(t->samples) * size_t(t->samples) * 3;
    t->shading = static_cast<unsigned char*>(realloc_or_die(image.pixels, bytes));
    if (halve)
        for (size_t k = 0; k < bytes; k++)
            t->shading[k] >>= 1;
    return true;
}

bool load_tile_map(Terrain* t, const char* folder)
{
    DataStream* stream = open_track_file(folder, "tilemap", "rb", true);
    if (!stream)
        return false;
    const std::string name = track_file_name(stream, (std::string(folder) + "/tilemap").c_str());
    int32_t count = t->tiles * t->tiles;
    t->tile_map = static_cast<unsigned char*>(alloc_or_die(size_t(count)));
    int32_t got = data_read(stream, t->tile_map, count);
    data_close(stream);
    // A short map would leave part of the ground a material nobody chose.
    if (got != count) {
        post_messagef("Short tile map '%.900s' (%d of %d tiles)", name.c_str(), got < 0 ? 0 : got, count);
        return false;
    }
    unsigned char last = static_cast<unsigned char>(t->material_count - 1);
    for (int32_t k = 0; k < count; k++)
        if (t->tile_map[k] > last)
            t->tile_map[k] = last;
    return true;
}

bool load_materials(Terrain* t, const char* folder)
{
    DataStream* stream = open_track_file(folder, "tileinfo", "rb", false);
    const char* file = "tileinfo";
    if (stream) {
        parse_tileinfo(t, stream);
    } else {
        file = "texturelist";
        stream = open_track_file(folder, file, "rb", true);
        if (!stream)
            return false;
        parse_texturelist(t, stream);
    }
    const std::string name = track_file_name(stream, (std::string(folder) + "/" + file).c_str());
    data_close(stream);
    // Every tile must name a material; a file that defines none leaves the
    // ground without grip or texture, so the track cannot be used.
    if (t->material_count == 0) {
        const bool tileinfo = strcmp(file, "tileinfo") == 0;
        post_messagef("No ground materials in '%.900s': %s", name.c_str(),
                      tileinfo ? "no material is closed by \"addtile\"" : "no line names a texture");
        return false;
    }
    return true;
}

bool load_shadows(Terrain* t, const char* folder)
{
    size_t count = size_t(t->samples) * size_t(t->samples);
    DataStream* stream = open_track_file(folder, "shadows.pgm", "rb", false);
    if (!stream) {
        t->shadow = static_cast<unsigned char*>(alloc_or_die(count));
        memset(t->shadow, 0, count);
        return true;
    }
    const std::string name = track_file_name(stream, (std::string(folder) + "/shadows.pgm").c_str());
    unsigned char* grey = nullptr;
    int32_t width = 0, height = 0;
    bool ok = read_pgm(stream, &grey, &width, &height);
    data_close(stream);
    if (!ok) {
        post_messagef("Error reading shadows '%.900s': not a grey picture the game reads", name.c_str());
        return false;
    }
    if (width != t->samples || height != t->samples) {
        koru_log("Bad shadow dimensions (%dx%d)\n", width, height);
        post_messagef("'%.900s' must be %d x %d for its height field", name.c_str(), t->samples, t->samples);
        free(grey);
        return false;
    }
    // The file stores light, memory stores shadow.
    for (size_t k = 0; k < count; k++)
        grey[k] = uint8_t(255 - grey[k]);
    t->shadow = grey;
    return true;
}

bool write_all(DataStream* stream, const void* bytes, size_t count)
{
    return data_write(stream, bytes, int(count)) == int(count);
}

// Creates one file of the save, reporting the name when it cannot be made.
DataStream* create_track_file(const Terrain* t, const char* name)
{
    DataStream* stream = open_track_file(t->folder, name, "wb", false);
    if (!stream)
        post_messagef("Can't open '%s'", name);
    return stream;
}

// Ends one file of the save: a failed write or flush is reported, so that a
// full disk does not pass for a saved track.
bool finish_track_file(DataStream* stream, const char* name, bool written)
{
    written = written && data_flush(stream) == 0;
    data_close(stream);
    if (!written)
        post_messagef("Error writing '%s'", name);
    return written;
}

bool save_shading(const Terrain* t, const char* name, bool full_intensity)
{
    DataStream* stream = create_track_file(t, name);
    if (!stream)
        return false;
    int32_t n = t->samples;
    bool ok = data_printf(stream, "P6\n%d %d\n255\n", n, n) > 0;
    std::vector<unsigned char> row(size_t(n) * 3);
    for (int32_t j = 0; j < n && ok; j++) {
        const unsigned char* source = t->shading + size_t(j) * row.size();
        for (size_t k = 0; k < row.size(); k++) {
            unsigned char b = source[k];
            row[k] = full_intensity ? (b >= 128 ? 255 : uint8_t(2 * b)) : b;
        }
        ok = write_all(stream, row.data(), row.size());
    }
    return finish_track_file(stream, name, ok);
}

} // namespace

DataStream* open_track_file(const char* folder, const char* name, const char* mode, bool mandatory)
{
    std::string path = std::string(folder ? folder : "") + "/" + name;
    DataStream* stream = data_open(path.c_str(), mode);
    if (!stream && mandatory)
        post_messagef("Can't open '%.950s'", track_file_name(nullptr, path.c_str()));
    return stream;
}

int load_terrain(Terrain* t, const char* folder)
{
    clear_terrain(t);
    if (!folder)
        folder = "";
    DataStream* hf = open_track_file(folder, "terrain.hf", "rb", true);
    if (!hf)
        return 0;
    const std::string hf_name = track_file_name(hf, (std::string(folder) + "/terrain.hf").c_str());
    int32_t m = 0;
    float s = 0, low = 0, high = 0;
    const int read = data_scan(hf, "%d %f %f %f ", &m, &s, &low, &high);
    const char* fault = read < 4 ? "it does not start with the size exponent, spacing and two height bounds"
                                 : header_fault(m, s, low, high);
    if (fault) {
        post_message("Bad height field parameters");
        post_message("Error reading heights");
        post_messagef("Bad header in '%.900s': %s", hf_name.c_str(), fault);
        data_close(hf);
        return 0;
    }
    int marker = data_getc(hf);

    t->folder = intern_string(folder);
    t->size_log2 = m;
    t->spacing = s;
    t->inv_spacing = 1.0f / s;
    t->tile_size = 2 * s;
    t->world_size = s * 2.0f * float(1 << m);
    t->tiles = 1 << m;
    t->samples = (1 << (m + 1)) + 1;
    t->max_height = high;
    t->min_height = low;

    std::vector<unsigned char> words;
    if (marker == ':') {
        int32_t rows = 0;
        if (!read_inline_heights(t, hf, &words, &rows)) {
            data_close(hf);
            post_message("Error reading heights");
            post_messagef("'%.900s' holds %d of its %d rows of heights", hf_name.c_str(), rows, t->samples);
            free_terrain(t);
            return 0;
        }
    } else {
        // Without the marker the heights are in the picture; when it cannot
        // be read, the height field itself may be what is broken.
        char why[1100];
        if (marker < 0)
            snprintf(why, sizeof why, "'%.900s' ends after its header, without ':' and the heights", hf_name.c_str());
        else if (marker > ' ' && marker < 127)
            snprintf(why, sizeof why, "'%.900s' has '%c' after its header where ':' and the heights belong",
                     hf_name.c_str(), marker);
        else
            snprintf(why, sizeof why, "'%.900s' has byte %d after its header where ':' and the heights belong",
                     hf_name.c_str(), marker);
        if (!read_image_heights(t, folder, why, &words)) {
            data_close(hf);
            free_terrain(t);
            return 0;
        }
    }
    data_close(hf);
    HeightDigest digest(launch.debug_level >= 2);
    store_heights(t, words, digest);
    digest.log();
    std::vector<unsigned char>().swap(words);

    // The files that must match the height field are checked before the
    // level of detail, which takes a while on a large field, is computed.
    if (!load_shading(t, folder)) {
        free_terrain(t);
        return 0;
    }
    if (launch.debug_level >= 1)
        koru_log("%lu bytes texture memory used before ground tiles loaded\n", (unsigned long)texture_memory_in_use());
    if (!load_materials(t, folder)) {
        free_terrain(t);
        return 0;
    }
    if (launch.debug_level >= 1)
        koru_log("%lu bytes texture memory used after ground tiles loaded\n", (unsigned long)texture_memory_in_use());
    if (!load_tile_map(t, folder) || !load_shadows(t, folder)) {
        free_terrain(t);
        return 0;
    }
    // The optional decals, before the renderer bakes the ground's textures.
    if (DataStream* decals = open_track_file(folder, "decals", "rb", false)) {
        const std::string path = std::string(folder) + "/decals";
        load_decals(&t->decals, t->world_size, decals, track_file_name(decals, path.c_str()));
        data_close(decals);
    }
    t->lod_tolerance = launch.terrain_detail;
    lod_allocate(t);
    if (graphics_hooks.build)
        graphics_hooks.build(t);
    current_terrain = t;
    return 1;
}

void set_terrain_graphics_hooks(const TerrainGraphicsHooks& hooks)
{
    graphics_hooks = hooks;
}

void free_terrain(Terrain* t)
{
    if (t->graphics && graphics_hooks.release)
        graphics_hooks.release(t);
    free(t->heights);
    free(t->shading);
    free(t->shadow);
    free(t->tile_map);
    free_decals(&t->decals);
    free(t->lit);
    free(t->lit_known);
    lod_free(t);
    if (current_terrain == t)
        current_terrain = nullptr;
    clear_terrain(t);
}

int save_terrain(Terrain* t)
{
    if (!t->heights)
        return 0;
    int32_t n = t->samples;
    size_t count = size_t(n) * size_t(n);
    float low = t->heights[0], high = t->heights[0];
    for (size_t k = 1; k < count; k++) {
        low = t->heights[k] < low ? t->heights[k] : low;
        high = t->heights[k] > high ? t->heights[k] : high;
    }
    t->min_height = low;
    t->max_height = high;

    DataStream* hf = create_track_file(t, "terrain.hf");
    if (!hf)
        return 0;
    bool ok = data_printf(hf, "%d %f %f %f\n", t->size_log2, double(t->spacing), double(low), double(high)) > 0;
    if (!finish_track_file(hf, "terrain.hf", ok))
        return 0;

    // A level field has no range to spread over the 16 bits; it is all 0.
    double range = double(high) - double(low);
    std::vector<uint16_t> words(count);
    for (size_t k = 0; k < count; k++) {
        double v = range > 0 ? (double(t->heights[k]) - low) / range * 65535.0 + 0.5 : 0.0;
        words[k] = uint16_t(v >= 0 ? (v <= 65535 ? v : 65535) : 0); // not-a-number gives 0
    }
    std::string png = std::string(t->folder) + "/terrain.png";
    if (!write_png_grey16(png.c_str(), words.data(), n, n)) {
        post_message("Can't open 'terrain.png'");
        return 0;
    }

    if (!save_shading(t, "shading.ppm", true) || !save_shading(t, "shadingx2.ppm", false))
        return 0;

    DataStream* tiles = create_track_file(t, "tilemap");
    if (!tiles)
        return 0;
    ok = write_all(tiles, t->tile_map, size_t(t->tiles) * size_t(t->tiles));
    if (!finish_track_file(tiles, "tilemap", ok))
        return 0;
    return 1;
}

float terrain_height(const Terrain* t, float x, float z)
{
    CellTriangle tri = cell_triangle(t, x, z);
    const float* h = t->heights;
    float hc = h[tri.c];
    return hc + tri.a * (h[tri.p] - hc) + tri.b * (h[tri.q] - hc);
}

void terrain_normal(const Terrain* t, float x, float z, float out[3])
{
    CellTriangle tri = cell_triangle(t, x, z);
    const float* h = t->heights;
    float s = t->spacing;
    float hc = h[tri.c];
    // Edges c->p = (ex, dp, 0) and c->q = (0, dq, ez); their cross product is
    // (dp ez, -ex ez, ex dq), turned over when it points down.
    float ex = s * float(1 - 2 * tri.far_x);
    float ez = s * float(1 - 2 * tri.far_z);
    float dp = h[tri.p] - hc;
    float dq = h[tri.q] - hc;
    float flip = float(2 * (tri.far_x ^ tri.far_z) - 1);
    out[0] = flip * (dp * ez);
    out[1] = flip * -(ex * ez);
    out[2] = flip * (ex * dq);
}

int terrain_tile(const Terrain* t, float x, float z)
{
    float last = float(t->tiles - 1);
    float a = x * t->inv_spacing * 0.5f;
    float b = z * t->inv_spacing * 0.5f;
    a = a > 0 ? a : 0;
    a = a < last ? a : last;
    b = b > 0 ? b : 0;
    b = b < last ? b : last;
    return t->tile_map[int32_t(b) * t->tiles + int32_t(a)];
}
