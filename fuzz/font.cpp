// Font pictures: an RGBA picture (PNG, or K6/K7 when it is no PNG) whose
// marker pixels cut it into glyph cells. It is read as the text font, with
// the printable characters, and measured; then as the digit font, with the
// digits, and painted onto a number plate, which reads its cells' pixels.
#include "support.h"

#include "assets/font.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name = fuzz_folders().work + "font.png";
    if (!fuzz_write(name, data, size))
        return 0;
    char printable[95];
    for (int c = 33; c <= 126; c++)
        printable[c - 33] = char(c);
    printable[94] = '\0';
    if (load_font(&text_font, name.c_str(), printable))
        text_width("Lap 3/5\tBest 1:02.35\nx");
    if (load_font(&number_font, name.c_str(), "0123456789"))
        std::free(number_plate_chain("1234567", 64, 32));
    free_fonts();
    return 0;
}
