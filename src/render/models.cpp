/*
 * Caches models read by name, gives each a numeric handle, and draws their meshes at the level of
 * detail picked by the distance from model_camera. get_model looks a name up exactly, then
 * ignoring case, and otherwise reads the model chain and hands out a handle, reusing freed ones
 * first; model_of turns a handle back into its model. Ordinary meshes are drawn from display lists
 * compiled at their first draw, while environment meshes without fragment shaders get texture
 * coordinates computed every draw. evict_models releases the entries not requested in the current
 * texture_generation, deleting their display lists and returning their handles.
 */
#include "render/models.h"

#include "base/alloc.h"
#include "base/launch.h"
#include "koru/log.h"
#include "koru_device/window.h"
#include "render/frame_stats.h"
#include "render/textures.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unordered_map>
#include <vector>

// choose_model_lod measures every object's distance from whatever this holds at drawing time.
float model_camera[3] = {0, 0, 0};

namespace {

struct CachedModel {
    Model* model;
    uint32_t handle;
    // Set from texture_generation by get_model; evict_models keeps an entry only while this is 0
    // or the current generation.
    int32_t last_used; // generation of the last request
};

// The cache in load order, and the model of every handle by handle - 1 (a
// freed handle holds null and is given out again).
std::vector<CachedModel> cached;
// Handles start at 1, so 0 can stand for no model: get_model returns 0 on failure, and model_of
// gives null for it.
std::vector<Model*> handle_models;
std::vector<uint32_t> free_handles;
// Compiled drawing of the meshes that have one.
std::unordered_map<const Model*, GLuint> display_lists;

// A freed handle is reused before a new one is made; otherwise the model is appended and its
// handle is the new size, so the third model appended gets handle 3 at index 2.
uint32_t new_handle(Model* model)
{
    if (!free_handles.empty()) {
        uint32_t handle = free_handles.back();
        free_handles.pop_back();
        handle_models[handle - 1] = model;
        return handle;
    }
    handle_models.push_back(model);
    return uint32_t(handle_models.size());
}

void subtract(const float* a, const float* b, float* out)
{
    for (int i = 0; i < 3; i++)
        out[i] = a[i] - b[i];
}

float dot(const float* a, const float* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// GL 1.3 entry points for the tangents on texture unit 1, fetched once.
using ClientActiveTextureProc = void (*)(GLenum);
using MultiTexCoord3fProc = void (*)(GLenum, GLfloat, GLfloat, GLfloat);
struct MultitextureProcs {
    bool fetched;
    ClientActiveTextureProc client_active_texture;
    MultiTexCoord3fProc multi_tex_coord_3f;
};
// Filled by tangents_wanted; if neither name resolves, the pointers stay null and the lookup is
// not tried again.
MultitextureProcs multitexture = {};

void* fetch_proc(const char* name, const char* alternative)
{
    void* proc = koru_gl_proc(name);
    return proc ? proc : koru_gl_proc(alternative);
}

// Tangents travel as texture coordinates on unit 1, so they need fragment shaders and at least two
// texture units.
bool tangents_wanted()
{
    if (!texture_caps.have_fragment_shader || texture_caps.texture_units <= 1)
        return false;
    if (!multitexture.fetched) {
        multitexture.client_active_texture =
            reinterpret_cast<ClientActiveTextureProc>(fetch_proc("glClientActiveTexture", "glClientActiveTextureARB"));
        multitexture.multi_tex_coord_3f =
            reinterpret_cast<MultiTexCoord3fProc>(fetch_proc("glMultiTexCoord3f", "glMultiTexCoord3fARB"));
        multitexture.fetched = true;
    }
    return multitexture.client_active_texture && multitexture.multi_tex_coord_3f;
}

// Sends the triangles of a mesh; texcoords replaces the mesh's own.
void send_mesh(const Model* mesh, const float* texcoords)
{
    const bool tangents = tangents_wanted();
    if (launch.no_vertex_arrays) {
        // glVertex takes the attributes current at the moment it is called, so the tangent,
        // texture coordinate and normal of each index are set before it.
        glBegin(GL_TRIANGLES);
        for (int32_t i = 0; i < mesh->triangle_count * 3; i++) {
            const int32_t v = mesh->indices[i];
            if (tangents) {
                const float* t = mesh->tangents + v * 3;
                multitexture.multi_tex_coord_3f(GL_TEXTURE1, t[0], t[1], t[2]);
            }
            glTexCoord2fv(texcoords + v * 2);
            glNormal3fv(mesh->normals + v * 3);
            glVertex3fv(mesh->positions + v * 3);
        }
        glEnd();
        return;
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, mesh->positions);
    glNormalPointer(GL_FLOAT, 0, mesh->normals);
    glTexCoordPointer(2, GL_FLOAT, 0, texcoords);
    // glTexCoordPointer and the client state apply to the client-active unit, so unit 1 is
    // selected for the tangents and unit 0 is made active again for the calls that follow.
    if (tangents) {
        multitexture.client_active_texture(GL_TEXTURE1);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(3, GL_FLOAT, 0, mesh->tangents);
        multitexture.client_active_texture(GL_TEXTURE0);
    }
    // The index range is known, so the driver need not scan the indices for
    // it before copying the arrays.
    glDrawRangeElements(GL_TRIANGLES, 0, GLuint(mesh->vertex_count > 0 ? mesh->vertex_count - 1 : 0),
                        mesh->triangle_count * 3, GL_UNSIGNED_INT, mesh->indices);
    // Unit 1's array is switched off here, or it would stay enabled for later draws that supply no
    // tangents.
    if (tangents) {
        multitexture.client_active_texture(GL_TEXTURE1);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        multitexture.client_active_texture(GL_TEXTURE0);
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// Environment meshes are marked by a negative shininess.
bool is_env_mesh(const Model* mesh)
{
    return mesh->shininess < 0;
}

bool wants_display_list(const Model* mesh)
{
    // A compiled list would freeze skinned vertices and, without fragment shaders, the environment
    // coordinates that change every draw.
    return mesh->weights_per_vertex == 0 && (texture_caps.have_fragment_shader || mesh->shininess >= 0);
}

// Draws one mesh from its display list, compiling the list at the first
// draw; meshes that change (skinned ones, environment maps computed here)
// are sent afresh.
void draw_mesh(Model* mesh, const float* texcoords)
{
    if (mesh->triangle_count == 0)
        return;
    // Coordinates supplied by the caller change every draw, so such a mesh never uses a list.
    GLuint list = texcoords ? 0 : mesh_display_list(mesh);
    if (!texcoords && !list && wants_display_list(mesh)) {
        // glGenLists returns 0 on failure; the mesh is then sent directly at every draw instead.
        list = glGenLists(1);
        if (list) {
            glNewList(list, GL_COMPILE);
            send_mesh(mesh, mesh->texcoords);
            glEndList();
            display_lists[mesh] = list;
        }
    }
    if (list)
        glCallList(list);
    else
        send_mesh(mesh, texcoords ? texcoords : mesh->texcoords);
    // Counted whether the mesh came from its list or was sent.
    frame_stats.model_triangles += mesh->triangle_count;
    frame_stats.model_vertices += mesh->vertex_count;
}

void set_material(const Model* mesh)
{
    glMaterialfv(GL_FRONT, GL_SPECULAR, mesh->specular);
    // GL refuses exponents above 128 and would keep the previous mesh's.
    glMaterialf(GL_FRONT, GL_SHININESS, std::clamp(mesh->shininess, 0.125f, 128.0f));
}

// Scratch space for environment-map coordinates, kept between frames.
float* env_scratch = nullptr;
// Only grows, and is kept for later frames to avoid allocating every draw.
size_t env_scratch_capacity = 0;

void draw_ordinary_meshes(Model* model, const float object_position[3], int bone_count, const Bone* bones)
{
    Model* level = choose_model_lod(model, object_position);
    if (!level || !koru_gl_context_current())
        return;
    // The walk ends at the first environment mesh, so only the ordinary meshes ahead of it in the
    // chain are drawn here.
    for (Model* mesh = level; mesh && !is_env_mesh(mesh); mesh = mesh->next_mesh) {
        // Skinning happens only when the mesh's weights per vertex match the bone count given.
        if (bones && bone_count > 0 && mesh->weights_per_vertex == bone_count)
            skin_mesh(mesh, bone_count, bones);
        set_material(mesh);
        draw_mesh(mesh, nullptr);
    }
}

void draw_env_meshes(Model* model, const float eye[3], const float object_position[3], const float rotation[9],
                     int bone_count, const Bone* bones)
{
    Model* level = choose_model_lod(model, object_position);
    // has_env_meshes lets a level without any skip the walk.
    if (!level || !level->has_env_meshes || !koru_gl_context_current())
        return;
    for (Model* mesh = level; mesh; mesh = mesh->next_mesh) {
        if (!is_env_mesh(mesh))
            continue;
        if (bones && bone_count > 0 && mesh->weights_per_vertex == bone_count)
            skin_mesh(mesh, bone_count, bones);
        float colour[4];
        env_mesh_colour(mesh, colour);
        glColor4fv(colour);
        // With fragment shaders the mesh keeps its own coordinates and may use its display list.
        if (texture_caps.have_fragment_shader) {
            draw_mesh(mesh, nullptr);
            continue;
        }
        // Two coordinates per vertex.
        const size_t needed = size_t(mesh->vertex_count) * 2;
        if (needed > env_scratch_capacity) {
            env_scratch = static_cast<float*>(realloc_or_die(env_scratch, needed * sizeof(float)));
            env_scratch_capacity = needed;
        }
        env_map_texcoords(mesh, eye, object_position, rotation, env_scratch);
        draw_mesh(mesh, env_scratch);
    }
}

void delete_display_lists(const Model* model)
{
    const bool context = koru_gl_context_current();
    for (const Model* level = model; level; level = level->next_lod)
        for (const Model* mesh = level; mesh; mesh = mesh->next_mesh) {
            auto found = display_lists.find(mesh);
            if (found == display_lists.end())
                continue;
            // Without a current context the GL lists cannot be deleted, but the map entries still
            // go so that no later mesh at the same address finds them.
            if (context)
                glDeleteLists(found->second, 1);
            display_lists.erase(found);
        }
}

void release(const CachedModel& entry)
{
    // The display list map is keyed by mesh pointers, so its entries are removed before free_model
    // releases the meshes.
    delete_display_lists(entry.model);
    free_model(entry.model);
    handle_models[entry.handle - 1] = nullptr;
    free_handles.push_back(entry.handle);
}

} // namespace

uint32_t get_model(const char* name)
{
    if (!name || !*name)
        return 0;
    // The exact match is tried before the case-blind one; both refresh last_used so the entry
    // survives this generation's eviction.
    for (CachedModel& entry : cached)
        if (std::strcmp(entry.model->name, name) == 0) {
            entry.last_used = texture_generation;
            return entry.handle;
        }
    for (CachedModel& entry : cached)
        if (strcasecmp(entry.model->name, name) == 0) {
            koru_log("Warning: case mismatch on '%.900s'\n", name);
            entry.last_used = texture_generation;
            return entry.handle;
        }
    Model* model = read_model_chain(name);
    // A failed read caches nothing, so the next request for the name tries to read it again.
    if (!model)
        return 0;
    const uint32_t handle = new_handle(model);
    cached.push_back({model, handle, texture_generation});
    return handle;
}

Model* model_of(uint32_t handle)
{
    // An out-of-range handle or a freed one gives null.
    return handle > 0 && handle <= handle_models.size() ? handle_models[handle - 1] : nullptr;
}

uint32_t mesh_display_list(const Model* mesh)
{
    auto found = display_lists.find(mesh);
    return found == display_lists.end() ? 0 : found->second;
}

Model* choose_model_lod(Model* model, const float object_position[3])
{
    if (!model || !object_position)
        return model;
    float d[3];
    subtract(object_position, model_camera, d);
    // Squared distances avoid a square root; with lod_scale 1, bias 0, an object 30 away and next
    // levels at 20 and 50, 900 is not under 400 so the walk moves on, then 900 is under 2500 and
    // the second level is drawn.
    const float d2 = dot(d, d) * launch.lod_scale * launch.lod_scale;
    Model* level = model;
    while (level->next_lod) {
        const float g = level->next_lod->lod_distance - launch.lod_bias;
        // A threshold of 0 or less after the bias never stops the walk.
        if (g > 0 && d2 < g * g)
            break;
        level = level->next_lod;
    }
    return level;
}

void draw_model(Model* model, const float object_position[3])
{
    draw_ordinary_meshes(model, object_position, 0, nullptr);
}

void draw_model_skinned(Model* model, const float object_position[3], int bone_count, const Bone* bones)
{
    draw_ordinary_meshes(model, object_position, bone_count, bones);
}

void draw_model_env(Model* model, const float eye[3], const float object_position[3], const float rotation[9])
{
    draw_env_meshes(model, eye, object_position, rotation, 0, nullptr);
}

void draw_model_env_skinned(Model* model, const float eye[3], const float object_position[3], const float rotation[9],
                            int bone_count, const Bone* bones)
{
    draw_env_meshes(model, eye, object_position, rotation, bone_count, bones);
}

void evict_models()
{
    // Kept entries slide down in place while keeping their handles, and released ones are dropped
    // by the resize.
    size_t kept = 0;
    for (const CachedModel& entry : cached) {
        if (entry.last_used == 0 || entry.last_used == texture_generation) {
            cached[kept++] = entry;
            continue;
        }
        if (launch.debug_level >= 1)
            koru_log("deleting model %.900s\n", entry.model->name);
        release(entry);
    }
    cached.resize(kept);
}

void free_models()
{
    // After this, with both handle lists cleared, handle numbering starts again at 1.
    for (const CachedModel& entry : cached)
        release(entry);
    cached.clear();
    handle_models.clear();
    free_handles.clear();
}

int32_t model_count()
{
    return int32_t(cached.size());
}

Model* model_record(int32_t index)
{
    // Indices follow load order among the entries still cached.
    return index >= 0 && size_t(index) < cached.size() ? cached[size_t(index)].model : nullptr;
}
