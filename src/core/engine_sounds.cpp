#include "core/engine_sounds.h"

#include "base/sha1.h"
#include "bike/bike.h"
#include "core/demo_race.h"
#include "core/session.h"
#include "data/config.h"
#include "data/home.h"
#include "koru/audio.h"
#include "koru/log.h"

#include <cstdio>

namespace {

struct AudioRecording {
    FILE* out = nullptr;
    ReplaceFile target = {};
    bool ok = false;
    Sha1 sha = {}; // of every byte written
    int64_t bytes = 0;
};
AudioRecording recording;

} // namespace

void engine_sound_frame(float gain, const SoundListener& listener)
{
    const float volume = gain * float(config.volume.value) * 0.1f;
    for (const RiderSlot& slot : session.slots)
        if (slot.bike && slot.engine_sound)
            engine_voice_frame(slot.engine_sound, slot.bike, volume, listener);
    audio_update();
}

void update_demo_engine_gains()
{
    for (int m = 0; m < rider_slot_count; m++)
        if (session.slots[m].engine_sound && driven_by_demo(m))
            session.slots[m].engine_sound->gain_flag = demo_session.exhausted ? 0 : 1;
}

bool start_audio_recording(const char* file)
{
    if (recording.out) {
        koru_log("Already recording audio\n");
        return false;
    }
    if (!data_replace_begin(file, &recording.target))
        return false;
    recording.out = fopen(recording.target.temporary, "wb");
    if (!recording.out) {
        koru_log("Can't write the audio recording %s\n", file);
        data_replace_finish(&recording.target, false);
        return false;
    }
    if (!audio_open_readback(recording_rate, recording_block)) {
        fclose(recording.out);
        recording.out = nullptr;
        data_replace_finish(&recording.target, false);
        return false;
    }
    recording.ok = true;
    sha1_start(&recording.sha);
    return true;
}

bool audio_recording()
{
    return recording.out != nullptr;
}

void write_audio_block()
{
    if (!recording.out)
        return;
    int32_t bytes = 0;
    const uint8_t* block = audio_read_block(&bytes);
    if (!block || !recording.ok)
        return;
    if (fwrite(block, 1, size_t(bytes), recording.out) != size_t(bytes)) {
        koru_log("Writing the audio recording %s failed\n", recording.target.name);
        recording.ok = false;
        return;
    }
    sha1_add(&recording.sha, block, size_t(bytes));
    recording.bytes += bytes;
}

bool stop_audio_recording(AudioRecordingSummary* summary)
{
    if (!recording.out)
        return false;
    if (summary) {
        uint8_t digest[20];
        sha1_finish(&recording.sha, digest);
        sha1_hex(digest, summary->digest);
        summary->bytes = recording.bytes;
    }
    audio_close();
    const bool closed = fclose(recording.out) == 0;
    recording.out = nullptr;
    const bool done = data_replace_finish(&recording.target, recording.ok && closed);
    recording = {};
    return done;
}

SoundListener bike_listener(const Bike* bike)
{
    SoundListener l = {};
    const dReal* p = dBodyGetPosition(bike->bodies[body_frame]);
    const dReal* v = dBodyGetLinearVel(bike->bodies[body_frame]);
    const dReal* r = dBodyGetRotation(bike->bodies[body_frame]);
    for (int k = 0; k < 3; k++) {
        l.position[k] = float(p[k]);
        l.velocity[k] = float(v[k]);
        l.right[k] = float(r[4 * k]); // the body's x axis
    }
    return l;
}
