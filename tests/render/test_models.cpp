// The renderer's model cache with its handles and level-of-detail choice,
// headless; and the drawing against a real GL context (llvmpipe through
// SDL's offscreen driver).
#include "base/launch.h"
#include "data/home.h"
#include "data/stream.h"
#include "koru_device/window.h"
#include "render/frame_stats.h"
#include "render/models.h"
#include "render/textures.h"
#include "support/fixture.h"
#include "support/model_text.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace model_text;

// The cached model of that name through its handle.
Model* cached(const char* name)
{
    // Goes through get_model, so a name not yet cached is loaded first; where loading fails the
    // handle is 0 and model_of(0) gives null, as the first test checks.
    return model_of(get_model(name));
}

// Each test starts and ends with an empty cache. The globals the tests change are copied when the
// fixture is built and put back in TearDown: the launch settings, the texture generation and the
// model camera. Without this, one test's values would reach the next.
struct ModelCacheTest : ::testing::Test {
    TestHome home;
    LaunchSettings saved = launch;
    int32_t saved_generation = texture_generation;

    void SetUp() override { free_models(); }
    void TearDown() override
    {
        free_models();
        launch = saved;
        texture_generation = saved_generation;
        model_camera[0] = model_camera[1] = model_camera[2] = 0;
    }
    // The name is relative to the test home's data folder, and the tests reach it as "@name".
    // data_reset runs after every write so that the data search sees the new file.
    void put(const std::string& name, const std::string& bytes)
    {
        write_file(home.data(name), bytes);
        data_reset();
    }
    // Reads the whole log file on each call; the tests search it for single messages.
    std::string log() { return read_file(home.log_file()); }
};

TEST_F(ModelCacheTest, OneModelPerNameWhateverTheCase)
{
    put("bikes/frame.km", "KM1\n" + triangle_mesh());
    // A model is kept by an eviction only if it was asked for in the current generation: here it
    // is loaded in 3 and asked for again in 4.
    texture_generation = 3;
    Model* model = cached("@bikes/frame.km");
    ASSERT_NE(model, nullptr);
    const uint32_t handle = get_model("@bikes/frame.km");
    EXPECT_EQ(model_of(handle), model);
    EXPECT_EQ(log().find("case mismatch"), std::string::npos);
    texture_generation = 4;
    // A name differing only in case reaches the same entry; looking it up that way logs the
    // case-mismatch warning.
    EXPECT_EQ(get_model("@Bikes/FRAME.km"), handle);
    EXPECT_NE(log().find("Warning: case mismatch on '@Bikes/FRAME.km'\n"), std::string::npos) << log();
    evict_models(); // asked for in this generation: kept
    EXPECT_EQ(model_count(), 1);

    // A missing file, an unknown format version (KM3) and a null name each give handle 0 and add
    // no cache entry.
    EXPECT_EQ(get_model("@bikes/missing.km"), 0u);
    put("bikes/broken.km", "KM3\n" + triangle_mesh());
    EXPECT_EQ(get_model("@bikes/broken.km"), 0u);
    EXPECT_EQ(get_model(nullptr), 0u);
    EXPECT_EQ(model_count(), 1);
    EXPECT_EQ(model_of(0), nullptr);

    // An evicted model's handle reaches nothing.
    texture_generation = 5;
    // Generation 5 has asked for nothing, so the model last asked for in 4 is freed.
    evict_models();
    EXPECT_EQ(model_of(handle), nullptr);
}

TEST_F(ModelCacheTest, EvictionFreesWhatTheNewSessionDidNotRequest)
{
    for (const char* name : {"a.km", "b.km", "c.km"})
        put(name, "KM1\n" + triangle_mesh());
    // Generation 0 is before the first track: a.km survives both evictions below, though it is
    // never asked for again.
    texture_generation = 0;
    ASSERT_NE(get_model("@a.km"), 0u); // before the first track: kept for the run
    texture_generation = 1;
    ASSERT_NE(get_model("@b.km"), 0u);
    ASSERT_NE(get_model("@c.km"), 0u);
    // In generation 2 only c.km is asked for again, through cached, so b.km, last asked for in 1,
    // is the one evicted.
    texture_generation = 2;
    Model* c = cached("@c.km");
    launch.debug_level = 1;
    evict_models();
    // The surviving records keep their load order, a then c, and c's record is the same object,
    // not a reload.
    ASSERT_EQ(model_count(), 2);
    EXPECT_STREQ(model_record(0)->name, "@a.km");
    EXPECT_EQ(model_record(1), c);
    EXPECT_NE(log().find("deleting model @b.km\n"), std::string::npos) << log();

    // Generation 3 asks for nothing, so c.km goes and a.km stays; at debug level 0 the deletion is
    // not logged.
    launch.debug_level = 0;
    texture_generation = 3;
    evict_models();
    EXPECT_EQ(model_count(), 1);
    EXPECT_EQ(log().find("deleting model @c.km"), std::string::npos) << "silent below log level 1";
}

// Walks next_lod from the base model and gives each level as its name and its switch distance cut
// to an integer, for example "@bike_lod3.km 8".
std::vector<std::string> chain_names(const Model* model)
{
    std::vector<std::string> names;
    for (; model; model = model->next_lod)
        names.push_back(model->name + std::string(" ") + std::to_string(int(model->lod_distance)));
    return names;
}

TEST_F(ModelCacheTest, LevelsOfDetailBesideTheFile)
{
    put("bike.km", "KM1\n" + triangle_mesh());
    put("bike_lod5.km", "KM1\n" + triangle_mesh());
    // A gzip-compressed level still counts and is named without its .gz.
    put("bike_lod3.km.gz", gzip_bytes("KM1\n" + triangle_mesh()));
    put("bike_lodx.km", "KM1\n" + triangle_mesh());  // no number
    put("bikes_lod2.km", "KM1\n" + triangle_mesh()); // another model
    put("bike_lod4.km", "KM3\n");                    // unreadable: skipped
    Model* model = cached("@bike.km");
    ASSERT_NE(model, nullptr);
    // The levels are chained by their number, each with the distance at which it takes over; the
    // base has 0.
    EXPECT_EQ(chain_names(model), (std::vector<std::string>{"@bike.km 0", "@bike_lod3.km 8", "@bike_lod5.km 32"}));
    EXPECT_EQ(model_count(), 1) << "levels are not cache entries of their own";

    Model* lod3 = model->next_lod;
    Model* lod5 = lod3->next_lod;
    // The rows fit this rule: a level is drawn once distance × lod_scale reaches its lod_distance
    // − bias. For example, scale 2 at distance 4 gives 8, which reaches lod3. Scale 0.5 at 60
    // gives 30, short of lod5's 32. With bias 8, lod5 starts at 32 − 8 = 24. With bias −8, lod3
    // starts at 16.
    struct Case {
        float bias, scale, distance;
        Model* drawn;
    } cases[] = {
        {0, 1, 0, model},
        {0, 1, 7.9f, model},
        {0, 1, 8, lod3},
        {0, 1, 31.9f, lod3},
        {0, 1, 32, lod5},
        {0, 1, 500, lod5},
        {0, 2, 4, lod3},
        {0, 0.5f, 60, lod3},
        // A level at or below the bias is always passed over.
        {8, 1, 0, lod3},
        {8, 1, 23.9f, lod3},
        {8, 1, 24, lod5},
        {40, 1, 0, lod5},
        {-8, 1, 15.9f, model},
        {-8, 1, 16, lod3},
    };
    for (const Case& c : cases) {
        launch.lod_bias = c.bias;
        launch.lod_scale = c.scale;
        // The model lies straight along z from the camera, so the distance is exactly c.distance;
        // TearDown puts the camera back at the origin.
        model_camera[0] = 1;
        model_camera[1] = 2;
        model_camera[2] = 3;
        const float at[3] = {1, 2, 3 + c.distance};
        EXPECT_EQ(choose_model_lod(model, at), c.drawn)
            << "bias " << c.bias << " scale " << c.scale << " distance " << c.distance;
    }

    // Only data-search names get levels.
    put("plain/bike.km", "KM1\n" + triangle_mesh());
    put("plain/bike_lod3.km", "KM1\n" + triangle_mesh());
    // The name is a full path, not an "@" name, so the _lod3 file beside it is not chained.
    Model* plain = cached(home.data("plain/bike.km").c_str());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->next_lod, nullptr);
}

TEST_F(ModelCacheTest, DrawingWithoutAContextDoesNothing)
{
    put("a.km", "KM1\n" + triangle_mesh() + triangle_mesh(-1, 1));
    Model* model = cached("@a.km");
    ASSERT_NE(model, nullptr);
    // No GL context exists here: neither pass may count triangles or compile a display list, and a
    // null model must be accepted too.
    ASSERT_FALSE(koru_gl_context_current());
    reset_frame_stats();
    const float at[3] = {0, 0, 0};
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    draw_model(model, at);
    draw_model_env(model, at, at, identity);
    EXPECT_EQ(frame_stats.model_triangles, 0);
    EXPECT_EQ(mesh_display_list(model), 0u);
    draw_model(nullptr, at);
}

TEST_F(ModelCacheTest, EveryShippedModelLoads)
{
    // Puts the shipped data into the test home, and data_reset then indexes it.
    install_release(home.data());
    data_reset();
    int loaded = 0;
    // The list ends at an empty string. A compressed file is checked under its name without .gz,
    // and only .km files are counted.
    for (auto f = data_file_list(); **f; f++) {
        std::string name = *f;
        if (name.size() > 3 && name.substr(name.size() - 3) == ".gz")
            name.resize(name.size() - 3);
        if (name.size() < 3 || name.substr(name.size() - 3) != ".km")
            continue;
        EXPECT_NE(get_model(("@" + name).c_str()), 0u) << name;
        loaded++;
    }
    EXPECT_GT(loaded, 0);
}

// Adds a real 64×64 GL window on SDL's offscreen driver. The texture caps are forced to one fixed
// set here and restored in TearDown.
struct ModelDrawTest : ModelCacheTest {
    KoruWindow* window = nullptr;
    TextureCaps saved_caps = texture_caps;

    // Set before any window in the suite opens; the overwrite flag 1 replaces a driver already set
    // in the environment.
    static void SetUpTestSuite() { setenv("SDL_VIDEODRIVER", "offscreen", 1); }
    void SetUp() override
    {
        ModelCacheTest::SetUp();
        texture_caps = TextureCaps{false, 1, false};
        window = koru_open_gl_window("test", 64, 64, 24, 0, 16, 0, 0);
        ASSERT_NE(window, nullptr) << read_file(home.log_file());
        // Identity matrices with lighting, texturing, depth test and culling off, so a mesh shows
        // in its own colour and every face is drawn.
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_LIGHTING);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        reset_frame_stats();
    }
    void TearDown() override
    {
        ModelCacheTest::TearDown(); // deletes the display lists while the context
                                    // lives
        texture_caps = saved_caps;
        if (window)
            koru_close_window(window);
    }
    // Reads one pixel of the framebuffer, with the origin bottom-left as in GL, and returns its
    // RGB without the alpha.
    static std::vector<int> pixel(int x, int y)
    {
        unsigned char rgba[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1], rgba[2]};
    }
};

TEST_F(ModelDrawTest, OrdinaryPassStopsAtTheFirstEnvironmentMesh)
{
    // One triangle, then an environment-mapped square, then a further square
    // that the ordinary pass never reaches.
    texture_generation = 6;
    put("m.km", "KM1\n" + triangle_mesh(200, 1) + square_mesh(-1, 0.5f, 1, 1, 1) + square_mesh(4, 1, 1, 1, 1));
    Model* model = cached("@m.km");
    ASSERT_NE(model, nullptr);
    const float at[3] = {0, 0, 0};
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    draw_model(model, at);
    // Only the triangle is drawn: the ordinary pass stops at the environment square, giving 1
    // triangle and 3 vertices.
    EXPECT_EQ(frame_stats.model_triangles, 1);
    EXPECT_EQ(frame_stats.model_vertices, 3);
    EXPECT_NE(mesh_display_list(model), 0u) << "compiled at the first draw";
    EXPECT_TRUE(glIsList(mesh_display_list(model)));
    float specular[4], shininess = 0;
    glGetMaterialfv(GL_FRONT, GL_SPECULAR, specular);
    glGetMaterialfv(GL_FRONT, GL_SHININESS, &shininess);
    EXPECT_FLOAT_EQ(specular[0], 0.25f);
    EXPECT_FLOAT_EQ(specular[1], 0.5f);
    EXPECT_FLOAT_EQ(shininess, 128) << "GL takes no exponent above 128";

    reset_frame_stats();
    // The environment pass draws one square, counted as 2 triangles.
    draw_model_env(model, at, at, identity);
    EXPECT_EQ(frame_stats.model_triangles, 2);
    EXPECT_EQ(mesh_display_list(model->next_mesh), 0u) << "without shaders the map is computed every frame";

    // Without vertex arrays the ordinary pass still draws its 1 triangle and raises no GL error.
    launch.no_vertex_arrays = 1;
    reset_frame_stats();
    draw_model(model, at);
    EXPECT_EQ(frame_stats.model_triangles, 1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    const uint32_t list = mesh_display_list(model);
    // Generation 7 asks for nothing, so the model is evicted while the context still lives.
    texture_generation = 7;
    evict_models();
    EXPECT_FALSE(glIsList(list)) << "evicting deletes the display lists";
}

TEST_F(ModelDrawTest, EnvironmentMeshDrawsInItsSpecularColourTimesBrightness)
{
    // A square over the whole view: (-1,-1)-(1,1) after the shift below.
    put("env.km", "KM1\n" + square_mesh(-1, 0.5f, 0.8f, 0.4f, 0.2f));
    Model* model = cached("@env.km");
    ASSERT_NE(model, nullptr);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glTranslatef(-1, -1, 0);
    glScalef(2, 2, 1);
    const float eye[3] = {0, 0, 5};
    const float at[3] = {0, 0, 0};
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (bool shaders : {false, true}) {
        texture_caps.have_fragment_shader = shaders;
        glClear(GL_COLOR_BUFFER_BIT);
        draw_model_env(model, eye, at, identity);
        // Both paths must give the same colour: 0.5 × 0.8 × 255 = 102, then 51 and 25, from the
        // square's 0.5 and its colour 0.8, 0.4, 0.2.
        const std::vector<int> colour = pixel(32, 32);
        EXPECT_NEAR(colour[0], 102, 1) << "shaders " << shaders;
        EXPECT_NEAR(colour[1], 51, 1);
        EXPECT_NEAR(colour[2], 25, 1);
    }
    glClear(GL_COLOR_BUFFER_BIT);
    glColor4f(1, 1, 1, 1);
    draw_model(model, at);
    EXPECT_EQ(pixel(32, 32), (std::vector<int>{0, 0, 0})) << "the ordinary pass leaves it out";
}

TEST_F(ModelDrawTest, SkinnedDrawingPosesTheMeshOnlyForItsBoneCount)
{
    put("body.km", "KM2 1 body\n" + header(8, 1, 1, 1, 1, 3, 1) +
                       "0 0 0 0 0 1 0 0 1\n1 0 0 0 0 1 1 0 1\n0 1 0 0 0 1 0 1 1\n0 1 2\n");
    Model* model = cached("@body.km");
    ASSERT_NE(model, nullptr);
    const Bone bone = {{0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {3, 0, 0}};
    const float at[3] = {0, 0, 0};
    // Called with 2 bones against the mesh's one, the mesh is not posed and the first x stays 0.
    draw_model_skinned(model, at, 2, &bone);
    EXPECT_FLOAT_EQ(model->positions[0], 0);
    // With a matching count of 1, the bone's last vector (3, 0, 0) moves the first vertex's x to
    // 3.
    draw_model_skinned(model, at, 1, &bone);
    EXPECT_FLOAT_EQ(model->positions[0], 3);
    EXPECT_EQ(mesh_display_list(model), 0u) << "skinned meshes change every frame";
    // The triangle is counted once for each draw, the unposed draw included.
    EXPECT_EQ(frame_stats.model_triangles, 2);
}

} // namespace
