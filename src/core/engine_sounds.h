// The engines of the race as heard: each drawn frame's synthesis for every
// rider, and the recording of what the mixer makes to a file, a block per
// simulation step.
#pragma once
#include "sound/engine_sound.h"

#include <cstdint>

// Output rate and block of an audio recording: 690 frames a step.
enum { recording_rate = 88320, recording_block = 690 };

struct SimulationHooks;

// Gives the session's riders their engine sounds: each new bike gets a voice
// while audio is open, and its voice goes with it.
void add_engine_sound_hooks(SimulationHooks* hooks);

// One drawn frame: gain is 0 (silent), 0.25 (behind a menu) or 1; the
// configuration's volume applies on top, and a demo rider whose recording
// ran out is not heard. Then the driver's update.
void engine_sound_frame(float gain, const SoundListener& listener);

// Opens the readback driver and the file (replaced once the recording
// ends). False, with a log line, when either fails; audio stays closed.
bool start_audio_recording(const char* file);
bool audio_recording();
// The block of the step that just ran goes to the file.
void write_audio_block();
// Closes the driver and puts the file in place; false when the file could
// not be written whole. The summary, when asked for, tells what it holds.
struct AudioRecordingSummary {
    int64_t bytes;
    char digest[41]; // SHA-1 of the bytes, in hex
};
bool stop_audio_recording(AudioRecordingSummary* summary = nullptr);

// A listener riding on a bike: its position, velocity and right axis.
SoundListener bike_listener(const Bike* bike);
