/*
 * Gives each rider's bike an engine voice through the simulation hooks, synthesises every voice
 * once per drawn frame on the step's worker pool, and feeds the results to the audio driver in
 * slot order. The voices gathered for a frame live in the file-scope synthesis buffers, indexed by
 * their place in that frame's list and not by slot. Audio recording state is the single file-scope
 * AudioRecording. start_audio_recording opens the replacement temporary and the readback driver,
 * write_audio_block appends one block per step, and stop_audio_recording closes both, digests the
 * temporary and hands the outcome to data_replace_finish.
 */
#include "core/engine_sounds.h"

#include "base/sha1.h"
#include "base/worker_pool.h"
#include "bike/bike.h"
#include "core/demo_race.h"
#include "core/session.h"
#include "core/simulation.h"
#include "data/config.h"
#include "data/home.h"
#include "koru/audio.h"
#include "koru/log.h"

#include <cstdio>

namespace {

// A non-null out means a recording is running. ok drops to false at the first failed write and
// stays false, so later blocks are skipped while the file stays open. bytes counts only what was
// written.
struct AudioRecording {
    FILE* out = nullptr;
    ReplaceFile target = {};
    bool ok = false;
    int64_t bytes = 0;
};

// The digest of what was written, read back from the file.
bool file_digest(const char* path, char hex[41])
{
    // The temporary is read back instead of hashing blocks as they are written, so the digest
    // covers what the file really holds; a read error still fills hex but returns false.
    FILE* in = fopen(path, "rb");
    if (!in)
        return false;
    Sha1 sha;
    sha1_start(&sha);
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, in)) > 0)
        sha1_add(&sha, block, n);
    const bool ok = !ferror(in);
    fclose(in);
    uint8_t digest[20];
    sha1_finish(&sha, digest);
    sha1_hex(digest, hex);
    return ok;
}
AudioRecording recording;

// A drawn frame's synthesis, voice by voice in slot order; kept from frame
// to frame.
struct FrameSynthesis {
    // Only the first count entries are valid, in slot order with silent slots left out.
    EngineVoice* voice[rider_slot_count];
    EngineInputs in[rider_slot_count];
    int32_t play[rider_slot_count];
    int32_t made[rider_slot_count];
    uint8_t bytes[rider_slot_count][8820];
    int count;
};
FrameSynthesis synthesis;

// Runs once per voice index on the workers; it touches only entry i, which lets the calls run side
// by side.
void synthesise(void* context, int i)
{
    FrameSynthesis* f = static_cast<FrameSynthesis*>(context);
    f->made[i] = engine_synthesise(f->voice[i], f->in[i], f->play[i], f->bytes[i]);
}

} // namespace

void add_engine_sound_hooks(SimulationHooks* hooks)
{
    hooks->rider_added = [](void*, int m) {
        // Without audio nothing is heard, and a voice would only take room.
        RiderSlot& slot = session.slots[m];
        // A slot that already has a voice keeps it, so a repeated add creates no second voice.
        if (!audio_is_open() || !slot.bike || slot.engine_sound)
            return;
        slot.engine_sound = new EngineVoice;
        engine_sound_setup(slot.engine_sound, slot.bike, slot.textures[2]);
    };
    hooks->rider_removed = [](void*, int m) {
        RiderSlot& slot = session.slots[m];
        engine_sound_release(slot.engine_sound);
        delete slot.engine_sound;
        // Nulled so a later rider_added on this slot builds a fresh voice.
        slot.engine_sound = nullptr;
    };
}

void engine_sound_frame(float gain, const SoundListener& listener)
{
    // Example: menu gain 0.25 with a configured volume of 10 gives 0.25 × 10 × 0.1 = 0.25.
    const float volume = gain * float(config.volume.value) * 0.1f;
    FrameSynthesis& f = synthesis;
    f.count = 0;
    for (int m = 0; m < rider_slot_count; m++) {
        RiderSlot& slot = session.slots[m];
        if (!slot.bike || !slot.engine_sound || !slot.engine_sound->sound)
            continue;
        if (driven_by_demo(m))
            slot.engine_sound->gain_flag = demo_session.exhausted ? 0 : 1;
        f.voice[f.count] = slot.engine_sound;
        f.in[f.count] = engine_inputs(slot.bike);
        // Read on this thread before the parallel run, so the workers never query the driver.
        f.play[f.count] = audio_get_position(slot.engine_sound->sound);
        f.count++;
    }
    // Each voice's synthesis reads and writes that voice alone, so they run
    // side by side on the step's workers (idle between steps); the sounds
    // are then fed and tuned in slot order.
    worker_pool_run(&simulation_workers, f.count, synthesise, &f);
    for (int i = 0; i < f.count; i++) {
        EngineVoice* voice = f.voice[i];
        // The new bytes end at write_pos, so they start made bytes earlier, wrapped by the ring
        // mask; with write_pos 100 and made 300 the start wraps round to near the ring's end.
        if (f.made[i] > 0)
            audio_write(voice->sound, f.made[i], f.bytes[i], (voice->write_pos - f.made[i]) & engine_ring_mask);
        const VoiceMix mix = engine_voice_mix(f.in[i], volume, voice->gain_flag, listener);
        audio_set_frequency(voice->sound, mix.frequency);
        audio_set_volume(voice->sound, mix.volume);
        audio_set_pan(voice->sound, mix.pan);
    }
    audio_update();
}

bool start_audio_recording(const char* file)
{
    if (recording.out) {
        koru_log("Already recording audio\n");
        return false;
    }
    if (!data_replace_begin(file, &recording.target))
        return false;
    recording.out = data_replace_file(&recording.target);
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
    // The block is read every step even after a failed write, before ok is checked.
    const uint8_t* block = audio_read_block(&bytes);
    if (!block || !recording.ok)
        return;
    if (fwrite(block, 1, size_t(bytes), recording.out) != size_t(bytes)) {
        koru_log("Writing the audio recording %s failed\n", recording.target.name);
        recording.ok = false;
        return;
    }
    recording.bytes += bytes;
}

bool stop_audio_recording(AudioRecordingSummary* summary)
{
    if (!recording.out)
        return false;
    audio_close();
    // Both a clean close and no earlier failed write are needed.
    bool written = fclose(recording.out) == 0 && recording.ok;
    recording.out = nullptr;
    if (summary) {
        summary->bytes = recording.bytes;
        // file_digest runs first, so the summary is filled even when the write already failed; an
        // unreadable temporary also counts as not written.
        written = file_digest(recording.target.temporary, summary->digest) && written;
    }
    const bool done = data_replace_finish(&recording.target, written);
    // Resets out and ok, so a later start sees no recording.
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
        // ODE keeps rotations as rows of four, so element 4k is row k of the first column.
        l.right[k] = float(r[4 * k]); // the body's x axis
    }
    return l;
}
