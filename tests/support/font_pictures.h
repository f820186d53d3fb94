// Font pictures for the tests of the fonts and the drawn text: RGBA
// pictures with marker pixels, saved as PNG into a test's data folder.
#pragma once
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

} // namespace font_pictures
