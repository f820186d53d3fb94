#include "render/resources.h"

#include "assets/registry.h"
#include "render/models.h"
#include "render/text.h"
#include "render/textures.h"

namespace {

bool maps_usable(int32_t units_needed)
{
    return !(texture_caps.have_fragment_shader && texture_caps.texture_units < units_needed);
}

void begin_generation()
{
    // What the old track alone asked for is released once the new session
    // has asked for its own.
    texture_memory_used = 0;
    texture_generation++;
}

void release_unused()
{
    evict_models();
    release_unused_textures();
}

int64_t memory_used()
{
    return texture_memory_used;
}

const RendererOps renderer_ops = {
    load_texture,    get_model,     maps_usable,      make_number_texture, free_number_texture, start_animation,
    stop_animation,  begin_generation, release_unused, memory_used,
};

} // namespace

void install_renderer()
{
    set_renderer(&renderer_ops);
}

void remove_renderer()
{
    set_renderer(nullptr);
}
