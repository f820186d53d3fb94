#include "core/demo_race.h"

#include "base/message_log.h"
#include "base/units.h"
#include "bike/bike.h"
#include "bike/snapshot.h"
#include "core/network_session.h"
#include "core/session.h"
#include "core/simulation.h"
#include "data/home.h"
#include "data/stream.h"
#include "koru/log.h"
#include "race/race_state.h"
#include "race/timing.h"
#include "track/terrain.h"
#include "track/timing_gates.h"
#include "track/track.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

DemoSession demo_session;
const char* const default_demo = "@demos/default.dldemo";

namespace {

std::string text_or_empty(const char* text)
{
    return text ? text : "";
}

// A data name as messages show it, without its "@".
const char* shown(const char* file)
{
    return file[0] == '@' ? file + 1 : file;
}

// Reads one block: every demo rider's record, applied to the slot it
// drives. False at the end of the file.
bool read_block(DemoSession& d, int steps, int32_t frame)
{
    const int32_t size = demo_record_size(d.header);
    uint8_t record[snapshot_v5_size];
    for (size_t i = 0; i < d.header.riders.size(); i++) {
        if (data_read(d.playback, record, size) != size)
            return false;
        const int32_t slot = d.rider_slots[i];
        Bike* bike = slot >= 0 ? session.slots[slot].bike : nullptr;
        if (bike)
            unpack_snapshot(bike, current_terrain, record, d.header.version, steps, frame);
    }
    return true;
}

// Copies a demo whole over another: the copy is written beside the target
// and renamed over it only once complete, so a failed copy keeps the old one.
bool copy_demo(const std::string& from, const std::string& to)
{
    DataStream* in = data_open(from.c_str(), "rb");
    if (!in)
        return false;
    ReplaceFile target;
    if (!data_replace_begin(to.c_str(), &target)) {
        data_close(in);
        return false;
    }
    FILE* out = data_replace_file(&target);
    bool ok = out != nullptr;
    char block[1024];
    int n;
    while (ok && (n = data_read(in, block, sizeof block)) > 0)
        ok = fwrite(block, 1, size_t(n), out) == size_t(n);
    data_close(in);
    if (out)
        ok = fclose(out) == 0 && ok;
    return data_replace_finish(&target, ok);
}

int32_t laps_of(int32_t slot)
{
    const Bike* bike = session.slots[slot].bike;
    return bike ? laps_completed(bike) : -1;
}

void lower_best_lap(int32_t frames)
{
    const float lap = float(frames * step_length);
    if (lap > 0 && (demo_session.trial_best_lap <= 0 || lap < demo_session.trial_best_lap))
        demo_session.trial_best_lap = lap;
}

} // namespace

int32_t trial_lap_frames(const Bike* bike)
{
    const TrackTiming& t = track_timing;
    const int32_t from = t.first_lap_count - 1 > 0 ? t.first_lap_count - 1 : 0;
    const int32_t to = t.first_lap_count + t.normal_lap_count - 1;
    if (!bike || bike->timing.gates_passed <= to)
        return 0;
    for (int32_t i = from; i <= to; i++)
        if (crossing_frame(bike, i) < 0)
            return 0;
    return crossing_frame(bike, to) - crossing_frame(bike, from);
}

void note_trial_laps()
{
    demo_session.trial_laps[0] = laps_of(0);
    demo_session.trial_laps[1] = laps_of(1);
}

void trial_lap_loop()
{
    DemoSession& d = demo_session;
    Bike* rider = session.slots[0].bike;
    if (!race.time_trial || !rider)
        return;
    Bike* ghost = session.slots[1].bike;
    if (ghost && laps_of(1) != d.trial_laps[1])
        lower_best_lap(trial_lap_frames(ghost));
    if (laps_of(0) == d.trial_laps[0])
        return;
    const int32_t ghost_gates = ghost ? ghost->timing.gates_passed : -1;
    close_playback();
    stop_recording();
    remove_other_riders();
    if (!timing_active() || !loaded_track.folder)
        return;
    const int32_t frames = trial_lap_frames(rider);
    d.trial_last_lap = float(frames * step_length);
    lower_best_lap(frames);
    const std::string folder = loaded_track.folder;
    const std::string last = "@" + folder + "/lastlap.dldemo", fast = "@" + folder + "/fastlap.dldemo";
    // The first lap always becomes the fast lap; a later one when the rider
    // reached the line ahead of the ghost with every gate of the lap.
    DataStream* existing = data_open(fast.c_str(), "rb");
    if (existing)
        data_close(existing);
    if (!existing || (rider->timing.gates_passed > ghost_gates && frames > 0))
        copy_demo(last, fast);
    open_playback(fast.c_str(), true);
    // The new lap's first block is the rider as he crossed the line, and
    // the ghost starts from the fast lap's first block, standing: its
    // motion comes from the next one.
    if (start_recording(last.c_str()))
        write_frame();
    add_demo_riders(1);
    if (d.playback && !read_block(d, 0, race.frame))
        d.exhausted = true;
    const TrackTiming& t = track_timing;
    const int32_t start = t.first_lap_count - 1 > 0 ? t.first_lap_count - 1 : 0;
    // The line just crossed starts the next lap, for the rider and for the
    // ghost standing on it.
    for (const RiderSlot& slot : session.slots)
        if (slot.bike) {
            set_progress(slot.bike, start);
            update_rider_timing(slot.bike);
        }
    update_standings();
    note_trial_laps();
}

bool recorded_slot(int32_t slot)
{
    const RiderSlot& s = session.slots[slot];
    return s.bike && (session.network || s.controller == controller_local || s.controller == controller_robot);
}

bool start_recording(const char* file)
{
    stop_recording();
    DemoSession& d = demo_session;
    DemoHeader header;
    header.time_limit_frames = race.time_limit_frames;
    header.extra_laps = race.extra_laps;
    header.start_frame = race.start_frame;
    header.track = text_or_empty(loaded_track.folder);
    d.recorded_count = 0;
    for (int32_t m = 0; m < rider_slot_count && d.recorded_count < demo_rider_limit; m++) {
        if (!recorded_slot(m))
            continue;
        const RiderSlot& s = session.slots[m];
        DemoRider r;
        r.bike = text_or_empty(s.bike->model.name);
        r.rider_body = s.textures[0];
        r.helmet = s.textures[1];
        r.bike_graphics = s.textures[2];
        r.wheels = s.textures[3];
        r.number = s.bike->number_text;
        header.riders.push_back(r);
        d.recorded_slots[d.recorded_count++] = m;
    }
    d.record_failed = false;
    ReplaceFile& target = d.recording_target;
    DataStream* out = data_replace_begin(file, &target) ? data_replace_stream(&target) : nullptr;
    if (!out || !write_demo_header(out, header) || data_flush(out) != 0) {
        if (out)
            data_close(out);
        if (target.target[0])
            data_replace_finish(&target, false);
        post_messagef("Can't record the demo \"%s\": %s\n", shown(file),
                      target.fault[0] ? target.fault : "writing it failed");
        d.recorded_count = 0;
        d.record_failed = true;
        return false;
    }
    d.recording = out;
    d.recording_file = file;
    d.next_block_frame = 0;
    return true;
}

namespace {

// One block: every recorded rider as he is, or in a server's race as the
// client's history has him at a frame.
bool write_block(DemoSession& d, bool from_history, int32_t frame)
{
    uint8_t record[snapshot_v5_size];
    for (int32_t i = 0; i < d.recorded_count; i++) {
        const int32_t slot = d.recorded_slots[i];
        const Bike* bike = session.slots[slot].bike;
        // A rider gone from his slot still takes his place in the block.
        if (from_history && bike)
            network_rider_state(slot, frame, record);
        else if (!bike || !pack_snapshot(bike, current_terrain, record))
            std::memset(record, 0, sizeof record);
        if (data_write(d.recording, record, snapshot_v5_size) != snapshot_v5_size)
            return false;
    }
    return true;
}

// The blocks of a server's race up to a frame, each from the history.
// Block k holds frame k: the frames before the client's first step (the
// riders stood on the grid) are filled in, unless the recording began
// after the start, which it then begins with.
bool write_history_blocks(DemoSession& d, int32_t last)
{
    if (d.next_block_frame == 0 && last > race.start_frame)
        d.next_block_frame = last;
    for (; d.next_block_frame <= last; d.next_block_frame++)
        if (!write_block(d, true, d.next_block_frame))
            return false;
    return true;
}

void end_recording_written(DemoSession& d, bool ok)
{
    if (ok && data_flush(d.recording) == 0)
        return;
    // Half a recording would pass for a whole one: it is dropped, and the
    // file keeps what it held before.
    post_messagef("Recording the demo \"%s\" failed (%s): it stops, the file is left as it was\n",
                  shown(d.recording_file.c_str()), strerror(errno));
    data_close(d.recording);
    d.recording = nullptr;
    data_replace_finish(&d.recording_target, false);
    d.record_failed = true;
    d.recorded_count = 0;
    d.pending_name.clear();
    d.recording_file.clear();
}

} // namespace

void write_frame()
{
    DemoSession& d = demo_session;
    if (!d.recording)
        return;
    // In a server's race the other riders' states arrive late: at frame f
    // the block of frame f - 127 is written.
    if (session.network)
        end_recording_written(d, write_history_blocks(d, race.frame - network_demo_delay));
    else
        end_recording_written(d, write_block(d, false, race.frame));
}

void write_last_frames()
{
    DemoSession& d = demo_session;
    if (d.recording && session.network)
        end_recording_written(d, write_history_blocks(d, race.frame));
}

bool stop_recording()
{
    DemoSession& d = demo_session;
    if (!d.recording)
        return true;
    const bool written = data_close_written(d.recording);
    d.recording = nullptr;
    d.recorded_count = 0;
    bool kept = data_replace_finish(&d.recording_target, written);
    if (!kept) {
        post_messagef("Can't keep the demo \"%s\": %s\n", shown(d.recording_file.c_str()), d.recording_target.fault);
        d.record_failed = true;
    } else if (!d.pending_name.empty() && d.recording_file == default_demo) {
        const std::string target = "@demos/" + d.pending_name;
        // An earlier demo of that name is kept as a backup.
        if (!data_keep_backup(target.c_str()) || !data_rename(default_demo, target.c_str()))
            post_messagef("Can't keep the demo as \"%s\": it stays \"%s\"\n", d.pending_name.c_str(),
                          shown(default_demo));
    }
    d.pending_name.clear();
    d.recording_file.clear();
    return kept;
}

bool open_playback(const char* file, bool quiet)
{
    close_playback();
    DemoSession& d = demo_session;
    DataStream* in = data_open(file, "rb");
    if (!in) {
        if (!quiet)
            post_messagef("Can't play the demo \"%s\": %s\n", shown(file), data_open_failure(file));
        return false;
    }
    DemoHeader header;
    const int64_t size = data_remaining(in);
    if (size < 0 || !read_demo_header(in, &header)) {
        post_messagef("Can't play the demo \"%s\": %s\n", shown(file),
                      size < 0 ? "it is compressed, and a demo is read in place" : data_fault(in));
        data_close(in);
        return false;
    }
    // Every recording holds its first block; a last block cut short means
    // the file was cut (a copy or a recording that did not end).
    const int64_t block = demo_block_size(header);
    const int64_t body = size - header.block0_offset;
    if (block > 0 && (body < block || body % block != 0)) {
        const int64_t last = body / block - 1; // the frame of the last whole block
        post_messagef("The demo \"%s\" is cut short: its riders stop at %.2f s\n", shown(file),
                      double(last > 0 ? last : 0) * step_length);
    }
    d.playback = in;
    d.playback_file = file;
    d.header = header;
    d.playback_size = size;
    d.next_rider = 0;
    d.exhausted = false;
    for (int32_t& slot : d.rider_slots)
        slot = -1;
    return true;
}

void close_playback()
{
    DemoSession& d = demo_session;
    if (d.playback)
        data_close(d.playback);
    d.playback = nullptr;
    d.playback_file.clear();
    d.header = DemoHeader{};
    d.next_rider = 0;
    d.exhausted = false;
}

const DemoRider* take_demo_rider(int32_t slot)
{
    DemoSession& d = demo_session;
    if (!d.playback || d.next_rider >= int32_t(d.header.riders.size()))
        return nullptr;
    d.rider_slots[d.next_rider] = slot;
    return &d.header.riders[size_t(d.next_rider++)];
}

void read_frame(int32_t frame)
{
    DemoSession& d = demo_session;
    if (!d.playback || d.exhausted)
        return;
    // Past the end the riders keep their last state.
    if (!read_block(d, 1, frame))
        d.exhausted = true;
}

bool driven_by_demo(int32_t slot)
{
    return demo_session.playback && session.slots[slot].controller == controller_outside;
}

bool seek_playback(double seconds, bool accurate_skip)
{
    DemoSession& d = demo_session;
    if (!d.playback || d.recording)
        return false;
    for (int32_t m = 0; m < rider_slot_count; m++)
        if (session.slots[m].bike && session.slots[m].controller != controller_outside)
            return false;
    if (seconds > 0 && accurate_skip) {
        const int64_t target = int64_t(race.frame) + int64_t(seconds / step_length);
        while (race.frame < target && !d.exhausted)
            simulation_step();
        return true;
    }
    // Block b holds frame b. The riders take the new frame's block, after
    // the one before it for their motion, and reading goes on from the
    // next: riders and clock stay together.
    int64_t frame = int64_t(double(race.frame) + seconds / step_length - 2);
    if (frame < 0)
        frame = 0;
    frame += 2;
    // Both blocks must lie in the file, and the stream's offsets are
    // 32-bit: a moment outside either changes nothing.
    const int64_t offset = demo_block_offset(d.header, frame, d.playback_size);
    if (offset < 0 || offset > INT32_MAX || !data_seek(d.playback, int32_t(offset - demo_block_size(d.header))))
        return false;
    const int32_t old_frame = race.frame;
    race.frame = int32_t(frame);
    if (race.frame < old_frame) {
        for (const RiderSlot& slot : session.slots) {
            Bike* bike = slot.bike;
            if (!bike)
                continue;
            while (bike->timing.gates_passed > 0) {
                const int32_t last = crossing_frame(bike, bike->timing.gates_passed - 1);
                if (last != -1 && last <= race.frame)
                    break;
                set_progress(bike, bike->timing.gates_passed - 1);
                race.results_final = false;
            }
        }
        update_standings();
    }
    d.exhausted = false;
    // The first block sets the places, the second the motion between them.
    if (!read_block(d, 0, race.frame) || !read_block(d, 1, race.frame))
        d.exhausted = true;
    return true;
}
