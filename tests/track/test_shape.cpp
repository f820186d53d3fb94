#include "base/message_log.h"
#include "support/fixture.h"
#include "track/shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

struct ShapeTest : ::testing::Test {
    TestHome home;
    void TearDown() override { clear_shape_cache(); }
    // The data name of a file written into the data folder.
    std::string write(const std::string& name, const std::string& text)
    {
        write_file(home.data(name), text);
        return "@" + name;
    }
};

TEST_F(ShapeTest, ReadsSpheresAndTheirBound)
{
    std::string name = write("rock.shp", "2\n"
                                         "0 3 4 1 0.8 2500 250\n"
                                         "-1 0 0\n0.5 0.3 800 80\n");
    const CollisionShape* shape = load_shape(name.c_str());
    ASSERT_NE(shape, nullptr);
    EXPECT_STREQ(shape->name, name.c_str());
    EXPECT_EQ(shape->source, nullptr);
    ASSERT_EQ(shape->sphere_count, 2);
    const CollisionSphere& s = shape->spheres[1];
    EXPECT_FLOAT_EQ(s.centre[0], -1);
    EXPECT_FLOAT_EQ(s.radius, 0.5f);
    EXPECT_FLOAT_EQ(s.friction, 0.3f);
    EXPECT_FLOAT_EQ(s.stiffness, 800);
    EXPECT_FLOAT_EQ(s.damping, 80);
    // |(0, 3, 4)| + 1 beats |(-1, 0, 0)| + 0.5.
    EXPECT_FLOAT_EQ(shape->bound, 6);
}

TEST_F(ShapeTest, MalformedFilesGiveNoShape)
{
    struct Case {
        const char* what;
        const char* text;
    } const cases[] = {
        {"count line missing", "0.25 0 0 1 1 1 1\n"},
        {"count line missing, whole-number start", "1.5 0 0 1 1 1 1\n2 0 0 1 1 1 1\n"},
        {"empty file", ""},
        {"fewer records than announced", "2\n0 0 0 1 1 1 1\n"},
        {"record cut short", "1\n0 0 0 1 1 1\n"},
        {"negative count", "-3\n"},
        {"absurd count", "2000000000\n0 0 0 1 1 1 1\n"},
    };
    int k = 0;
    for (const Case& c : cases) {
        std::string name = write("bad" + std::to_string(k++) + ".shp", c.text);
        EXPECT_EQ(load_shape(name.c_str()), nullptr) << c.what;
        EXPECT_EQ(shape_instance(name.c_str()), nullptr) << c.what;
    }
    EXPECT_EQ(load_shape("@missing.shp"), nullptr);
}

TEST_F(ShapeTest, HostileFilesAreRefusedAndNamed)
{
    std::string bad_crc = gzip_bytes("1\n0 0 0 1 1 2500 250\n");
    std::string thirteen;
    for (int i = 0; i < 13; i++)
        thirteen += "0 0 0 1 1 2500 250\n";
    bad_crc[bad_crc.size() - 8] = char(bad_crc[bad_crc.size() - 8] ^ 0x55);
    struct Case {
        const char* what;
        const char* file; // written into the data folder
        std::string bytes;
        const char* name; // the data name read
    } const cases[] = {
        {"count beyond the bytes", "shapes/short.shp", "50000\n0 0 0 1 1 2500 250\n", "shapes/short.shp"},
        // Of unknown length: refused at the first missing record, with room
        // taken only for the records that came.
        {"gzip with a huge count", "shapes/bomb.shp.gz", gzip_bytes("90000\n0 0 0 1 1 2500 250\n"),
         "shapes/bomb.shp"},
        {"record cut short", "shapes/cut.shp", "2\n0 0 0 1 1 2500 250\n0 0 0 1 1 2500\n", "shapes/cut.shp"},
        {"infinite centre", "shapes/inf.shp", "1\n1e999 0 0 1 1 2500 250\n", "shapes/inf.shp"},
        {"negative radius", "shapes/radius.shp", "1\n0 0 0 -1 1 2500 250\n", "shapes/radius.shp"},
        {"radius 0", "shapes/point.shp", "1\n0 0 0 0 1 2500 250\n", "shapes/point.shp"},
        {"negative friction", "shapes/friction.shp", "1\n0 0 0 1 -1 2500 250\n", "shapes/friction.shp"},
        // Contact softness divides by stiffness times the step plus damping.
        {"neither stiffness nor damping", "shapes/soft.shp", "1\n0 0 0 1 1 0 0\n", "shapes/soft.shp"},
        {"gzip with a bad CRC", "shapes/crc.shp.gz", bad_crc, "shapes/crc.shp"},
        // Once read as 13 (the count wrapped at 32 bits), with 13 spheres.
        {"count beyond 32 bits", "shapes/wrap.shp", "4294967309\n" + thirteen, "shapes/wrap.shp"},
        // Values that overwhelm the physics step.
        {"stiffness beyond any material", "shapes/stiff.shp", "1\n0 0 0 1 1 1e30 250\n", "shapes/stiff.shp"},
        {"damping beyond any material", "shapes/damp.shp", "1\n0 0 0 1 1 2500 1e9\n", "shapes/damp.shp"},
        {"grip beyond any material", "shapes/grip.shp", "1\n0 0 0 1 50 2500 250\n", "shapes/grip.shp"},
        {"a sphere miles away", "shapes/far.shp", "1\n0 1e6 0 1 1 2500 250\n", "shapes/far.shp"},
        {"a sphere miles wide", "shapes/wide.shp", "1\n0 0 0 1e6 1 2500 250\n", "shapes/wide.shp"},
    };
    for (const Case& c : cases)
        write_file(home.data(c.file), c.bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_message_log();
        EXPECT_EQ(load_shape(("@" + std::string(c.name)).c_str()), nullptr);
        const std::string log = read_file(home.log_file());
        EXPECT_NE(log.find(std::string("Can't read \"") + c.name + "\""), std::string::npos) << log;
        // The refusal reaches the message log too, unless the stream's own
        // damage report (the log alone) said it.
        if (std::string(c.what).find("CRC") == std::string::npos) {
            EXPECT_GT(message_log.next, 0);
        }
    }
    // The same shape with its trailer intact, and a sphere with damping
    // alone, load.
    write_file(home.data("shapes/good.shp.gz"), gzip_bytes("1\n0 0 0 1 1 2500 250\n"));
    EXPECT_NE(load_shape("@shapes/good.shp"), nullptr);
    EXPECT_NE(load_shape(write("shapes/damped.shp", "1\n0 0 0 1 0 0 250\n").c_str()), nullptr);
}

TEST_F(ShapeTest, ShapesAreCachedByExactName)
{
    std::string name = write("gate.shp", "1 0 0 0 1 1 1 1");
    const CollisionShape* first = load_shape(name.c_str());
    ASSERT_NE(first, nullptr);
    // The file changing on disk does not matter once it is cached.
    write("gate.shp", "1 0 0 0 9 1 1 1");
    EXPECT_EQ(load_shape(name.c_str()), first);
    // Enough different shapes to make the cache grow past its first room.
    for (int i = 0; i < 40; i++) {
        std::string other = write("s" + std::to_string(i) + ".shp", "1 0 0 0 " + std::to_string(i + 1) + " 1 1 1");
        const CollisionShape* shape = load_shape(other.c_str());
        ASSERT_NE(shape, nullptr);
        EXPECT_FLOAT_EQ(shape->bound, float(i + 1));
    }
    EXPECT_EQ(load_shape(name.c_str()), first);
    EXPECT_FLOAT_EQ(first->spheres[0].radius, 1);
}

TEST_F(ShapeTest, InstancesCopyTheirShape)
{
    std::string name = write("part.shp", "1\n1 2 3 0.5 1 2500 250\n");
    CollisionShape* a = shape_instance(name.c_str());
    CollisionShape* b = shape_instance(name.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const CollisionShape* loaded = load_shape(name.c_str());
    EXPECT_EQ(a->source, loaded);
    EXPECT_NE(a->spheres, loaded->spheres);
    EXPECT_NE(a->spheres, b->spheres);
    EXPECT_STREQ(a->name, name.c_str());
    EXPECT_FLOAT_EQ(a->bound, loaded->bound);
    // World positions written into an instance leave the cached shape alone.
    a->spheres[0].centre[0] = 100;
    EXPECT_FLOAT_EQ(loaded->spheres[0].centre[0], 1);
    EXPECT_FLOAT_EQ(b->spheres[0].centre[0], 1);
    free_shape_instance(a);
    free_shape_instance(b);
    free_shape_instance(const_cast<CollisionShape*>(loaded)); // refused: it belongs to the cache
    free_shape_instance(nullptr);
    EXPECT_EQ(load_shape(name.c_str()), loaded);
}

} // namespace
