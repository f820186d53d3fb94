// Audio output: drivers behind one table of operations, the current driver
// the game plays through, and the readback driver, whose mixer runs on
// demand so that what it makes can be written to a file. The device driver
// (on the sound card) lives with the window in koru_device.
#pragma once
#include "koru/mixer.h"

#include <cstdint>
#include <mutex>

struct AudioDriver; // an open driver
struct AudioSound;  // a sound of an open driver

struct AudioOps {
    const char* name;
    AudioDriver* (*open)(void* window);
    AudioDriver* (*open_readback)(void* window, int32_t rate, int32_t block_frames);
    void (*close)(AudioDriver* driver);
    // Once per drawn frame after the sounds were changed.
    void (*update)(AudioDriver* driver);
    // Readback only: mixes one block; its bytes (2 per frame) or none.
    const uint8_t* (*read_block)(AudioDriver* driver, int32_t* bytes);
    AudioSound* (*create_sound)(AudioDriver* driver, int32_t bytes, const uint8_t* samples, int32_t rate);
    AudioSound* (*duplicate_sound)(AudioDriver* driver, AudioSound* sound);
    void (*free_sound)(AudioDriver* driver, AudioSound* sound);
    void (*play)(AudioDriver* driver, AudioSound* sound);
    void (*stop)(AudioDriver* driver, AudioSound* sound);
    void (*set_frequency)(AudioDriver* driver, AudioSound* sound, int32_t rate);
    void (*set_volume)(AudioDriver* driver, AudioSound* sound, int32_t volume); // 0..32767
    void (*set_pan)(AudioDriver* driver, AudioSound* sound, int32_t pan);       // -32768..32767
    void (*set_loop)(AudioDriver* driver, AudioSound* sound, bool loop);
    int32_t (*get_position)(AudioDriver* driver, AudioSound* sound);
    void (*write)(AudioDriver* driver, AudioSound* sound, int32_t bytes, const uint8_t* data, int32_t offset);
};

// Both drivers we have run the software mixer. When a thread of the device
// mixes, every operation holds the mixer lock; the readback driver mixes on
// the caller's thread and needs none.
struct MixerDriver {
    Mixer mixer;
    std::mutex lock;
    bool threaded;
    void* device; // the device driver's own state
};
// The sound operations of a mixer driver (open, close and read_block are
// the driver's own).
AudioOps mixer_driver_ops();

// The driver the game plays through; none while audio is closed.
struct AudioOutput {
    const AudioOps* ops;
    AudioDriver* driver;
};
extern AudioOutput audio_output;

bool audio_is_open();
// Makes an open driver the current one.
void audio_set_current(const AudioOps* ops, AudioDriver* driver);
// The readback driver: stereo 8-bit output at rate, block_frames per block,
// the "sound-channels" budget. Becomes the current driver.
bool audio_open_readback(int32_t rate, int32_t block_frames);
// Closes the current driver, if any.
void audio_close();

// The operations of the current driver; without one they do nothing and
// create nothing.
void audio_update();
const uint8_t* audio_read_block(int32_t* bytes);
AudioSound* audio_create_sound(int32_t bytes, const uint8_t* samples, int32_t rate);
AudioSound* audio_duplicate_sound(AudioSound* sound);
void audio_free_sound(AudioSound* sound);
void audio_play(AudioSound* sound);
void audio_stop(AudioSound* sound);
void audio_set_frequency(AudioSound* sound, int32_t rate);
void audio_set_volume(AudioSound* sound, int32_t volume);
void audio_set_pan(AudioSound* sound, int32_t pan);
void audio_set_loop(AudioSound* sound, bool loop);
int32_t audio_get_position(AudioSound* sound);
void audio_write(AudioSound* sound, int32_t bytes, const uint8_t* data, int32_t offset);
