// A track's "centre_line": the start straight, the loop and the jumps, as
// the track loader reads it; then every place of a small grid is stood
// against the line as the player's course sign does.
#include "support.h"

#include "data/stream.h"
#include "race/course_sign.h"
#include "track/centre_line.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DataStream* stream = data_open_memory(data, size);
    CentreLine line;
    std::string why;
    read_centre_line(stream, &line, &why);
    data_close(stream);
    CourseWatch watch;
    for (int x = -2; x <= 2; x++)
        for (int z = -2; z <= 2; z++)
            watch_course(&watch, line, float(x) * 100, float(z) * 100, 10, -10);
    return 0;
}
