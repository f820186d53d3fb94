// Texture files decoded into pixels without GL: still pictures, ".seq"
// animations, and what the name says of wrapping and the border colour.
#include "assets/texture_file.h"
#include "base/launch.h"
#include "data/home.h"
#include "support/fixture.h"
#include "support/pictures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

TEST(TextureFile, StillPicturesAnimationsAndNothing)
{
    TestHome home;
    // The launch settings are copied before the debug level is raised and copied back at the end,
    // so later tests see them unchanged.
    LaunchSettings saved = launch;
    launch.debug_level = 1;
    // The header asks for 2 x 2 pixels of 3 bytes each, so the 12 bytes of 0x21 fill the picture
    // exactly; the checks below read the width, channel count and first byte back.
    write_file(home.data("still.ppm"), "P6 2 2 255\n" + std::string(12, '\x21'));
    write_file(home.data("flag.seq"),
               "ANIM1\n2 2 4 1\n1 0\n" + solid_k7(2, 2, 10, 0, 0, 255) + "\n" + solid_k7(2, 2, 20, 0, 0, 255));
    write_file(home.data("bad.seq"), "ANIM1 2 1 1 1 0 3\n" + solid_k7(2, 2, 1, 1, 1, 1));
    write_file(home.data("junk.png"), "hello world\n");
    // Runs once every file is written and before the first decode.
    data_reset();
    struct Case {
        const char* name;
        TextureFileKind kind;
        const char* logged; // null: nothing expected in the log
    } const cases[] = {
        {"@still.ppm", texture_file_still, nullptr},
        {"@flag.seq", texture_file_animation, nullptr},
        {"@bad.seq", texture_file_none, "Bad image 3 in .seq step 1"},
        {"@junk.png", texture_file_none, nullptr},
        {"@missing.png", texture_file_none, "Can't open texture \"@missing.png\""},
    };
    // Each case decodes one name, checks its kind, its log message, and any pictures or animation
    // it holds, then frees it.
    for (const Case& c : cases) {
        TextureFile file = decode_texture_file(c.name);
        EXPECT_EQ(file.kind, c.kind) << c.name;
        if (c.logged) {
            // The whole log file is searched, so the message may have been written by any decode
            // so far.
            EXPECT_NE(read_file(home.log_file()).find(c.logged), std::string::npos) << c.name;
        }
        if (c.kind == texture_file_still) {
            EXPECT_EQ(file.image.width, 2);
            EXPECT_EQ(file.image.channels, 3);
            EXPECT_EQ(file.image.pixels[0], 0x21);
        }
        if (c.kind == texture_file_animation) {
            ASSERT_NE(file.animation, nullptr);
            EXPECT_EQ(file.animation->frame_count, 2);
            EXPECT_EQ(file.animation->image_count, 2);
            EXPECT_EQ(file.animation->ticks_per_frame, 4);
            // The header's numbers come back as two frames, two images and four ticks per frame,
            // and the step list "1 0" puts image 1 first.
            EXPECT_EQ(file.animation->frames[0], 1);
            // Image 1 is the second picture written, the one made with 20.
            EXPECT_EQ(file.animation->images[1].pixels[0], 20);
        } else {
            EXPECT_EQ(file.animation, nullptr) << c.name;
        }
        free_texture_file(&file);
        // Freeing a file also returns its kind to none.
        EXPECT_EQ(file.kind, texture_file_none);
    }
    launch = saved;
}

TEST(TextureFile, HostileFilesAreRefusedAndNamed)
{
    TestHome home;
    struct Case {
        const char* what;
        const char* name; // written into the data folder, read with "@"
        std::string bytes;
        const char* posted; // the animation message the player sees, or null
    } const cases[] = {
        {"steps and pictures beyond the bytes", "anim/short.seq", "ANIM1 1000000 60000 4 1\n0 0 0\n", nullptr},
        {"counts beyond any animation", "anim/huge.seq", "ANIM1 2000000000 2 4 1\n0 1\n", nullptr},
        {"steps cut short", "anim/steps.seq", "ANIM1 3 1 4 1\n0 0 x\n" + solid_k7(1, 1, 1, 1, 1, 1), nullptr},
        {"inline picture truncated", "anim/cut.seq", "ANIM1 1 1 4 1\n0\nK7 2 2\n" + std::string(5, 'k'),
         "Error reading .seq frame 0"},
        {"pictures of two sizes", "anim/sizes.seq",
         "ANIM1 2 2 4 1\n0 1\n" + solid_k7(2, 2, 1, 1, 1, 1) + "\n" + solid_k7(1, 1, 1, 1, 1, 1),
         "Width/height mismatch reading .seq"},
        {"K7 huge dimensions in a tiny file", "pics/huge.k7", "K7 16000 16000\n" + std::string(4, 'k'), nullptr},
        {"no picture at all", "pics/junk.png", "hello world\n", nullptr},
    };
    // Every file is written before the first decode, so each case runs with all of them present.
    for (const Case& c : cases)
        write_file(home.data(c.name), c.bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextureFile file = decode_texture_file(("@" + std::string(c.name)).c_str());
        EXPECT_EQ(file.kind, texture_file_none);
        free_texture_file(&file);
        const std::string log = read_file(home.log_file());
        // Whatever the reason for a refusal, the log names the file without its "@" prefix.
        EXPECT_NE(log.find(std::string("Can't read \"") + c.name + "\""), std::string::npos) << log;
        if (c.posted) {
            EXPECT_NE(log.find(c.posted), std::string::npos) << log;
        }
    }
}

TEST(TextureNames, RepeatFlagsComeFromTheName)
{
    struct Case {
        const char* name;
        bool s, t;
    } const cases[] = {
        {"@fence-hrepeat.png", true, false}, {"@wall-vrepeat.ppm", false, true}, {"@mud-repeat.png", true, true},
        {"@plain.png", false, false},        {"@hrepeat.png", false, false}, // no dash before it
        {"@mud-repeat", false, false},        // the dot belongs to the marker
    };
    for (const Case& c : cases) {
        // Both flags start opposite to the expected values, so a case passes only if
        // texture_repeat_flags writes each flag, including the false ones.
        bool s = !c.s, t = !c.t;
        texture_repeat_flags(c.name, &s, &t);
        EXPECT_EQ(s, c.s) << c.name;
        EXPECT_EQ(t, c.t) << c.name;
    }
}

TEST(TextureBorder, CommonestEdgeColourWithoutAlpha)
{
    // 3 x 3 with the centre left out of the count.
    auto picture = [](unsigned char edge_r, unsigned char centre_r) {
        Bytes p(27, 0);
        for (int i = 0; i < 9; i++)
            p[size_t(i) * 3] = i == 4 ? centre_r : edge_r;
        return p;
    };
    // The 9s show up in any entry the call leaves unwritten.
    float colour[4] = {9, 9, 9, 9};
    texture_border_colour(picture(255, 0).data(), 3, 3, 3, colour);
    EXPECT_EQ(colour[0], 1.0f);
    EXPECT_EQ(colour[1], 0.0f);
    // Alpha comes back as 0 even for an opaque-looking picture.
    EXPECT_EQ(colour[3], 0.0f);
    texture_border_colour(picture(0, 255).data(), 3, 3, 3, colour);
    EXPECT_EQ(colour[0], 0.0f);
    // 146 quantises to 146 * 7 / 255 = 4 of 7.
    texture_border_colour(picture(146, 0).data(), 3, 3, 3, colour);
    EXPECT_FLOAT_EQ(colour[0], 4 / 7.0f);

    // A 2 x 1 picture split evenly: the darker bin wins the tie.
    const Bytes split = {255, 255, 255, 0, 0, 255};
    // One white pixel and one blue pixel tie, and the darker blue is returned as (0, 0, 1).
    texture_border_colour(split.data(), 2, 1, 3, colour);
    EXPECT_EQ(colour[0], 0.0f);
    EXPECT_EQ(colour[2], 1.0f);

    // A 2 x 2 picture with four channels, every byte 200; the call returns all four entries as
    // zero.
    const Bytes rgba(16, 200);
    texture_border_colour(rgba.data(), 2, 2, 4, colour);
    EXPECT_EQ(colour[0] + colour[1] + colour[2] + colour[3], 0.0f);
}

} // namespace
