// The software mixer behind the device driver and the readback driver:
// 8-bit mono sounds with their own rate, volume and pan mixed into 32-bit
// accumulators through 5-bit gain rows, integer only. It knows nothing of
// threads: a driver whose device mixes on another thread holds its lock
// around every call.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

struct MixVoice;

// A voice's place in one channel: which gain list it is in, the level being
// played (it follows a change only when the signal crosses the midpoint)
// and its own read position.
struct MixEntry {
    MixVoice* voice;
    MixEntry* prev;
    MixEntry* next;
    int32_t level;       // the list it is in, 0..31
    int32_t used_level;  // the level the samples are mixed at
    uint32_t position;   // sample index into the data
    uint32_t fraction;   // 31-bit fraction of a sample
    int32_t last_top;    // top bit of the last sample mixed, -1 for none yet
    bool listed;
};

struct MixData {
    std::vector<uint8_t> bytes; // unsigned 8-bit, 128 = silence
};

struct MixVoice {
    std::shared_ptr<MixData> data; // shared by duplicated sounds
    int32_t data_rate;             // = the output rate
    int32_t frequency;             // playback rate, samples per second
    int32_t volume;                // 0..32767
    int32_t pan;                   // -32768 (left) .. 32767 (right)
    int32_t left_level, right_level;
    bool loop, playing, restart, ended, stopping;
    MixEntry entries[2]; // left, right (stereo only)
};

enum { mix_levels = 32 };

struct Mixer {
    std::vector<uint8_t> output;     // one block, interleaved in stereo
    std::vector<int32_t> left, right; // accumulators, one per frame
    int32_t budget;       // channel entries mixed audibly per block
    bool stereo;
    int32_t rate;         // output frames per second
    int32_t block_frames; // largest block mixed at once
    bool output_16;
    MixEntry* heads[2][mix_levels];
    MixEntry* tails[2][mix_levels];
    std::vector<MixVoice*> voices; // every sound, freed with the mixer
};

// Row `level` (0..31) of the gain table: the signed value a sample byte adds
// at that level. Row 0 is silence.
const int8_t* mixer_gain_row(int32_t level);
// The left and right levels (0..31) of a volume and pan; a mono mixer plays
// everything on the left.
void mixer_levels(int32_t volume, int32_t pan, bool stereo, int32_t* left, int32_t* right);

// False, with the mixer left empty, when the buffers cannot be had.
bool mixer_init(Mixer* mixer, int32_t rate, int32_t block_frames, bool stereo, bool output_16, int32_t budget);
void mixer_free(Mixer* mixer);

// A new stopped sound holding the samples resampled from rate to the output
// rate (rate 0: the output rate); none for an empty or absurd sound.
MixVoice* mixer_create_sound(Mixer* mixer, int32_t bytes, const uint8_t* samples, int32_t rate);
MixVoice* mixer_duplicate_sound(Mixer* mixer, const MixVoice* voice);
void mixer_free_sound(Mixer* mixer, MixVoice* voice);
void mixer_play(Mixer* mixer, MixVoice* voice);
void mixer_stop(Mixer* mixer, MixVoice* voice);
void mixer_set_frequency(Mixer* mixer, MixVoice* voice, int32_t frequency);
void mixer_set_volume(Mixer* mixer, MixVoice* voice, int32_t volume);
void mixer_set_pan(Mixer* mixer, MixVoice* voice, int32_t pan);
void mixer_set_loop(Mixer* mixer, MixVoice* voice, bool loop);
// The byte offset being played; 0 when stopped or about to restart.
int32_t mixer_get_position(const Mixer* mixer, const MixVoice* voice);
// Copies bytes into the sound at offset, wrapping at its end; of more bytes
// than the sound holds, the last ones stay.
void mixer_write(Mixer* mixer, MixVoice* voice, int32_t bytes, const uint8_t* data, int32_t offset);

// Mixes frames (at most the block size) into mixer->output: unsigned 8-bit,
// or signed 16-bit in native order, left and right interleaved in stereo.
void mixer_mix(Mixer* mixer, int32_t frames);
// Bytes of one frame of output.
int32_t mixer_frame_bytes(const Mixer* mixer);
