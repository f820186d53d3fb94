// Text on screen with the text font, and number plates painted with the
// digit fonts, as GL textures the renderer owns.
#pragma once
#include <cstdint>

// The text font's texture handle, 0 when not uploaded.
extern uint32_t text_font_texture;

// Reads the three fonts and uploads the text font, whose pixels are freed.
// Needs the GL context for the upload.
void load_fonts();
// Deletes the text font's texture (when a context is current) and frees the
// fonts.
void unload_fonts();

// Draws with the text font at the model-view origin: one unit is the cell
// height, the first baseline is y = 0, further lines go down by 1.
void draw_text(float r, float g, float b, float a, const char* text);
void draw_text_white(const char* text);
// A black copy at half the alpha, a sixteenth of a cell down and right, under
// the text.
void draw_text_shadowed(float r, float g, float b, float a, const char* text);
void draw_text_shadowed_white(const char* text);

// The number-plate texture of a bike (a handle); its memory counts in
// texture_memory_used. 0 without a GL context.
uint32_t make_number_texture(const char* text, int32_t width, int32_t height);
// Deletes it and takes its memory off texture_memory_used again.
void free_number_texture(uint32_t texture);
