// The pictures a texture name stands for, decoded into plain pixels: a still
// image (PPM, the predictive K6/K7 formats or PNG) or a ".seq" animation of
// several images. Nothing here touches GL; the renderer uploads the result.
#pragma once
#include "assets/image.h"

#include <cstdint>

struct AnimationImage {
    int32_t width;
    int32_t height;
    int32_t channels;
    unsigned char* pixels; // a whole chain, owned
};

// An "ANIM1" sequence: frame_count steps, each showing one of the images for
// ticks_per_frame simulation frames.
struct TextureAnimation {
    int32_t frame_count;
    int32_t ticks_per_frame;
    int32_t loop;
    int32_t image_count;
    AnimationImage* images;
    int32_t* frames; // image index of each step, checked against image_count
};

enum TextureFileKind { texture_file_none, texture_file_still, texture_file_animation };

struct TextureFile {
    TextureFileKind kind;
    ImageChain image;             // a still picture
    TextureAnimation* animation;  // an animation, owned
};

// Reads the picture file of a texture name (without the "!" prefix). A
// missing file is reported only at debug level 1; a broken ".seq" posts what
// is wrong with it. The kind is texture_file_none when nothing could be read.
TextureFile decode_texture_file(const char* name);
void free_texture_file(TextureFile* file);
void free_texture_animation(TextureAnimation* animation);

// Which axes a texture of this name repeats on: "-hrepeat.", "-vrepeat."
// and "-repeat." in the name; it is clamped otherwise.
void texture_repeat_flags(const char* name, bool* repeat_s, bool* repeat_t);

// The border colour for a chain's level 0: the commonest colour of its edge
// pixels (8 levels per channel) with alpha 0 for RGB; transparent black for
// RGBA.
void texture_border_colour(const unsigned char* pixels, int32_t width, int32_t height, int32_t channels,
                           float colour[4]);
