// A lines file ("lines_novice" and its kind), read into the line tables of a
// lap sequence with as many sections as the file's header claims (7 when
// that is out of range), as a session set-up reads it; then pruned, planned,
// chained and written back as a session does with what it learned.
#include "support.h"

#include "autopilot/lines.h"
#include "base/message_log.h"
#include "data/stream.h"
#include "track/timing_gates.h"

#include <cstring>
#include <string>

namespace {

// Gates in a row along x: the first lap's sections, then the normal lap's,
// with a timing checkpoint in each lap.
void load_layout(int sections)
{
    const int first = (sections + 1) / 2;
    std::string text = "checkpoints:\n";
    for (int g = 0; g < sections + 1; g++)
        text += "5 [" + std::to_string(10 * (g + 1)) + " 0 0] [1 0 0]\n";
    text += "firstlap:";
    for (int g = 0; g < first; g++)
        text += " " + std::to_string(g);
    text += " " + std::to_string(100000 + sections) + "\nnormallap:";
    for (int g = first; g < sections; g++)
        text += " " + std::to_string(g);
    text += " " + std::to_string(100000 + sections) + "\n";
    DataStream* stream = data_open_memory(text.data(), text.size());
    load_timing_gates(stream);
    data_close(stream);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_folders();
    char head[64] = {};
    memcpy(head, data, size < sizeof head - 1 ? size : sizeof head - 1);
    int sections = 7;
    if (data_sscan(head, " ct03 %d", &sections) != 1 || sections < 2 || sections > 64)
        sections = 7;
    load_layout(sections);
    DataStream* stream = data_open_memory(data, size);
    data_set_name(stream, "@fuzz/lines_novice");
    read_lines(stream);
    data_close(stream);
    prune_lines();
    plan_lines();
    double costs[lines_per_section];
    for (int mode = 0; mode <= tester_mode; mode++)
        chain_costs(0, sections + 2, mode, costs);
    for (int32_t s = 0; s < sections; s++)
        choose_eviction(track_timing.line_tables + size_t(s) * lines_per_section);
    save_lines("fuzz", 0);
    free_lines();
    free_timing_gates();
    clear_message_log();
    return 0;
}
