// Model files read into plain meshes: both forms, weights, tangents, skinning
// and environment-map coordinates, with no GL anywhere.
#include "assets/model.h"
#include "data/home.h"
#include "data/stream.h"
#include "support/fixture.h"
#include "support/model_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace model_text;

// Walks the next_mesh chain and counts the links, so a null model counts as 0. That is why 0
// doubles as "the load fails" in the cases below.
int mesh_count(const Model* model)
{
    int n = 0;
    for (; model; model = model->next_mesh)
        n++;
    return n;
}

// Each case is parsed from text alone. When a mesh fails past the first, the earlier meshes are
// kept and the count stops there. A failure in the first mesh, or in the version line, gives no
// model at all. The old form has no version line and starts straight with the vertex and triangle
// counts.
TEST(ModelFile, WhichFilesLoadAndHowManyMeshes)
{
    struct Case {
        const char* what;
        std::string text;
        // Compared with mesh_count, so 0 covers both a null result and an empty chain.
        int meshes; // 0: the load fails
    } cases[] = {
        {"two meshes", "KM1\n" + triangle_mesh() + triangle_mesh(), 2},
        {"white space is free", "  \n KM1 " + triangle_mesh(), 1},
        {"truncated second mesh ends the model",
         "KM1\n" + triangle_mesh() + header(8, 1, 1, 1, 1, 3, 1) + "0 0 0 0 0 1", 1},
        {"truncated first mesh", "KM1\n" + header(8, 1, 1, 1, 1, 3, 1) + "0 0 0 0 0 1", 0},
        {"no mesh at all", "KM1\n", 0},
        {"version 3", "KM3\n" + triangle_mesh(), 0},
        {"version 0", "KM0\n" + triangle_mesh(), 0},
        {"not a model", "KX1\n" + triangle_mesh(), 0},
        {"version 2 without weights count", "KM2\n", 0},
        {"index past the vertices",
         "KM1\n" + header(8, 1, 1, 1, 1, 3, 1) +
             "0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n"
             "0 1 0 0 0 1 0 1\n0 1 3\n",
         0},
        {"negative index",
         "KM1\n" + header(8, 1, 1, 1, 1, 3, 1) +
             "0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n"
             "0 1 0 0 0 1 0 1\n0 -1 2\n",
         0},
        {"bad index in a later mesh keeps the earlier",
         "KM1\n" + triangle_mesh() + header(8, 1, 1, 1, 1, 3, 1) +
             "0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n"
             "0 1 0 0 0 1 0 1\n0 1 7\n" +
             triangle_mesh(),
         1},
        {"negative vertex count", "KM1\n" + header(8, 1, 1, 1, 1, -3, 1) + "0 1 2\n", 0},
        {"huge counts in a short file", "KM1\n" + header(8, 1, 1, 1, 1, 2000000000, 2000000000) + triangle_body, 0},
        {"huge counts after a good mesh", "KM1\n" + triangle_mesh() + header(8, 1, 1, 1, 1, 4000000, 1) + triangle_body,
         1},
        {"huge weights count", "KM2 1000000000 body\n" + triangle_mesh(), 0},
        {"old form", std::string("3 1\n") + triangle_body, 1},
        {"old form truncated", "3 1\n0 0 0 0 0 1 0 0\n", 0},
        {"empty file", "", 0},
    };
    for (const Case& c : cases) {
        // Without a second argument no name is given. MeshContentsOfBothForms passes one and
        // checks that it lands in model->name.
        Model* model = parse(c.text);
        EXPECT_EQ(mesh_count(model), c.meshes) << c.what;
        free_model(model);
    }
}

// gzip bytes whose trailer's CRC does not match them.
std::string gzip_with_bad_crc(const std::string& bytes)
{
    std::string out = gzip_bytes(bytes);
    // A gzip trailer is the CRC32 of the uncompressed data followed by four bytes of length. Size
    // minus 8 is therefore the first CRC byte. XOR with 0x55 changes it while the deflate stream
    // and the length stay intact, so only the checksum check can catch it.
    out[out.size() - 8] = char(out[out.size() - 8] ^ 0x55);
    return out;
}

// Files are written into the test home's data folder and read back by their data name with an "@"
// prefix. For the .gz cases the name read drops the suffix, yet the compressed file is the one
// that gets loaded. Every case, refused or partly loaded, must leave its data name in double
// quotes in the log.
TEST(ModelFile, HostileFilesAreRefusedAndNamed)
{
    const std::string bad_index = "KM1\n" + header(8, 1, 1, 1, 1, 3, 1) +
                                  "0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n0 1 9\n";
    struct Case {
        const char* what;
        const char* file; // written into the data folder
        std::string bytes;
        // Differs from file only for the gzip cases, where the .gz suffix is left off.
        const char* name; // the data name read
        int meshes;       // 0: refused
    } const cases[] = {
        {"mesh counts beyond the bytes", "models/short.km",
         "KM1\n" + header(8, 1, 1, 1, 1, 100000, 100000) + triangle_body, "models/short.km", 0},
        {"counts beyond the bytes after a good mesh", "models/second.km",
         "KM1\n" + triangle_mesh() + header(8, 1, 1, 1, 1, 3000000, 1) + triangle_body, "models/second.km", 1},
        {"weights count beyond the bytes", "models/weights.km", "KM2 64 body\n" + triangle_mesh(),
         "models/weights.km", 0},
        {"truncated mesh", "models/cut.km", "KM1\n" + header(8, 1, 1, 1, 1, 3, 1) + "0 0 0 0 0 1 0 0 1 0 0",
         "models/cut.km", 0},
        {"triangle past the vertices", "models/index.km", bad_index, "models/index.km", 0},
        {"bad version", "models/v3.km", "KM3\n" + triangle_mesh(), "models/v3.km", 0},
        {"gzip with huge counts", "models/bomb.km.gz",
         gzip_bytes("KM1\n" + header(8, 1, 1, 1, 1, 4000000, 4000000) + triangle_body), "models/bomb.km", 0},
        {"gzip with a bad CRC", "models/crc.km.gz", gzip_with_bad_crc("KM1\n" + triangle_mesh()), "models/crc.km",
         0},
    };
    TestHome t;
    // All files are written first. Each read then finds its own file already in place.
    for (const Case& c : cases)
        write_file(t.data(c.file), c.bytes);
    for (const Case& c : cases) {
        // Labels every expectation in this loop body with the case's text.
        SCOPED_TRACE(c.what);
        Model* model = read_model(("@" + std::string(c.name)).c_str());
        EXPECT_EQ(mesh_count(model), c.meshes);
        free_model(model);
        const std::string log = read_file(t.log_file());
        // Also checked for second.km, where one mesh still loads, so a partial load is logged too.
        EXPECT_NE(log.find(std::string("\"") + c.name + "\""), std::string::npos) << log;
    }
    // The same file with its trailer intact loads.
    write_file(t.data("models/good.km.gz"), gzip_bytes("KM1\n" + triangle_mesh()));
    // Same bytes as crc.km.gz but with the trailer untouched. This shows the refusal comes from
    // the CRC, not from gzip reading as such.
    Model* good = read_model("@models/good.km");
    EXPECT_EQ(mesh_count(good), 1);
    free_model(good);
}

TEST(ModelFile, MeshContentsOfBothForms)
{
    // The first mesh's 16 comes back as its shininess. The second mesh, given -1 there, is the one
    // the checks below treat as environment-mapped.
    Model* model = parse("KM1\n" + triangle_mesh(16, 0.5f) + triangle_mesh(-1, 0.5f), "name.km");
    ASSERT_NE(model, nullptr);
    EXPECT_STREQ(model->name, "name.km");
    EXPECT_EQ(model->vertex_count, 3);
    EXPECT_EQ(model->triangle_count, 1);
    EXPECT_EQ(model->weights_per_vertex, 0);
    EXPECT_EQ(model->weights, nullptr);
    EXPECT_FLOAT_EQ(model->shininess, 16);
    // The brightness only counts for environment-mapped meshes.
    const float ordinary[4] = {0.25f, 0.5f, 1, 1};
    // Only the alpha differs: the 0.5 brightness given to both meshes shows up in specular[3] of
    // the environment-mapped mesh alone.
    const float env[4] = {0.25f, 0.5f, 1, 0.5f};
    for (int j = 0; j < 4; j++) {
        EXPECT_FLOAT_EQ(model->specular[j], ordinary[j]);
        EXPECT_FLOAT_EQ(model->next_mesh->specular[j], env[j]);
    }
    EXPECT_TRUE(model_has_env_meshes(model));
    // Index 3 is x of vertex 1, whose file position is (1, 0, 0). normals[2] is z of vertex 0's
    // normal (0, 0, 1).
    EXPECT_FLOAT_EQ(model->positions[3], 1);
    EXPECT_FLOAT_EQ(model->normals[2], 1);
    // v is flipped: the file's (1, 0) and (0, 1).
    EXPECT_FLOAT_EQ(model->texcoords[2], 1);
    EXPECT_FLOAT_EQ(model->texcoords[3], 1);
    EXPECT_FLOAT_EQ(model->texcoords[5], 0);
    EXPECT_EQ(model->indices[2], 2);
    EXPECT_EQ(model->next_lod, nullptr);
    free_model(model);

    Model* old = parse(std::string("3 1\n") + triangle_body);
    ASSERT_NE(old, nullptr);
    // The old form carries no material, so it gets shininess 32 and all-ones specular.
    EXPECT_FLOAT_EQ(old->shininess, 32);
    for (float s : old->specular)
        EXPECT_FLOAT_EQ(s, 1);
    EXPECT_FALSE(model_has_env_meshes(old));
    // Vertex 0's file v of 0, flipped to 1.
    EXPECT_FLOAT_EQ(old->texcoords[1], 1);
    free_model(old);
}

TEST(ModelFile, WeightsAreNormalisedAndZeroWeightsShared)
{
    // After "KM2" come 2 weights per vertex and a word. Each vertex line carries those two weights
    // after its eight floats.
    Model* model = parse("KM2 2 bones\n" + header(8, 1, 1, 1, 1, 3, 1) +
                         "0 0 0 0 0 1 0 0  1 3\n"
                         "1 0 0 0 0 1 1 0  0 0\n"
                         "0 1 0 0 0 1 0 1  0 2\n"
                         "0 1 2\n");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->weights_per_vertex, 2);
    // Each vertex's weights are divided by their sum: 1 3 sums to 4, giving 0.25 and 0.75; 0 2
    // gives 0 and 1. The all-zero pair 0 0 is shared equally as 0.5 and 0.5.
    const float expected[6] = {0.25f, 0.75f, 0.5f, 0.5f, 0, 1};
    for (int i = 0; i < 6; i++)
        EXPECT_FLOAT_EQ(model->weights[i], expected[i]) << i;
    // The bind pose sits right behind the current arrays.
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(model->positions[9 + i], model->positions[i]);
        EXPECT_EQ(model->normals[9 + i], model->normals[i]);
        EXPECT_EQ(model->tangents[9 + i], model->tangents[i]);
    }
    free_model(model);
}

// Tolerance is 1e-5 per component, and the message names which vector failed.
void expect_vector(const float* actual, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(actual[0], x, 1e-5f) << what;
    EXPECT_NEAR(actual[1], y, 1e-5f) << what;
    EXPECT_NEAR(actual[2], z, 1e-5f) << what;
}

TEST(ModelFile, TangentsFollowTheTextureOrAnEdge)
{
    // The square mapped u = x and (stored, flipped) v = 1 - y: the frame is
    // mirrored, so the tangent is turned round to -x.
    Model* square = parse("KM1\n" + square_mesh(8, 1, 1, 1, 1));
    ASSERT_NE(square, nullptr);
    for (int i = 0; i < 4; i++)
        expect_vector(square->tangents + i * 3, -1, 0, 0, "mapped square");
    free_model(square);

    // With u running towards -x as well the frame is no longer mirrored and
    // the tangent, along increasing u, is kept.
    Model* mirrored =
        parse("KM1\n" + header(8, 1, 1, 1, 1, 3, 1) + "0 0 0 0 0 1 1 0\n1 0 0 0 0 1 0 0\n0 1 0 0 0 1 1 1\n0 1 2\n");
    ASSERT_NE(mirrored, nullptr);
    expect_vector(mirrored->tangents, -1, 0, 0, "mirrored u");
    free_model(mirrored);

    // No usable mapping: along the longer edge; a point triangle: along x.
    // Vertex 0, shared with a mapped triangle, takes the mapped tangent.
    Model* unmapped = parse("KM1\n" + header(8, 1, 1, 1, 1, 7, 3) +
                            "0 0 0 0 0 1 0 0\n1 0 0 0 0 1 0 0\n0 3 0 0 0 1 0 0\n"
                            "5 5 5 0 0 1 0 0\n"
                            "0 0 0 0 0 1 0 0\n0 0 2 0 0 1 1 0\n0 1 0 0 0 1 0 1\n"
                            "0 1 2\n3 3 3\n0 5 6\n");
    ASSERT_NE(unmapped, nullptr);
    expect_vector(unmapped->tangents + 2 * 3, 0, 1, 0, "longer edge");
    expect_vector(unmapped->tangents, 0, 0, -1, "shared with a mapped (mirrored) triangle");
    expect_vector(unmapped->tangents + 3 * 3, 1, 0, 0, "point");
    free_model(unmapped);
}

TEST(ModelSkinning, BonesMoveVerticesNormalsAndTangents)
{
    // Weights are the last pair on each line: vertex 0 uses bone 0 only, vertex 1 both equally,
    // vertex 2 bone 1 only.
    Model* model = parse("KM2 2 bones\n" + header(8, 1, 1, 1, 1, 3, 1) +
                         "2 0 0  1 0 0  0 0  1 0\n"
                         "2 0 0  1 0 0  1 0  1 1\n"
                         "0 1 0  0 0 1  0 1  0 1\n"
                         "0 1 2\n");
    ASSERT_NE(model, nullptr);
    // Bone 0 turns a quarter about z around (1, 0, 0) and lands it at
    // (0, 5, 0); bone 1 shifts by (0, 0, 4).
    Bone bones[2] = {
        {{1, 0, 0}, {0, 1, 0, -1, 0, 0, 0, 0, 1}, {0, 5, 0}},
        {{0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 4}},
    };
    const std::vector<float> bind(model->positions, model->positions + 9);
    // Three bones against 2 weights per vertex leaves the positions untouched.
    skin_model(model, 3, bones);
    EXPECT_EQ(std::vector<float>(model->positions, model->positions + 9), bind) << "bone count differs from k";

    skin_model(model, 2, bones);
    expect_vector(model->positions, 0, 6, 0, "bone 0 only");
    // Vertex 0's normal (1, 0, 0) is turned but not shifted.
    expect_vector(model->normals, 0, 1, 0, "normal turned");
    expect_vector(model->positions + 3, 1, 3, 2, "half each");
    expect_vector(model->positions + 6, 0, 1, 4, "bone 1 only");
    // The bind pose stays, so skinning again gives the same.
    expect_vector(model->positions + 9, 2, 0, 0, "bind pose");
    skin_model(model, 2, bones);
    expect_vector(model->positions, 0, 6, 0, "skinned twice");
    free_model(model);
}

TEST(ModelEnvironment, AngularMapFromEyeObjectAndRotation)
{
    // The -1 marks this mesh as environment-mapped. Every normal is (0, 1, 0) and vertex 0 sits at
    // the origin.
    Model* model =
        parse("KM1\n" + header(-1, 1, 1, 1, 1, 3, 1) + "0 0 0 0 1 0 0 0\n1 0 0 0 1 0 0 0\n0 0 1 0 1 0 0 0\n0 1 2\n");
    ASSERT_NE(model, nullptr);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // A quarter turn about y: object x goes to world -z.
    const float turned[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    const float origin[3] = {0, 0, 0};
    struct Case {
        const char* what;
        float eye[3];
        const float* rotation;
        float u, v; // of vertex 0
    } cases[] = {
        {"looking straight down reflects straight up: the centre", {0, 10, 0}, identity, 0.5f, 0.5f},
        {"45 degrees up towards +x", {-1, 1, 0}, identity, 0.625f, 0.5f},
        {"the same seen in a turned object", {0, 1, 1}, turned, 0.5f, 0.375f},
    };
    // Two floats per vertex for the 3 vertices.
    float uv[6];
    for (const Case& c : cases) {
        env_map_texcoords(model, c.eye, origin, c.rotation, uv);
        EXPECT_NEAR(uv[0], c.u, 1e-5f) << c.what;
        EXPECT_NEAR(uv[1], c.v, 1e-5f) << c.what;
    }
    // The eye on the vertex gives no direction, yet a finite coordinate.
    const float on_vertex[3] = {0, 0, 0};
    // The eye sits exactly on vertex 0, giving a zero-length direction. Only finiteness is
    // required here, not any particular value.
    env_map_texcoords(model, on_vertex, origin, identity, uv);
    EXPECT_TRUE(std::isfinite(uv[0]) && std::isfinite(uv[1]));
    free_model(model);
}

} // namespace
