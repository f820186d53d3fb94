// Writes the seed corpora of the fuzz targets from the data release: a few
// files per target in <corpus>/<target>/, read from the release through the
// program's own data layer and readers. Shipped files too large to fuzz well
// are shrunk: height fields, shading and shadow pictures and tile maps are
// sampled down to the 9 x 9 grid of the small track the targets load, with
// the sample spacing widened so that the field keeps its size and the
// track's objects still stand on it.
//
// Usage: fuzz-seeds <release folder> <corpus folder>
#include "datagen/image_out.h"
#include "datagen/saf_writer.h"
#include "assets/image.h"
#include "data/config.h"
#include "data/home.h"
#include "data/stream.h"
#include "scan_formats.h"
#include "support.h"
#include "support/fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string corpus;
bool failed = false;

void complain(const std::string& what)
{
    std::fprintf(stderr, "fuzz-seeds: %s\n", what.c_str());
    failed = true;
}

// The bytes of a data name as a loader gets them (a "x.gz" member inflated
// when asked for as "x"); empty, and the run marked failed, when missing.
std::string member(const std::string& name)
{
    DataStream* stream = data_open(("@" + name).c_str(), "rb");
    if (!stream) {
        complain("the release has no " + name);
        return "";
    }
    std::string bytes;
    char block[65536];
    int n;
    while ((n = data_read(stream, block, int(sizeof block))) > 0)
        bytes.append(block, size_t(n));
    data_close(stream);
    return bytes;
}

// The stored bytes of an archive member, compressed ones as stored.
std::string stored_member(const std::string& name)
{
    int count = 0;
    const DataIndexEntry* index = data_index(&count);
    for (int i = 0; i < count; i++) {
        if (name != index[i].name)
            continue;
        FILE* file = std::fopen(index[i].path, "rb");
        std::string bytes(size_t(index[i].size), '\0');
        bool ok = file && std::fseek(file, index[i].offset, SEEK_SET) == 0 &&
                  std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
        if (file)
            std::fclose(file);
        if (ok)
            return bytes;
    }
    complain("can't read the stored bytes of " + name);
    return "";
}

void seed(const std::string& target, const std::string& name, const std::string& bytes)
{
    write_file(corpus + "/" + target + "/" + name, bytes);
}

int32_t scan_format(const char* format)
{
    for (int32_t k = 0; k < scan_format_count; k++)
        if (std::strcmp(scan_formats[k], format) == 0)
            return k;
    complain(std::string("no scan format ") + format);
    return 0;
}

// The predictive K6 (RGB) or K7 (RGBA) form of a picture: each byte is the
// difference to what its left, upper and upper-left neighbours predict.
std::string encode_predictive(const Picture& picture)
{
    const int c = picture.channels;
    std::string out = std::string(c == 4 ? "K7" : "K6") + "\n" + std::to_string(picture.width) + " " +
                      std::to_string(picture.height) + "\n";
    auto value = [&](int x, int y, int k) { return int(picture.pixels[(size_t(y) * picture.width + x) * c + k]); };
    for (int y = 0; y < picture.height; y++)
        for (int x = 0; x < picture.width; x++)
            for (int k = 0; k < c; k++) {
                int predicted = 0;
                if (y == 0)
                    predicted = x == 0 ? 0 : value(x - 1, y, k);
                else if (x == 0)
                    predicted = value(x, y - 1, k);
                else
                    predicted = std::clamp(value(x - 1, y, k) + value(x, y - 1, k) - value(x - 1, y - 1, k), 0, 255);
                out += char((value(x, y, k) - predicted) & 255);
            }
    return out;
}

std::string encode_plain_pgm(const Picture& grey)
{
    std::string out = "P2\n# from the data release\n" + std::to_string(grey.width) + " " +
                      std::to_string(grey.height) + "\n255\n";
    for (size_t k = 0; k < grey.pixels.size(); k++)
        out += std::to_string(grey.pixels[k]) + ((k + 1) % size_t(grey.width) ? " " : "\n");
    return out;
}

std::string encode_plain_ppm(const Picture& rgb)
{
    std::string out = "P3\n" + std::to_string(rgb.width) + " " + std::to_string(rgb.height) + "\n255\n";
    for (size_t k = 0; k < rgb.pixels.size(); k++)
        out += std::to_string(rgb.pixels[k]) + ((k + 1) % 12 ? " " : "\n");
    return out;
}

// Every step-th pixel of a picture from the release, side pixels a side.
Picture sample(const unsigned char* pixels, int width, int height, int channels, int side)
{
    Picture out(side, side, channels);
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            int sx = side > 1 ? x * (width - 1) / (side - 1) : 0;
            int sy = side > 1 ? y * (height - 1) / (side - 1) : 0;
            std::memcpy(out.at(x, y), pixels + (size_t(sy) * size_t(width) + size_t(sx)) * size_t(channels),
                        size_t(channels));
        }
    return out;
}

// A picture of the release read as the game reads it (PNG, or PPM and the
// predictive formats), cut to its top-left side x side corner.
Picture corner(const std::string& name, int side)
{
    ImageChain image{};
    std::string path = "@" + name;
    bool ok = false;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) {
        ok = read_png(path.c_str(), &image);
    } else if (DataStream* stream = data_open(path.c_str(), "rb")) {
        ok = read_rgb_image(stream, &image);
        data_close(stream);
    }
    if (!ok) {
        complain("can't read the picture " + name);
        return Picture(side, side, 3);
    }
    Picture out(std::min(side, int(image.width)), std::min(side, int(image.height)), int(image.channels));
    for (int y = 0; y < out.height; y++)
        std::memcpy(out.at(0, y), image.pixels + size_t(y) * size_t(image.width) * size_t(image.channels),
                    size_t(out.width) * size_t(out.channels));
    std::free(image.pixels);
    return out;
}

struct SmallTrack {
    std::string heights;      // "terrain.hf" with the heights inline
    std::string header_only;  // "terrain.hf" that leaves the heights to "terrain.png"
    std::vector<uint16_t> words; // the same heights, for a 16-bit grey picture
    Picture shading{fuzz_track_samples, fuzz_track_samples, 3};
    Picture shadows{fuzz_track_samples, fuzz_track_samples, 1};
    std::string tilemap;
};

SmallTrack shrink_track(const std::string& folder)
{
    SmallTrack small;
    const int side = fuzz_track_samples;

    DataStream* hf = data_open(("@" + folder + "/terrain.hf").c_str(), "rb");
    int32_t m = 0;
    float spacing = 0, low = 0, high = 0;
    if (!hf || data_scan(hf, "%d %f %f %f ", &m, &spacing, &low, &high) != 4 || m < fuzz_track_size_log2 ||
        m > 14 || data_getc(hf) != ':') {
        complain("can't read the height field header of " + folder);
        data_close(hf);
        return small;
    }
    const int n = (1 << (m + 1)) + 1;
    std::vector<unsigned char> row(size_t(n) * 2);
    const int step = (n - 1) / (side - 1);
    for (int j = 0; j < n; j++) {
        if (data_read(hf, row.data(), int(row.size())) != int(row.size())) {
            complain("the heights of " + folder + " end early");
            break;
        }
        if (j % step)
            continue;
        for (int i = 0; i < n; i += step)
            small.words.push_back(uint16_t(row[size_t(i) * 2] | row[size_t(i) * 2 + 1] << 8));
    }
    data_close(hf);
    char header[128];
    std::snprintf(header, sizeof header, "%d %f %f %f\n", int(fuzz_track_size_log2), double(spacing) * step,
                  double(low), double(high));
    small.header_only = header;
    small.heights = small.header_only + ":";
    for (uint16_t w : small.words) {
        small.heights += char(w & 0xff);
        small.heights += char(w >> 8);
    }

    ImageChain shading{};
    DataStream* stream = data_open(("@" + folder + "/shadingx2.ppm").c_str(), "rb");
    if (stream && read_rgb_image(stream, &shading)) {
        small.shading = sample(shading.pixels, shading.width, shading.height, 3, side);
        std::free(shading.pixels);
    } else {
        complain("can't read the shading of " + folder);
    }
    data_close(stream);

    unsigned char* grey = nullptr;
    int32_t width = 0, height = 0;
    stream = data_open(("@" + folder + "/shadows.pgm").c_str(), "rb");
    if (stream && read_pgm(stream, &grey, &width, &height)) {
        small.shadows = sample(grey, width, height, 1, side);
        std::free(grey);
    } else {
        complain("can't read the shadows of " + folder);
    }
    data_close(stream);

    const std::string tiles = member(folder + "/tilemap");
    const size_t t = size_t(1) << m;
    const size_t small_tiles = fuzz_track_tiles;
    for (size_t b = 0; b < small_tiles; b++)
        for (size_t a = 0; a < small_tiles; a++) {
            size_t k = (b * t / small_tiles + t / (2 * small_tiles)) * t + a * t / small_tiles + t / (2 * small_tiles);
            small.tilemap += k < tiles.size() ? tiles[k] : '\0';
        }
    return small;
}

// The older material list that says what a tileinfo says, as far as it can:
// each material's first grip and rolling resistance values and its texture.
std::string texturelist_from(const std::string& tileinfo, bool with_numbers)
{
    std::string out, texture, friction = "1.0", low = "5.0", high = "15.0";
    bool have_friction = false, have_roll = false;
    size_t at = 0;
    while (at < tileinfo.size()) {
        size_t end = tileinfo.find('\n', at);
        if (end == std::string::npos)
            end = tileinfo.size();
        std::string line = tileinfo.substr(at, end - at);
        at = end + 1;
        char word[64], a[64], b[64];
        int fields = std::sscanf(line.c_str(), "%63s %63s %63s", word, a, b);
        if (fields >= 2 && std::strcmp(word, "texture") == 0) {
            texture = a[0] == '@' ? a + 1 : a;
        } else if (fields >= 2 && std::strcmp(word, "friction") == 0 && !have_friction) {
            friction = a;
            have_friction = true;
        } else if (fields >= 3 && std::strcmp(word, "roll_resist") == 0 && !have_roll) {
            low = a;
            high = b;
            have_roll = true;
        } else if (fields >= 1 && std::strcmp(word, "addtile") == 0) {
            out += (with_numbers ? friction + " " + low + " " + high + " " : std::string()) + texture + "\n";
            have_friction = have_roll = false;
        }
    }
    return out;
}

// The shapes a statues file names ("@x.shp"), without the "@".
std::vector<std::string> shapes_named(const std::string& statues)
{
    std::vector<std::string> names;
    size_t at = 0;
    while ((at = statues.find('@', at)) != std::string::npos) {
        size_t end = statues.find_first_of(" \t\r\n", at);
        std::string name = statues.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        at = end == std::string::npos ? statues.size() : end;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".shp") == 0 &&
            std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    return names;
}

void seed_track(const std::string& folder)
{
    const SmallTrack small = shrink_track(folder);
    const std::string ppm = encode_ppm(small.shading), pgm = encode_pgm(small.shadows);
    seed("heightfield", folder + ".hf", small.heights);
    seed("heightfield", folder + "-picture.hf", small.header_only);
    seed("shading", folder + ".ppm", ppm);
    seed("shading", folder + ".k6", encode_predictive(small.shading));
    seed("shadows", folder + ".pgm", pgm);
    seed("shadows", folder + "-plain.pgm", encode_plain_pgm(small.shadows));
    seed("tilemap", folder, small.tilemap);
    seed("ppm", folder + "-shading.ppm", ppm);
    seed("pgm", folder + "-shadows.pgm", pgm);
    seed("png", folder + "-heights.png",
         encode_png_grey16(small.words, fuzz_track_samples, fuzz_track_samples));

    const char* const text_files[] = {"tileinfo", "timing_gates", "statues", "billboards", "flaggers", "lighting",
                                      "decals"};
    std::vector<ArchiveMember> members;
    for (const char* name : text_files) {
        const std::string bytes = member(folder + "/" + name);
        seed(name, folder, bytes);
        members.push_back({folder + "/" + name, bytes});
    }
    seed("centre_line", folder, member(folder + "/centre_line"));
    const std::string tileinfo = member(folder + "/tileinfo");
    seed("texturelist", folder, texturelist_from(tileinfo, true));
    seed("texturelist", folder + "-names", texturelist_from(tileinfo, false));

    const struct {
        const char* format;
        const char* file;
    } scans[] = {
        {" %80s ", "tileinfo"},
        {"%f [ %f %f %f ] [ %f %f %f ] ", "timing_gates"},
        {" [ %f %f %f ] %f %1023s %1023s %1023s ", "statues"},
        {" [ %f %f %f ] %f %f %1023s ", "billboards"},
        {" [ %f %f %f ] %f %f %d %d %d %d", "flaggers"},
        {" [ %f %f ] [ %f %f %f ] %f %1023s", "lighting"},
    };
    for (const auto& scan : scans)
        seed("scan", folder + "-" + scan.file, char(scan_format(scan.format)) + member(folder + "/" + scan.file));

    // The whole track as the release ships it, shrunk, with the shapes its
    // statues and start gates use.
    members.push_back({folder + "/desc", member(folder + "/desc")});
    members.push_back({folder + "/terrain.hf.gz", gzip_bytes(small.heights)});
    members.push_back({folder + "/shadingx2.ppm", ppm});
    members.push_back({folder + "/shadows.pgm.gz", gzip_bytes(pgm)});
    members.push_back({folder + "/tilemap", small.tilemap});
    std::vector<std::string> shapes = shapes_named(member(folder + "/statues"));
    shapes.push_back("startgate.shp");
    for (const std::string& shape : shapes)
        members.push_back({shape, member(shape)});
    std::filesystem::create_directories(corpus + "/track");
    if (!write_archive(corpus + "/track/" + folder + ".saf", members))
        failed = true;
}

// Hostile track files, each once a crash, a silent loss or a flood: numbers
// so large that the physics solver failed within seconds of racing, sizes
// that wrapped at 32 bits (4294967305 read as 9), a typo that dropped every
// statue after it, and lists without end.
std::string repeated(const std::string& line, int count)
{
    std::string text;
    for (int i = 0; i < count; i++)
        text += line;
    return text;
}

void seed_hostile_files(const std::string& folder)
{
    const std::string huge_roll = "texture @ground.png\nroll_resist 1e8 1e8 1.0\naddtile\n";
    seed("tileinfo", "roll_resist_huge", huge_roll);
    seed("tileinfo", "out_of_range",
         "texture @ground.png\nfriction 40 1e6\nfriction 1e39 4\nroll_resist -5 1e30 -1\n"
         "roost count=1e9 dig=-3 fast_angle=7 size=inf drag=nan r=300 fade_a=32768 splash=nan\naddtile\n");
    seed("texturelist", "roll_resist_huge", "1 5 1e30 sand.png\n-2 -5 15 rock.png\n1 1e999 15 mud.png\n");

    // Height fields of the small track's 9 x 9 samples.
    std::string words(size_t(fuzz_track_samples * fuzz_track_samples) * 2, '\0');
    for (size_t k = 0; k < words.size(); k += 2)
        words[k + 1] = char(k);
    seed("heightfield", "range_1e12", "2 128 -1e12 1e12\n:" + words);
    seed("heightfield", "size_wraps", "4294967298 128 0 100\n:" + words); // once read as 2
    seed("heightfield", "marker_damaged", "2 128 0 100\n." + words);
    seed("scan", "size_wraps", char(scan_format("%d %f %f %f ")) + std::string("4294967305 2 0 1\n:"));

    seed("shape", "count_wraps", "4294967309\n" + repeated("0 0 0 1 1 2500 250\n", 13)); // once read as 13
    seed("shape", "stiff", "2\n0 0 0 1 1 1e30 250\n0 1e6 0 1e6 50 2500 1e9\n");

    const std::string statues = "[100 0 100] 0 @startgate.km @startgate.ppm null\n"
                                "[1O0 0 1] 0 @startgate.km @startgate.ppm null\n"
                                "[nan 0 200] 0 @startgate.km @startgate.ppm null\n"
                                "[300 1e9 300] 1e6 @startgate.km @startgate.ppm null\n"
                                "[400 0 400] 0 @startgate.km @startgate.ppm\n"
                                "[500 0 500] 0 @startgate.km @startgate.ppm null\n";
    seed("statues", "typo", statues);
    const std::string billboards = "[100 0 100] 4 1 @tree.png\n[1O0 0 1] 4 1 @tree.png\n[nan 0 1] 4 1 @tree.png\n"
                                   "[200 0 200] 1e30 1e30 @tree.png\n[300 0 300] 4 1\n[400 0 400] 4 1 @tree.png\n";
    seed("billboards", "typo", billboards);
    const std::string flaggers = "[100 0 100] [120 0 100] 4 1 1 @s1.png @s2.png\n"
                                 "[1e39 0 100] 4 1 @lap.png\n"
                                 "[200 0 200] 4 1 0 1 2 3 @g.png @y.png\n"
                                 "[200 0 200] 4 1 O 1 2 3 @g.png @y.png\n"
                                 "[300 0 300] 4 1 4294967296 -1 -1 -1 @g.png\n"
                                 "[400 0 400] 4 1 3 -1 -1 -1 @g.png @y.png\n";
    seed("flaggers", "typo", flaggers);

    // The whole track with all of them, its objects compressed as a
    // release may ship them: a million billboards and three thousand statues
    // are cut at their caps, unread beyond them.
    const SmallTrack small = shrink_track(folder);
    const std::vector<ArchiveMember> members = {
        {folder + "/terrain.hf.gz", gzip_bytes(small.heights)},
        {folder + "/shadingx2.ppm", encode_ppm(small.shading)},
        {folder + "/tilemap", small.tilemap},
        {folder + "/tileinfo", huge_roll},
        {folder + "/timing_gates", member(folder + "/timing_gates")},
        {folder + "/flaggers", flaggers},
        {folder + "/billboards.gz", gzip_bytes(billboards + repeated("[500 0 500] 4 1 @tree.png\n", 1000000))},
        {folder + "/statues.gz",
         gzip_bytes(statues + repeated("[600 0 600] 0 @startgate.km @startgate.ppm null\n", 3000))},
        {"startgate.shp", member("startgate.shp")},
    };
    std::filesystem::create_directories(corpus + "/track");
    if (!write_archive(corpus + "/track/" + folder + "-hostile.saf", members))
        failed = true;
}

// The track folders of the release, found by their height fields.
std::vector<std::string> track_folders()
{
    std::vector<std::string> folders;
    for (const char* const* name = data_file_list(); **name; name++) {
        const char* slash = std::strrchr(*name, '/');
        if (slash && (std::strcmp(slash, "/terrain.hf") == 0 || std::strcmp(slash, "/terrain.hf.gz") == 0))
            folders.emplace_back(*name, size_t(slash - *name));
    }
    return folders;
}

void seed_pictures()
{
    for (const char* name : {"roost.png", "rabbithill/startboard-1.png", "rabbithill/map.png"}) {
        std::string file = std::strrchr(name, '/') ? std::strrchr(name, '/') + 1 : name;
        seed("png", file, member(name));
    }
    seed("texture", "roost.png", member("roost.png"));

    const Picture gate = corner("startgate.ppm", 16);
    seed("ppm", "startgate.ppm", encode_ppm(gate));
    seed("ppm", "startgate-plain.ppm", encode_plain_ppm(gate));
    seed("ppm", "startgate.k6", encode_predictive(gate));
    seed("texture", "startgate.ppm", encode_ppm(gate));

    const Picture roost = corner("roost.png", 16);
    Picture rgba(roost.width, roost.height, 4);
    for (int y = 0; y < roost.height; y++)
        for (int x = 0; x < roost.width; x++) {
            std::memcpy(rgba.at(x, y), roost.pixels.data() + (size_t(y) * roost.width + x) * roost.channels, 3);
            rgba.at(x, y)[3] = roost.channels == 4 ? roost.pixels[(size_t(y) * roost.width + x) * 4 + 3] : 255;
        }
    const std::string k7 = encode_predictive(rgba);
    seed("ppm", "roost.k7", k7);
    seed("texture", "roost.k7", k7);
    // An animation of two frames, shown in the order 0 1 1 0.
    const Picture flipped = corner("rabbithill/startboard-2.png", 16);
    Picture second(rgba.width, rgba.height, 4);
    for (int y = 0; y < second.height; y++)
        for (int x = 0; x < second.width; x++) {
            int fx = std::min(x, flipped.width - 1), fy = std::min(y, flipped.height - 1);
            const uint8_t* p = flipped.pixels.data() + (size_t(fy) * flipped.width + fx) * flipped.channels;
            std::memcpy(second.at(x, y), p, 3);
            second.at(x, y)[3] = flipped.channels == 4 ? p[3] : 255;
        }
    seed("texture", "board.seq", "ANIM1\n4 2 10 1\n0 1 1 0\n" + k7 + "\n" + encode_predictive(second));

    for (const char* name : {"font.png", "numbers.png", "numbers-condensed.png"})
        seed("font", name, member(name));
    seed("font", "numbers.k7", encode_predictive(corner("numbers.png", 64)));
}

void seed_models_and_shapes()
{
    const char* const models[] = {"dl250_side_plates.km",      "dl250_front_plate.km",     "rider_plate.km",
                                  "startgate_lod6.km",         "objects/tuffblock_lod6.km", "objects/banner_lod6.km",
                                  "dl250_fork_lower_lod6.km"};
    for (const char* name : models) {
        const std::string file = std::strrchr(name, '/') ? std::strrchr(name, '/') + 1 : name;
        const std::string bytes = member(name);
        seed("model", file, bytes);
        if (std::strcmp(name, "rider_plate.km") == 0)
            seed("scan", "rider_plate.km", char(scan_format("%f %f %f %f %f %f %f %f")) + bytes);
    }
    for (const char* name :
         {"generic_frame.shp", "generic_rider.shp", "front_wheel.shp", "startgate.shp", "objects/banner.shp"}) {
        const std::string file = std::strrchr(name, '/') ? std::strrchr(name, '/') + 1 : name;
        seed("shape", file, member(name));
    }
    seed("scan", "generic_frame.shp", char(scan_format("%f")) + member("generic_frame.shp"));
}

void seed_archives()
{
    for (const char* name : {"objects/banner_lod5.km.gz", "startgate.km.gz", "dl250_fork_lower_lod6.km.gz"}) {
        const std::string file = std::strrchr(name, '/') ? std::strrchr(name, '/') + 1 : name;
        seed("gzip", file, stored_member(name));
    }
    seed("saf", "sounds.saf", member("sounds.saf"));
    seed("saf", "zzzz.saf", member("zzzz.saf"));
    const std::vector<ArchiveMember> members = {
        {"startgate.shp", member("startgate.shp")},
        {"objects/banner_lod5.km.gz", stored_member("objects/banner_lod5.km.gz")},
        {"rabbithill/desc", member("rabbithill/desc")},
        {"default125.pipeinfo", member("default125.pipeinfo")},
    };
    std::filesystem::create_directories(corpus + "/saf");
    if (!write_archive(corpus + "/saf/mixed.saf", members))
        failed = true;
}

void seed_configuration()
{
    config_defaults();
    if (!config_write()) {
        complain("can't write the default configuration");
        return;
    }
    const std::string written = read_file(std::string(search_path(0)) + "config");
    seed("config", "default", written);
    // The forms a player's file has once controls are bound to a joystick.
    seed("config", "bound",
         written + "throttle_key=(0.100000,0.900000)Joystick 1 axis 2\nleft_key=(k)Left\nbike=DL250\n"
                   "server_name_hist00=dustline:example:5000\nslot03=2\n");
    seed("scan", "config", char(scan_format("%63[a-z0-9_]=%1023[^\n]")) + written);
}

// Lines files for the lap sequences the lines target builds: learned lines
// with their statistics, a crowded first section that pruning thins out, a
// section with more lines than a table holds, statistics that need halving,
// and a file cut short; and the release's own lines files, where it ships
// them.
void seed_lines()
{
    auto line = [](int samples, float x, float z, const std::string& stats) {
        std::string text = std::to_string(samples) + " " + stats + "\n";
        for (int i = 0; i < samples; i++) {
            char sample[96];
            std::snprintf(sample, sizeof sample, "[%f %f %f] %f %f\n", double(x + 4 * i), 0.5, double(z + i % 2),
                          20.0 + i, 0.1 * (i % 3));
            text += sample;
        }
        return text;
    };
    auto lines_file = [](int sections, const std::vector<std::string>& tables) {
        std::string text = "ct03 " + std::to_string(sections) + "\n";
        for (int s = 0; s < sections; s++)
            text += s < int(tables.size()) ? tables[size_t(s)] : "0\n";
        return text;
    };
    std::vector<std::string> learned;
    for (int s = 0; s < 7; s++)
        learned.push_back("2\n" + line(6, 10.0f * s, 0, "300 640 6 280 600 1800 3840 1") +
                          line(4, 10.0f * s, 3, "320 700 0 1000000 1000000 0 0 0"));
    seed("lines", "learned", lines_file(7, learned));
    // A fan of lines through one point: each crosses all the others.
    std::string crowded = "45\n";
    for (int i = 0; i < 45; i++) {
        const int k = i % 7;
        crowded += "3 300 " + std::to_string(600 + i) + " " + std::to_string(k) + " 280 590 " +
                   std::to_string(300 * k) + " " + std::to_string(600 * k) + " " + std::to_string(i % 3) + "\n";
        crowded += "[0 0 " + std::to_string(i - 22) + "] 20 0\n[4 0 0] 20 0\n[8 0 " + std::to_string(22 - i) +
                   "] 20 0\n";
    }
    seed("lines", "crowded", lines_file(4, {crowded}));
    std::string overfull = "47\n";
    for (int i = 0; i < 47; i++)
        overfull += line(1, float(i), 0, "100 200 0 1000000 1000000 0 0 0");
    seed("lines", "overfull", lines_file(2, {overfull, "1\n" + line(2, 0, 0, "100 200 1 90 190 100 200 0")}));
    seed("lines", "halved", lines_file(3, {"1\n" + line(2, 0, 0, "100 200 200000 90 190 300000000 900000000 90000")}));
    seed("lines", "cut", lines_file(7, learned).substr(0, 300));
    // The last section's surplus has no next table to spill into; a sample
    // count past the limit; a file for another layout of the gates.
    seed("lines", "overfull_last", lines_file(2, {"0\n", overfull}));
    seed("lines", "too_many_samples", lines_file(7, {"1\n65537 100 200 0 0 0 0 0 0\n[1 2 3] 20 0\n[2 2 3] 20 0\n"}));
    seed("lines", "other_layout", lines_file(99, {}));
    for (const char* name : {"rabbithill/lines_novice", "rabbithill/lines_amateur", "rabbithill/lines_expert"}) {
        DataStream* stream = data_open((std::string("@") + name).c_str(), "rb");
        if (!stream)
            continue;
        data_close(stream);
        std::string file = name;
        file.replace(file.find('/'), 1, "-");
        seed("lines", file, member(name));
    }
}

// Series files with their standings after a NUL byte: the release's own,
// standings that run past the last moto, stop at a short line or hold a
// place outside the field, and a series file cut short.
// Track info files as the game writes them, and some that the server
// refuses.
void seed_track_info()
{
    const std::string good = "dir=dunebowl\nlongname=Dune Bowl\nfirstlap=7\nnormallap=6\n"
                             "hash=010e1b2835424f5c697683909daab7c4d1deebf8\n";
    seed("net_track_info", "dunebowl", good);
    seed("net_track_info", "crlf_and_later_keys",
         "dir=rabbithill\r\nlongname=Rabbit Hill\r\nsurface=dirt\r\nfirstlap=21\r\nnormallap=20\r\n"
         "hash=FFEEDDCCBBAA99887766554433221100FFEEDDCC\r\n");
    seed("net_track_info", "cut", good.substr(0, good.size() / 2));
    seed("net_track_info", "twice", good + good);
}

void seed_series()
{
    for (const char* name : {"short", "full"}) {
        const std::string file = member(std::string("series/") + name + ".series");
        seed("series", name, file);
        seed("series", std::string(name) + "_cut", file.substr(0, file.size() / 2));
    }
    const std::string short_series = member("series/short.series");
    seed("series", "standings", short_series + '\0' + "1 2 3 4 5 6 7 8 \n8 7 6 5 4 3 2 1 \n");
    seed("series", "standings_past_the_end", short_series + '\0' + "1 2 3 4 5 6 7 8 \n2 1 3 4 5 6 7 8 \n3 2 1 4 5 6 7 8 \n");
    seed("series", "standings_short_line", short_series + '\0' + "1 2 3 4 5 6 7 8 \n2 1 3\n");
    seed("series", "standings_out_of_range", short_series + '\0' + "1 2 3 4 5 6 7 99 \n");
    const std::string full = member("series/full.series");
    std::string three_motos;
    for (int m = 0; m < 3; m++) {
        for (int i = 20; i >= 1; i--)
            three_motos += std::to_string(i) + " ";
        three_motos += "\n";
    }
    seed("series", "full_under_way", full + '\0' + three_motos);
    std::string elsewhere = short_series;
    elsewhere.replace(elsewhere.find("rabbithill"), 10, "nowhere");
    seed("series", "unknown_track", elsewhere);
}

void seed_command_lines()
{
    using namespace std::string_literals;
    // Arguments are separated by NULs; a digit after one is split off into
    // its own literal, or it would read as part of an octal escape.
    const std::pair<const char*, std::string> lines[] = {
        {"track", "--track\0rabbithill"s},
        {"window", "--width=1024\0--height\0" "768\0--nosound\0--draw-fps=1"s},
        {"connect", "--connect\0dustline:127.0.0.1:27960\0--password=secret\0--fake-lag\0" "120"s},
        {"demo", "--chase-center=0,2.5,0.5\0--lock-fps\0" "60\0--\0-race.dem"s},
        {"debug", "--super-debug\0--detail=0.002\0--lod-scale\0" "2\0--editor\0--bikes\0x"s},
    };
    for (const auto& line : lines)
        seed("cmdline", line.first, line.second);
}

// Records for the snapshot target, on its ground of 1024 ft a side: a
// settings byte (bit 0 version 4, bits 1-6 steps plus one, bit 7 carried on
// between records), then the records. Made by hand from the record layout,
// since the seeds are written without a physics world.
std::string snapshot_settings(int version, int steps, bool carried_on)
{
    return std::string(1, char((version == 4 ? 1 : 0) | (steps + 1) << 1 | (carried_on ? 0x80 : 0)));
}

void put_code(std::string* record, int offset, int size, double fraction)
{
    const uint32_t top = (uint32_t(1) << (8 * size)) - 1;
    const uint32_t code = uint32_t(std::floor(std::clamp(fraction, 0.0, 1.0) * top));
    for (int k = 0; k < size; k++)
        (*record)[size_t(offset + k)] = char(code >> (8 * k));
}

// A bike yawed about the vertical (its quaternion written with the other
// sign when negated), its frame at (x, y, z) ft, both wheels turned by
// spin, with a state byte and an engine speed.
struct SnapshotPose {
    double x, y, z, yaw, spin;
    int state;
    double rpm;
    bool negated;
};

std::string snapshot_record(int version, const SnapshotPose& p)
{
    const double world = 1024, pi = 3.14159265358979;
    std::string r(version == 4 ? 26 : 39, '\0');
    put_code(&r, 0, 3, p.x / world);
    put_code(&r, 3, 3, p.y / world);
    put_code(&r, 6, 3, p.z / world);
    const double sign = p.negated ? -1 : 1;
    const double q[4] = {sign * std::cos(p.yaw / 2), 0, sign * std::sin(p.yaw / 2), 0};
    for (int k = 0; k < 4; k++)
        put_code(&r, 9 + 2 * k, 2, (q[k] + 1) / 2);
    put_code(&r, 17, 1, 0.55); // bars a little over
    put_code(&r, 18, 1, 0.8);  // swingarm and fork a little compressed
    put_code(&r, 19, 1, 0.7);
    int tail = 34;
    if (version == 4) {
        put_code(&r, 20, 1, 0.4);
        tail = 21;
    } else {
        const double torso[3] = {0, 2.5, 2.1}; // ft from the frame, world axes
        for (int k = 0; k < 3; k++)
            put_code(&r, 20 + 2 * k, 2, (torso[k] + 16) / 32);
        for (int k = 0; k < 4; k++)
            put_code(&r, 26 + 2 * k, 2, (q[k] + 1) / 2);
    }
    const double axle = (std::remainder(p.spin, 2 * pi) + pi) / (2 * pi);
    put_code(&r, tail, 1, axle);
    put_code(&r, tail + 1, 1, axle);
    r[size_t(tail + 2)] = char(p.state);
    put_code(&r, tail + 3, 2, p.rpm / 32768);
    return r;
}

void seed_demos()
{
    const std::string header = "DL05 2 0 2 1900\nrabbithill\ndl250(2009)||@dl250-red.png||@rider_head-alt2.png\n999\n"
                               "dz125|@rider_body-alt1.png||@wheels-alt1.png|\n7\n";
    seed("demo", "two_riders", header + std::string(4 * 2 * 39, '\x55'));
    seed("demo", "version4", "DL04 1 0\ndunebowl\ndz250\n5\n" + std::string(3 * 26, '\x20'));
    seed("demo", "cut", header.substr(0, header.size() / 2));
    seed("demo", "no_riders", "DL05 0 7680 3 1800\nrabbithill\n");
    seed("demo", "cut_inside_a_block", header + std::string(4 * 2 * 39 + 20, '\x55'));
    seed("demo", "no_blocks", header);
}

void seed_snapshots()
{
    // Riding along -z at 40 ft/s in third gear, turning and revving; the
    // wheels turn a fifth of a radian each step.
    std::string riding = snapshot_settings(5, 1, false);
    for (int i = 0; i < 8; i++)
        riding += snapshot_record(5, {512, 6, 600 - 0.3125 * i, 0.02 * i, 0.2 * i, 0x92, 6000.0 + 300 * i, false});
    seed("snapshot", "riding", riding);
    // A network rider: a record every 4 steps, carried on in between.
    std::string network = snapshot_settings(5, 4, true);
    for (int i = 0; i < 6; i++)
        network += snapshot_record(5, {300, 9 - 0.5 * i, 300 - 1.25 * i, 1.5, 0.8 * i, 0x51, 9000, false});
    seed("snapshot", "network", network);
    // Thrown off at full count, counting down, and back on the bike with a
    // foot down.
    std::string thrown = snapshot_settings(5, 1, false);
    const int states[] = {0x31, 0xf7, 0x77, 0x07, 0x08};
    for (int i = 0; i < 5; i++)
        thrown += snapshot_record(5, {700, 4, 200 - 0.1 * i, 3 + 0.1 * i, 0, states[i], 3000, false});
    seed("snapshot", "thrown", thrown);
    // The older records with the torso on its slide, up to gear 6 of a
    // five-speed bike.
    std::string older = snapshot_settings(4, 1, false);
    for (int i = 0; i < 4; i++)
        older += snapshot_record(4, {100, 3, 900 - 0.25 * i, -0.7, 0.1 * i, 0x20 | (3 + i), 7000, false});
    seed("snapshot", "version4", older);
    // The same orientation written with the quaternion's other sign.
    seed("snapshot", "flipped",
         snapshot_settings(5, 1, false) + snapshot_record(5, {512, 5, 512, 2.5, 0, 0, 2000, false}) +
             snapshot_record(5, {512, 5, 512, 2.5, 0, 0, 2000, true}));
    // Quaternion codes in the middle of every component: no rotation at all.
    std::string still = snapshot_record(5, {400, 5, 400, 0, 0, 0, 1000, false});
    for (int offset : {9, 26})
        for (int k = 0; k < 4; k++)
            still.replace(size_t(offset + 2 * k), 2, "\xff\x7f");
    seed("snapshot", "no_rotation", snapshot_settings(5, 1, false) + still + still);
    // Every field at either end, with the most steps and with none.
    seed("snapshot", "ends",
         snapshot_settings(5, 62, true) + std::string(39, '\0') + std::string(39, '\xff') + std::string(39, '\0'));
    seed("snapshot", "ends4", snapshot_settings(4, -1, false) + std::string(26, '\xff') + std::string(26, '\0'));
}

// A 32-bit number as the datagrams carry it, lowest byte first.
std::string le32(uint32_t v)
{
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// Datagrams of both directions made by hand from their layout: the client
// target reads what servers send, the server target what clients send.
// Each packet type, then ones cut short, lists declaring more records than
// they hold, and types neither side knows.
void seed_network()
{
    using namespace std::string_literals;
    const std::string client = le32(4) + le32(0x5eed1234); // slot and token
    const std::string full_text = "dl250(2009)|@rider_body-alt1.png||@wheels-alt1.png|\n7\nAnn";
    const std::string info_head =
        "\x03"s + client + le32(0x8b4bfe71) + le32(0) + le32(0xa1b2c3d4) + std::string(20, '\0');
    const std::string riding = snapshot_record(5, {512, 6, 600, 0.2, 0.4, 0x92, 6000, false});
    const std::string crossing = "\x11"s + client + le32(9) + "\x15" + le32(2) + le32(3) + le32(1900);
    const std::pair<const char*, std::string> from_clients[] = {
        {"contact", "\x00"s + le32(1) + le32(0) + le32(3)},
        {"contact_no_password", "\x00"s + le32(0) + le32(0) + le32(3)},
        {"info", info_head + full_text},
        {"info_short", info_head + "dz125\n12\nBo"},
        {"info_no_lines", info_head + "dz125|gear.png"},
        {"info_filled", info_head + "dz125||||\n123456\n" + std::string(969, 'n')},
        {"track_ack", "\x05"s + client + le32(2)},
        {"bike_ack", "\x07"s + client + le32(2) + le32(39)},
        {"ready", "\x09"s + client + le32(2)},
        {"state", "\x0b"s + client + le32(2) + le32(4990) + le32(5000) + riding},
        {"state_cut", ("\x0b"s + client + le32(2) + le32(4990) + le32(5000) + riding).substr(0, 59)},
        {"restart_request", "\x0d"s + client + le32(1)},
        {"restart_ack", "\x0e"s + client + le32(3)},
        {"disconnect", "\x0f"s + client},
        {"crossing", crossing},
        {"crossing_cut", crossing.substr(0, 25)},
        {"rider_text", "\x11"s + client + le32(10) + "\x03" + full_text},
        {"chat", "\x11"s + client + le32(11) + "\x13" + "good race"},
        {"chat_long", "\x11"s + client + le32(12) + "\x13" + std::string(600, 'c')},
        {"reliable_unknown", "\x11"s + client + le32(13) + "\x63" + "?"},
        {"ack", "\x12"s + client + le32(7)},
        {"unknown", "\x02"s + client + le32(1)},
    };
    for (const auto& datagram : from_clients)
        seed("net_server", datagram.first, datagram.second);

    std::string checksum;
    for (int k = 0; k < 20; k++)
        checksum += char(0xa0 + k);
    // Two riders a few frames apart, the second turning and slowing, so
    // that the frames between them blend; then a slot past the last one at
    // the frame counter's last value.
    const std::string second = snapshot_record(5, {512, 6, 590, 2.9, 1.4, 0x51, 3000, true});
    const std::string states_head = "\x0b"s + le32(2) + le32(5000) + le32(4990);
    const std::string records = le32(5 | 3 << 6) + le32(4990) + riding + le32(39 | 0x3ffffffu << 6) +
                                le32(4994) + second + le32(63) + le32(0xffffffff) + riding;
    const std::string crossings = "\x11"s + le32(2) + "\x15" + le32(3) + le32(2) + le32(4) + le32(1) + le32(1800) +
                                  le32(39) + le32(7) + le32(0xffffffff);
    const std::pair<const char*, std::string> from_servers[] = {
        {"full", "\x01"},
        {"welcome", "\x02"s + le32(4) + le32(0x5eed1234) + le32(4)},
        {"track", "\x04"s + le32(2) + le32(0) + le32(3) + le32(1792) + checksum + "rabbithill"},
        {"track_timed", "\x04"s + le32(3) + le32(7680) + le32(0) + le32(0x80000000) + checksum + "dunebowl"},
        {"rider_slot", "\x06"s + le32(2) + le32(39) + full_text},
        {"rider_slot_short", "\x06"s + le32(2) + le32(7) + "dz125\n8"},
        {"race_start", "\x08"s + le32(2) + le32(40) + "dz125\n12\nBo"},
        {"time", "\x0a"s + le32(2) + le32(5000) + le32(4990)},
        {"states", states_head + le32(3) + records},
        {"states_cut", states_head + le32(9) + records.substr(0, 2 * 47 + 20)},
        {"states_counted_short", states_head + le32(1) + records},
        {"ignored", "\x0d"s + le32(42)},
        {"restart", "\x0e"s + le32(3)},
        {"disconnected", "\x0f"},
        {"kick", "\x10"s + "wrong password"},
        {"message", "\x11"s + le32(1) + "\x13" + "Ann joined"},
        {"crossings", crossings},
        {"crossings_cut", crossings.substr(0, 10) + le32(0xffffffff) + crossings.substr(14, 17)},
        {"reliable_unknown", "\x11"s + le32(3) + "\x07" + "??"},
        {"ack", "\x12"s + le32(11)},
        {"unknown", "\x03"s + le32(1)},
    };
    for (const auto& datagram : from_servers)
        seed("net_client", datagram.first, datagram.second);
}

// Sequences of datagrams for the server's core (fuzz/net_server_core.cpp
// reads their records): two clients join, ride two laps and finish; one
// that gives a wrong password; a full server; reliable messages out of
// order; a restart asked and acknowledged; disconnects.
void seed_server_core()
{
    using namespace std::string_literals;
    // A record: sender, whether its token is written in, tenths of a second
    // that pass first, and the datagram.
    auto record = [](int sender, bool token, int tenths, const std::string& datagram) {
        const size_t n = datagram.size();
        return std::string{char(sender | (token ? 4 : 0) | tenths << 3), char(n), char(n >> 8)} + datagram;
    };
    auto head = [](int type, uint32_t slot) { return std::string(1, char(type)) + le32(slot) + le32(0); };
    auto contact = [](uint32_t flag) { return "\x00"s + le32(flag) + le32(0) + le32(3); };
    auto info = [&](uint32_t slot, const std::string& name) {
        return head(3, slot) + le32(0) + le32(0) + le32(0x1234) + std::string(20, '\0') + "dl250||||\n" +
               std::to_string(slot) + "\n" + name;
    };
    auto crossing = [&](uint32_t slot, uint32_t number, uint32_t race, int32_t position, int32_t frame) {
        return head(17, slot) + le32(number) + "\x15" + le32(race) + le32(uint32_t(position)) + le32(uint32_t(frame));
    };
    const std::string snapshot = snapshot_record(5, {512, 6, 600, 0.2, 0.4, 0x92, 6000, false});
    auto state = [&](uint32_t slot, uint32_t client_frame) {
        return head(11, slot) + le32(1) + le32(client_frame - 2) + le32(client_frame) + snapshot;
    };

    std::string race = record(0, false, 0, contact(0)) + record(0, true, 0, info(0, "Ann")) +
                       record(1, false, 1, contact(0)) + record(1, true, 0, info(1, "Bob")) +
                       record(0, true, 0, head(5, 0) + le32(1)) + record(1, true, 0, head(5, 1) + le32(1)) +
                       record(0, true, 0, head(7, 0) + le32(1) + le32(1)) +
                       record(1, true, 0, head(7, 1) + le32(1) + le32(0)) +
                       // The grid closes a second after the race opened.
                       record(0, true, 12, head(7, 0) + le32(1) + le32(1)) +
                       record(0, true, 0, head(9, 0) + le32(1)) + record(1, true, 0, head(9, 1) + le32(1));
    // Past the start (six seconds in), both cross the five positions of two
    // laps half a second apart, sending states.
    race += record(0, true, 25, state(0, 700)) + record(1, true, 25, state(1, 700));
    for (int32_t position = 0; position < 5; position++) {
        const int32_t frame = 900 + 64 * position;
        race += record(0, true, 5, crossing(0, uint32_t(position), 1, position, frame)) +
                record(1, true, 0, crossing(1, uint32_t(position), 1, position, frame + 3)) +
                record(0, true, 0, state(0, uint32_t(frame + 4))) + record(1, true, 0, state(1, uint32_t(frame + 4)));
    }
    // Their messages taken, then the results pause and the next race.
    race += record(0, true, 1, head(18, 0) + le32(0)) + record(1, true, 0, head(18, 1) + le32(0));
    for (int k = 0; k < 6; k++)
        race += record(0, true, 30, state(0, uint32_t(2000 + k))) + record(1, true, 0, state(1, uint32_t(2000 + k)));
    race += record(0, true, 0, head(14, 0) + le32(2)) + record(1, true, 0, head(14, 1) + le32(2)) +
            record(0, true, 0, head(15, 0)) + record(1, true, 0, head(15, 1));
    seed("net_server_core", "race", race);

    seed("net_server_core", "wrong_password",
         std::string("\x80\0\0", 3) + record(0, false, 0, contact(1)) + record(0, true, 0, info(0, "Eve")) +
             record(0, true, 10, head(15, 0)));
    std::string full;
    for (int k = 0; k < 4; k++)
        full += record(k, false, 0, contact(0));
    full += record(3, false, 0, "\x00"s + le32(0) + le32(0) + le32(2)) + record(3, false, 31, head(15, 7));
    seed("net_server_core", "full", full);
    // Numbers 1 (from the future), 0, 0 again, 1, 5 (from the future), a chat, a rider's new
    // description, then a restart asked and acknowledged.
    std::string reliable = record(0, false, 0, contact(0)) + record(0, true, 0, info(0, "Ann")) +
                           record(0, true, 0, head(5, 0) + le32(1)) + record(0, true, 12, head(9, 0) + le32(1)) +
                           record(0, true, 0, head(7, 0) + le32(1) + le32(0)) + record(0, true, 0, head(9, 0) + le32(1)) +
                           record(0, true, 25, state(0, 700)) + record(0, true, 25, crossing(0, 1, 1, 1, 800)) +
                           record(0, true, 0, crossing(0, 0, 1, 0, 790)) + record(0, true, 0, crossing(0, 0, 1, 0, 790)) +
                           record(0, true, 0, crossing(0, 1, 1, 1, 800)) + record(0, true, 0, crossing(0, 5, 1, 9, 800)) +
                           record(0, true, 0, head(17, 0) + le32(2) + "\x13" + "good race") +
                           record(0, true, 0, head(17, 0) + le32(3) + "\x03" + "dz125\n9\nAnnie") +
                           record(0, true, 0, head(13, 0) + le32(1)) + record(0, true, 0, head(14, 0) + le32(2)) +
                           record(0, true, 0, head(5, 0) + le32(2));
    seed("net_server_core", "reliable", reliable);
}

// Sequences of datagrams for the client's whole connection
// (fuzz/net_client_state.cpp reads their records), as a server sends them:
// a join and a race with other riders' states, a message and their gate
// crossings; a server of the older version; a kick; a restart that makes
// us a spectator; the join through the simulated bad network; a track
// without timing gates.
void seed_client_state()
{
    using namespace std::string_literals;
    // A step: the milliseconds that pass, what the player does (1 changes
    // his rider, 2 asks for a restart, 3 disconnects, 4 leaves), his count
    // of gates when it changes (-1 when not), and what arrives.
    auto step = [](int ms, const std::string& datagram, int action = 0, int gates = -1) {
        std::string r{char((gates >= 0 ? 1 : 0) | action << 1), char(ms), char(ms >> 8)};
        if (gates >= 0)
            r += char(gates);
        const size_t n = datagram.size();
        return r + char(n) + char(n >> 8) + datagram;
    };
    auto quiet = [](int ms, int action = 0, int gates = -1) {
        std::string r{char((gates >= 0 ? 1 : 0) | action << 1 | 16), char(ms), char(ms >> 8)};
        if (gates >= 0)
            r += char(gates);
        return r;
    };
    std::string checksum;
    for (int k = 0; k < 20; k++)
        checksum += char(0xa0 + k);
    auto welcome = [](uint32_t version) { return "\x02"s + le32(4) + le32(0x5eed1234) + le32(version); };
    auto track = [&](uint32_t race, int32_t time_limit, int32_t laps, const char* name) {
        return "\x04"s + le32(race) + le32(uint32_t(time_limit)) + le32(uint32_t(laps)) + le32(1792) + checksum + name;
    };
    auto rider_slot = [](uint32_t race, uint32_t slot, const std::string& text) {
        return "\x06"s + le32(race) + le32(slot) + text;
    };
    auto race_start = [](uint32_t race, uint32_t riding) {
        return "\x08"s + le32(race) + le32(riding) + "dl250(2009)|gear red||wheels black|helmet_blue\n177\nDusty";
    };
    auto time = [](uint32_t race, uint32_t frame, uint32_t echo) {
        return "\x0a"s + le32(race) + le32(frame) + le32(echo);
    };
    // Riders 2 and 9 a few frames behind the server, moving along.
    auto states = [](uint32_t race, uint32_t frame, uint32_t echo) {
        std::string records;
        for (uint32_t slot : {2u, 9u}) {
            const double along = 0.3 * frame + slot;
            records += le32(slot | (10 + slot) << 6) + le32(frame - slot) +
                       snapshot_record(5, {512, 6, 900 - std::fmod(along, 800), 0.1 * slot, 0.2 * frame, 0x92,
                                           5000 + 100.0 * slot, false});
        }
        return "\x0b"s + le32(race) + le32(frame) + le32(echo) + le32(2) + records;
    };
    auto message = [](uint32_t sequence, const std::string& text) {
        return "\x11"s + le32(sequence) + "\x13" + text;
    };
    auto crossings = [](uint32_t sequence, uint32_t race, int32_t position, int32_t frame) {
        return "\x11"s + le32(sequence) + "\x15" + le32(race) + le32(2) + le32(2) + le32(uint32_t(position)) +
               le32(uint32_t(frame)) + le32(9) + le32(uint32_t(position)) + le32(uint32_t(frame + 5));
    };
    auto ack = [](uint32_t sequence) { return "\x12"s + le32(sequence); };
    const std::string disconnected = "\x0f";

    // Up to the race: contact, welcome, track, two riders, our start, the
    // first server frame.
    auto join = [&](uint32_t race, uint32_t riding) {
        return quiet(0) + step(20, welcome(4)) + step(20, track(race, 0, 2, "dunebowl")) +
               step(20, rider_slot(race, 2, "dk250f(2009)|a|b|c|d\n12\nRival")) +
               step(20, rider_slot(race, 9, "dz125\n9\nBo")) + step(20, race_start(race, riding)) +
               step(20, time(race, 5000, 0));
    };
    // Riding: a states packet every 4 frames (31 ms), crossing two gates,
    // the server's message, its crossings and its acknowledgments of ours.
    auto ride = [&](uint32_t race, uint32_t first_sequence) {
        std::string r;
        uint32_t frame = 5000;
        for (int k = 0; k < 12; k++) {
            frame += 4;
            r += step(31, states(race, frame, frame - 6), k == 5 ? 1 : 0, k == 3 ? 1 : k == 8 ? 2 : -1);
            if (k == 2)
                r += step(0, message(first_sequence, "Ann joined"));
            if (k == 4)
                r += step(0, ack(0));
            if (k == 6)
                r += step(0, crossings(first_sequence + 1, race, 0, int32_t(frame - 20)));
            if (k == 9)
                r += step(0, ack(1)) + step(0, crossings(first_sequence + 2, race, 1, int32_t(frame - 3)));
        }
        return r;
    };

    seed("net_client_state", "race",
         std::string(1, '\0') + join(1, 4) + ride(1, 0) + step(10, ack(2)) + quiet(20, 3) + quiet(1000) +
             step(10, disconnected));
    seed("net_client_state", "old_server",
         std::string(1, '\0') + quiet(0) + step(20, welcome(3)) + quiet(1000) + quiet(1000) + step(10, disconnected));
    seed("net_client_state", "kick",
         std::string(1, '\4') + join(1, 4) + step(31, states(1, 5004, 4998)) + step(20, "\x10"s + "wrong password") +
             quiet(1000) + step(10, disconnected) + quiet(100));
    // A restart the player asks for; in the new race he spectates.
    seed("net_client_state", "restart",
         std::string(1, '\0') + join(1, 4) + ride(1, 0) + quiet(10, 2) + step(20, "\x0e"s + le32(2)) + quiet(1000) +
             step(20, track(2, 7680, 1, "dunebowl")) + step(20, rider_slot(2, 9, "dz125\n9\nBo")) +
             step(20, race_start(2, 40)) + step(20, time(2, 40, 0)) + step(31, states(2, 44, 0)) +
             step(31, states(2, 48, 0)) + step(0, crossings(3, 2, 0, 30)));
    // Through the lag and the loss: the server repeats itself.
    std::string lagged(1, '\3');
    for (int k = 0; k < 3; k++)
        lagged += join(1, 4) + quiet(60) + quiet(60);
    seed("net_client_state", "lagged", lagged + ride(1, 0) + quiet(60));
    seed("net_client_state", "no_gates", std::string(1, '\x18') + join(1, 40) + ride(1, 0) + quiet(11000));
}

// The shipped pipes, a file of every tap's limits, one cut short, and
// numbers out of an exhaust's range.
void seed_pipes()
{
    for (const char* name : {"default125.pipeinfo", "default250f.pipeinfo"})
        seed("pipeinfo", name, member(name));
    seed("pipeinfo", "limits",
         "pipe 2\npipe 1e38 0 1e38 15 0\npipe -4 -4 -4 -1 99\npipe 0.001 1e-30 0.5 7 7 # comment\n#pipe 3\n");
    seed("pipeinfo", "cut", "pipe 5.25 0.9");
    // A gain that saturated every sample, and a pipe so long it was silence.
    seed("pipeinfo", "saturating", "pipe 5 0.9 1e38\n");
    seed("pipeinfo", "far", "pipe 400 1 0.5\npipe 5 0.9 -0.5 0 3\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz-seeds <release folder> <corpus folder>\n");
        return 2;
    }
    corpus = argv[2];
    // Only the release, and a home folder of our own for the configuration.
    TempDir home;
    setenv("DL_HOME", argv[1], 1);
    setenv("XDG_DATA_HOME", home.path.c_str(), 1);
    setenv("HOME", home.path.c_str(), 1);
    unsetenv("KORU_LOGFILE");
    data_reset();

    std::error_code ec;
    std::filesystem::remove_all(corpus, ec);
    const std::vector<std::string> folders = track_folders();
    if (folders.size() < 2)
        complain("the release should hold at least two tracks");
    for (const std::string& folder : folders)
        seed_track(folder);
    if (!folders.empty())
        seed_hostile_files(folders[0]);
    seed_pictures();
    seed_models_and_shapes();
    seed_archives();
    seed_configuration();
    seed_command_lines();
    seed_lines();
    seed_series();
    seed_track_info();
    seed_snapshots();
    seed_network();
    seed_server_core();
    seed_client_state();
    seed_demos();
    seed_pipes();
    if (failed)
        return 1;
    std::printf("fuzz-seeds: wrote the corpora into %s\n", corpus.c_str());
    return 0;
}
