// Demos in a race: recording the riders of a session every step, playing a
// demo back by driving its riders from the records, and moving through a
// playback with the rewind and skip keys.
#pragma once
#include "data/home.h"
#include "race/demo.h"

#include <cstdint>
#include <string>

struct Bike;
struct DataStream;

struct DemoSession {
    // Recording: the stream being written (a temporary beside the file,
    // renamed over it when the recording ends), its riders' slots in record
    // order, and the name the default recording is to be kept under.
    DataStream* recording = nullptr;
    ReplaceFile recording_target;
    std::string recording_file;
    bool record_failed = false; // the last recording could not be written whole
    int32_t recorded_slots[demo_rider_limit];
    int32_t recorded_count = 0;
    int32_t next_block_frame = 0; // a server's race: the frame of the next block
    std::string pending_name;
    // Where a session that records writes; empty for the default demo.
    std::string record_file;
    // Playback: the demo to open at the next set-up that asks for one, the
    // open stream, its header and length, and the slot each of its riders
    // drives (-1: read and passed over).
    std::string wanted;
    DataStream* playback = nullptr;
    std::string playback_file;
    DemoHeader header;
    int64_t playback_size = 0;
    int32_t rider_slots[demo_rider_limit];
    int32_t next_rider = 0; // the next description a demo slot takes at set-up
    bool exhausted = false; // a record could not be read: the riders stand
    // Time trial: the last and the best lap in seconds (0 without one), and
    // the laps of the rider and of the ghost when the step began.
    float trial_last_lap = 0;
    float trial_best_lap = 0;
    int32_t trial_laps[2] = {0, 0};
};

extern DemoSession demo_session;

// The default recording, "demos/default.dldemo" in the home folder.
extern const char* const default_demo;

// Recording. start_recording opens the file (a data name: "@..." lies in the
// home folder, any other name is a host path) and writes the header with a
// description of every recorded rider; a file that cannot be created leaves
// the race unrecorded, with a message. The recording goes to a temporary
// beside the file: until it ends the file keeps its earlier demo, which a
// recording cut short (a kill, a failed write) never replaces.
// write_frame appends the block of the current frame (in a server's race,
// the blocks up to the frame network_demo_delay before it, from frame 0 on
// when the recording began before the start). stop_recording closes
// the recording and renames it over the file, then moves the default
// recording to the pending name, if one was given (an earlier demo of that
// name is kept as a backup). False, with a message, when the recording
// could not be kept (record_failed tells the same afterwards).
enum { network_demo_delay = 127 }; // frames a server's race is recorded late
bool start_recording(const char* file);
void write_frame();
// Leaving a server's race: the blocks the delay held back, up to the
// current frame, from the states there are.
void write_last_frames();
bool stop_recording();
// Whether a slot's rider goes into a recording: the player and the robots,
// never the riders a playback drives; in a server's race, every rider.
bool recorded_slot(int32_t slot);

// Playback. open_playback reads the demo's header; false, with a message
// naming the file and what is wrong (none for a missing file when quiet),
// for a file that cannot be opened or read (nothing is played then). Only a
// regular file is played. A demo whose last block is cut short (or that has
// none) plays what it holds, with a message saying so.
// read_frame applies the next block, that of the given frame, to the
// demo's riders; past the end of the file they keep their last state.
bool open_playback(const char* file, bool quiet = false);
void close_playback();
void read_frame(int32_t frame);
// Whether a playback drives the slot's rider.
bool driven_by_demo(int32_t slot);
// The next demo rider for an empty slot at set-up, or null once every
// description is taken (the slot then stays empty).
const DemoRider* take_demo_rider(int32_t slot);

// Time trial, each step: note_trial_laps before it, then, after it, when the
// rider completed a lap the lap loop runs: the lap is timed, the last lap's
// recording becomes the fast lap when it beat the ghost (or there was no
// fast lap yet), the fast lap is played as the ghost of the next lap, and
// a new last lap is recorded. A lap of the ghost lowers the best time too.
void note_trial_laps();
void trial_lap_loop();
// The frames of the lap a rider completed last (from the finish line to the
// finish line, as time trial measures it), 0 when a crossing is missing.
int32_t trial_lap_frames(const Bike* bike);

// Moves a playback by whole seconds (rewind -1, skip +1): only while a demo
// plays alone, with nothing recorded. Skipping with accurate_skip runs the
// race forward; otherwise the riders jump to the records of the new moment
// and every crossing made after it is undone: the clock stands at the new
// frame (at least 2) with the riders at its block, their motion from the
// block before. False, with nothing changed, when the moment lies outside
// the demo.
bool seek_playback(double seconds, bool accurate_skip);
