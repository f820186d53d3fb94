// The drawn text and the number-plate textures, on SDL's offscreen driver.
#include "assets/font.h"
#include "assets/image.h"
#include "data/home.h"
#include "koru_device/window.h"
#include "render/text.h"
#include "render/textures.h"
#include "support/fixture.h"
#include "support/font_pictures.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace font_pictures;

// Adds a 64×64 offscreen GL window to NumberFontTest. The fonts are unloaded and the textures
// reset before the window closes, so the GL names go while the context still lives.
struct FontDrawTest : NumberFontTest {
    KoruWindow* window = nullptr;
    static void SetUpTestSuite() { setenv("SDL_VIDEODRIVER", "offscreen", 1); }
    void SetUp() override
    {
        texture_reset();
        window = koru_open_gl_window("test", 64, 64, 24, 0, 16, 0, 0);
        ASSERT_NE(window, nullptr) << read_file(home.log_file());
    }
    void TearDown() override
    {
        unload_fonts();
        texture_reset();
        if (window)
            koru_close_window(window);
    }
    // Reads one framebuffer pixel, origin bottom-left, and keeps its RGB.
    static Pixel screen(int x, int y)
    {
        unsigned char rgba[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1], rgba[2]};
    }
};

TEST_F(FontDrawTest, LoadFontsUploadsOnlyTheTextFont)
{
    put("font.png", two_band_font());
    put("numbers.png", digit_font(6, 8, normal_colour));
    load_fonts();
    EXPECT_NE(text_font_texture, 0u);
    EXPECT_TRUE(glIsTexture(texture_gl_name(text_font_texture)));
    // Once uploaded, the text font drops its pixels, while the number font keeps them in memory.
    EXPECT_EQ(text_font.pixels, nullptr);
    EXPECT_NE(number_font.pixels, nullptr);
    EXPECT_EQ(condensed_number_font.pixels, nullptr) << "missing: stays empty";
    // Advances are in units of 16 pixels: a glyph 20 pixels wide gives 20 / 16 = 1.25.
    EXPECT_FLOAT_EQ(text_font.advance[(unsigned char)'"'], 20.0f / 16) << "the second printable character";

    // One unit = 16 pixels: "!" covers x 0..10, y 0..16 (its marker column
    // and marker row stay transparent); the shadow lies one pixel right and
    // one down.
    glViewport(0, 0, 64, 64);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 64, 0, 64, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The scale makes one font unit 16 pixels, and the shift raises the line by one unit, so the
    // glyph's screen y is 16 and up.
    glTranslatef(0, 16, 0);
    glScalef(16, 16, 1);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    draw_text_shadowed_white("!");
    EXPECT_EQ(screen(5, 24), (Pixel{255, 255, 255}));
    // x 10 lies just past the glyph's 0..10 but inside the shadow moved one pixel right.
    const Pixel shadow = screen(10, 20);
    EXPECT_EQ(shadow[0], 0);
    EXPECT_NEAR(shadow[2], 128, 2) << "black at half alpha over blue";
    EXPECT_EQ(screen(30, 24), (Pixel{0, 0, 255})) << "nothing beyond the text";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(FontDrawTest, NumberTextureCountsItsMemoryAndKeepsItsEdgesEmpty)
{
    load(true);
    const int32_t before = texture_memory_used;
    const uint32_t texture = make_number_texture("1", 128, 128);
    ASSERT_NE(texture, 0u);
    // The memory counted is the whole mip chain of a 128×128 RGBA image.
    EXPECT_EQ(size_t(texture_memory_used - before), image_chain_size(128, 128, 4));

    std::vector<unsigned char> texels(128 * 128 * 4);
    const uint32_t gl_name = texture_gl_name(texture);
    glBindTexture(GL_TEXTURE_2D, gl_name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    auto texel = [&](int x, int y) {
        const unsigned char* p = texels.data() + (size_t(y) * 128 + size_t(x)) * 4;
        return Pixel{p[0], p[1], p[2], p[3]};
    };
    // White paint over the font colour; the digit sits at 61..67 x 60..68.
    EXPECT_EQ(texel(63, 62), normal_colour);
    EXPECT_EQ(texel(10, 10), invisible);
    // Level 5 is 4 x 4: the digit shows only in its middle 2 x 2.
    std::vector<unsigned char> level5(4 * 4 * 4);
    // Level 5 of a 128-texel texture is 128 >> 5 = 4 texels across.
    glGetTexImage(GL_TEXTURE_2D, 5, GL_RGBA, GL_UNSIGNED_BYTE, level5.data());
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            const bool edge = x == 0 || y == 0 || x == 3 || y == 3;
            EXPECT_EQ(level5[size_t(y * 4 + x) * 4 + 3] == 0, edge) << x << "," << y;
        }
    glBindTexture(GL_TEXTURE_2D, 0);

    // Freeing deletes the GL texture, leaves the handle with no GL name and gives back all the
    // memory it counted.
    free_number_texture(texture);
    EXPECT_FALSE(glIsTexture(gl_name));
    EXPECT_EQ(texture_gl_name(texture), 0u);
    EXPECT_EQ(texture_memory_used, before);
}

} // namespace
