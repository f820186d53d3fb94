/*
 * Keeps the text font as one GL texture behind a handle in text_font_texture, draws strings as
 * textured quads from it, and makes number-plate textures the same way. Uploads go through
 * upload_levels, which adds the chain's bytes to texture_memory_used. Deletes go through
 * delete_texture, which recounts those bytes from the texture's size and subtracts them, so
 * load_fonts and unload_fonts keep the count balanced. Loading needs a current GL context; drawing
 * and deleting do nothing without one.
 */
#include "render/text.h"

#include "assets/font.h"
#include "assets/image.h"
#include "koru_device/window.h"
#include "render/textures.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdlib>

uint32_t text_font_texture = 0;

namespace {

// Texture memory a whole chain of the texture took, as upload_levels counted
// it; the texture is left unbound.
int64_t uploaded_bytes(uint32_t texture)
{
    GLint width = 0, height = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glBindTexture(GL_TEXTURE_2D, 0);
    int64_t bytes = 0;
    // Counts 4 bytes per texel down to the 1 x 1 level, so an 8 x 4 texture gives 128 + 32 + 8 + 4
    // = 172 bytes. A size of zero from the query skips the loop and gives 0.
    for (int i = 0; width > 0 && height > 0; i++) {
        const int64_t w = std::max(1, width >> i), h = std::max(1, height >> i);
        bytes += w * h * 4;
        if (w == 1 && h == 1)
            break;
    }
    return bytes;
}

// Deletes an adopted texture and takes its memory off the count again.
void delete_texture(uint32_t handle)
{
    const uint32_t gl_name = texture_gl_name(handle);
    if (!gl_name || !koru_gl_context_current())
        return;
    // Measured before the delete, while the GL name can still answer the size query.
    const int64_t bytes = uploaded_bytes(gl_name);
    delete_adopted_texture(handle);
    // Clamped at 0 so taking off more than was counted leaves the counter at zero.
    texture_memory_used = int32_t(std::max<int64_t>(0, int64_t(texture_memory_used) - bytes));
}

} // namespace

void load_fonts()
{
    // The old fonts and texture go first, so reloading does not keep the previous upload alive.
    free_fonts();
    delete_texture(text_font_texture);
    text_font_texture = 0;
    read_fonts();
    if (text_font.pixels) {
        text_font_texture =
            adopt_texture(upload_levels(text_font.pixels, text_font.width, text_font.height, 4, false, false));
        // The GL texture holds its own copy once uploaded, so the pixels are no longer needed.
        std::free(text_font.pixels);
        text_font.pixels = nullptr;
    }
}

void unload_fonts()
{
    delete_texture(text_font_texture);
    text_font_texture = 0;
    free_fonts();
}

void draw_text(float r, float g, float b, float a, const char* text)
{
    if (!text_font_texture || !text || !koru_gl_context_current())
        return;
    // Blending and texturing are left enabled for the caller.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, texture_gl_name(text_font_texture));
    glColor4f(r, g, b, a);
    glBegin(GL_QUADS);
    // Advances are in cell heights, the unit in which each quad is 1 high and each line steps down
    // by 1.
    const float space = text_font.advance[' '];
    float x = 0, y = 0;
    for (const char* p = text; *p; p++) {
        // Unsigned, so bytes above 127 index the tables at 128 to 255 rather than at a negative
        // place.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\t') {
            x = tab_stop(x, space);
        } else if (c == '\n') {
            y -= 1;
            x = 0;
        } else if (c == '\r') {
            x = 0;
        } else if (c == ' ') {
            x += space;
        } else {
            // cell holds u0, v0, u1, v1: the quad's top edge at y + 1 takes v0, its bottom edge at
            // y takes v1, and the quad is w wide.
            const float* cell = text_font.cells[c];
            const float w = text_font.advance[c];
            glTexCoord2f(cell[0], cell[1]);
            glVertex3f(x, y + 1, 0);
            glTexCoord2f(cell[0], cell[3]);
            glVertex3f(x, y, 0);
            glTexCoord2f(cell[2], cell[3]);
            glVertex3f(x + w, y, 0);
            glTexCoord2f(cell[2], cell[1]);
            glVertex3f(x + w, y + 1, 0);
            x += w;
        }
    }
    glEnd();
}

void draw_text_white(const char* text)
{
    draw_text(1, 1, 1, 1, text);
}

void draw_text_shadowed(float r, float g, float b, float a, const char* text)
{
    if (!text_font_texture || !text || !koru_gl_context_current())
        return;
    glPushMatrix();
    // The shadow is drawn first so the text covers it; the push and pop keep the offset away from
    // the second draw.
    glTranslatef(0.0625f, -0.0625f, 0);
    draw_text(0, 0, 0, a / 2, text);
    glPopMatrix();
    draw_text(r, g, b, a, text);
}

void draw_text_shadowed_white(const char* text)
{
    draw_text_shadowed(1, 1, 1, 1, text);
}

uint32_t make_number_texture(const char* text, int32_t width, int32_t height)
{
    if (!koru_gl_context_current())
        return 0;
    unsigned char* chain = number_plate_chain(text, width, height);
    if (!chain)
        return 0;
    // A failed upload gives 0, and adopt_texture turns 0 into 0, so the caller sees 0 both when
    // painting and when uploading fails.
    const uint32_t texture = upload_levels(chain, width, height, 4, false, false);
    std::free(chain);
    return adopt_texture(texture);
}

void free_number_texture(uint32_t texture)
{
    delete_texture(texture);
}
