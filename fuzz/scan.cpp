// The text scanner that every text format is read with. The first byte of
// the input picks one of the scan formats the readers use (plus the other
// conversions the scanner knows); the rest is the text, scanned over and
// over with it the way a reader walks a file, and once more from memory as
// data_sscan does for single lines.
#include "support.h"

#include "data/stream.h"
#include "scan_formats.h"

#include <cstring>
#include <string>

namespace {

// Room for the longest conversion ("%1023s") in each of the arguments,
// each aligned for the widest number a conversion stores ("%Lf").
struct alignas(16) Slot {
    char bytes[1040];
};
struct Targets {
    Slot s[10];
};

int scan_once(DataStream* stream, const char* format, Targets* t)
{
    Slot* s = t->s;
    return data_scan(stream, format, s[0].bytes, s[1].bytes, s[2].bytes, s[3].bytes, s[4].bytes, s[5].bytes,
                     s[6].bytes, s[7].bytes, s[8].bytes, s[9].bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const char* format = scan_formats[data[0] % scan_format_count];
    static Targets targets;
    DataStream* stream = data_open_memory(data + 1, size - 1);
    // Every scan that stores something takes a byte, and every other round
    // skips one, so the text bounds the loop; the count is only a guard.
    for (size_t round = 0; round <= 2 * size; round++) {
        int32_t before = stream->position;
        if (scan_once(stream, format, &targets) <= 0 && stream->position == before) {
            // A reader that cannot match skips a byte and tries again.
            if (data_getc(stream) < 0)
                break;
        }
    }
    data_close(stream);

    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    Slot* s = targets.s;
    data_sscan(text.c_str(), format, s[0].bytes, s[1].bytes, s[2].bytes, s[3].bytes, s[4].bytes, s[5].bytes,
               s[6].bytes, s[7].bytes, s[8].bytes, s[9].bytes);
    return 0;
}
