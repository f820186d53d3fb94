/*
 * Loads bitmap fonts whose cells are marked out in a picture by pixels of the same colour as its
 * top-left pixel, and paints number plates with them. load_font walks the marker columns in each
 * band's top row and the marker rows in column 0 to give each character its cell, as fractions of
 * the picture, and its advance, as cell width over height; it then makes the marker pixels
 * transparent and builds the mip chain. text_width measures with the text font, and
 * paint_number_text and number_plate_chain draw with the digit fonts.
 */
#include "assets/font.h"

#include "assets/image.h"
#include "base/alloc.h"
#include "data/stream.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Advance of every character a font has no cell for, and of every character after free_font.
constexpr float default_advance = 2.0f / 3.0f;

Font empty_font()
{
    Font font{};
    for (float& a : font.advance)
        a = default_advance;
    return font;
}

uint32_t pixel_at(const unsigned char* pixels, int32_t width, int32_t x, int32_t y)
{
    uint32_t value;
    // The four RGBA bytes compared as one word, so a marker must match in every channel, alpha
    // included.
    std::memcpy(&value, pixels + (size_t(y) * size_t(width) + size_t(x)) * 4, 4);
    return value;
}

// The first marker column after x in row y, else the width.
int32_t next_marker_column(const unsigned char* pixels, int32_t width, int32_t y, int32_t x, uint32_t marker)
{
    // The search starts right of x; with no marker left, the cell runs to the right edge.
    for (x++; x < width; x++)
        if (pixel_at(pixels, width, x, y) == marker)
            return x;
    return width;
}

// The first marker row below y in column 0, else the height.
int32_t next_marker_row(const unsigned char* pixels, int32_t width, int32_t height, int32_t y, uint32_t marker)
{
    for (y++; y < height; y++)
        if (pixel_at(pixels, width, 0, y) == marker)
            return y;
    return height;
}

void make_invisible(unsigned char* pixel)
{
    pixel[0] = pixel[1] = pixel[2] = 255;
    pixel[3] = 0;
}

struct Measure {
    int32_t width;  // sum of the cell widths, pixels
    int32_t height; // tallest cell
};

// Turns a cell's fractions back into pixel edges, rounded to the nearest pixel.
void cell_pixels(const Font& font, unsigned char c, int32_t cell[4])
{
    const float* f = font.cells[c];
    cell[0] = int32_t(std::nearbyint(f[0] * float(font.width)));
    cell[1] = int32_t(std::nearbyint(f[1] * float(font.height)));
    cell[2] = int32_t(std::nearbyint(f[2] * float(font.width)));
    cell[3] = int32_t(std::nearbyint(f[3] * float(font.height)));
}

// Empty text measures 0 by 0.
Measure measure(const Font& font, const char* text)
{
    Measure m{0, 0};
    for (const char* p = text; *p; p++) {
        int32_t cell[4];
        cell_pixels(font, static_cast<unsigned char>(*p), cell);
        m.width += cell[2] - cell[0];
        m.height = std::max(m.height, cell[3] - cell[1]);
    }
    return m;
}

unsigned char to_byte(float value)
{
    return static_cast<unsigned char>(std::clamp(std::nearbyint(value * 255), 0.0f, 255.0f));
}

} // namespace

Font text_font = empty_font();
Font number_font = empty_font();
Font condensed_number_font = empty_font();

void free_font(Font* font)
{
    if (!font)
        return;
    std::free(font->pixels);
    *font = empty_font();
}

bool load_font(Font* font, const char* file, const char* characters)
{
    if (!font)
        return false;
    // Emptied first, so every false return below leaves an empty font.
    free_font(font);
    ImageChain image{};
    if (!file)
        return false;
    if (!read_rgba_image(file, &image)) {
        // Text or numbers drawn with it will be missing; say which font.
        data_report_name(file, "no font from it: the picture is missing or unreadable");
        return false;
    }
    unsigned char* pixels = image.pixels;
    const int32_t width = image.width, height = image.height;
    // Markers in row 0 split the first band into cells, and markers in column 0 split the picture
    // into bands.
    const uint32_t marker = pixel_at(pixels, width, 0, 0);

    int32_t x0 = 0, y0 = 0;
    int32_t x1 = next_marker_column(pixels, width, 0, 0, marker);
    int32_t y1 = next_marker_row(pixels, width, height, 0, marker);
    for (const char* p = characters ? characters : ""; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // The band is used up once the previous cell ended at the right edge.
        if (x0 == width) {
            // After the last band the cells wrap back to the top band; each band finds its column
            // markers in its own top row y0.
            y0 = y1 == height ? 0 : y1;
            x0 = 0;
            x1 = next_marker_column(pixels, width, y0, 0, marker);
            y1 = next_marker_row(pixels, width, height, y0, marker);
        }
        // With markers at x = 0, 20 and 40 in a 64-wide band 30 high, the first three characters
        // get x spans 0..20, 20..40 and 40..64; the last ends at the width and so starts the next
        // band, and the advances are 20/30, 20/30 and 24/30.
        font->cells[c][0] = float(x0) / float(width);
        font->cells[c][1] = float(y0) / float(height);
        font->cells[c][2] = float(x1) / float(width);
        font->cells[c][3] = float(y1) / float(height);
        // Both searches start one past the current edge, so x1 > x0 and y1 > y0 and this never
        // divides by zero.
        font->advance[c] = float(x1 - x0) / float(y1 - y0);
        x0 = x1;
        x1 = next_marker_column(pixels, width, y0, x0, marker);
    }
    // The character lists leave out the space, so it takes the advance of '-', whether loaded or
    // default.
    font->advance[' '] = font->advance['-'];

    // Only marker rows are cleaned: row 0 and the rows whose column 0 holds the marker. In them,
    // marker pixels right of column 0 and the row's column 0 pixel become invisible;
    // marker-coloured pixels in other rows keep their colour.
    for (int32_t y = 0; y < height; y++) {
        if (y > 0 && pixel_at(pixels, width, 0, y) != marker)
            continue;
        for (int32_t x = 1; x < width; x++)
            if (pixel_at(pixels, width, x, y) == marker)
                make_invisible(pixels + (size_t(y) * size_t(width) + size_t(x)) * 4);
        if (y > 0)
            make_invisible(pixels + size_t(y) * size_t(width) * 4);
    }
    // The top-left pixel is cleared last; the marker value was copied at the start.
    make_invisible(pixels);

    // The buffer from read_rgba_image has room for the whole chain, and the font keeps it.
    build_mip_chain(pixels, width, height, 4);
    font->pixels = pixels;
    font->width = width;
    font->height = height;
    return true;
}

void read_fonts()
{
    char printable[95];
    // Characters 33..126 are the 94 printable ones without the space; the terminator goes at index
    // 94.
    for (int c = 33; c <= 126; c++)
        printable[c - 33] = char(c);
    printable[94] = '\0';
    load_font(&text_font, "@font.png", printable);
    load_font(&number_font, "@numbers.png", "0123456789");
    load_font(&condensed_number_font, "@numbers-condensed.png", "0123456789");
}

void free_fonts()
{
    free_font(&text_font);
    free_font(&number_font);
    free_font(&condensed_number_font);
}

float tab_stop(float x, float space)
{
    // Stops come every eight spaces, the next one strictly right of x: with space 0.5 the stop is
    // 4, so x 3.9 goes to 4 and x 4 goes to 8; a space of 0 or less leaves x unchanged.
    const float stop = 8 * space;
    return stop > 0 ? stop * (std::floor(x / stop) + 1) : x;
}

float text_width(const char* text)
{
    float w = 0;
    if (!text)
        return w;
    for (const char* p = text; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // A tab uses the text font's space advance; newline and carriage return restart the line,
        // so only the last line counts.
        if (c == '\t')
            w = tab_stop(w, text_font.advance[' ']);
        else if (c == '\n' || c == '\r')
            w = 0;
        else
            w += text_font.advance[c];
    }
    return w;
}

void paint_number_text(unsigned char* pixels, int32_t width, int32_t height, float r, float g, float b, float a,
                       const char* text)
{
    if (!number_font.pixels || !pixels || !text || width < 1 || height < 1)
        return;
    const Font* font = &number_font;
    Measure m = measure(*font, text);
    // Condensed digits are used only when the text runs past 9/8 of the target width (72 for width
    // 64) and those digits were loaded.
    if (m.width > 9 * width / 8 && condensed_number_font.pixels) {
        font = &condensed_number_font;
        m = measure(*font, text);
    }
    // Centred by halving both sizes with integer division; text wider than the picture gets a
    // negative pen, and the per-pixel checks clip it.
    int32_t pen = width / 2 - m.width / 2;
    const int32_t top = height / 2 - m.height / 2;
    const float colour[3] = {r, g, b};
    for (const char* p = text; *p; p++) {
        int32_t cell[4];
        cell_pixels(*font, static_cast<unsigned char>(*p), cell);
        for (int32_t sy = cell[1]; sy < cell[3]; sy++) {
            const int32_t ty = top + sy - cell[1];
            if (sy < 0 || sy >= font->height || ty < 0 || ty >= height)
                continue;
            for (int32_t sx = cell[0]; sx < cell[2]; sx++) {
                const int32_t tx = pen + sx - cell[0];
                if (sx < 0 || sx >= font->width || tx < 0 || tx >= width)
                    continue;
                const unsigned char* s = font->pixels + (size_t(sy) * size_t(font->width) + size_t(sx)) * 4;
                unsigned char* d = pixels + (size_t(ty) * size_t(width) + size_t(tx)) * 4;
                // The glyph alpha times a gives the cover f. Colour blends toward the glyph pixel
                // tinted by colour, and alpha becomes f squared plus what remains of the old
                // alpha: over an empty pixel, full cover gives 255 and half cover 64.
                const float f = float(s[3]) / 255 * a;
                for (int j = 0; j < 3; j++)
                    d[j] = to_byte(float(d[j]) / 255 * (1 - f) + float(s[j]) / 255 * colour[j] * f);
                d[3] = to_byte(f * f + float(d[3]) / 255 * (1 - f));
            }
        }
        pen += cell[2] - cell[0];
    }
}

unsigned char* number_plate_chain(const char* text, int32_t width, int32_t height)
{
    // Zero when a side is outside 1..image_max_side or the chain is too large, and then the result
    // is null.
    const size_t size = image_chain_size(width, height, 4);
    if (!size)
        return nullptr;
    auto* chain = static_cast<unsigned char*>(alloc_or_die(size));
    // Level 0 starts fully transparent before the digits go on; the smaller levels get averaged
    // alpha, since max_alpha is false.
    for (size_t i = 0; i < size_t(width) * size_t(height); i++)
        make_invisible(chain + i * 4);
    paint_number_text(chain, width, height, 1, 1, 1, 1, text);
    build_mip_levels(chain, width, height, 4, false);
    // Clamped sampling repeats the edge texels: keep them empty on every
    // level so nothing shows outside the digits.
    unsigned char* level = chain;
    // Walks the levels as image_chain_size counts them, halving each side down to 1: 64 x 16 gives
    // 64x16, 32x8, 16x4, 8x2, 4x1, 2x1 and 1x1. The loop ends after that last level, which is
    // cleared entirely.
    for (int i = 0;; i++) {
        const int32_t w = std::max(1, width >> i), h = std::max(1, height >> i);
        for (int32_t x = 0; x < w; x++) {
            make_invisible(level + size_t(x) * 4);
            make_invisible(level + (size_t(h - 1) * size_t(w) + size_t(x)) * 4);
        }
        for (int32_t y = 0; y < h; y++) {
            make_invisible(level + size_t(y) * size_t(w) * 4);
            make_invisible(level + (size_t(y) * size_t(w) + size_t(w - 1)) * 4);
        }
        level += size_t(w) * size_t(h) * 4;
        if (w == 1 && h == 1)
            break;
    }
    return chain;
}
