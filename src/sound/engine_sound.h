// Engine sound: every bike's engine is a train of combustion pulses fed
// into its exhaust pipe, the pipe a comb of 16 delayed, scaled echoes on a
// ring of samples. The pulse rate follows the engine speed, the pulse
// strength the throttle, pulses go missing at low torque, and each bike's
// pipe can be tuned from a ".pipeinfo" file. The samples (44100 a second)
// stream into a looping sound whose rate, volume and pan carry Doppler,
// distance and direction from the listener.
#pragma once
#include "base/random.h"

#include <cstdint>
#include <string>
#include <vector>

struct AudioSound;
struct Bike;
struct DataStream;

enum {
    pipe_tap_count = 16,
    engine_ring_size = 32768, // samples, also the looping sound's bytes
    engine_ring_mask = engine_ring_size - 1,
    engine_sample_rate = 44100,
    engine_wave_size = 1024,
};

constexpr float speed_of_sound = 1140.63f; // length units per second

struct PipeParams {
    const float* wave; // excitation, engine_wave_size values
    float firings_per_rev;
    float torque_low, torque_high; // torque mapped to firing probability 0..1
    float amp_closed, amp_open;    // pulse amplitude at closed and full throttle
    int32_t delay[pipe_tap_count]; // ring offsets: ring size less the delay in samples
    float gain[pipe_tap_count];
};

struct EngineVoice {
    AudioSound* sound; // none without audio
    PipeParams params;
    float ring[engine_ring_size]; // the pipe's signal history
    float pulse_amp;
    float pulse_freq; // Hz
    float gain_flag;  // 0 mutes (a demo rider whose recording ran out)
    int32_t write_pos; // next sample in ring and sound
    int32_t phase;     // of the current pulse, 24-bit fraction of a cycle
    int32_t cycles;    // pulses started
    bool misfire;
    Random random;     // misfires and jitter: each voice its own, apart from the race's
};

// Where the engines are heard from: the camera's eye, its velocity and its
// right axis.
struct SoundListener {
    float position[3];
    float velocity[3];
    float right[3];
};

// The values a pipe file line leaves out.
struct PipeLine {
    float length, spread, gain;
    int32_t first, last;
};
constexpr PipeLine four_stroke_pipe = {5.0f, 0.9182072f, -0.85f, 0, 15};
constexpr PipeLine two_stroke_pipe = {1.75f, 0.3f, -0.75f, 0, 15};
// What is wrong with a pipe's values, in words; null when they are usable:
// a length of 0.1 to 20 ft, a spread of 0 to 20 ft, a gain of -1 to 1 and
// taps of 0 to 15, first to last.
const char* pipe_line_fault(const PipeLine& v);

// The excitation tables (built once).
const float* four_stroke_wave();
const float* two_stroke_wave();
const PipeParams& default_pipe(bool two_stroke);

// Sets taps first..last (limited to 0..15) as the echoes of a pipe of that
// length, spread over the taps, sharing the gain. Lengths whose round trip
// does not fit the ring are held to it, and a gain that is not a number
// makes no echo.
void pipe_taps(PipeParams* params, float length, float spread, float gain, int32_t first, int32_t last);
// The data names tried for a bike's pipe file, in order: from the last part
// of the bike-graphics path (or the bike model's name), then the default of
// its engine type.
std::vector<std::string> pipe_file_names(const char* path, bool two_stroke);
// Reads a pipe file over the taps: every tap silenced, then each "pipe"
// line applied. False when it held no such line.
bool read_pipe_file(PipeParams* params, DataStream* in);
// Reads the first of those files that opens; its name, or empty when none
// did and the taps stay as they were.
std::string load_pipe(PipeParams* params, const char* path, bool two_stroke);

// The voice's start: a silent ring, no pulse yet, the pipe of its engine
// type, its generator seeded. The sound is left as it is.
void engine_voice_start(EngineVoice* voice, bool two_stroke, uint32_t seed);
// Builds a voice for a new bike: the sound (when audio is open), the pipe
// of its engine type, then its pipe file; its generator is seeded by the
// bike's slot, so a race sounds the same every time.
void engine_sound_setup(EngineVoice* voice, const Bike* bike, const char* graphics_path);
void engine_sound_release(EngineVoice* voice);

// What the voice needs to know of its bike.
struct EngineInputs {
    float rpm, throttle, torque;
    float position[3];
    float velocity[3];
};
EngineInputs engine_inputs(const Bike* bike);

// Synthesises a voice up to a tenth of a second ahead of its sound's play
// position (play is that position); returns the samples made. The bytes
// go to out (at least 8820). It reads and writes the voice alone, so voices
// can be synthesised side by side.
int32_t engine_synthesise(EngineVoice* voice, const EngineInputs& in, int32_t play, uint8_t* out);

// How the listener hears a bike: playback rate, volume (0..32767) and pan.
struct VoiceMix {
    int32_t frequency, volume, pan;
};
// volume is the gain factor times the configuration's volume times 0.1.
VoiceMix engine_voice_mix(const EngineInputs& in, float volume, float gain_flag, const SoundListener& listener);
