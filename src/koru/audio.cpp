/*
 * Sends every public audio call through one global pair: an operations table and a driver handle.
 * When no output is open, or the sound is null, a call does nothing and returns null or zero. The
 * shared mixer operations turn the driver back into a MixerDriver and call the mixer under its
 * lock, but take that lock only for drivers marked threaded. The readback driver is an unthreaded
 * mixer driver. It opens only through audio_open_readback, and each audio_read_block mixes one
 * block on the caller's thread.
 */
#include "koru/audio.h"

#include "koru/log.h"

#include <mutex>
#include <new>

// The current output; audio_is_open needs both the table and the driver, and audio_close resets
// both to null.
AudioOutput audio_output;

namespace {

// Only reinterprets the pointer, so every driver passed to these operations must have been made as
// a MixerDriver, as readback_open_with does.
MixerDriver* as_mixer(AudioDriver* driver)
{
    return reinterpret_cast<MixerDriver*>(driver);
}

MixVoice* as_voice(AudioSound* sound)
{
    return reinterpret_cast<MixVoice*>(sound);
}

// Holds the mixer lock when a device thread mixes.
struct Guard {
    std::unique_lock<std::mutex> held;
    // defer_lock leaves the mutex untouched, and unique_lock unlocks on destruction only if it
    // owns the lock, so an unthreaded driver never touches the mutex.
    explicit Guard(MixerDriver* d) : held(d->lock, std::defer_lock)
    {
        if (d->threaded)
            held.lock();
    }
};

// Mixer drivers need no periodic work from audio_update; readback mixes inside read_block instead.
void no_update(AudioDriver*) {}

AudioSound* create_sound(AudioDriver* driver, int32_t bytes, const uint8_t* samples, int32_t rate)
{
    MixerDriver* d = as_mixer(driver);
    Guard guard(d);
    return reinterpret_cast<AudioSound*>(mixer_create_sound(&d->mixer, bytes, samples, rate));
}

AudioSound* duplicate_sound(AudioDriver* driver, AudioSound* sound)
{
    MixerDriver* d = as_mixer(driver);
    Guard guard(d);
    return reinterpret_cast<AudioSound*>(mixer_duplicate_sound(&d->mixer, as_voice(sound)));
}

void free_sound(AudioDriver* driver, AudioSound* sound)
{
    MixerDriver* d = as_mixer(driver);
    Guard guard(d);
    mixer_free_sound(&d->mixer, as_voice(sound));
}

void play(AudioDriver* driver, AudioSound* sound)
{
    MixerDriver* d = as_mixer(driver);
    Guard guard(d);
    mixer_play(&d->mixer, as_voice(sound));
}

void stop(AudioDriver* driver, AudioSound* sound)
{
    MixerDriver* d = as_mixer(driver);
    Guard guard(d);
    mixer_stop(&d->mixer, as_voice(sound));
}

void set_frequency(AudioDriver* driver, AudioSound* sound, int32_t rate)
{
    MixerDriver* d = as_mixer(driver);
    Guard guard(d);
    mixer_set_frequency(&d->mixer, as_voice(sound), rate);
}

void set_volume(AudioDriver* driver, AudioSound* sound, int32_t volume)
{
    MixerDriver* d = as_mixer(driver);
    Guard guard(d);
    mixer_set_volume(&d->mixer, as_voice(sound), volume);
}

void set_pan(AudioDriver* driver, AudioSound* sound, int32_t pan)
{
    MixerDriver* d = as_mixer(driver);
    Guard guard(d);
    mixer_set_pan(&d->mixer, as_voice(sound), pan);
}

void set_loop(AudioDriver* driver, AudioSound* sound, bool loop)
{
    MixerDriver* d = as_mixer(driver);
    Guard guard(d);
    mixer_set_loop(&d->mixer, as_voice(sound), loop);
}

int32_t get_position(AudioDriver* driver, AudioSound* sound)
{
    MixerDriver* d = as_mixer(driver);
    Guard guard(d);
    return mixer_get_position(&d->mixer, as_voice(sound));
}

void write(AudioDriver* driver, AudioSound* sound, int32_t bytes, const uint8_t* data, int32_t offset)
{
    MixerDriver* d = as_mixer(driver);
    Guard guard(d);
    mixer_write(&d->mixer, as_voice(sound), bytes, data, offset);
}

// The readback driver.

AudioDriver* readback_open(void*)
{
    return nullptr; // opened only with a rate and block size
}

AudioDriver* readback_open_with(void*, int32_t rate, int32_t block_frames)
{
    koru_log("Opening readback audio...\n");
    MixerDriver* d = new (std::nothrow) MixerDriver{};
    // Deleting a null pointer does nothing, so this one path handles both a failed allocation and
    // a failed mixer_init; the channel count is the sound-channels option, 16 by default.
    if (!d || !mixer_init(&d->mixer, rate, block_frames, true, false, koru_option_int("sound-channels", 16))) {
        koru_log("Malloc failed\n");
        delete d;
        return nullptr;
    }
    // Mixing runs only on the caller's thread in readback_read_block, so Guard takes no lock for
    // this driver.
    d->threaded = false;
    koru_log("Audio opened!\n");
    return reinterpret_cast<AudioDriver*>(d);
}

void readback_close(AudioDriver* driver)
{
    MixerDriver* d = as_mixer(driver);
    mixer_free(&d->mixer);
    delete d;
}

const uint8_t* readback_read_block(AudioDriver* driver, int32_t* bytes)
{
    MixerDriver* d = as_mixer(driver);
    // Mixes exactly one block; the byte count is frames times frame bytes, e.g. 1024 frames of 4
    // bytes each gives 4096. The result points into the mixer's output, not a copy.
    mixer_mix(&d->mixer, d->mixer.block_frames);
    *bytes = d->mixer.block_frames * mixer_frame_bytes(&d->mixer);
    return d->mixer.output.data();
}

const AudioOps& readback_ops()
{
    // Built once on first use; it keeps the shared mixer entries (update stays no_update) and
    // replaces only the name and the driver's own entry points.
    static const AudioOps ops = [] {
        AudioOps o = mixer_driver_ops();
        o.name = "readback";
        o.open = readback_open;
        o.open_readback = readback_open_with;
        o.close = readback_close;
        o.read_block = readback_read_block;
        return o;
    }();
    return ops;
}

} // namespace

AudioOps mixer_driver_ops()
{
    // Value-initialising zeroes every entry not set here, such as open, close and read_block, so a
    // caller can test an entry for null as audio_read_block does.
    AudioOps o = {};
    o.update = no_update;
    o.create_sound = create_sound;
    o.duplicate_sound = duplicate_sound;
    o.free_sound = free_sound;
    o.play = play;
    o.stop = stop;
    o.set_frequency = set_frequency;
    o.set_volume = set_volume;
    o.set_pan = set_pan;
    o.set_loop = set_loop;
    o.get_position = get_position;
    o.write = write;
    return o;
}

bool audio_is_open()
{
    return audio_output.ops && audio_output.driver;
}

void audio_set_current(const AudioOps* ops, AudioDriver* driver)
{
    audio_output = {ops, driver};
}

bool audio_open_readback(int32_t rate, int32_t block_frames)
{
    // Only one output exists at a time; a second open is refused rather than replacing the first.
    if (audio_is_open()) {
        koru_log("Audio already open\n");
        return false;
    }
    const AudioOps* ops = &readback_ops();
    AudioDriver* driver = ops->open_readback(nullptr, rate, block_frames);
    if (!driver)
        return false;
    audio_set_current(ops, driver);
    return true;
}

void audio_close()
{
    if (!audio_is_open())
        return;
    // The global is cleared before close runs, so the public calls see no open output and never
    // reach the driver being freed.
    AudioOutput closing = audio_output;
    audio_output = {};
    closing.ops->close(closing.driver);
}

void audio_update()
{
    if (audio_is_open())
        audio_output.ops->update(audio_output.driver);
}

const uint8_t* audio_read_block(int32_t* bytes)
{
    *bytes = 0;
    // read_block is null for any driver that does not set it; *bytes was zeroed first, so every
    // null return also reports zero bytes.
    if (!audio_is_open() || !audio_output.ops->read_block)
        return nullptr;
    return audio_output.ops->read_block(audio_output.driver, bytes);
}

AudioSound* audio_create_sound(int32_t bytes, const uint8_t* samples, int32_t rate)
{
    // Returns null when closed; the sound-taking calls below also skip a null sound, and
    // audio_get_position then gives 0.
    return audio_is_open() ? audio_output.ops->create_sound(audio_output.driver, bytes, samples, rate) : nullptr;
}

AudioSound* audio_duplicate_sound(AudioSound* sound)
{
    return audio_is_open() && sound ? audio_output.ops->duplicate_sound(audio_output.driver, sound) : nullptr;
}

void audio_free_sound(AudioSound* sound)
{
    if (audio_is_open() && sound)
        audio_output.ops->free_sound(audio_output.driver, sound);
}

void audio_play(AudioSound* sound)
{
    if (audio_is_open() && sound)
        audio_output.ops->play(audio_output.driver, sound);
}

void audio_stop(AudioSound* sound)
{
    if (audio_is_open() && sound)
        audio_output.ops->stop(audio_output.driver, sound);
}

void audio_set_frequency(AudioSound* sound, int32_t rate)
{
    if (audio_is_open() && sound)
        audio_output.ops->set_frequency(audio_output.driver, sound, rate);
}

void audio_set_volume(AudioSound* sound, int32_t volume)
{
    if (audio_is_open() && sound)
        audio_output.ops->set_volume(audio_output.driver, sound, volume);
}

void audio_set_pan(AudioSound* sound, int32_t pan)
{
    if (audio_is_open() && sound)
        audio_output.ops->set_pan(audio_output.driver, sound, pan);
}

void audio_set_loop(AudioSound* sound, bool loop)
{
    if (audio_is_open() && sound)
        audio_output.ops->set_loop(audio_output.driver, sound, loop);
}

int32_t audio_get_position(AudioSound* sound)
{
    return audio_is_open() && sound ? audio_output.ops->get_position(audio_output.driver, sound) : 0;
}

void audio_write(AudioSound* sound, int32_t bytes, const uint8_t* data, int32_t offset)
{
    if (audio_is_open() && sound)
        audio_output.ops->write(audio_output.driver, sound, bytes, data, offset);
}
