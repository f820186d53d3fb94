// Fonts: cells marked out in the picture, measuring, number painting and
// the number-plate picture, all without GL.
#include "assets/font.h"
#include "assets/image.h"
#include "data/home.h"
#include "support/fixture.h"
#include "support/font_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace font_pictures;

Pixel font_pixel(const Font& font, int x, int y)
{
    const unsigned char* p = font.pixels + (size_t(y) * size_t(font.width) + size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST_F(FontTest, CellsInReadingOrderThenAroundAgain)
{
    put("f.png", two_band_font());
    Font font{};
    ASSERT_TRUE(load_font(&font, "@f.png", "!-abcd"));
    EXPECT_EQ(font.width, 100);
    EXPECT_EQ(font.height, 32);
    struct Case {
        char c;
        float x0, y0, x1, y1;
    } cases[] = {
        {'!', 0, 0, 10, 16},  {'-', 10, 0, 30, 16},   {'a', 30, 0, 100, 16}, // the last cell of a band is used too
        {'b', 0, 16, 50, 32}, {'c', 50, 16, 100, 32}, {'d', 0, 0, 10, 16},   // after the last band: the first again
    };
    for (const Case& c : cases) {
        const float* cell = font.cells[(unsigned char)c.c];
        EXPECT_FLOAT_EQ(cell[0], c.x0 / 100) << c.c;
        EXPECT_FLOAT_EQ(cell[1], c.y0 / 32) << c.c;
        EXPECT_FLOAT_EQ(cell[2], c.x1 / 100) << c.c;
        EXPECT_FLOAT_EQ(cell[3], c.y1 / 32) << c.c;
        EXPECT_FLOAT_EQ(font.advance[(unsigned char)c.c], (c.x1 - c.x0) / (c.y1 - c.y0)) << c.c;
    }
    EXPECT_FLOAT_EQ(font.advance[(unsigned char)' '], 20.0f / 16) << "a space is as wide as '-'";
    const unsigned char outside = 0xe9;
    EXPECT_FLOAT_EQ(font.advance[outside], 2.0f / 3);
    EXPECT_FLOAT_EQ(font.cells[outside][2], 0);

    // The markers are gone, the glyphs stay.
    for (auto [x, y] : {std::pair{0, 0}, {10, 0}, {30, 0}, {0, 16}, {50, 16}})
        EXPECT_EQ(font_pixel(font, x, y), invisible) << x << "," << y;
    EXPECT_EQ(font_pixel(font, 5, 0), white);
    EXPECT_EQ(font_pixel(font, 50, 15), white);
    free_font(&font);
    EXPECT_EQ(font.pixels, nullptr);
    EXPECT_FLOAT_EQ(font.advance[(unsigned char)'!'], 2.0f / 3);
}

TEST_F(FontTest, UnreadablePictureLeavesAnEmptyFont)
{
    Font font{};
    EXPECT_FALSE(load_font(&font, "@missing.png", "0123456789"));
    EXPECT_EQ(font.pixels, nullptr);
    EXPECT_FLOAT_EQ(font.advance[(unsigned char)'0'], 2.0f / 3);
    EXPECT_FLOAT_EQ(font.advance[(unsigned char)' '], 2.0f / 3);
    EXPECT_NE(read_file(home.log_file()).find("Can't read \"missing.png\""), std::string::npos);
}

TEST_F(FontTest, HostilePicturesLeaveAnEmptyFontAndAreNamed)
{
    struct Case {
        const char* what;
        const char* name;
        std::string bytes;
    } const cases[] = {
        {"K7 huge dimensions in a tiny file", "fonts/huge.k7", "K7 16000 16000\n" + std::string(8, 'k')},
        {"K7 truncated", "fonts/cut.k7", "K7 8 8\n" + std::string(40, 'k')},
        {"neither PNG nor K6/K7", "fonts/text.png", "P9 not a font\n"},
    };
    for (const Case& c : cases)
        write_file(home.data(c.name), c.bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Font font{};
        EXPECT_FALSE(load_font(&font, ("@" + std::string(c.name)).c_str(), "0123456789"));
        EXPECT_EQ(font.pixels, nullptr);
        EXPECT_FLOAT_EQ(font.advance[(unsigned char)'0'], 2.0f / 3);
        const std::string log = read_file(home.log_file());
        EXPECT_NE(log.find(std::string("Can't read \"") + c.name + "\""), std::string::npos) << log;
    }
}

TEST_F(FontTest, TextWidthOfTheLastLineWithTabStops)
{
    put("f.png", two_band_font());
    ASSERT_TRUE(load_font(&text_font, "@f.png", "!-abcd"));
    // '!' is 0.625 wide, a space 1.25, so tab stops lie every 10.
    struct Case {
        const char* text;
        float width;
    } cases[] = {
        {"", 0},
        {"!!", 1.25f},
        {"! !", 2.5f},
        {"\t", 10},
        {"\t\t", 20}, // a tab exactly on a stop moves on to the next
        {"!\t!", 10.625f},
        {"bbbb!\t", 20}, // 12.5 + 0.625 goes to 20
        {"!!!\nb", 3.125f},
        {"bbb\n", 0},
        {"bbb\r!", 0.625f},
        {"\xe9", 2.0f / 3},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(text_width(c.text), c.width) << '"' << c.text << '"';
    EXPECT_FLOAT_EQ(text_width(nullptr), 0);
}

TEST_F(FontTest, ShippedFontsLoad)
{
    install_release(home.data());
    data_reset();
    read_fonts();
    EXPECT_NE(text_font.pixels, nullptr);
    EXPECT_GT(text_font.width, 0);
    for (const char* name : {"@numbers.png", "@numbers-condensed.png"}) {
        Font font{};
        ASSERT_TRUE(load_font(&font, name, "0123456789")) << name;
        EXPECT_GT(font.cells[(unsigned char)'9'][2], font.cells[(unsigned char)'0'][0]) << name;
        free_font(&font);
    }
    EXPECT_NE(text_font.advance[(unsigned char)'W'], text_font.advance[(unsigned char)'i']);
    EXPECT_GT(number_font.advance[(unsigned char)'0'], condensed_number_font.advance[(unsigned char)'0']);
}

TEST_F(NumberFontTest, CentredWithCondensedDigitsWhenTooWide)
{
    load(true);
    struct Case {
        const char* text;
        int left;     // first painted column
        Pixel colour; // of the glyph body
    } cases[] = {
        {"1", 5, normal_colour}, // 16/2 - 6/2
        {"12", 2, normal_colour},
        {"123", -1, normal_colour},    // 18 wide: exactly 9/8 of 16, still the normal digits
        {"1234", 2, condensed_colour}, // 24 > 18: 12 wide condensed
    };
    for (const Case& c : cases) {
        std::fill(target.begin(), target.end(), 0);
        paint_number_text(target.data(), target_w, target_h, 1, 1, 1, 1, c.text);
        const int body = c.left + 1;                                 // column 0 of a cell holds its marker
        EXPECT_EQ(at(std::max(body, 1), 4 + 1), c.colour) << c.text; // top row 16/2 - 8/2 = 4
        EXPECT_EQ(at(std::max(body, 1), 3), (Pixel{0, 0, 0, 0})) << c.text << ": above the digits";
        EXPECT_EQ(at(std::max(body, 1), 12), (Pixel{0, 0, 0, 0})) << c.text << ": below the digits";
        if (c.left > 0) {
            EXPECT_EQ(at(c.left - 1, 6), (Pixel{0, 0, 0, 0})) << c.text << ": left of the text";
        }
    }
}

TEST_F(NumberFontTest, TooWideWithoutCondensedDigitsIsClipped)
{
    load(false);
    paint_number_text(target.data(), target_w, target_h, 1, 1, 1, 1, "1234567");
    // 42 wide from -13: the middle of the text lies on the plate.
    EXPECT_EQ(at(0, 6), normal_colour);
    EXPECT_EQ(at(15, 6), normal_colour);
}

TEST_F(NumberFontTest, BlendsByFontAlphaTimesAlpha)
{
    Picture half = digit_font(6, 8, {200, 100, 50, 128});
    put("numbers.png", half);
    ASSERT_TRUE(load_font(&number_font, "@numbers.png", "0123456789"));
    for (size_t i = 0; i < target.size(); i += 4) {
        target[i] = 10;
        target[i + 1] = 20;
        target[i + 2] = 30;
        target[i + 3] = 40;
    }
    paint_number_text(target.data(), target_w, target_h, 1, 0.5f, 0.25f, 0.5f, "0");
    // f = 128/255 x 0.5; colour = d (1 - f) + font x colour x f; alpha = f^2 + d (1 - f).
    EXPECT_EQ(at(7, 6), (Pixel{58, 28, 26, 46}));
    EXPECT_EQ(at(0, 6), (Pixel{10, 20, 30, 40})) << "outside the digit";
}

TEST_F(NumberFontTest, NothingWithoutTheDigitFont)
{
    paint_number_text(target.data(), target_w, target_h, 1, 1, 1, 1, "12");
    EXPECT_EQ(target, std::vector<unsigned char>(target.size(), 0));
}

TEST_F(NumberFontTest, NumberPlateChainKeepsItsEdgesEmptyOnEveryLevel)
{
    load(true);
    unsigned char* chain = number_plate_chain("1", 128, 128);
    ASSERT_NE(chain, nullptr);
    auto texel = [&](const unsigned char* level, int width, int x, int y) {
        const unsigned char* p = level + (size_t(y) * size_t(width) + size_t(x)) * 4;
        return Pixel{p[0], p[1], p[2], p[3]};
    };
    // White paint over the font colour; the digit sits at 61..67 x 60..68.
    EXPECT_EQ(texel(chain, 128, 63, 62), normal_colour);
    EXPECT_EQ(texel(chain, 128, 10, 10), invisible);
    // Level 5 is 4 x 4: the digit shows only in its middle 2 x 2.
    const unsigned char* level5 = chain + image_chain_size(128, 128, 4) - image_chain_size(4, 4, 4);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            const bool edge = x == 0 || y == 0 || x == 3 || y == 3;
            EXPECT_EQ(texel(level5, 4, x, y)[3] == 0, edge) << x << "," << y;
        }
    std::free(chain);
    EXPECT_EQ(number_plate_chain("1", 0, 128), nullptr) << "no chain has that size";
}

} // namespace
