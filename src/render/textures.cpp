/*
 * Owns the game's GL textures. It loads them by name once and shares them, gives callers small
 * integer handles instead of GL names, keeps animated textures stepping, and counts uploaded bytes
 * in texture_memory_used. Each loaded texture has a record tagged with texture_generation.
 * load_texture re-tags a record from an older generation and adds its bytes back, and
 * release_unused_textures deletes the records still tagged with an older one, then the animations
 * whose handle has lost its record. Handles map to GL names through handle_names and are reused
 * after freeing, and adopt_texture gives handles to textures made elsewhere without a record.
 */
#include "render/textures.h"

#include "assets/image.h"
#include "base/launch.h"
#include "base/message_log.h"
#include "data/home.h"
#include "data/stream.h"
#include "koru/log.h"
#include "koru_device/window.h"

#include <vector>

#include <GL/gl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

TextureCaps texture_caps = {false, 1, false};
int32_t texture_generation = 0;
int32_t texture_memory_used = 0;

namespace {

// Growable arrays of pointers in load order: first capacity 16, doubled when
// full. A failed growth leaves the caller's item unrecorded.
template <typename T>
struct PointerList {
    T** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    bool append(T* item)
    {
        if (count == capacity) {
            int32_t grown = capacity ? capacity * 2 : 16;
            if (grown <= capacity)
                return false;
            auto** moved = static_cast<T**>(std::realloc(items, sizeof(T*) * size_t(grown)));
            if (!moved)
                return false;
            items = moved;
            capacity = grown;
        }
        items[count++] = item;
        return true;
    }
    void remove(int32_t index)
    {
        // Moves the later items down one place, keeping load order; index must be below count.
        std::memmove(items + index, items + index + 1, sizeof(T*) * size_t(count - index - 1));
        count--;
    }
};

PointerList<TextureRecord> textures;
PointerList<AnimatedTexture> animations;

bool power_of_two(int32_t n)
{
    // Bit test: 64 & 63 is 0, while 96 & 95 is 64.
    return n > 0 && (n & (n - 1)) == 0;
}

int32_t next_power_of_two(int32_t n)
{
    // Smallest power of two not below n, capped at 2^30: 100 gives 128, and n of 1 or less gives
    // 1.
    int32_t p = 1;
    while (p < n && p <= INT32_MAX / 2)
        p *= 2;
    return p;
}

// The counter is a 32-bit total; a long run of huge uploads stops at the top
// rather than wrapping negative.
void add_memory(int64_t bytes)
{
    texture_memory_used = int32_t(std::clamp<int64_t>(int64_t(texture_memory_used) + bytes, INT32_MIN, INT32_MAX));
}

GLenum pixel_format(int32_t channels)
{
    return channels == 4 ? GL_RGBA : GL_RGB;
}

size_t level_bytes(int32_t width, int32_t height, int32_t channels)
{
    // Bytes of one level, computed in size_t so large levels don't overflow int.
    return size_t(width) * size_t(height) * size_t(channels);
}

void free_animation(AnimatedTexture* animation)
{
    if (!animation)
        return;
    free_texture_animation(animation->sequence);
    std::free(animation);
}

AnimatedTexture* find_animation(uint32_t handle)
{
    for (int32_t i = 0; i < animations.count; i++)
        if (animations.items[i]->handle == handle)
            return animations.items[i];
    return nullptr;
}

// The GL texture of every handle, by handle - 1; a freed handle holds 0 and
// is given out again. Handles are what the game's records keep.
std::vector<uint32_t> handle_names;
std::vector<uint32_t> free_handles;

// Handles are index + 1, so 0 stays free to mean no texture; freed handles come back last in,
// first out.
uint32_t new_handle(uint32_t gl_name)
{
    if (!free_handles.empty()) {
        uint32_t handle = free_handles.back();
        free_handles.pop_back();
        handle_names[handle - 1] = gl_name;
        return handle;
    }
    handle_names.push_back(gl_name);
    return uint32_t(handle_names.size());
}

void free_handle(uint32_t handle)
{
    // Ignores 0, unknown and already freed handles, so freeing twice never lists a handle twice
    // for reuse.
    if (handle == 0 || handle > handle_names.size() || handle_names[handle - 1] == 0)
        return;
    handle_names[handle - 1] = 0;
    free_handles.push_back(handle);
}

void delete_gl_texture(uint32_t gl_name)
{
    GLuint id = gl_name;
    glDeleteTextures(1, &id);
}

uint32_t record_texture(uint32_t gl_name, int32_t bytes, const char* name)
{
    // The new record carries the current generation, so release_unused_textures spares it until
    // the generation moves on; a record made while the generation is 0 is never released by it.
    auto* record = static_cast<TextureRecord*>(std::malloc(sizeof(TextureRecord)));
    char* copy = strdup(name);
    if (!record || !copy || !textures.append(record)) {
        // Without a record the texture could never be released again.
        std::free(record);
        std::free(copy);
        delete_gl_texture(gl_name);
        return 0;
    }
    *record = TextureRecord{new_handle(gl_name), gl_name, texture_generation, bytes, copy};
    return record->handle;
}

// Uploads the first image of a decoded animation and keeps the animation
// running on that texture. The GL texture, 0 when the upload failed.
uint32_t upload_animation(TextureAnimation* decoded, bool repeat_s, bool repeat_t, AnimatedTexture** out)
{
    // calloc leaves stopped and start at 0, so the animation runs from time 0 until
    // start_animation sets its start.
    auto* animation = static_cast<AnimatedTexture*>(std::calloc(1, sizeof(AnimatedTexture)));
    if (!animation) {
        free_texture_animation(decoded);
        return 0;
    }
    animation->sequence = decoded;
    // frames lists image indices, one per step; the texture starts on the image of the first step.
    animation->shown_image = decoded->frames[0];
    const AnimationImage& shown = decoded->images[animation->shown_image];
    const uint32_t gl_name =
        upload_levels(shown.pixels, shown.width, shown.height, shown.channels, repeat_s, repeat_t);
    // On failure the animation takes the decoded sequence with it.
    if (!gl_name) {
        free_animation(animation);
        return 0;
    }
    *out = animation;
    return gl_name;
}

} // namespace

uint32_t upload_levels(const unsigned char* chain, int32_t width, int32_t height, int32_t channels, bool repeat_s,
                       bool repeat_t)
{
    // The chain holds every level from width x height down to 1 x 1, one after another, with 3 or
    // 4 bytes per texel.
    if (!chain || width < 1 || height < 1 || (channels != 3 && channels != 4) || !koru_gl_context_current())
        return 0;
    GLuint id = 0;
    glGenTextures(1, &id);
    if (!id)
        return 0;
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, repeat_s ? GL_REPEAT : GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, repeat_t ? GL_REPEAT : GL_CLAMP);
    // Drains up to 64 pending errors so the check below sees only the edge-clamp calls; where the
    // driver rejects GL_CLAMP_TO_EDGE, GL_CLAMP stays as the wrap mode.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
    }
    if (!repeat_s)
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    if (!repeat_t)
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const bool no_edge_clamp = glGetError() != GL_NO_ERROR;
    // Without edge clamping, nearest-texel mipmap filtering is used instead of linear.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, no_edge_clamp ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    float border[4];
    texture_border_colour(chain, width, height, channels, border);
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);

    // Rows of the chain are tightly packed, whatever alignment is in force.
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const unsigned char* level = chain;
    // Each level halves, with 1 as the floor: a 4 x 2 RGBA chain uploads 4 x 2, 2 x 1 and 1 x 1,
    // adding 32 + 8 + 4 = 44 bytes.
    for (GLint i = 0;; i++) {
        const int32_t w = std::max(1, width >> i);
        const int32_t h = std::max(1, height >> i);
        glTexImage2D(GL_TEXTURE_2D, i, channels, w, h, 0, pixel_format(channels), GL_UNSIGNED_BYTE, level);
        level += level_bytes(w, h, channels);
        add_memory(int64_t(level_bytes(w, h, channels)));
        if (w == 1 && h == 1)
            break;
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glBindTexture(GL_TEXTURE_2D, 0);
    return id;
}

uint32_t upload_texture(const unsigned char* chain, int32_t width, int32_t height, int32_t channels, int32_t skip,
                        bool repeat_s, bool repeat_t)
{
    if (!chain || width < 1 || height < 1 || (channels != 3 && channels != 4))
        return 0;
    if (power_of_two(width) && power_of_two(height)) {
        // Never below 128 texels on the shorter side.
        while (skip > 0 && width > 128 && height > 128) {
            // Each step drops a whole top level of the chain: 512 x 256 with skip 2 steps once to
            // 256 x 128 and stops there, leaving one skip unused.
            chain += level_bytes(width, height, channels);
            width /= 2;
            height /= 2;
            skip--;
        }
        return upload_levels(chain, width, height, channels, repeat_s, repeat_t);
    }
    // Other sizes are resampled by nearest texel onto the next power of two: width 100 becomes
    // 128, and column 127 reads source column 127 * 100 / 128 = 99.
    const int32_t wide = next_power_of_two(width);
    const int32_t high = next_power_of_two(height);
    const size_t size = image_chain_size(wide, high, channels);
    if (size == 0)
        return 0;
    auto* padded = static_cast<unsigned char*>(std::malloc(size));
    if (!padded)
        return 0;
    for (int32_t y = 0; y < high; y++) {
        const int32_t sy = int32_t(int64_t(y) * height / high);
        for (int32_t x = 0; x < wide; x++) {
            const int32_t sx = int32_t(int64_t(x) * width / wide);
            std::memcpy(padded + (size_t(y) * size_t(wide) + size_t(x)) * size_t(channels),
                        chain + (size_t(sy) * size_t(width) + size_t(sx)) * size_t(channels), size_t(channels));
        }
    }
    // Only level 0 is filled above; the smaller levels are left to build_mip_levels before the
    // recursive call takes the power-of-two branch.
    build_mip_levels(padded, wide, high, channels, false);
    const uint32_t id = upload_texture(padded, wide, high, channels, skip, repeat_s, repeat_t);
    std::free(padded);
    return id;
}

uint32_t load_texture(const char* name)
{
    if (!name || !koru_gl_context_current())
        return 0;
    // A leading '!' loads at full detail and is not part of the name looked up or recorded.
    int32_t skip = launch.texture_skip_levels;
    if (name[0] == '!') {
        name++;
        skip = 0;
    }
    for (int32_t i = 0; i < textures.count; i++) {
        TextureRecord* record = textures.items[i];
        // The first record whose name matches ignoring case is returned, and one that differs only
        // in case posts a warning.
        if (std::strcmp(record->name, name) != 0) {
            if (strcasecmp(record->name, name) != 0)
                continue;
            post_messagef("Warning: case mismatch on '%.900s'", name);
        }
        // A record from an older generation is claimed for this one and its bytes count again;
        // generation 0 records are never counted again.
        if (record->generation != 0 && record->generation != texture_generation) {
            record->generation = texture_generation;
            add_memory(record->bytes);
        }
        return record->handle;
    }

    bool repeat_s, repeat_t;
    texture_repeat_flags(name, &repeat_s, &repeat_t);
    // The bytes recorded are what the uploads added to the counter, read as the difference.
    const int32_t memory_before = texture_memory_used;
    TextureFile file = decode_texture_file(name);
    uint32_t gl_name = 0;
    AnimatedTexture* animation = nullptr;
    if (file.kind == texture_file_animation) {
        gl_name = upload_animation(file.animation, repeat_s, repeat_t, &animation);
        // The sequence now belongs to the animation, so its pointer is cleared before
        // free_texture_file.
        file.animation = nullptr;
    } else if (file.kind == texture_file_still) {
        const ImageChain& image = file.image;
        gl_name = upload_texture(image.pixels, image.width, image.height, image.channels, skip, repeat_s, repeat_t);
        if (gl_name && (!power_of_two(image.width) || !power_of_two(image.height)))
            post_messagef("Warning: Non power of 2 texture '%.950s'", name);
    }
    free_texture_file(&file);
    if (!gl_name)
        return 0;
    // record_texture deletes the GL texture when it fails, so a 0 handle leaves no texture behind.
    const uint32_t handle = record_texture(gl_name, int32_t(int64_t(texture_memory_used) - memory_before), name);
    if (animation) {
        animation->handle = handle;
        if (!handle || !animations.append(animation))
            free_animation(animation); // the texture stays, frozen on its first image
    }
    return handle;
}

uint32_t texture_gl_name(uint32_t handle)
{
    return handle > 0 && handle <= handle_names.size() ? handle_names[handle - 1] : 0;
}

uint32_t adopt_texture(uint32_t gl_name)
{
    // Adopted textures get a handle but no record, so release_unused_textures and texture_reset
    // never delete their GL names; delete_adopted_texture does.
    return gl_name ? new_handle(gl_name) : 0;
}

void delete_adopted_texture(uint32_t handle)
{
    const uint32_t gl_name = texture_gl_name(handle);
    if (!gl_name)
        return;
    // Without a context the handle is still freed.
    if (koru_gl_context_current())
        delete_gl_texture(gl_name);
    free_handle(handle);
}

const char* texture_name(uint32_t handle)
{
    for (int32_t i = 0; i < textures.count; i++)
        if (textures.items[i]->handle == handle)
            return textures.items[i]->name;
    return nullptr;
}

void release_unused_textures()
{
    const bool have_gl = koru_gl_context_current();
    // Walks backward so remove(i) moves only entries already checked.
    for (int32_t i = textures.count - 1; i >= 0; i--) {
        TextureRecord* record = textures.items[i];
        // Generation 0 records and records claimed in this generation stay.
        if (record->generation == 0 || record->generation == texture_generation)
            continue;
        if (launch.debug_level >= 1)
            koru_log("deleting tid %d (%.900s)\n", int(record->gl_name), record->name);
        if (have_gl)
            delete_gl_texture(record->gl_name);
        free_handle(record->handle);
        std::free(record->name);
        std::free(record);
        textures.remove(i);
    }
    for (int32_t i = animations.count - 1; i >= 0; i--) {
        AnimatedTexture* animation = animations.items[i];
        // An animation lives only as long as a record holds its handle.
        if (texture_name(animation->handle))
            continue;
        if (launch.debug_level >= 1)
            koru_log("deleting anim %d for handle %d\n", int(i), int(animation->handle));
        free_animation(animation);
        animations.remove(i);
    }
}

int32_t animation_image_at(const AnimatedTexture& animation, int32_t now)
{
    const TextureAnimation* sequence = animation.sequence;
    if (!sequence || sequence->frame_count < 1 || !sequence->frames)
        return animation.shown_image;
    // A sequence of 0 ticks per step would divide by zero: it steps every frame.
    const int64_t ticks = std::max<int32_t>(1, sequence->ticks_per_frame);
    // Time before the start counts as step 0. With 5 ticks per step, 4 steps and 23 ticks elapsed,
    // step is 4: looping gives step 0, and otherwise it holds at the last step, 3.
    int64_t step = std::max<int64_t>(0, int64_t(now) - animation.start) / ticks;
    if (sequence->loop)
        step %= sequence->frame_count;
    else
        step = std::min<int64_t>(step, sequence->frame_count - 1);
    return sequence->frames[step];
}

void update_animated_textures(int32_t now)
{
    if (animations.count == 0 || !koru_gl_context_current())
        return;
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // One alignment change covers all the updates and is restored at the end.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int32_t a = 0; a < animations.count; a++) {
        AnimatedTexture* animation = animations.items[a];
        if (animation->stopped)
            continue;
        const int32_t shown = animation_image_at(*animation, now);
        // Unchanged images and indices outside the image list are skipped, leaving the texture as
        // it is.
        if (shown == animation->shown_image || shown < 0 || shown >= animation->sequence->image_count)
            continue;
        const AnimationImage& image = animation->sequence->images[shown];
        glBindTexture(GL_TEXTURE_2D, texture_gl_name(animation->handle));
        const unsigned char* level = image.pixels;
        // Each level is written over in place with glTexSubImage2D, starting from the image's own
        // width and height.
        for (GLint i = 0;; i++) {
            const int32_t w = std::max(1, image.width >> i);
            const int32_t h = std::max(1, image.height >> i);
            glTexSubImage2D(GL_TEXTURE_2D, i, 0, 0, w, h, pixel_format(image.channels), GL_UNSIGNED_BYTE, level);
            level += level_bytes(w, h, image.channels);
            if (w == 1 && h == 1)
                break;
        }
        animation->shown_image = shown;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

void start_animation(uint32_t handle, int32_t now)
{
    if (AnimatedTexture* animation = find_animation(handle)) {
        // Restarting resets the start, so the sequence counts from now.
        animation->stopped = 0;
        animation->start = now;
    }
}

void stop_animation(uint32_t handle)
{
    // A stopped animation keeps its current image, and its start is left as it is.
    if (AnimatedTexture* animation = find_animation(handle))
        animation->stopped = 1;
}

int32_t texture_count()
{
    return textures.count;
}

const TextureRecord* texture_record(int32_t index)
{
    return index >= 0 && index < textures.count ? textures.items[index] : nullptr;
}

int32_t animation_count()
{
    return animations.count;
}

const AnimatedTexture* animation_record(int32_t index)
{
    return index >= 0 && index < animations.count ? animations.items[index] : nullptr;
}

void texture_reset()
{
    // GL names are deleted only when a context is current. The lists go back to empty so the next
    // append starts at 16 again, and handles given by adopt_texture are forgotten too.
    const bool have_gl = koru_gl_context_current();
    for (int32_t i = 0; i < textures.count; i++) {
        if (have_gl)
            delete_gl_texture(textures.items[i]->gl_name);
        std::free(textures.items[i]->name);
        std::free(textures.items[i]);
    }
    for (int32_t i = 0; i < animations.count; i++)
        free_animation(animations.items[i]);
    std::free(textures.items);
    std::free(animations.items);
    textures = {};
    animations = {};
    handle_names.clear();
    free_handles.clear();
    texture_generation = 0;
    texture_memory_used = 0;
}
