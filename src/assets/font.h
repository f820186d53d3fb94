// Bitmap fonts whose glyph cells are marked out inside an ordinary picture by
// marker pixels: one proportional text font (the renderer draws with it) and
// two digit fonts for painting rider numbers onto number plates.
#pragma once
#include <cstdint>

struct Font {
    unsigned char* pixels; // RGBA picture with room for its chain; null when not kept
    int32_t width, height;
    float cells[256][4]; // left, top, right, bottom as fractions of the picture
    float advance[256];  // width in cell heights
};

extern Font text_font, number_font, condensed_number_font;

// Reads the three fonts, keeping their pixels.
void read_fonts();
// Reads and measures one font; characters take the cells in reading order.
// False (and an empty font) when the picture cannot be read.
bool load_font(Font* font, const char* file, const char* characters);
// Frees the pixels; the font is empty afterwards.
void free_font(Font* font);
void free_fonts();

// Width of the last line of text, in cell heights of the text font.
float text_width(const char* text);

// The next tab stop strictly right of x: a multiple of eight spaces.
float tab_stop(float x, float space);

// Paints text centred into an RGBA picture with the digit font, switching to
// the condensed digits when the text is too wide.
void paint_number_text(unsigned char* pixels, int32_t width, int32_t height, float r, float g, float b, float a,
                       const char* text);
// The picture of a number plate: the text painted white with the digit
// fonts on a transparent chain of width x height (ImageChain layout) whose
// edge texels stay empty on every level. Null for a size no chain can have;
// free() it.
unsigned char* number_plate_chain(const char* text, int32_t width, int32_t height);
