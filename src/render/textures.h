// The texture manager: every picture is requested by file name and gets one
// GL texture for the whole run, reached by the rest of the program through a
// small integer handle (0: none). It pads pictures to powers of two, drops
// top mip levels for the texture-detail setting, accounts for texture
// memory, plays ".seq" animations and releases what an old track used.
#pragma once
#include "assets/texture_file.h"

#include <cstdint>

// The handle of the picture, 0 when it cannot be loaded or when there is no
// current GL context. A leading "!" asks for full resolution; "@" names
// search the data locations. "-hrepeat.", "-vrepeat." and "-repeat." in the
// name repeat the texture across s, t or both; it is clamped otherwise.
uint32_t load_texture(const char* name);

// The GL texture behind a handle; 0 for handle 0 or one already released.
uint32_t texture_gl_name(uint32_t handle);

// The name a texture was loaded under (without "!"), or null.
const char* texture_name(uint32_t handle);

// Deletes every texture stamped with an older non-zero generation, and the
// animations that lose their texture. Session set-up calls it once the new
// session has requested what it needs.
void release_unused_textures();

// Advances every running animation to simulation frame now.
void update_animated_textures(int32_t now);
// Runs the animation of a texture from now; nothing when it has none.
void start_animation(uint32_t handle, int32_t now);
void stop_animation(uint32_t handle);

// chain holds level 0 and every reduced level (ImageChain layout). Pads to
// powers of two when needed, drops up to skip top levels while both sides
// stay above 128, then upload_levels. Returns the GL texture, 0 on failure.
uint32_t upload_texture(const unsigned char* chain, int32_t width, int32_t height, int32_t channels, int32_t skip,
                        bool repeat_s, bool repeat_t);
// Creates the GL texture from a whole chain, down to 1 x 1.
uint32_t upload_levels(const unsigned char* chain, int32_t width, int32_t height, int32_t channels, bool repeat_s,
                       bool repeat_t);

// Handles for GL textures the renderer makes itself (the text font, number
// plates); they are not looked up by name or released by generation.
uint32_t adopt_texture(uint32_t gl_name);
// Deletes the GL texture of an adopted handle and frees the handle.
void delete_adopted_texture(uint32_t handle);

struct TextureRecord {
    uint32_t handle;
    uint32_t gl_name;
    int32_t generation; // 0: permanent, else the generation last requested in
    int32_t bytes;      // texture memory the upload took
    char* name;         // owned
};

// A running ".seq" animation on one texture: the decoded sequence (owned)
// and where its playing stands.
struct AnimatedTexture {
    uint32_t handle;
    TextureAnimation* sequence;
    int32_t shown_image;
    int32_t start;
    int32_t stopped;
};

// The image an animation shows at simulation frame now.
int32_t animation_image_at(const AnimatedTexture& animation, int32_t now);

// What the manager needs to know of the GL capabilities; start-up hands it
// down from the renderer's probe.
struct TextureCaps {
    bool have_fragment_shader;
    int32_t texture_units;
    bool have_auto_mipmap;
};

extern TextureCaps texture_caps;

// Session set-up increments it for each different track; textures requested
// before the first track carry 0 and are never released.
extern int32_t texture_generation;
// Bytes of texture memory the uploads have taken; the loaders report it.
extern int32_t texture_memory_used;

// The records in load order, for the editor, demos and tests.
int32_t texture_count();
const TextureRecord* texture_record(int32_t index);
int32_t animation_count();
const AnimatedTexture* animation_record(int32_t index);

// Test support: forgets every record, animation and handle, deleting their GL
// textures when a context is current, and zeroes the counters.
void texture_reset();
