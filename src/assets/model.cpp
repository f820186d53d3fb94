/*
 * Reads text model files into packed meshes, builds their tangents, attaches distance levels and
 * poses skinned meshes. read_model opens a stream, and read_model_stream parses either a "KM" file
 * of version 1 or 2 or a bare single mesh. Each mesh goes into a MeshData whose arrays grow as
 * values arrive, after counts_acceptable has checked its header. pack_model then copies all meshes
 * into one allocation of Model records linked by next_mesh and computes tangents; for weighted
 * meshes it appends a bind copy of positions, normals and tangents, which skin_mesh reads while it
 * overwrites the first copy. read_model_chain adds "_lod<n>" siblings through next_lod, and
 * free_model releases one block per level.
 */
#include "assets/model.h"

#include "base/alloc.h"
#include "data/home.h"
#include "data/stream.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Counts above these come from damaged files; no model of the game comes
// near them, and they keep every size computation far from overflowing.
constexpr int32_t max_mesh_elements = 1 << 22;
// Version 2 headers that give more weights than this per vertex are refused.
constexpr int32_t max_weights_per_vertex = 64;
// Reading stops at this many meshes; anything after them is reported and left out.
constexpr int32_t max_meshes = 4096;
// A count is only a promise: arrays grow as values actually arrive, so a
// huge count in a short file costs no more than the file holds.
constexpr size_t first_capacity = 4096;

// One mesh as it is read, before the model is packed into one block.
struct MeshData {
    // Negative marks an environment-mapped mesh: pack_model then sets has_env_meshes, and
    // specular[3] holds the header's brightness.
    float shininess;
    // Red, green and blue, then a multiplier: 1 for ordinary meshes and the brightness for
    // environment meshes. Old meshes get all four at 1.
    float specular[4];
    int32_t vertex_count;
    int32_t triangle_count;
    // 0 for version 1 and for bare meshes; otherwise every vertex carries this many weights after
    // its eight values.
    int32_t weights_per_vertex;
    // Three floats per vertex, as for normals; texcoords have two, weights have weights_per_vertex
    // and indices three per triangle. All of them come from reserve or realloc_or_die and are
    // released by free_mesh_data.
    float* positions;
    float* normals;
    float* texcoords;
    float* weights;
    int32_t* indices;
};

// Zeroing the record after freeing means a second call does nothing. A mesh rejected before its
// body was read still has null arrays and passes through harmlessly.
void free_mesh_data(MeshData* mesh)
{
    std::free(mesh->positions);
    std::free(mesh->normals);
    std::free(mesh->texcoords);
    std::free(mesh->weights);
    std::free(mesh->indices);
    *mesh = MeshData{};
}

// Grows an array of T to hold at least needed entries out of a promised
// total.
template <typename T>
void reserve(T** array, size_t* capacity, size_t needed, size_t total)
{
    if (needed <= *capacity)
        return;
    // Capacity doubles from first_capacity but never passes the promised total. Needing 3 of 30
    // floats gives 30 at once; needing 3 of 12 million gives 4096, then 8192 and so on.
    size_t grown = std::max(needed, std::min(total, std::max(first_capacity, *capacity * 2)));
    *array = static_cast<T*>(realloc_or_die(*array, grown * sizeof(T)));
    *capacity = grown;
}

// The counts of a mesh header, held against the limits and against the
// bytes the file has left: every value takes at least a digit and a
// separator.
bool counts_acceptable(DataStream* stream, int32_t mesh, const MeshData* d)
{
    // Negative or oversized counts are refused before any multiplication.
    if (d->vertex_count < 0 || d->triangle_count < 0 || d->vertex_count > max_mesh_elements ||
        d->triangle_count > max_mesh_elements) {
        data_report(stream, "mesh %d claims %d vertices and %d triangles (at most %d each)", int(mesh),
                    int(d->vertex_count), int(d->triangle_count), int(max_mesh_elements));
        return false;
    }
    // Each vertex has eight values (position, normal, texcoord) plus its weights, and each
    // triangle has three indices. At the limits this stays near 3e8, far inside int64.
    const int64_t values =
        int64_t(d->vertex_count) * (8 + d->weights_per_vertex) + int64_t(d->triangle_count) * 3;
    // n values with one separator between each take at least 2n - 1 bytes. For example, a single
    // vertex without weights has 8 values and needs 15 bytes.
    const int64_t need = values * 2 - 1;
    const int64_t left = data_remaining(stream);
    // A negative remaining count skips this check, and so does a mesh with no values.
    if (values > 0 && left >= 0 && left < need) {
        data_report(stream, "mesh %d claims %d vertices and %d triangles, which need %lld bytes, but only %lld follow",
                    int(mesh), int(d->vertex_count), int(d->triangle_count), (long long)need, (long long)left);
        return false;
    }
    return true;
}

// Reads the vertices and triangles of a mesh whose counts are set. False,
// reported, when a value is missing or an index lies outside the mesh.
bool read_mesh_body(DataStream* stream, int32_t number, MeshData* mesh)
{
    const size_t n = size_t(mesh->vertex_count);
    const size_t k = size_t(mesh->weights_per_vertex);
    size_t vertex_capacity = 0, weight_capacity = 0, index_capacity = 0;
    for (size_t i = 0; i < n; i++) {
        // vertex_capacity counts position floats, and only vertex_capacity / 3 whole vertices fit;
        // normals and texcoords are sized for that many. For example, 4096 floats give 1365
        // vertices and 2730 texcoord floats, and vertex 1366 triggers the next growth.
        if ((i + 1) * 3 > vertex_capacity) {
            // The three per-vertex arrays grow together.
            reserve(&mesh->positions, &vertex_capacity, (i + 1) * 3, n * 3);
            mesh->normals = static_cast<float*>(realloc_or_die(mesh->normals, vertex_capacity * sizeof(float)));
            mesh->texcoords =
                static_cast<float*>(realloc_or_die(mesh->texcoords, vertex_capacity / 3 * 2 * sizeof(float)));
        }
        float* p = mesh->positions + i * 3;
        float* q = mesh->normals + i * 3;
        float* uv = mesh->texcoords + i * 2;
        // A vertex is its position, normal and texcoord: eight numbers in that order.
        if (data_scan(stream, "%f %f %f %f %f %f %f %f", p, p + 1, p + 2, q, q + 1, q + 2, uv, uv + 1) != 8) {
            data_report(stream, "mesh %d: vertex %zu of %zu cannot be read", int(number), i + 1, n);
            return false;
        }
        // The v coordinate is stored flipped: 0.25 in the file becomes 0.75.
        uv[1] = 1 - uv[1];
        if (k == 0)
            continue;
        reserve(&mesh->weights, &weight_capacity, (i + 1) * k, n * k);
        float* w = mesh->weights + i * k;
        float sum = 0;
        for (size_t b = 0; b < k; b++) {
            if (data_scan(stream, "%f", w + b) != 1) {
                data_report(stream, "mesh %d: the weights of vertex %zu of %zu cannot be read", int(number), i + 1, n);
                return false;
            }
            sum += w[b];
        }
        // Weights are scaled to sum to 1, so 1 1 2 0 becomes 0.25 0.25 0.5 0. If all weights are
        // zero, each becomes 1/k.
        for (size_t b = 0; b < k; b++)
            w[b] = sum == 0 ? 1.0f / float(k) : w[b] / sum;
    }
    const size_t t = size_t(mesh->triangle_count);
    for (size_t i = 0; i < t; i++) {
        reserve(&mesh->indices, &index_capacity, (i + 1) * 3, t * 3);
        int32_t* v = mesh->indices + i * 3;
        if (data_scan(stream, "%d %d %d", v, v + 1, v + 2) != 3) {
            data_report(stream, "mesh %d: triangle %zu of %zu cannot be read", int(number), i + 1, t);
            return false;
        }
        for (int c = 0; c < 3; c++) {
            // Every index must name a vertex of this mesh, because compute_tangents and pack_model
            // index the per-vertex arrays with them directly.
            if (v[c] < 0 || v[c] >= mesh->vertex_count) {
                data_report(stream, "mesh %d: triangle %zu names vertex %d of %d", int(number), i + 1, int(v[c]),
                            int(mesh->vertex_count));
                return false;
            }
        }
    }
    return true;
}

// Reads the next mesh (numbered from 1) of the current form; false at the
// end of the meshes or on a mesh that cannot be read (which is discarded
// and reported). A header that is simply not there ends the file quietly.
bool read_current_mesh(DataStream* stream, int32_t number, int32_t weights_per_vertex, MeshData* mesh)
{
    *mesh = MeshData{};
    // brightness is read for every mesh but kept only for environment meshes.
    float brightness = 0;
    const int scanned = data_scan(stream, "%f %f %f %f %f %d %d", &mesh->shininess, &brightness, mesh->specular,
                                  mesh->specular + 1, mesh->specular + 2, &mesh->vertex_count, &mesh->triangle_count);
    if (scanned != 7) {
        // A header that is missing entirely after at least one mesh, with only the end of the
        // stream behind it, is the normal end. A partial header, a missing first mesh or further
        // characters are reported. The data_getc consumes a character, which does no harm because
        // reading stops here.
        if (scanned > 0 || number == 1 || data_getc(stream) >= 0)
            data_report(stream, "the header of mesh %d cannot be read", int(number));
        return false;
    }
    // This is set before the count check because counts_acceptable charges each vertex for its
    // weights.
    mesh->weights_per_vertex = weights_per_vertex;
    if (!counts_acceptable(stream, number, mesh))
        return false;
    mesh->specular[3] = mesh->shininess >= 0 ? 1 : brightness;
    if (read_mesh_body(stream, number, mesh))
        return true;
    // The arrays read so far are released, so the caller only ever receives complete meshes.
    free_mesh_data(mesh);
    return false;
}

// A file without the "KM" header is one mesh: counts, vertices and triangles, with no weights. It
// gets shininess 32 and white specular at full strength.
bool read_old_mesh(DataStream* stream, MeshData* mesh)
{
    *mesh = MeshData{};
    if (data_scan(stream, "%d %d", &mesh->vertex_count, &mesh->triangle_count) != 2) {
        data_report(stream, "neither a \"KM\" header nor the counts of a mesh");
        return false;
    }
    if (!counts_acceptable(stream, 1, mesh))
        return false;
    mesh->shininess = 32;
    for (float& s : mesh->specular)
        s = 1;
    if (read_mesh_body(stream, 1, mesh))
        return true;
    free_mesh_data(mesh);
    return false;
}

void subtract(const float* a, const float* b, float* out)
{
    for (int i = 0; i < 3; i++)
        out[i] = a[i] - b[i];
}

void cross(const float* a, const float* b, float* out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float dot(const float* a, const float* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Sums a tangent per triangle into its vertices, then normalises. Triangles
// without a usable texture mapping add a tiny vector along an edge, so that
// they only decide where nothing better exists.
void compute_tangents(Model* mesh)
{
    // 2^-20. Texture mappings whose determinant falls below this are treated as unusable, and
    // fallback tangents have this length.
    const float tiny = 1.0f / 1048576.0f;
    float* tangents = mesh->tangents;
    std::memset(tangents, 0, size_t(mesh->vertex_count) * 3 * sizeof(float));
    for (int32_t i = 0; i < mesh->triangle_count; i++) {
        const int32_t* v = mesh->indices + i * 3;
        const float* a = mesh->positions + v[0] * 3;
        const float* b = mesh->positions + v[1] * 3;
        const float* c = mesh->positions + v[2] * 3;
        const float* ua = mesh->texcoords + v[0] * 2;
        const float* ub = mesh->texcoords + v[1] * 2;
        const float* uc = mesh->texcoords + v[2] * 2;
        float e1[3], e2[3], t[3];
        subtract(b, a, e1);
        subtract(c, a, e2);
        const float du1 = ub[0] - ua[0], dv1 = ub[1] - ua[1];
        const float du2 = uc[0] - ua[0], dv2 = uc[1] - ua[1];
        // The determinant of the texture-space edges; it is zero when the triangle's texcoords are
        // collinear or coincide.
        const float det = du1 * dv2 - du2 * dv1;
        if (std::fabs(det) >= tiny) {
            float bitangent[3], frame[3], face[3];
            for (int j = 0; j < 3; j++) {
                // Solves e1 = du1 T + dv1 B and e2 = du2 T + dv2 B for T and B by Cramer's rule.
                t[j] = (e1[j] * dv2 - e2[j] * dv1) / det;
                bitangent[j] = (e2[j] * du1 - e1[j] * du2) / det;
            }
            cross(t, bitangent, frame);
            cross(e2, e1, face);
            // Take e1 = (1,0,0) mapped to u and e2 = (0,1,0) mapped to v. Then T = e1, B = e2 and
            // T x B = (0,0,1), which opposes e2 x e1 = (0,0,-1), so T is kept. A mirrored mapping
            // flips that sign, and T is negated.
            if (dot(frame, face) >= 0)
                for (float& x : t)
                    x = -x;
        } else {
            // The fallback direction is the longer edge scaled to length tiny. A triangle
            // collapsed to a point uses the x axis instead.
            const float l1 = dot(e1, e1), l2 = dot(e2, e2);
            const float* longer = l1 > l2 ? e1 : e2;
            const float length = std::sqrt(std::max(l1, l2));
            if (length > 0) {
                for (int j = 0; j < 3; j++)
                    t[j] = longer[j] / length * tiny;
            } else {
                t[0] = tiny;
                t[1] = t[2] = 0;
            }
        }
        // The same tangent is added to every corner, so a vertex shared by several triangles ends
        // with their combined direction.
        for (int corner = 0; corner < 3; corner++)
            for (int j = 0; j < 3; j++)
                tangents[v[corner] * 3 + j] += t[j];
    }
    // A vertex that belongs to no triangle keeps a zero tangent.
    for (int32_t i = 0; i < mesh->vertex_count; i++) {
        float* t = tangents + i * 3;
        const float length = std::sqrt(dot(t, t));
        if (length > 0)
            for (int j = 0; j < 3; j++)
                t[j] /= length;
    }
}

// Packs the meshes into one block: the records first, then every array,
// then the name.
Model* pack_model(MeshData* meshes, int32_t mesh_count, const char* name)
{
    // Per mesh: positions, normals and tangents take n * 3 floats each, doubled for the bind copy
    // when weighted, plus n * 2 texcoords and n * k weights. For example, 100 vertices with 4
    // weights need 1800 + 200 + 400 = 2400 floats.
    size_t floats = 0, ints = 0;
    for (int32_t m = 0; m < mesh_count; m++) {
        const MeshData& d = meshes[m];
        const size_t n = size_t(d.vertex_count), copies = d.weights_per_vertex > 0 ? 2 : 1;
        floats += n * 3 * copies * 3 + n * 2 + n * size_t(d.weights_per_vertex);
        ints += size_t(d.triangle_count) * 3;
    }
    const size_t name_length = std::strlen(name) + 1;
    const size_t records = sizeof(Model) * size_t(mesh_count);
    // One allocation holds everything, with floats after the records, ints after the floats and
    // the name last, so a single free releases every mesh of the model.
    auto* block = static_cast<unsigned char*>(
        alloc_or_die(records + floats * sizeof(float) + ints * sizeof(int32_t) + name_length));
    auto* models = reinterpret_cast<Model*>(block);
    auto* f = reinterpret_cast<float*>(block + records);
    auto* idx = reinterpret_cast<int32_t*>(f + floats);
    char* stored_name = reinterpret_cast<char*>(idx + ints);
    std::memcpy(stored_name, name, name_length);

    bool env = false;
    for (int32_t m = 0; m < mesh_count; m++) {
        const MeshData& d = meshes[m];
        Model* mesh = &models[m];
        *mesh = Model{};
        const size_t n = size_t(d.vertex_count), k = size_t(d.weights_per_vertex);
        const size_t copies = k > 0 ? 2 : 1;
        // Every mesh points at the one stored copy of the name; attach_lod_chain compares level
        // names through it.
        mesh->name = stored_name;
        mesh->next_mesh = m + 1 < mesh_count ? &models[m + 1] : nullptr;
        mesh->vertex_count = d.vertex_count;
        mesh->triangle_count = d.triangle_count;
        mesh->weights_per_vertex = d.weights_per_vertex;
        std::memcpy(mesh->specular, d.specular, sizeof mesh->specular);
        mesh->shininess = d.shininess;
        // A negative shininess in any mesh makes the whole model an environment model, but only
        // the first record carries the flag.
        env |= d.shininess < 0;
        mesh->positions = f;
        f += n * 3 * copies;
        mesh->normals = f;
        f += n * 3 * copies;
        mesh->tangents = f;
        f += n * 3 * copies;
        mesh->texcoords = f;
        f += n * 2;
        // Unweighted meshes have no weights array and no bind copy.
        mesh->weights = k > 0 ? f : nullptr;
        f += n * k;
        mesh->indices = idx;
        idx += size_t(d.triangle_count) * 3;
        if (n > 0) {
            std::memcpy(mesh->positions, d.positions, n * 3 * sizeof(float));
            std::memcpy(mesh->normals, d.normals, n * 3 * sizeof(float));
            std::memcpy(mesh->texcoords, d.texcoords, n * 2 * sizeof(float));
            if (k > 0)
                std::memcpy(mesh->weights, d.weights, n * k * sizeof(float));
        }
        if (d.triangle_count > 0)
            std::memcpy(mesh->indices, d.indices, size_t(d.triangle_count) * 3 * sizeof(int32_t));
        // Tangents are computed from the first copy before it is duplicated, so the bind copy gets
        // them too.
        compute_tangents(mesh);
        // The second half of each weighted array is the bind pose that skin_mesh reads; the first
        // half is what it overwrites.
        if (k > 0 && n > 0) {
            std::memcpy(mesh->positions + n * 3, mesh->positions, n * 3 * sizeof(float));
            std::memcpy(mesh->normals + n * 3, mesh->normals, n * 3 * sizeof(float));
            std::memcpy(mesh->tangents + n * 3, mesh->tangents, n * 3 * sizeof(float));
        }
    }
    // mesh_count is at least 1 here, because read_model_stream packs only when a mesh was read.
    models[0].has_env_meshes = env;
    return models;
}

bool ends_with_gz(const char* name, size_t length)
{
    return length >= 3 && strcasecmp(name + length - 3, ".gz") == 0;
}

// Finds the "_lod<n>" files beside the requested one and hangs them on the
// model in ascending distance.
void attach_lod_chain(Model* model, const char* name)
{
    // Skips the leading '@' that read_model_chain requires. The base is the name up to its last
    // dot, so "@x.km" gives "x".
    const char* base = name + 1;
    const char* dot = std::strrchr(base, '.');
    const size_t base_length = dot ? size_t(dot - base) : std::strlen(base);
    const char* const* list = data_file_list();
    if (!list)
        return;
    // The list ends at an entry whose first character is empty.
    for (auto f = list; **f; f++) {
        const char* file = *f;
        if (strncasecmp(file, base, base_length) != 0 || strncasecmp(file + base_length, "_lod", 4) != 0)
            continue;
        const char* digits = file + base_length + 4;
        if (*digits < '0' || *digits > '9')
            continue;
        int32_t n = 0;
        // Digits are read up to the first non-digit and held at 1000 at most, so "_lod12" gives
        // 12.
        for (const char* d = digits; *d >= '0' && *d <= '9'; d++)
            n = std::min(n * 10 + (*d - '0'), 1000);
        size_t length = std::strlen(file);
        // A ".gz" ending is dropped and the level is requested as "@" plus the rest, so
        // "x_lod3.km.gz" becomes "@x_lod3.km".
        if (ends_with_gz(file, length))
            length -= 3;
        char* level_name = static_cast<char*>(alloc_or_die(length + 2));
        level_name[0] = '@';
        std::memcpy(level_name + 1, file, length);
        level_name[length + 1] = '\0';
        // "x_lod3.km" and "x_lod3.km.gz" are one level.
        bool known = false;
        // Compared with the names of levels already attached, so the second of a plain and a
        // compressed file is skipped.
        for (Model* level = model->next_lod; level; level = level->next_lod)
            known |= strcasecmp(level->name, level_name) == 0;
        // read_model rather than read_model_chain, so a level gets no levels of its own.
        Model* level = known ? nullptr : read_model(level_name);
        std::free(level_name);
        if (!level)
            continue;
        // Level n sits at distance 2 to the n, so _lod3 sits at 8.
        level->lod_distance = std::ldexp(1.0f, n);
        Model** slot = &model->next_lod;
        // Insertion keeps next_lod ascending; a level at the same distance as one already there
        // goes in front of it.
        while (*slot && (*slot)->lod_distance < level->lod_distance)
            slot = &(*slot)->next_lod;
        level->next_lod = *slot;
        *slot = level;
    }
}

} // namespace

// Poses the bind copy of a mesh into its current arrays.
void skin_mesh(Model* mesh, int bone_count, const Bone* bones)
{
    const size_t n = size_t(mesh->vertex_count);
    for (size_t i = 0; i < n; i++) {
        const float* p = mesh->positions + (n + i) * 3;
        const float* q = mesh->normals + (n + i) * 3;
        const float* t = mesh->tangents + (n + i) * 3;
        // Weights are indexed by bone_count, so the mesh must carry exactly bone_count weights per
        // vertex, as skin_model checks.
        const float* w = mesh->weights + i * size_t(bone_count);
        float position[3] = {0, 0, 0}, normal[3] = {0, 0, 0}, tangent[3] = {0, 0, 0};
        for (int b = 0; b < bone_count; b++) {
            // Zero, negative and NaN weights are skipped.
            if (!(w[b] > 0))
                continue;
            const Bone& bone = bones[b];
            const float* r = bone.rotation;
            float local[3];
            subtract(p, bone.pivot, local);
            for (int j = 0; j < 3; j++) {
                // Each bone adds w * (R (p - pivot) + translation), where r[0..2] is the image of
                // the x axis. Normals and tangents are only rotated and are not renormalised.
                position[j] +=
                    w[b] * (r[j] * local[0] + r[3 + j] * local[1] + r[6 + j] * local[2] + bone.translation[j]);
                normal[j] += w[b] * (r[j] * q[0] + r[3 + j] * q[1] + r[6 + j] * q[2]);
                tangent[j] += w[b] * (r[j] * t[0] + r[3 + j] * t[1] + r[6 + j] * t[2]);
            }
        }
        // Results go to the first half, so the bind copy stays untouched and every new pose starts
        // from it.
        std::memcpy(mesh->positions + i * 3, position, sizeof position);
        std::memcpy(mesh->normals + i * 3, normal, sizeof normal);
        std::memcpy(mesh->tangents + i * 3, tangent, sizeof tangent);
    }
}

Model* read_model_stream(DataStream* stream, const char* name)
{
    if (!stream || !name)
        return nullptr;
    MeshData* meshes = nullptr;
    int32_t mesh_count = 0, mesh_capacity = 0;
    // Copies the record into the growing list, which then owns its arrays. Capacity goes 4, 8, 16.
    auto add = [&](const MeshData& mesh) {
        if (mesh_count == mesh_capacity) {
            mesh_capacity = mesh_capacity ? mesh_capacity * 2 : 4;
            meshes = static_cast<MeshData*>(realloc_or_die(meshes, sizeof(MeshData) * size_t(mesh_capacity)));
        }
        meshes[mesh_count++] = mesh;
    };

    // Skips leading whitespace so that the first character decides the format.
    data_scan(stream, " ");
    const int first = data_getc(stream);
    MeshData mesh;
    if (first == 'K') {
        int32_t version = 0, weights_per_vertex = 0;
        char word[1024];
        // The 'K' is already consumed, so "KM1" is matched as "M" followed by the number.
        bool header = data_scan(stream, "M%d", &version) == 1;
        if (!header)
            data_report(stream, "not a model: no \"KM\" version");
        else if (version != 1 && version != 2)
            data_report(stream, "model version %d is not 1 or 2", int(version));
        header = header && (version == 1 || version == 2);
        if (header && version == 2) {
            // Version 2 adds the weights per vertex and a word after it.
            header = data_scan(stream, "%d %1023s", &weights_per_vertex, word) == 2 && weights_per_vertex >= 0 &&
                     weights_per_vertex <= max_weights_per_vertex;
            if (!header)
                data_report(stream, "weights per vertex missing or outside 0..%d", int(max_weights_per_vertex));
        }
        // Meshes are numbered from 1 and read until the first one that fails or the limit is
        // reached.
        while (header && mesh_count < max_meshes &&
               read_current_mesh(stream, mesh_count + 1, weights_per_vertex, &mesh))
            add(mesh);
        // At the limit, any non-space character left over means more meshes followed.
        if (mesh_count == max_meshes && data_scan(stream, " ") >= 0 && data_getc(stream) >= 0)
            data_report(stream, "more than %d meshes; the rest are left out", int(max_meshes));
    } else {
        if (first >= 0)
            stream->pushback = first;
        if (read_old_mesh(stream, &mesh))
            add(mesh);
    }
    // A compressed file that failed its checks may have handed out wrong
    // values; it has said so itself.
    if (data_error(stream)) {
        for (int32_t m = 0; m < mesh_count; m++)
            free_mesh_data(&meshes[m]);
        mesh_count = 0;
    }
    // pack_model copies the arrays, so the MeshData arrays are freed either way.
    Model* model = mesh_count > 0 ? pack_model(meshes, mesh_count, name) : nullptr;
    for (int32_t m = 0; m < mesh_count; m++)
        free_mesh_data(&meshes[m]);
    std::free(meshes);
    return model;
}

Model* read_model_chain(const char* name)
{
    Model* model = read_model(name);
    // Only names that begin with '@' get their distance levels.
    if (model && name[0] == '@')
        attach_lod_chain(model, name);
    return model;
}

Model* read_model(const char* name)
{
    if (!name)
        return nullptr;
    DataStream* stream = data_open(name, "rb");
    if (!stream)
        return nullptr;
    Model* model = read_model_stream(stream, name);
    data_close(stream);
    return model;
}

void free_model(Model* model)
{
    // Each level is one block from pack_model, so one free per level releases all its meshes.
    while (model) {
        Model* next = model->next_lod;
        std::free(model);
        model = next;
    }
}

bool model_has_env_meshes(const Model* model)
{
    // The flag sits on the first record only, so this expects the model rather than a later mesh.
    return model && model->has_env_meshes;
}

void skin_model(Model* model, int bone_count, const Bone* bones)
{
    // Meshes whose weight count differs from bone_count, including unweighted ones, are left as
    // they are.
    for (Model* mesh = model; mesh; mesh = mesh->next_mesh)
        if (bones && bone_count > 0 && mesh->weights_per_vertex == bone_count)
            skin_mesh(mesh, bone_count, bones);
}

void env_map_texcoords(const Model* mesh, const float eye[3], const float object_position[3], const float rotation[9],
                       float* texcoords)
{
    // The offset goes through the matrix in the index order skin_mesh uses, and the reflection
    // comes back through its transpose; for a rotation, each undoes the other.
    const float* m = rotation;
    float offset[3], d[3];
    subtract(object_position, eye, offset);
    for (int c = 0; c < 3; c++)
        d[c] = m[c] * offset[0] + m[3 + c] * offset[1] + m[6 + c] * offset[2];
    const float two_pi = 6.28318530717958647692f;
    for (int32_t i = 0; i < mesh->vertex_count; i++) {
        const float* p = mesh->positions + i * 3;
        const float* n = mesh->normals + i * 3;
        float v[3], r[3], world[3];
        for (int j = 0; j < 3; j++)
            v[j] = p[j] + d[j];
        // Reflects the eye-to-vertex vector about the normal, which gives a true reflection only
        // for unit normals.
        const float vn = dot(v, n);
        for (int j = 0; j < 3; j++)
            r[j] = v[j] - 2 * vn * n[j];
        for (int j = 0; j < 3; j++)
            world[j] = m[j * 3] * r[0] + m[j * 3 + 1] * r[1] + m[j * 3 + 2] * r[2];
        const float length = std::sqrt(dot(world, world));
        float* uv = texcoords + i * 2;
        // An eye on the vertex reflects nothing: show the centre of the map.
        if (!(length > 0)) {
            uv[0] = uv[1] = 0.5f;
            continue;
        }
        for (float& x : world)
            x /= length;
        // a is the angle from the +y axis over 2 pi, from 0 to 0.5, and becomes the distance from
        // the map centre. World (1,0,0) gives a = 0.25 and uv (0.75, 0.5); straight down gives a =
        // 0.5 and the rim point (1, 0.5).
        const float a = std::acos(std::clamp(world[1], -1.0f, 1.0f)) / two_pi;
        const float h = std::sqrt(world[0] * world[0] + world[2] * world[2]);
        // Straight up or down has no direction around the map; the centre
        // and a point of the rim stand for them.
        if (!(h > 0)) {
            uv[0] = a + 0.5f;
            uv[1] = 0.5f;
            continue;
        }
        uv[0] = a * world[0] / h + 0.5f;
        uv[1] = a * world[2] / h + 0.5f;
    }
}

void env_mesh_colour(const Model* mesh, float colour[4])
{
    // The specular colour is scaled by specular[3], which for environment meshes is the header
    // brightness; alpha is always 1.
    for (int j = 0; j < 3; j++)
        colour[j] = mesh->specular[j] * mesh->specular[3];
    colour[3] = 1;
}

