// The texture manager against a real GL context (llvmpipe through SDL's
// offscreen driver): what reaches GL is read back from the texture objects,
// found through the handles the manager gives out.
#include "assets/image.h"
#include "assets/registry.h"
#include "base/launch.h"
#include "data/home.h"
#include "data/stream.h"
#include "koru_device/window.h"
#include "render/resources.h"
#include "render/textures.h"
#include "support/fixture.h"
#include "support/pictures.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A binary PPM whose pixel (x, y) is (x, y, x + y) in the low 8 bits: every
// level of its chain is distinct.
std::string gradient_ppm(int w, int h)
{
    // The header is "P6 w h 255" followed by three bytes per pixel, row by row; the & 255 keeps
    // each channel in a byte, so in a 512-wide picture x = 300 gives a red of 44.
    std::string s = "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            s += char(x & 255);
            s += char(y & 255);
            s += char((x + y) & 255);
        }
    return s;
}

// Every pixel has one colour; used where only the size, the first texel or the border colour
// matters.
std::string solid_ppm(int w, int h, unsigned char r, unsigned char g, unsigned char b)
{
    std::string s = "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
    for (int i = 0; i < w * h; i++) {
        s += char(r);
        s += char(g);
        s += char(b);
    }
    return s;
}

// The chain the image readers make of a file's bytes.
Bytes chain_of(const std::string& file)
{
    // The bytes go through the same memory stream and RGB reader, so the tests compare GL's texels
    // with the reader's own chain rather than with values recomputed here.
    DataStream* stream = data_open_memory(file.data(), file.size());
    ImageChain image{};
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_TRUE(read_rgb_image(stream, &image));
    data_close(stream);
    // The copy covers image_chain_size bytes, that is, every level. For 2 x 8 RGB this is (16 + 4
    // + 2 + 1) * 3 = 69, the figure the narrow-chain test expects as memory used.
    Bytes chain(image.pixels, image.pixels + image_chain_size(image.width, image.height, image.channels));
    // The reader's buffer is released with std::free once copied, so the returned vector owns the
    // only copy.
    std::free(image.pixels);
    return chain;
}

// With no window open there is no GL context, so every entry point must either return 0 or do
// nothing; loading, uploading, releasing and animating all leave the texture table empty and the
// memory count at 0.
TEST(TextureHeadless, NoContextMeansNoTextureAndNoGl)
{
    TestHome home;
    write_file(home.data("a.png"), solid_ppm(4, 4, 1, 2, 3));
    // This test uses no fixture, so no window is opened; the assertion guards against a context
    // left current, which would make the checks below meaningless.
    ASSERT_FALSE(koru_gl_context_current());
    EXPECT_EQ(load_texture("@a.png"), 0u);
    EXPECT_EQ(load_texture("!@a.png"), 0u);
    EXPECT_EQ(texture_count(), 0);
    const unsigned char pixel[3] = {1, 2, 3};
    EXPECT_EQ(upload_levels(pixel, 1, 1, 3, false, false), 0u);
    // Release and animation update are called only to show that they run harmlessly without a
    // context.
    release_unused_textures();
    update_animated_textures(10);
    EXPECT_EQ(texture_memory_used, 0);
}

TEST(TextureAnimation, StepsByTicksWithAndWithoutLoop)
{
    // The frames array maps each step to an image index; here step n shows image n, so the
    // expected image is also the step.
    int32_t frames[3] = {0, 1, 2};
    TextureAnimation sequence{};
    sequence.frame_count = 3;
    sequence.frames = frames;
    sequence.ticks_per_frame = 4;
    AnimatedTexture a{};
    a.sequence = &sequence;
    a.start = 100;
    struct Case {
        int loop;
        int32_t now;
        int32_t image;
    } const cases[] = {
        {1, 100, 0}, {1, 105, 1}, {1, 111, 2}, {1, 112, 0}, {1, 90, 0}, // before the start: the first
        {0, 105, 1}, {0, 108, 2}, {0, 500, 2},
    };
    // One sequence is reused for every case; only its loop flag changes. Start 100 and 4 ticks per
    // frame give 105 -> 5/4 = 1, 111 -> 2, and 112 -> 3, which wraps to 0 when looping and stays
    // at the last image, 2, when not.
    for (const Case& c : cases) {
        sequence.loop = c.loop;
        EXPECT_EQ(animation_image_at(a, c.now), c.image) << c.loop << " " << c.now;
    }
    // Zero ticks per step would divide by zero: it steps every frame instead.
    sequence.ticks_per_frame = 0;
    // With 0 ticks per frame each tick is a step: at 104 that is 4 steps, and 4 mod 3 = 1.
    sequence.loop = 1;
    EXPECT_EQ(animation_image_at(a, 104), 1);
}

// Each test gets a fresh home, a 64 x 64 GL window and an emptied texture manager. Launch settings
// are saved on construction and restored in TearDown, because tests change texture_skip_levels and
// debug_level.
struct TextureTest : ::testing::Test {
    TestHome home;
    KoruWindow* window = nullptr;
    LaunchSettings saved = launch;

    // This runs once, before any window is created, so that SDL picks the offscreen driver; the 1
    // overwrites any value already in the environment.
    static void SetUpTestSuite() { setenv("SDL_VIDEODRIVER", "offscreen", 1); }
    void SetUp() override
    {
        texture_reset();
        // Every test starts from the same caps; the companion-map test changes them to gate which
        // maps it gets.
        texture_caps = TextureCaps{false, 1, false};
        window = koru_open_gl_window("test", 64, 64, 24, 0, 16, 0, 0);
        // On failure the log explains why the window or its context could not be made.
        ASSERT_NE(window, nullptr) << read_file(home.log_file());
    }
    void TearDown() override
    {
        // This undoes install_renderer from the companion-map test and runs in every teardown.
        // texture_reset then empties the tables, so no handle or GL name carries over into the
        // next test.
        remove_renderer();
        texture_reset();
        launch = saved;
        // The window is null if SetUp's assertion failed.
        if (window)
            koru_close_window(window);
    }
    void put(const std::string& name, const std::string& bytes)
    {
        write_file(home.data(name), bytes);
        data_reset(); // the data index is built once; files written later need a fresh one
    }
    std::string log() { return read_file(home.log_file()); }

    // The handle is turned into the manager's GL name, queried and unbound again, so no test
    // leaves a texture bound. The value stays -1 if the query writes nothing.
    static GLint level_parameter(uint32_t id, int level, GLenum what)
    {
        GLint value = -1;
        glBindTexture(GL_TEXTURE_2D, texture_gl_name(id));
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, what, &value);
        glBindTexture(GL_TEXTURE_2D, 0);
        return value;
    }
    static GLint parameter(uint32_t id, GLenum what)
    {
        GLint value = -1;
        glBindTexture(GL_TEXTURE_2D, texture_gl_name(id));
        glGetTexParameteriv(GL_TEXTURE_2D, what, &value);
        glBindTexture(GL_TEXTURE_2D, 0);
        return value;
    }
    // The level's size is read back first so that the buffer matches it exactly.
    static Bytes texels(uint32_t id, int level, int channels)
    {
        const GLint w = level_parameter(id, level, GL_TEXTURE_WIDTH);
        const GLint h = level_parameter(id, level, GL_TEXTURE_HEIGHT);
        Bytes out(size_t(w) * size_t(h) * size_t(channels));
        // Pack alignment 1 makes GL write rows with no padding. A 1-texel RGB row is 3 bytes,
        // which the default alignment of 4 would pad beyond w * h * channels.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, texture_gl_name(id));
        // Four channels are read as RGBA; anything else as RGB.
        glGetTexImage(GL_TEXTURE_2D, level, channels == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, out.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return out;
    }
};

// One name gives one handle: a repeat request, a "!" request and a request differing only in case
// all return the first handle. Only the case mismatch warns, and nothing is uploaded or counted
// twice.
TEST_F(TextureTest, OneTexturePerNameWhateverTheCaseOrFullResolutionMark)
{
    put("a.png", solid_ppm(4, 4, 10, 20, 30));
    const uint32_t id = load_texture("@a.png");
    ASSERT_NE(id, 0u) << log();
    const int32_t memory = texture_memory_used;
    // A 4 x 4 RGB texture counts its whole chain of levels, not just level 0.
    EXPECT_EQ(memory, int32_t(image_chain_size(4, 4, 3)));
    EXPECT_EQ(load_texture("@a.png"), id);
    EXPECT_EQ(load_texture("!@a.png"), id);
    // The log is checked before the upper-case request, so the exact and "!" requests are shown to
    // log nothing.
    EXPECT_EQ(log().find("case mismatch"), std::string::npos);
    EXPECT_EQ(load_texture("@A.png"), id);
    EXPECT_NE(log().find("Warning: case mismatch on '@A.png'"), std::string::npos) << log();
    EXPECT_EQ(texture_count(), 1); // uploaded once
    EXPECT_EQ(texture_memory_used, memory);
    ASSERT_NE(texture_name(id), nullptr);
    EXPECT_STREQ(texture_name(id), "@a.png");
    // A handle that was never given out has no name.
    EXPECT_EQ(texture_name(id + 1000), nullptr);

    // The "!" is not part of the stored name.
    put("b.png", solid_ppm(4, 4, 1, 1, 1));
    // Loaded first with "!", yet stored under the name without it, so a plain request finds it.
    const uint32_t b = load_texture("!@b.png");
    EXPECT_STREQ(texture_name(b), "@b.png");
    EXPECT_EQ(load_texture("@b.png"), b);
}

TEST_F(TextureTest, DetailSettingDropsTopLevelsDownTo128)
{
    // With 2 levels to skip, 512 becomes 128 after two halvings. 256 x 128 skips none, because its
    // short side is already 128. 1024 x 256 skips one level and stops at 512 x 128. "!" skips
    // none, and 64 is already below 128.
    launch.texture_skip_levels = 2;
    struct Case {
        const char* file;
        const char* request;
        int w, h;
        int uploaded_w, uploaded_h;
    } const cases[] = {
        {"big.png", "@big.png", 512, 512, 128, 128},
        {"flat.png", "@flat.png", 256, 128, 256, 128},     // shorter side already 128
        {"wide.png", "@wide.png", 1024, 256, 512, 128},    // one level, then the short side stops it
        {"full.png", "!@full.png", 512, 512, 512, 512},    // "!" keeps every level
        {"small.png", "@small.png", 64, 64, 64, 64},
    };
    for (const Case& c : cases) {
        const std::string file = gradient_ppm(c.w, c.h);
        put(c.file, file);
        // Memory accumulates across the loop, so each case is measured by its own increase.
        const int32_t before = texture_memory_used;
        const uint32_t id = load_texture(c.request);
        ASSERT_NE(id, 0u) << c.file;
        EXPECT_EQ(level_parameter(id, 0, GL_TEXTURE_WIDTH), c.uploaded_w) << c.file;
        EXPECT_EQ(level_parameter(id, 0, GL_TEXTURE_HEIGHT), c.uploaded_h) << c.file;
        const size_t bytes = image_chain_size(c.uploaded_w, c.uploaded_h, 3);
        EXPECT_EQ(texture_memory_used - before, int32_t(bytes)) << c.file;
        // The newest load is the record at index texture_count() - 1, so records are kept in load
        // order.
        EXPECT_EQ(texture_record(texture_count() - 1)->bytes, int32_t(bytes)) << c.file;
        // Level 0 in GL is the reader's level of that size, not a resampling.
        const Bytes chain = chain_of(file);
        const Bytes top = texels(id, 0, 3);
        // Skipping top levels leaves the tail of the reader's chain. The uploaded chain is
        // therefore its last `bytes` bytes, and the first top.size() of those are GL's level 0.
        const Bytes tail(chain.end() - long(bytes), chain.end() - long(bytes) + long(top.size()));
        EXPECT_TRUE(top == tail) << c.file;
    }
}

TEST_F(TextureTest, OddSizesArePaddedToPowersOfTwoWithAWarning)
{
    // 100 x 50 is padded to the next powers of two up, 128 x 64. Level 7 is 1 x 1 because the
    // width reaches 1 after seven halvings and the height stops at 1 after six.
    const std::string file = gradient_ppm(100, 50);
    put("odd.png", file);
    const uint32_t id = load_texture("@odd.png");
    ASSERT_NE(id, 0u);
    EXPECT_EQ(level_parameter(id, 0, GL_TEXTURE_WIDTH), 128);
    EXPECT_EQ(level_parameter(id, 0, GL_TEXTURE_HEIGHT), 64);
    EXPECT_EQ(level_parameter(id, 7, GL_TEXTURE_WIDTH), 1); // the chain runs down to 1 x 1
    EXPECT_NE(log().find("Warning: Non power of 2 texture '@odd.png'"), std::string::npos) << log();
    // Memory counts the padded size, not the picture's.
    EXPECT_EQ(texture_memory_used, int32_t(image_chain_size(128, 64, 3)));
    // Nearest sampling: texel (x, y) is pixel (x * 100 / 128, y * 50 / 64).
    const Bytes top = texels(id, 0, 3);
    const Bytes source = chain_of(file);
    bool same = true;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 128; x++)
            for (int c = 0; c < 3; c++)
                same = same && top[size_t(y * 128 + x) * 3 + c] == source[size_t((y * 50 / 64) * 100 + x * 100 / 128) * 3 + c];
    EXPECT_TRUE(same);

    put("even.png", gradient_ppm(64, 32));
    ASSERT_NE(load_texture("@even.png"), 0u);
    // 64 x 32 is already a power of two both ways, so the log never mentions it.
    EXPECT_EQ(log().find("'@even.png'"), std::string::npos);
}

TEST_F(TextureTest, NarrowChainGoesDownToOneTexel)
{
    put("thin.png", gradient_ppm(2, 8));
    const uint32_t id = load_texture("@thin.png");
    ASSERT_NE(id, 0u);
    // Each side halves but stops at 1: 2 x 8, then 1 x 4, 1 x 2 and 1 x 1.
    const int sizes[4][2] = {{2, 8}, {1, 4}, {1, 2}, {1, 1}};
    for (int level = 0; level < 4; level++) {
        EXPECT_EQ(level_parameter(id, level, GL_TEXTURE_WIDTH), sizes[level][0]) << level;
        EXPECT_EQ(level_parameter(id, level, GL_TEXTURE_HEIGHT), sizes[level][1]) << level;
    }
    EXPECT_EQ(texture_memory_used, (16 + 4 + 2 + 1) * 3);
    // Each level holds its own part of the chain (rows of odd byte counts
    // read whatever the unpack alignment was).
    const Bytes chain = chain_of(gradient_ppm(2, 8));
    // Level 0 takes 16 texels * 3 = 48 bytes, so level 1's 4 texels are bytes 48 to 59 of the
    // chain.
    EXPECT_TRUE(texels(id, 1, 3) == Bytes(chain.begin() + 48, chain.begin() + 60));
    // No GL error arose from the uploads or the readbacks.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(TextureTest, WrapAndFilterFollowTheName)
{
    struct Case {
        const char* name;
        GLint s, t;
    } const cases[] = {
        {"fence-hrepeat.png", GL_REPEAT, GL_CLAMP_TO_EDGE},
        {"wall-vrepeat.png", GL_CLAMP_TO_EDGE, GL_REPEAT},
        {"mud-repeat.png", GL_REPEAT, GL_REPEAT},
        {"sign.png", GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE},
    };
    for (const Case& c : cases) {
        put(c.name, solid_ppm(4, 4, 7, 7, 7));
        // The names differ only in their -hrepeat, -vrepeat and -repeat endings; a plain name
        // clamps on both axes.
        const uint32_t id = load_texture((std::string("@") + c.name).c_str());
        ASSERT_NE(id, 0u) << c.name;
        EXPECT_EQ(parameter(id, GL_TEXTURE_WRAP_S), c.s) << c.name;
        EXPECT_EQ(parameter(id, GL_TEXTURE_WRAP_T), c.t) << c.name;
        // llvmpipe clamps to the edge, so the linear filter stays.
        EXPECT_EQ(parameter(id, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_NEAREST) << c.name;
        EXPECT_EQ(parameter(id, GL_TEXTURE_MAG_FILTER), GL_LINEAR) << c.name;
    }

    // The border colour is the edge's commonest colour for RGB pictures.
    put("blue.png", solid_ppm(4, 4, 0, 0, 255));
    // The border is read as floats from 0 to 1: red 0 and blue 1 for the pure blue edge, and alpha
    // 0 for a picture without alpha.
    const uint32_t blue = load_texture("@blue.png");
    float border[4] = {};
    glBindTexture(GL_TEXTURE_2D, texture_gl_name(blue));
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(border[0], 0.0f);
    EXPECT_EQ(border[2], 1.0f);
    EXPECT_EQ(border[3], 0.0f);
}

TEST_F(TextureTest, FirstWordPicksTheReader)
{
    // Four pixels of (9, 8, 7) make a 2 x 2 picture, written as a real PNG by the helper.
    const Bytes rgb = {9, 8, 7, 9, 8, 7, 9, 8, 7, 9, 8, 7};
    ASSERT_TRUE(write_png_rgb(home.data("real.png").c_str(), rgb.data(), 2, 2));
    struct Case {
        const char* file;
        std::string bytes; // empty: written already
        bool loads;
        GLint channels;
        unsigned char first_red;
    } const cases[] = {
        {"k7.png", solid_k7(2, 2, 50, 60, 70, 80), true, 4, 50},
        {"k6.png", "K6 2 2\n" + std::string("\x33\x00\x00", 3) + std::string(9, '\0'), true, 3, 0x33},
        {"p3.png", "P3 1 1 255\n40 41 42\n", true, 3, 40},
        {"p6.png", solid_ppm(2, 2, 60, 0, 0), true, 3, 60},
        {"real.png", "", true, 3, 9},        // an unknown first word: read as PNG
        {"junk.png", "hello world\n", false, 0, 0},
        {"broken.png", "P6 2 2 255\n\x01", false, 0, 0}, // a failed reader falls back to PNG, which fails too
        {"empty.png", "", false, 0, 0},
    };
    for (const Case& c : cases) {
        // real.png was written above and is skipped here; empty.png is written as a zero-length
        // file.
        if (!c.bytes.empty() || std::string(c.file) == "empty.png")
            write_file(home.data(c.file), c.bytes);
    }
    // One data_reset after every file is written is enough for the whole table.
    data_reset();
    for (const Case& c : cases) {
        const uint32_t id = load_texture((std::string("@") + c.file).c_str());
        EXPECT_EQ(id != 0, c.loads) << c.file;
        if (!id)
            continue;
        const GLint format = level_parameter(id, 0, GL_TEXTURE_INTERNAL_FORMAT);
        // A driver may report the internal format as GL_RGBA or as the legacy component count 4;
        // either one counts as four channels.
        EXPECT_EQ(format == GL_RGBA || format == 4, c.channels == 4) << c.file << " " << format;
        EXPECT_EQ(texels(id, 0, c.channels)[0], c.first_red) << c.file;
    }
    // The five readable files: the K7, K6, P3 and P6 files and the real PNG.
    EXPECT_EQ(texture_count(), 5);
    // None of the failed reads is logged as a file that could not be opened. At debug level 1, a
    // name absent from the data does log that line.
    EXPECT_EQ(log().find("Can't open texture"), std::string::npos);

    launch.debug_level = 1;
    EXPECT_EQ(load_texture("@missing.png"), 0u);
    EXPECT_NE(log().find("Can't open texture \"@missing.png\""), std::string::npos) << log();
}

TEST_F(TextureTest, SequencesPlayTheirFramesIntoOneTexture)
{
    // Three 2 x 2 K7 images with reds 10, 20 and 30 share one texture; the asserts below check the
    // counts and ticks read from the header.
    const std::string seq = "ANIM1\n3 3 4 1\n0 1 2\n" + solid_k7(2, 2, 10, 0, 0, 255) + "\n" +
                            solid_k7(2, 2, 20, 0, 0, 255) + "\n" + solid_k7(2, 2, 30, 0, 0, 255);
    put("flag.seq", seq);
    const int32_t before = texture_memory_used;
    const uint32_t id = load_texture("@flag.seq");
    ASSERT_NE(id, 0u) << log();
    ASSERT_EQ(animation_count(), 1);
    const AnimatedTexture* a = animation_record(0);
    EXPECT_EQ(a->handle, id);
    EXPECT_EQ(a->sequence->frame_count, 3);
    EXPECT_EQ(a->sequence->image_count, 3);
    EXPECT_EQ(a->sequence->ticks_per_frame, 4);
    EXPECT_EQ(a->shown_image, 0);
    EXPECT_EQ(a->stopped, 0);
    // Only one 2 x 2 RGBA chain is counted, not one per image.
    EXPECT_EQ(texture_memory_used - before, int32_t(image_chain_size(2, 2, 4)));
    EXPECT_EQ(texture_count(), 1);
    EXPECT_EQ(texels(id, 0, 4)[0], 10);

    // Started at 100 with 4 ticks per frame: 101 shows image 0 (red 10), 105 image 1, 109 image 2,
    // and 112 wraps to image 0.
    start_animation(id, 100);
    struct Step {
        int32_t now;
        unsigned char red;
    } const steps[] = {{101, 10}, {105, 20}, {109, 30}, {112, 10}};
    for (const Step& s : steps) {
        update_animated_textures(s.now);
        EXPECT_EQ(texels(id, 0, 4)[0], s.red) << s.now;
        EXPECT_EQ(texels(id, 1, 4)[0], s.red) << s.now; // the reduced levels follow
    }
    stop_animation(id);
    // A running animation would show red 20 at 105; red 10 shows that the stopped one was left on
    // its last image.
    update_animated_textures(105);
    EXPECT_EQ(texels(id, 0, 4)[0], 10);
    // A handle with no animation is ignored by both calls.
    start_animation(id + 99, 0); // no animation: nothing happens
    stop_animation(id + 99);

    // Frames named by file, with blanks around the name.
    ASSERT_TRUE(write_png_rgb(home.data("frames/a.png").c_str(), Bytes(12, 40).data(), 2, 2));
    ASSERT_TRUE(write_png_rgb(home.data("frames/b.png").c_str(), Bytes(12, 80).data(), 2, 2));
    put("blink.seq", "ANIM1 2 2 1 0\n1 0\nPNG   @frames/a.png  \nPNG @frames/b.png\n");
    const uint32_t blink = load_texture("@blink.seq");
    ASSERT_NE(blink, 0u) << log();
    // After loading, the shown image is 1, and the texels confirm it is b.png's value 80.
    EXPECT_EQ(animation_record(1)->shown_image, 1);
    EXPECT_EQ(texels(blink, 0, 3)[0], 80);
    // 2 x 2 frames are powers of two, so nothing is padded.
    EXPECT_EQ(log().find("Non power of 2"), std::string::npos);
}

TEST_F(TextureTest, BrokenSequencesAreDropped)
{
    ASSERT_TRUE(write_png_rgb(home.data("frames/rgb.png").c_str(), Bytes(12, 40).data(), 2, 2));
    const std::string red = solid_k7(2, 2, 255, 0, 0, 255);
    struct Case {
        const char* name;
        std::string bytes;
        const char* logged; // null: dropped without a message
    } const cases[] = {
        {"size", "ANIM1 2 2 1 1 0 1\n" + red + "\n" + solid_k7(4, 2, 0, 0, 0, 0), "Width/height mismatch reading .seq"},
        {"depth", "ANIM1 2 2 1 1 0 1\n" + red + "\nPNG @frames/rgb.png\n", "Depth mismatch reading .seq"},
        {"word", "ANIM1 2 2 1 1 0 1\n" + red + "\nGIF x.gif\n", "Error reading .seq frame 1"},
        {"inline", "ANIM1 1 1 1 1 0\nK7 2 2\n\x01\x02", "Error reading .seq frame 0"},
        {"missing", "ANIM1 1 1 1 1 0\nPNG @frames/none.png\n", "Can't read @frames/none.png"},
        {"eof", "ANIM1 1 1 1 1 0\nPNG", "EOF while reading .seq"},
        {"index", "ANIM1 2 1 1 1 0 3\n" + red, "Bad image 3 in .seq step 1"},
        {"steps", "ANIM1 3 1 1 1 0 0\n", nullptr},
        {"header", "ANIM1 0 1 1 1\n" + red, nullptr}, // no frames: not a sequence, and no PNG either
        {"short", "ANIM1 1 1\n", nullptr},
    };
    // Every file is written first, then the data index is rebuilt once.
    for (const Case& c : cases)
        write_file(home.data(std::string(c.name) + ".seq"), c.bytes);
    data_reset();
    for (const Case& c : cases) {
        // Each broken sequence yields handle 0. Where a message is expected, it must appear in the
        // log; the null cases check only the failure.
        EXPECT_EQ(load_texture((std::string("@") + c.name + ".seq").c_str()), 0u) << c.name;
        if (c.logged) {
            EXPECT_NE(log().find(c.logged), std::string::npos) << c.name << "\n" << log();
        }
    }
    // A failed sequence leaves no texture record and no animation behind.
    EXPECT_EQ(texture_count(), 0);
    EXPECT_EQ(animation_count(), 0);
}

TEST_F(TextureTest, ChangeOfGenerationReleasesWhatTheOldTrackUsed)
{
    launch.debug_level = 1;
    for (const char* name : {"hud.png", "old.png", "both.png", "new.png"})
        write_file(home.data(name), solid_ppm(4, 4, 1, 2, 3));
    write_file(home.data("water.seq"), "ANIM1 1 1 1 1 0\n" + solid_k7(2, 2, 1, 1, 1, 1));
    data_reset();
    // The byte count of one 4 x 4 RGB chain, used for each plain picture below.
    const int32_t small = int32_t(image_chain_size(4, 4, 3));

    // Loaded with "!" while the generation is still 0.
    const uint32_t hud = load_texture("!@hud.png"); // start-up: generation 0
    texture_generation = 1;
    // Counting restarts here, so hud's bytes are left out of the total below.
    texture_memory_used = 0;
    const uint32_t old_texture = load_texture("@old.png");
    const uint32_t both = load_texture("@both.png");
    const uint32_t water = load_texture("@water.seq");
    ASSERT_TRUE(hud && old_texture && both && water);
    // old and both each count small, and water counts one 2 x 2 RGBA chain.
    EXPECT_EQ(texture_memory_used, 2 * small + int32_t(image_chain_size(2, 2, 4)));

    // The next track: the session asks again for what it keeps.
    texture_generation = 2;
    texture_memory_used = 0;
    // A re-request in the new generation counts its bytes again and moves the record to generation
    // 2, as checked below.
    EXPECT_EQ(load_texture("@both.png"), both);
    EXPECT_EQ(texture_memory_used, small);
    // hud belongs to generation 0, so asking again adds no bytes.
    EXPECT_EQ(load_texture("@hud.png"), hud); // permanent: not counted again
    EXPECT_EQ(texture_memory_used, small);
    const uint32_t fresh = load_texture("@new.png");
    EXPECT_EQ(texture_memory_used, 2 * small);
    // The GL names are taken before the release, because a released handle maps to 0 afterwards.
    const uint32_t old_name = texture_gl_name(old_texture), water_name = texture_gl_name(water);
    // The records left show what survives: generation 0 (hud) and the current generation (both,
    // fresh). old and water, last asked for in generation 1, are deleted along with water's
    // animation.
    release_unused_textures();

    ASSERT_EQ(texture_count(), 3);
    EXPECT_EQ(texture_record(0)->handle, hud); // load order kept
    EXPECT_EQ(texture_record(1)->handle, both);
    EXPECT_EQ(texture_record(2)->handle, fresh);
    EXPECT_EQ(texture_record(0)->generation, 0);
    EXPECT_EQ(texture_record(1)->generation, 2);
    EXPECT_FALSE(glIsTexture(old_name));
    EXPECT_FALSE(glIsTexture(water_name));
    EXPECT_TRUE(glIsTexture(texture_gl_name(hud)));
    EXPECT_EQ(texture_name(old_texture), nullptr);
    EXPECT_EQ(texture_gl_name(old_texture), 0u); // a released handle reaches nothing
    EXPECT_EQ(animation_count(), 0);
    const std::string text = log();
    EXPECT_NE(text.find("deleting tid " + std::to_string(old_name) + " (@old.png)"), std::string::npos) << text;
    EXPECT_NE(text.find("deleting anim 0 for handle " + std::to_string(water)), std::string::npos) << text;

    // Nothing older left: a second pass keeps everything.
    release_unused_textures();
    EXPECT_EQ(texture_count(), 3);
}

TEST_F(TextureTest, CompanionMapsFromTheTextureOrItsFallback)
{
    // Companion maps are looked up with the renderer installed; TearDown removes it.
    install_renderer();
    put("bike_norm.png", solid_ppm(2, 2, 128, 128, 255));
    put("bike_norm.ppm", solid_ppm(2, 2, 1, 1, 1));
    put("rider-blue_norm.png", solid_ppm(2, 2, 2, 2, 2));
    put("rider-blue_spec.ppm", solid_ppm(2, 2, 3, 3, 3));
    // The texture's own stem gives "@bike_norm.png", and ".png" is tried before ".ppm". The second
    // name is not needed here.
    const uint32_t own = register_normal_map("@bike.png", "@rider-blue.foo");
    ASSERT_NE(own, 0u);
    EXPECT_STREQ(texture_name(own), "@bike_norm.png"); // ".png" before ".ppm"
    // "@rider-blue-x_norm" has no file, so the second name's stem supplies "@rider-blue_norm.png".
    const uint32_t fallback = register_normal_map("@rider-blue-x.png", "@rider-blue.foo");
    EXPECT_STREQ(texture_name(fallback), "@rider-blue_norm.png");
    // No "_spec.png" exists for the fallback stem, so its ".ppm" is found.
    const uint32_t specular = register_specular_map("@rider-blue-x.png", "@rider-blue.foo");
    EXPECT_STREQ(texture_name(specular), "@rider-blue_spec.ppm");
    // bike has no specular file, and without a second name there is nothing else to try.
    EXPECT_EQ(register_specular_map("@bike.png", nullptr), 0u);
    EXPECT_EQ(register_normal_map("@bike", "@nothing"), 0u); // names without a "." are skipped

    // Shaders that cannot sample enough units get no maps at all.
    texture_caps = TextureCaps{true, 2, false};
    EXPECT_EQ(register_normal_map("@bike.png", nullptr), own);
    EXPECT_EQ(register_specular_map("@rider-blue-x.png", "@rider-blue.foo"), 0u);
    texture_caps = TextureCaps{true, 1, false};
    EXPECT_EQ(register_normal_map("@bike.png", nullptr), 0u);
    texture_caps = TextureCaps{true, 3, false};
    EXPECT_EQ(register_specular_map("@rider-blue-x.png", "@rider-blue.foo"), specular);
}

} // namespace
