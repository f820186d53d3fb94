/*
 * Turns rendered pixels into output files: binary PPM video frames, written with their rows
 * flipped from the bottom-first order they are read in, and PNG screenshots. Each screenshot is
 * numbered one past the highest number already present and written through a replace-file
 * temporary.
 */
#include "core/frame_output.h"

#include "assets/image.h"
#include "base/message_log.h"
#include "data/home.h"
#include "render/frame.h"

#include <cstdlib>
#include <cstring>
#include <vector>

bool write_video_frame(FILE* out, const unsigned char* rgb, int32_t width, int32_t height)
{
    if (fprintf(out, "P6\n%d %d\n255\n", width, height) < 0)
        return false;
    size_t row = size_t(width) * 3;
    // The pixels are stored bottom row first, and PPM wants the top row first.
    for (int32_t y = height - 1; y >= 0; y--)
        if (fwrite(rgb + size_t(y) * row, 1, row, out) != row)
            return false;
    // Flushed so that each frame leaves whole, not half buffered.
    return fflush(out) == 0;
}

uint32_t first_screenshot_number(const char* const* files)
{
    static const char prefix[] = "screenshot";
    uint32_t highest = 0;
    // The scan stops at a null list, a null entry or an empty name.
    for (const char* const* f = files; f && *f && **f; f++) { // the list ends with ""
        if (strncmp(*f, prefix, sizeof prefix - 1) != 0)
            continue;
        const char* digits = *f + sizeof prefix - 1;
        if (*digits < '0' || *digits > '9')
            continue;
        unsigned long n = strtoul(digits, nullptr, 10);
        // Example: "screenshot007.png" gives 7, so 8 is returned. UINT32_MAX is refused so that
        // adding 1 cannot wrap round to 0.
        if (n >= highest && n < UINT32_MAX)
            highest = uint32_t(n);
    }
    return highest + 1;
}

bool save_screenshot(const char* name, const unsigned char* rgb, int32_t width, int32_t height)
{
    ReplaceFile file;
    if (!data_replace_begin(name, &file))
        return false;
    return data_replace_finish(&file, write_png_rgb(file.temporary, rgb, width, height));
}

void take_screenshot(int32_t width, int32_t height, uint32_t* next_number)
{
    std::vector<unsigned char> pixels;
    if (!render_read_pixels(width, height, &pixels))
        return; // no buffer: skipped without a word
    // Zero means the files were never scanned; the scan runs once, and the counter goes on from
    // there.
    if (*next_number == 0)
        *next_number = first_screenshot_number(data_file_list());
    uint32_t n = (*next_number)++;
    char name[64];
    // %03u pads to three digits (7 becomes 007); bigger numbers simply grow longer.
    snprintf(name, sizeof name, "@screenshot%03u.png", n);
    if (!save_screenshot(name, pixels.data(), width, height))
        return; // the reason is in the log
    post_messagef("Saved \"screenshot%03u.png\"", n);
}
