/*
 * Forwards the game's picture and model requests through one installed table of renderer
 * functions. With no table installed, each call answers 0 or false or does nothing. Normal and
 * specular maps are found by building companion names from a texture's stem.
 */
#include "assets/registry.h"

#include <cstring>
#include <string>

namespace {

// Null until set_renderer installs a table; every function below checks it before calling through.
const RendererOps* renderer = nullptr;

// Tries "<name without extension><suffix>" for each suffix, for the
// texture's own name and then the fallback's.
uint32_t find_companion(const char* texture, const char* fallback, const char* const* suffixes, int32_t units_needed)
{
    // Checked before any load, so no companion is registered when the drawing could not sample it.
    if (!renderer || !renderer_maps_usable(units_needed))
        return 0;
    for (const char* name : {texture, fallback}) {
        if (!name)
            continue;
        // The last dot ends the stem, so "a.b.png" gives "a.b"; a name without a dot is skipped.
        const char* dot = std::strrchr(name, '.');
        if (!dot)
            continue;
        const std::string base(name, size_t(dot - name));
        // Exactly three suffixes are read. For "tyre.png" with the normal suffixes, this tries
        // "tyre_norm.seq", "tyre_norm.png" and "tyre_norm.ppm", in that order.
        for (int i = 0; i < 3; i++) {
            uint32_t id = register_texture((base + suffixes[i]).c_str());
            if (id)
                return id;
        }
    }
    return 0;
}

} // namespace

void set_renderer(const RendererOps* ops)
{
    renderer = ops;
}

bool renderer_present()
{
    return renderer != nullptr;
}

uint32_t register_texture(const char* name)
{
    return renderer && name ? renderer->texture(name) : 0;
}

uint32_t register_model(const char* name)
{
    return renderer && name && *name ? renderer->model(name) : 0;
}

uint32_t register_number_plate(const char* text, int32_t width, int32_t height)
{
    return renderer ? renderer->number_plate(text, width, height) : 0;
}

void release_number_plate(uint32_t texture)
{
    if (renderer && texture)
        renderer->release_number_plate(texture);
}

void start_texture_animation(uint32_t texture, int32_t now)
{
    if (renderer && texture)
        renderer->start_animation(texture, now);
}

void stop_texture_animation(uint32_t texture)
{
    if (renderer && texture)
        renderer->stop_animation(texture);
}

void begin_resource_generation()
{
    if (renderer)
        renderer->begin_generation();
}

void release_unused_resources()
{
    if (renderer)
        renderer->release_unused();
}

int64_t texture_memory_in_use()
{
    return renderer ? renderer->memory_used() : 0;
}

bool renderer_maps_usable(int32_t units_needed)
{
    return renderer && renderer->maps_usable(units_needed);
}

uint32_t register_normal_map(const char* texture, const char* fallback)
{
    static const char* const suffixes[3] = {"_norm.seq", "_norm.png", "_norm.ppm"};
    // Normal maps ask for 2 texture units; specular maps below ask for 3.
    return find_companion(texture, fallback, suffixes, 2);
}

uint32_t register_specular_map(const char* texture, const char* fallback)
{
    static const char* const suffixes[3] = {"_spec.seq", "_spec.png", "_spec.ppm"};
    return find_companion(texture, fallback, suffixes, 3);
}
