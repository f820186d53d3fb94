/*
 * Reads and writes the text header of a demo file and finds the fixed-size blocks that follow it.
 * read_demo_header reads the header one line at a time through header_line, which also adds up the
 * bytes it reads, so the header records where block 0 begins. demo_block_offset places block b at
 * that offset plus b whole blocks, and each rider's record takes the snapshot size of the header's
 * version. write_demo_header always writes a version 5 first line, whatever version the header
 * holds. demo_pending_name checks a recording's file name and completes it.
 */
#include "race/demo.h"

#include "bike/snapshot.h"
#include "data/stream.h"

#include <cstring>

namespace {

// One text line of the header without its line feed. False for a line cut
// short by the end of the file or too long to be one.
bool header_line(DataStream* in, std::string* line, int64_t* length)
{
    // Room for demo_line_limit characters, the line feed and the terminator; a longer line fills
    // the buffer without ending in '\n' and is refused below.
    char buffer[demo_line_limit + 2];
    if (!data_gets(in, buffer, sizeof buffer))
        return false;
    const size_t n = strlen(buffer);
    // A last character other than a line feed means the line was cut off by the end of the file or
    // did not fit in the buffer.
    if (n == 0 || buffer[n - 1] != '\n')
        return false;
    *length += int64_t(n);
    // Only the line feed is dropped; a carriage return before it stays in the text.
    line->assign(buffer, n - 1);
    return true;
}

// The next "|"-separated field, or empty past the last.
std::string field(const std::string& text, size_t* at)
{
    // Past the end means the last field was already taken: for "a|b" the first call gives "a" and
    // sets at to 2, the second gives "b" and sets at to 4, and later calls give "".
    if (*at > text.size())
        return "";
    size_t end = text.find('|', *at);
    if (end == std::string::npos)
        end = text.size();
    std::string out = text.substr(*at, end - *at);
    *at = end + 1;
    return out;
}

} // namespace

bool read_demo_header(DataStream* in, DemoHeader* header)
{
    *header = DemoHeader{};
    // The header is built in a local and copied out only on success, so any failure leaves *header
    // as the default set above.
    DemoHeader h;
    std::string line;
    int64_t length = 0;
    int32_t version = 0, riders = 0, limit = 0, laps = 0, start = demo_default_start_frame;
    if (!header_line(in, &line, &length)) {
        data_report(in, "the demo's first line is cut short or too long");
        return false;
    }
    // "DL05" reads as version 5; the version, rider count and time limit are required, while laps
    // and the start frame are optional.
    const int fields = data_sscan(line.c_str(), "DL%d %d %d %d %d", &version, &riders, &limit, &laps, &start);
    if (fields < 3) {
        data_report(in, "not a demo (no \"DL\" header with its numbers)");
        return false;
    }
    if (version != 4 && version != 5) {
        data_report(in, "demo version %d (4 and 5 are read)", int(version));
        return false;
    }
    if (riders < 0 || riders > demo_rider_limit) {
        data_report(in, "%d riders (0 to %d are possible)", int(riders), int(demo_rider_limit));
        return false;
    }
    h.version = version;
    h.time_limit_frames = limit;
    h.extra_laps = fields >= 4 ? laps : 0;
    h.start_frame = fields >= 5 ? start : demo_default_start_frame;
    if (!header_line(in, &h.track, &length)) {
        data_report(in, "the demo's track line is cut short or too long");
        return false;
    }
    // Each rider takes two lines: the "|"-separated description and the number.
    for (int32_t i = 0; i < riders; i++) {
        std::string description, number;
        if (!header_line(in, &description, &length) || !header_line(in, &number, &length)) {
            data_report(in, "the description of demo rider %d is cut short or too long", int(i + 1));
            return false;
        }
        DemoRider r;
        size_t at = 0;
        // Fields missing from the end of the description come out empty.
        r.bike = field(description, &at);
        r.rider_body = field(description, &at);
        r.bike_graphics = field(description, &at);
        r.wheels = field(description, &at);
        r.helmet = field(description, &at);
        r.number = number.substr(0, 3);
        h.riders.push_back(r);
    }
    h.block0_offset = length;
    *header = h;
    return true;
}

bool write_demo_header(DataStream* out, const DemoHeader& h)
{
    // The && chain stops writing after the first failed print; the line always carries all four
    // numbers.
    bool ok = data_printf(out, "DL05 %d %d %d %d\n", int(h.riders.size()), int(h.time_limit_frames),
                          int(h.extra_laps), int(h.start_frame)) >= 0;
    ok = ok && data_printf(out, "%s\n", h.track.c_str()) >= 0;
    for (const DemoRider& r : h.riders)
        ok = ok && data_printf(out, "%s|%s|%s|%s|%s\n%s\n", r.bike.c_str(), r.rider_body.c_str(),
                               r.bike_graphics.c_str(), r.wheels.c_str(), r.helmet.c_str(), r.number.c_str()) >= 0;
    return ok;
}

int32_t demo_record_size(const DemoHeader& header)
{
    return snapshot_size(header.version);
}

int64_t demo_block_size(const DemoHeader& header)
{
    // With zero riders a block has no size, so every block b lies at block0_offset.
    return int64_t(header.riders.size()) * demo_record_size(header);
}

int64_t demo_block_offset(const DemoHeader& header, int64_t block, int64_t file_size)
{
    if (block < 0)
        return -1;
    // Example: a 200-byte header, 2 riders and 100-byte records put block 3 at 200 + 3 * 200 =
    // 800, and it fits only if file_size is at least 1000.
    const int64_t offset = header.block0_offset + block * demo_block_size(header);
    return offset + demo_block_size(header) <= file_size ? offset : -1;
}

bool demo_pending_name(const char* name, std::string* out)
{
    // A null name counts as empty and is refused.
    const size_t n = name ? strlen(name) : 0;
    if (n == 0 || n > demo_name_limit || strchr(name, '/') || strchr(name, '\\') || strstr(name, ".."))
        return false;
    std::string text = name;
    const char* extension = ".dldemo";
    // "race" becomes "race.dldemo"; "race.dldemo" stays as it is.
    if (text.size() < 7 || text.compare(text.size() - 7, 7, extension) != 0)
        text += extension;
    *out = text;
    return true;
}
