// The lines files: "lines_novice", "lines_amateur" and "lines_expert" in a
// track's folder, read through the data layer and written to the home
// folder whole.
#include "autopilot/lines.h"

#include "base/alloc.h"
#include "base/launch.h"
#include "base/message_log.h"
#include "data/home.h"
#include "data/stream.h"
#include "koru/log.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int32_t most_halvings = 16;
constexpr int32_t total_limit = 100000000;
constexpr int32_t count_limit = 65535;
// The fewest bytes a sample takes in the file: "[0 0 0]0 0".
constexpr int64_t smallest_sample_bytes = 10;

// The file the tables came from, so that the next set-up writes them back
// there, whether reading it failed (it is then never written over) and
// whether it was made for another layout of the gates (a copy of it is then
// kept when it is replaced).
struct LoadedLines {
    std::string track;
    int skill = -1;
    bool failed = false;
    bool other_layout = false;
};
LoadedLines loaded;

std::string lines_data_name(const char* track, int skill)
{
    return std::string("@") + track + "/" + lines_file_name(skill);
}

int32_t table_count()
{
    return track_timing.first_lap_sections + track_timing.normal_lap_sections;
}

// Old statistics are halved until they fit, so that long-learned lines keep
// their averages and later runs still count.
void normalise(RacingLine* line)
{
    for (int32_t round = 0; round < most_halvings; round++) {
        if (line->total_two_section_frames <= total_limit && line->tests <= count_limit &&
            line->failures <= count_limit)
            break;
        const int32_t half = line->tests / 2;
        if (half > 0) {
            line->total_section_frames = int32_t(int64_t(half) * (line->total_section_frames / line->tests));
            line->total_two_section_frames = int32_t(int64_t(half) * (line->total_two_section_frames / line->tests));
            line->tests = half;
        }
        line->failures /= 2;
    }
    if (line->total_section_frames > total_limit)
        line->total_section_frames = total_limit;
    if (line->total_two_section_frames > total_limit)
        line->total_two_section_frames = total_limit;
    if (line->tests > count_limit)
        line->tests = count_limit;
    if (line->failures > count_limit)
        line->failures = count_limit;
}

// One line of the file into a slot (null: read and dropped); false, with
// the fault reported, when it cannot be read whole.
bool read_line(DataStream* in, int32_t section, int32_t entry, RacingLine* slot)
{
    int32_t v[9];
    if (data_scan(in, " %d %d %d %d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
                  &v[8]) != 9) {
        data_report(in, "section %d, line %d: its times cannot be read", int(section), int(entry));
        return false;
    }
    const int32_t count = v[0];
    if (count < 1 || count > max_line_samples) {
        data_report(in, "section %d, line %d: %d samples (1 to %d allowed)", int(section), int(entry), int(count),
                    int(max_line_samples));
        return false;
    }
    for (int k = 1; k < 9; k++)
        if (v[k] < 0) {
            data_report(in, "section %d, line %d: a negative time or count", int(section), int(entry));
            return false;
        }
    const int64_t remaining = data_remaining(in);
    if (remaining >= 0 && int64_t(count) * smallest_sample_bytes > remaining) {
        data_report(in, "section %d, line %d: %d samples, more than the file holds", int(section), int(entry),
                    int(count));
        return false;
    }
    auto* samples = static_cast<LineSample*>(alloc_or_die(sizeof(LineSample) * size_t(count)));
    for (int32_t i = 0; i < count; i++) {
        LineSample& s = samples[i];
        if (data_scan(in, " [ %f %f %f ] %f %f", &s.x, &s.y, &s.z, &s.speed, &s.lean) != 5) {
            data_report(in, "section %d, line %d: sample %d of %d cannot be read", int(section), int(entry), int(i),
                        int(count));
            free(samples);
            return false;
        }
        if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.z) || !std::isfinite(s.speed) ||
            !std::isfinite(s.lean)) {
            data_report(in, "section %d, line %d: sample %d is not a finite number", int(section), int(entry),
                        int(i));
            free(samples);
            return false;
        }
    }
    if (!slot) {
        free(samples);
        return true;
    }
    clear_racing_line(slot);
    slot->samples = samples;
    slot->sample_count = count;
    slot->section_frames = v[1];
    slot->two_section_frames = v[2];
    slot->tests = v[3];
    slot->best_section_frames = v[4];
    slot->best_two_section_frames = v[5];
    slot->total_section_frames = v[6];
    slot->total_two_section_frames = v[7];
    slot->failures = v[8];
    slot->line_id = ++track_timing.next_line_id;
    normalise(slot);
    return true;
}

bool write_tables(DataStream* out)
{
    const TrackTiming& t = track_timing;
    bool ok = data_printf(out, "ct03 %d\n", int(table_count())) > 0;
    for (int32_t s = 0; s < table_count() && ok; s++) {
        const RacingLine* table = t.line_tables + size_t(s) * lines_per_section;
        int32_t count = 0;
        for (int32_t i = 0; i < lines_per_section; i++)
            count += table[i].sample_count > 0 && table[i].samples ? 1 : 0;
        ok = data_printf(out, "%d\n", int(count)) > 0;
        for (int32_t i = 0; i < lines_per_section && ok; i++) {
            const RacingLine& l = table[i];
            if (!(l.sample_count > 0 && l.samples))
                continue;
            ok = data_printf(out, "%d %d %d %d %d %d %d %d %d\n", int(l.sample_count), int(l.section_frames),
                             int(l.two_section_frames), int(l.tests), int(l.best_section_frames),
                             int(l.best_two_section_frames), int(l.total_section_frames),
                             int(l.total_two_section_frames), int(l.failures)) > 0;
            for (int32_t k = 0; k < l.sample_count && ok; k++) {
                const LineSample& p = l.samples[k];
                ok = data_printf(out, "[%f %f %f] %f %f\n", double(p.x), double(p.y), double(p.z), double(p.speed),
                                 double(p.lean)) > 0;
            }
        }
    }
    return ok;
}

// The file into the tables; sections is the count the file gives (-1 until
// read): a file made for another layout of the gates loads nothing.
bool read_tables(DataStream* in, int* sections)
{
    TrackTiming& t = track_timing;
    *sections = -1;
    if (!t.line_tables)
        return true;
    char word[16] = "";
    if (data_scan(in, " %15s", word) != 1 || strcmp(word, "ct03") != 0) {
        data_report(in, "not a lines file");
        return false;
    }
    if (data_scan(in, "%d", sections) != 1) {
        data_report(in, "no section count");
        return false;
    }
    if (*sections != table_count()) {
        // Made for another layout of the gates: of no use to this one.
        koru_log("Lines \"%s\" are for %d sections, the track has %d: none loaded\n", data_name(in), *sections,
                 int(table_count()));
        return true;
    }
    for (int32_t s = 0; s < table_count(); s++) {
        int count = 0;
        if (data_scan(in, "%d", &count) != 1 || count < 0) {
            data_report(in, "section %d: no line count", int(s));
            return false;
        }
        if (launch.debug_level >= 1)
            koru_log("%d: %d\n", int(s), count);
        RacingLine* table = t.line_tables + size_t(s) * lines_per_section;
        for (int32_t i = 0; i < count; i++)
            if (!read_line(in, s, i, i < lines_per_section ? &table[i] : nullptr))
                return false;
    }
    if (data_error(in))
        return false;
    return true;
}

} // namespace

bool read_lines(DataStream* in)
{
    int sections;
    return read_tables(in, &sections);
}

bool load_lines(const char* track, int skill)
{
    loaded = LoadedLines{track ? track : "", skill};
    if (!track || !track_timing.line_tables)
        return true;
    DataStream* in = data_open(lines_data_name(track, skill).c_str(), "rb");
    if (!in)
        return true; // nothing learned yet
    int sections;
    const bool ok = read_tables(in, &sections);
    loaded.other_layout = ok && sections != table_count();
    // The robots ride what was read: the player hears why they may stand.
    if (!ok)
        post_messagef("Can't read the lines \"%s\": %s", data_name(in), data_fault(in));
    else if (loaded.other_layout)
        post_messagef("Lines \"%s\" are for %d sections, the track has %d: none loaded (the file is kept)",
                      data_name(in), sections, int(table_count()));
    data_close(in);
    loaded.failed = !ok;
    return ok;
}

bool save_lines(const char* track, int skill)
{
    if (!track || !track_timing.line_tables)
        return false;
    const std::string name = lines_data_name(track, skill);
    const bool this_file = loaded.skill == skill && loaded.track == track;
    if (this_file && loaded.failed) {
        koru_log("Not writing \"%s\": it could not be read, and is kept as it was\n", name.c_str() + 1);
        return false;
    }
    // The lines of the gates' old layout are not lost with the new file.
    if (this_file && loaded.other_layout && !data_keep_backup(name.c_str())) {
        post_messagef("Can't save the lines \"%s\": no copy of the file, for another layout of the gates, "
                      "could be kept", name.c_str() + 1);
        return false;
    }
    ReplaceFile file;
    if (!data_replace_begin(name.c_str(), &file)) {
        post_messagef("Can't save the lines \"%s\": %s", file.name, file.fault);
        return false;
    }
    DataStream* out = data_replace_stream(&file);
    bool written = out && write_tables(out);
    written = out && data_close_written(out) && written;
    if (!data_replace_finish(&file, written)) {
        post_messagef("Can't save the lines \"%s\": %s", file.name, file.fault);
        return false;
    }
    if (this_file)
        loaded.other_layout = false; // the file is this layout's now
    return true;
}

bool save_loaded_lines()
{
    if (!launch.learning_enabled || loaded.skill < 0 || loaded.track.empty() || !track_timing.line_tables)
        return true;
    return save_lines(loaded.track.c_str(), loaded.skill);
}

void free_lines()
{
    TrackTiming& t = track_timing;
    if (t.line_tables)
        for (int32_t i = 0; i < table_count() * lines_per_section; i++)
            clear_racing_line(&t.line_tables[i]);
    if (t.line_plans)
        memset(t.line_plans, 0, sizeof(int32_t) * size_t(line_modes) * size_t(table_count()));
    loaded = LoadedLines{};
}
