// What the game asks of a renderer for the pictures and models it names.
// Track, bike and rider records keep names and the small integer handles the
// renderer hands back here, never GL objects. A program without a renderer
// (the race runner, a server, the simulation's tests) installs none: every
// request then answers 0 ("none") and nothing is read or registered.
#pragma once
#include <cstdint>

// The renderer's side, one table installed at start-up once GL is ready.
struct RendererOps {
    // Loads (or finds) the picture of that name; 0 when it cannot be had.
    uint32_t (*texture)(const char* name);
    // Loads (or finds) the model of that name; 0 when it cannot be read.
    uint32_t (*model)(const char* name);
    // Whether a normal or specular map needing that many texture units can
    // be sampled by the drawing.
    bool (*maps_usable)(int32_t units_needed);
    // A number-plate picture painted with the digit font, owned by the
    // caller until released.
    uint32_t (*number_plate)(const char* text, int32_t width, int32_t height);
    void (*release_number_plate)(uint32_t texture);
    // Runs a texture's animation from simulation frame now, or stops it.
    void (*start_animation)(uint32_t texture, int32_t now);
    void (*stop_animation)(uint32_t texture);
    // A new track: what is asked for from now on belongs to a new generation;
    // release_unused frees what only older generations asked for.
    void (*begin_generation)();
    void (*release_unused)();
    // Bytes of texture memory the loaded pictures take.
    int64_t (*memory_used)();
};

// Installs the renderer's table; null takes it away again.
void set_renderer(const RendererOps* ops);
bool renderer_present();

uint32_t register_texture(const char* name);
uint32_t register_model(const char* name);
uint32_t register_number_plate(const char* text, int32_t width, int32_t height);
void release_number_plate(uint32_t texture);
void start_texture_animation(uint32_t texture, int32_t now);
void stop_texture_animation(uint32_t texture);
void begin_resource_generation();
void release_unused_resources();
int64_t texture_memory_in_use();

// The normal (or specular) map that goes with a texture: the texture's own
// "_norm" ("_spec") companion, else the fallback's, each tried as ".seq",
// ".png" and ".ppm". 0 when none loads or the drawing could not sample it.
uint32_t register_normal_map(const char* texture, const char* fallback);
uint32_t register_specular_map(const char* texture, const char* fallback);
// Whether maps needing that many texture units can be drawn at all.
bool renderer_maps_usable(int32_t units_needed);
