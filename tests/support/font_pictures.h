// Font pictures for the tests of the fonts and the drawn text: RGBA
// pictures with marker pixels, saved as PNG into a test's data folder.
#pragma once
#include "assets/font.h"
#include "data/home.h"
#include "support/fixture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

namespace font_pictures {

using Pixel = std::vector<int>; // r, g, b, a

// An RGBA picture filled with one colour, with marker pixels to set.
struct Picture {
    int width, height;
    std::vector<unsigned char> rgba;
    Picture(int w, int h, Pixel fill) : width(w), height(h), rgba(size_t(w) * size_t(h) * 4)
    {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                set(x, y, fill);
    }
    void set(int x, int y, const Pixel& p)
    {
        for (int j = 0; j < 4; j++)
            rgba[(size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(j)] = (unsigned char)p[size_t(j)];
    }
    void save(const std::string& path) const
    {
        write_file(path, ""); // makes the folders
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = png_uint_32(width);
        image.height = png_uint_32(height);
        image.format = PNG_FORMAT_RGBA;
        ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) << path;
    }
};

inline const Pixel marker = {255, 0, 255, 255};
inline const Pixel white = {255, 255, 255, 255};
inline const Pixel invisible = {255, 255, 255, 0};

// 100 x 32: row 0 marks cells at 0, 10 and 30; row 16 starts a second band
// with cells at 0 and 50.
inline Picture two_band_font()
{
    Picture p(100, 32, white);
    for (int x : {0, 10, 30})
        p.set(x, 0, marker);
    p.set(0, 16, marker);
    p.set(50, 16, marker);
    return p;
}

// Ten digit cells of w x h, each drawn in the colour, marked in row 0.
inline Picture digit_font(int w, int h, const Pixel& colour)
{
    Picture p(10 * w, h, colour);
    for (int i = 0; i < 10; i++)
        p.set(i * w, 0, marker);
    return p;
}

// Fonts read from such pictures; the fonts are freed after each test.
struct FontTest : ::testing::Test {
    TestHome home;
    void TearDown() override { free_fonts(); }
    void put(const std::string& name, const Picture& picture)
    {
        picture.save(home.data(name));
        data_reset();
    }
};

// The digit fonts, and a 16 x 16 RGBA target to paint numbers into.
struct NumberFontTest : FontTest {
    static constexpr int target_w = 16, target_h = 16;
    const Pixel normal_colour = {200, 100, 50, 255};
    const Pixel condensed_colour = {0, 250, 0, 255};
    std::vector<unsigned char> target = std::vector<unsigned char>(size_t(target_w) * target_h * 4, 0);

    void load(bool with_condensed)
    {
        put("numbers.png", digit_font(6, 8, normal_colour));
        ASSERT_TRUE(load_font(&number_font, "@numbers.png", "0123456789"));
        if (with_condensed) {
            put("numbers-condensed.png", digit_font(3, 8, condensed_colour));
            ASSERT_TRUE(load_font(&condensed_number_font, "@numbers-condensed.png", "0123456789"));
        }
    }
    Pixel at(int x, int y) const
    {
        const unsigned char* p = target.data() + (size_t(y) * target_w + size_t(x)) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

} // namespace font_pictures
