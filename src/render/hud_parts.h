// What the two halves of the HUD share.
#pragma once
#include "render/hud.h"

#include <cstdint>

// The bike of a slot, null for an empty slot or one out of range.
const Bike* hud_rider(const HudContent& content, int32_t slot);
// Binds a texture handle on unit 0 directly, as the text drawing does;
// end_overlays makes the scene forget what it had bound.
void bind_hud_texture(uint32_t handle);
