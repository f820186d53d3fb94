#include "koru_device/audio_device.h"

#include "koru/log.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

struct DeviceState {
    SDL_AudioDeviceID id;
};

// SDL's audio thread asks for bytes: mixed under the mixer lock in blocks
// of at most one fragment. Nothing here allocates or logs.
void fill(void* user, Uint8* stream, int length)
{
    MixerDriver* d = static_cast<MixerDriver*>(user);
    std::lock_guard<std::mutex> held(d->lock);
    const int frame_bytes = mixer_frame_bytes(&d->mixer);
    while (length > 0) {
        const int frames = std::min(length / frame_bytes, d->mixer.block_frames);
        if (frames <= 0) {
            memset(stream, 128, size_t(length));
            return;
        }
        mixer_mix(&d->mixer, frames);
        const int bytes = frames * frame_bytes;
        memcpy(stream, d->mixer.output.data(), size_t(bytes));
        stream += bytes;
        length -= bytes;
    }
}

AudioDriver* no_readback(void*, int32_t, int32_t)
{
    return nullptr;
}

const uint8_t* no_block(AudioDriver*, int32_t* bytes)
{
    *bytes = 0;
    return nullptr;
}

AudioDriver* device_open(void*)
{
    koru_log("Opening waveOut audio...\n");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        koru_log("No audio device\n");
        return nullptr;
    }
    const int devices = SDL_GetNumAudioDevices(0);
    const char* name = devices > 0 ? SDL_GetAudioDeviceName(0, 0) : nullptr;
    if (devices == 0) {
        koru_log("No audio device\n");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    koru_log("Found a %s\n", name ? name : SDL_GetCurrentAudioDriver());

    const int budget = koru_option_int("sound-channels", 16);
    // Rates outside what any card plays are held to its ends.
    const int rate = std::clamp(koru_option_int("sound-rate", 22050), 4000, 192000);
    const int fragment = rate / 64;
    // How far ahead of what is heard the mix runs, in milliseconds.
    const int mixahead = std::clamp(koru_option_int("sound-mixahead", 125), 16, 500);

    MixerDriver* d = new (std::nothrow) MixerDriver{};
    DeviceState* state = new (std::nothrow) DeviceState{};
    if (!d || !state || !mixer_init(&d->mixer, rate, fragment, true, false, budget)) {
        koru_log("malloc() failed\n");
        delete d;
        delete state;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    d->threaded = true;
    d->device = state;

    SDL_AudioSpec want = {}, have = {};
    want.freq = rate;
    want.format = AUDIO_U8;
    want.channels = 2;
    // SDL plays one buffer while the next is mixed: a buffer is half the
    // mix-ahead, in a power of two of frames. It stays within the tenth of
    // a second the engine sound writes ahead of the play position, or the
    // mix would read past it.
    int samples = 64;
    while (samples * 2 <= rate * mixahead / 2000 && samples * 2 <= rate / 10)
        samples *= 2;
    want.samples = Uint16(samples);
    want.callback = fill;
    want.userdata = d;
    state->id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (state->id == 0) {
        koru_log("Can't open waveOut\n");
        mixer_free(&d->mixer);
        delete state;
        delete d;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    koru_log("Waveout rate: %d\n", rate);
    koru_log("Waveout channels: %d\n", budget);
    koru_log("Waveout mixahead: %d\n", have.freq > 0 ? 2 * int(have.samples) * 1000 / have.freq : mixahead);
    koru_log("Audio thread begin\n");
    SDL_PauseAudioDevice(state->id, 0);
    koru_log("Audio opened!\n");
    return reinterpret_cast<AudioDriver*>(d);
}

void device_close(AudioDriver* driver)
{
    if (!driver) {
        koru_log("Can't close audio, not open\n");
        return;
    }
    MixerDriver* d = reinterpret_cast<MixerDriver*>(driver);
    DeviceState* state = static_cast<DeviceState*>(d->device);
    koru_log("Closing audio\n");
    // Returns once the callback has finished for good.
    SDL_CloseAudioDevice(state->id);
    koru_log("Audio thread end\n");
    mixer_free(&d->mixer);
    delete state;
    delete d;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

} // namespace

const AudioOps& audio_device_ops()
{
    static const AudioOps ops = [] {
        AudioOps o = mixer_driver_ops();
        o.name = "waveout";
        o.open = device_open;
        o.open_readback = no_readback;
        o.close = device_close;
        o.read_block = no_block;
        return o;
    }();
    return ops;
}

bool audio_open(KoruWindow* window)
{
    if (audio_is_open()) {
        koru_log("Audio already open\n");
        return false;
    }
    // There is no system mixer to try before ours: with "waveout" off the
    // game is silent.
    if (!koru_option_flag("waveout", 1))
        return false;
    const AudioOps* ops = &audio_device_ops();
    AudioDriver* driver = ops->open(window);
    if (!driver)
        return false;
    audio_set_current(ops, driver);
    return true;
}
