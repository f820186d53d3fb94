/*
 * Mixes 8-bit mono sounds, which are resampled to the output rate when created, into one block of
 * 8- or 16-bit output. Each playing voice has one entry per output channel, linked into that
 * channel's list for its gain level 0..31. mixer_mix walks the levels from loudest down, mixing
 * entries until the budget is spent and only advancing the rest. Afterwards it clears restart,
 * copies the left position to the right and unlinks voices that ended or were stopped. The Mixer
 * owns every voice through its voices vector, and the per-level lists are the state that play,
 * stop, volume and pan change between mixes.
 */
#include "koru/mixer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// A sound longer than this after resampling is refused rather than
// allocated: no sound of the game comes near it.
constexpr int64_t max_sound_bytes = int64_t(1) << 28;
// Playback rates beyond this are held here, so that a block's step fits in
// 64 bits whatever the block size.
constexpr int32_t max_frequency = 4000000;
// Read positions are fixed point with 31 fraction bits: the whole sample index is fixed >> 31.
constexpr uint64_t fraction_one = uint64_t(1) << 31;

// Row `level` maps a sample byte to a signed value scaled by level/32. At level 31, byte 255 (j =
// 127) gives 126*31/32 = 122 and byte 0 gives -(3937/32) = -123. Byte 129 gives 0 at every level,
// and every value of row 0 is 0.
struct GainTable {
    int8_t rows[mix_levels][256];
    GainTable()
    {
        for (int level = 0; level < mix_levels; level++) {
            int8_t* row = rows[level];
            row[128] = 0;
            for (int j = 1; j <= 127; j++) {
                int value = (j - 1) * level / 32;
                row[128 + j] = int8_t(value);
                row[128 - j] = int8_t(-value);
            }
            // Byte 0 lies 128 below the midpoint and has no 128+j partner, so it is filled on its
            // own.
            row[0] = int8_t(-(127 * level / 32));
        }
    }
};

// Finds the list through entry->level, so the level must still be the one it was linked under. An
// entry never linked (the right entry of a mono mixer) is left alone.
void unlink(Mixer* mixer, MixEntry* entry, int channel)
{
    if (!entry->listed)
        return;
    MixEntry*& head = mixer->heads[channel][entry->level];
    MixEntry*& tail = mixer->tails[channel][entry->level];
    (entry->prev ? entry->prev->next : head) = entry->next;
    (entry->next ? entry->next->prev : tail) = entry->prev;
    entry->prev = entry->next = nullptr;
    entry->listed = false;
}

// Appends at the tail of the list for this channel and level and records that level.
void link(Mixer* mixer, MixEntry* entry, int channel, int32_t level)
{
    entry->level = level;
    entry->prev = mixer->tails[channel][level];
    entry->next = nullptr;
    (entry->prev ? entry->prev->next : mixer->heads[channel][level]) = entry;
    mixer->tails[channel][level] = entry;
    entry->listed = true;
}

int channels(const Mixer* mixer)
{
    return mixer->stereo ? 2 : 1;
}

// Puts a playing voice's entries in the lists of its current levels.
void relist(Mixer* mixer, MixVoice* voice)
{
    // update_levels has already computed the new levels, while the entries still carry their old
    // ones for unlinking.
    const int32_t levels[2] = {voice->left_level, voice->right_level};
    for (int c = 0; c < channels(mixer); c++) {
        unlink(mixer, &voice->entries[c], c);
        link(mixer, &voice->entries[c], c, levels[c]);
    }
}

void update_levels(Mixer* mixer, MixVoice* voice)
{
    mixer_levels(voice->volume, voice->pan, mixer->stereo, &voice->left_level, &voice->right_level);
    if (voice->playing)
        relist(mixer, voice);
}

// The step through the data per output frame, in 31-bit fixed point.
uint64_t frame_step(const MixVoice* voice)
{
    // For example, frequency 22050 against a data rate of 44100 gives 1 << 30, half a sample per
    // frame. Frequency 0 gives 0, so the voice holds its place.
    return (uint64_t(uint32_t(voice->frequency)) << 31) / uint64_t(voice->data_rate);
}

uint64_t fixed_position(const MixEntry* entry)
{
    return (uint64_t(entry->position) << 31) | entry->fraction;
}

// Moves an entry to a fixed-point position; false when a voice that does
// not loop ran off its end.
bool settle(MixEntry* entry, uint64_t fixed, uint64_t length)
{
    // A looping voice wraps the whole part modulo the length. One that does not loop is marked
    // ended and keeps its old position.
    uint64_t whole = fixed >> 31;
    if (whole >= length) {
        if (!entry->voice->loop) {
            entry->voice->ended = true;
            return false;
        }
        whole %= length;
    }
    entry->position = uint32_t(whole);
    entry->fraction = uint32_t(fixed & (fraction_one - 1));
    return true;
}

// Every frame of the block passes without being heard.
void advance_silently(MixEntry* entry, int32_t frames)
{
    const MixVoice* voice = entry->voice;
    const uint64_t length = voice->data->bytes.size();
    // A silent entry takes its new level at once, since nothing it plays is heard.
    entry->used_level = entry->level;
    settle(entry, fixed_position(entry) + frame_step(voice) * uint64_t(frames), length);
}

void mix_entry(MixEntry* entry, int32_t* accumulator, int32_t frames)
{
    MixVoice* voice = entry->voice;
    const uint8_t* bytes = voice->data->bytes.data();
    const uint64_t length = voice->data->bytes.size();
    const uint64_t step = frame_step(voice);
    uint64_t fixed = fixed_position(entry);
    const int8_t* row = mixer_gain_row(entry->used_level);
    for (int32_t f = 0; f < frames; f++) {
        const uint8_t sample = bytes[fixed >> 31];
        // top is 1 for bytes of 128 and above, so a change of top means the signal crossed the
        // midpoint. last_top of -1 blocks the switch until one sample has been seen.
        const int32_t top = sample >> 7;
        // A new level waits for the signal to cross the midpoint, so that
        // it does not click.
        if (entry->used_level != entry->level && entry->last_top >= 0 && top != entry->last_top) {
            entry->used_level = entry->level;
            row = mixer_gain_row(entry->used_level);
        }
        entry->last_top = top;
        accumulator[f] += row[sample];
        fixed += step;
        if ((fixed >> 31) >= length) {
            if (!voice->loop) {
                voice->ended = true;
                // The position is left at 0 and the rest of the block gets nothing from this
                // entry.
                fixed = 0;
                break;
            }
            // Only the whole part wraps; the fraction carries over.
            fixed = (((fixed >> 31) % length) << 31) | (fixed & (fraction_one - 1));
        }
    }
    entry->position = uint32_t(fixed >> 31);
    entry->fraction = uint32_t(fixed & (fraction_one - 1));
}

void store_output(Mixer* mixer, int32_t frames)
{
    const int n = channels(mixer);
    const int32_t* sources[2] = {mixer->left.data(), mixer->right.data()};
    if (!mixer->output_16) {
        uint8_t* out = mixer->output.data();
        for (int32_t f = 0; f < frames; f++)
            for (int c = 0; c < n; c++)
                *out++ = uint8_t(std::clamp(sources[c][f], -128, 127) + 128);
        return;
    }
    int16_t* out = reinterpret_cast<int16_t*>(mixer->output.data());
    for (int32_t f = 0; f < frames; f++)
        for (int c = 0; c < n; c++) {
            const int32_t v = sources[c][f];
            *out++ = int16_t(v < -126 ? -32512 : v > 126 ? 32512 : v * 256);
        }
}

// A new voice on `data`, at full volume, centred and at the output's rate.
MixVoice* add_voice(Mixer* mixer, std::shared_ptr<MixData> data, int32_t data_rate)
{
    // Value-initialised, so loop, playing, restart, ended and stopping all start false.
    MixVoice* voice = new MixVoice{};
    voice->data = std::move(data);
    voice->data_rate = data_rate;
    voice->frequency = mixer->rate;
    voice->volume = 32767;
    voice->pan = 0;
    for (MixEntry& entry : voice->entries) {
        entry.voice = voice;
        entry.last_top = -1;
    }
    mixer_levels(voice->volume, voice->pan, mixer->stereo, &voice->left_level, &voice->right_level);
    // The mixer owns the voice from here: mixer_free_sound or mixer_free deletes it.
    mixer->voices.push_back(voice);
    return voice;
}

} // namespace

const int8_t* mixer_gain_row(int32_t level)
{
    static const GainTable table;
    // Levels outside 0..31 take the nearest row.
    return table.rows[std::clamp(level, 0, mix_levels - 1)];
}

// At full volume and pan 0, both sides are (32767*32767)>>26 = 15. At pan 32767, left is 0 and
// right is 31. A mono mixer uses pan -32768, so at full volume it plays at left 31 and right 0.
void mixer_levels(int32_t volume, int32_t pan, bool stereo, int32_t* left, int32_t* right)
{
    const int64_t v = std::clamp(volume, 0, 32767);
    const int64_t p = stereo ? std::clamp(pan, -32768, 32767) : -32768;
    *left = int32_t(std::clamp<int64_t>(((32767 - p) * v) >> 26, 0, 31));
    *right = int32_t(std::clamp<int64_t>((v * (p + 32768)) >> 26, 0, 31));
}

bool mixer_init(Mixer* mixer, int32_t rate, int32_t block_frames, bool stereo, bool output_16, int32_t budget)
{
    *mixer = Mixer{};
    // A zero or negative rate or block size leaves the mixer as the empty default.
    if (rate <= 0 || block_frames <= 0)
        return false;
    mixer_gain_row(0); // the table is built here, never on a mixing thread
    mixer->rate = rate;
    mixer->block_frames = block_frames;
    mixer->stereo = stereo;
    mixer->output_16 = output_16;
    mixer->budget = budget;
    try {
        mixer->left.assign(size_t(block_frames), 0);
        if (stereo)
            mixer->right.assign(size_t(block_frames), 0);
        mixer->output.assign(size_t(block_frames) * size_t(mixer_frame_bytes(mixer)), 0);
    } catch (const std::bad_alloc&) {
        *mixer = Mixer{};
        return false;
    }
    return true;
}

void mixer_free(Mixer* mixer)
{
    // Any MixVoice pointer obtained from this mixer must not be used after this.
    for (MixVoice* voice : mixer->voices)
        delete voice;
    *mixer = Mixer{};
}

int32_t mixer_frame_bytes(const Mixer* mixer)
{
    return channels(mixer) * (mixer->output_16 ? 2 : 1);
}

MixVoice* mixer_create_sound(Mixer* mixer, int32_t bytes, const uint8_t* samples, int32_t rate)
{
    // Rate 0 means the samples are already at the output rate; a negative rate is refused.
    if (bytes <= 0 || !samples || rate < 0)
        return nullptr;
    // Sample counts times rates pass 32 bits at the readback rate.
    const int64_t length = rate == 0 ? bytes : int64_t(bytes) * mixer->rate / rate;
    if (length < 1 || length > max_sound_bytes)
        return nullptr;
    auto data = std::make_shared<MixData>();
    data->bytes.resize(size_t(length));
    // Sample k of the output takes input sample floor(k * bytes / length),
    // stepped by whole samples and a remainder.
    int64_t index = 0, remainder = 0;
    // With 3 bytes stretched to 6, the indices run 0,0,1,1,2,2. The last index is
    // floor((length-1)*bytes/length), which is always below bytes.
    for (int64_t k = 0; k < length; k++) {
        data->bytes[size_t(k)] = samples[index];
        remainder += bytes;
        while (remainder >= length) {
            remainder -= length;
            index++;
        }
    }
    return add_voice(mixer, std::move(data), mixer->rate);
}

MixVoice* mixer_duplicate_sound(Mixer* mixer, const MixVoice* source)
{
    if (!source)
        return nullptr;
    // The copy holds the same shared data, so mixer_write on either voice changes both.
    return add_voice(mixer, source->data, source->data_rate);
}

void mixer_free_sound(Mixer* mixer, MixVoice* voice)
{
    if (!voice)
        return;
    // Both channels are tried even in mono, since unlink skips entries that are not listed.
    for (int c = 0; c < 2; c++)
        unlink(mixer, &voice->entries[c], c);
    // Taken out of voices so that mixer_free does not delete it a second time.
    auto at = std::find(mixer->voices.begin(), mixer->voices.end(), voice);
    if (at != mixer->voices.end())
        mixer->voices.erase(at);
    delete voice;
}

void mixer_play(Mixer* mixer, MixVoice* voice)
{
    if (!voice)
        return;
    // Restarting a voice that is playing only sets the flags. Clearing stopping cancels a stop
    // that no mix has carried out yet.
    voice->restart = true;
    voice->ended = false;
    voice->stopping = false;
    if (voice->playing)
        return;
    voice->playing = true;
    const int32_t levels[2] = {voice->left_level, voice->right_level};
    for (int c = 0; c < 2; c++) {
        // A fresh start plays its levels at once instead of waiting for a midpoint crossing.
        voice->entries[c].used_level = levels[c];
        voice->entries[c].last_top = -1;
    }
    relist(mixer, voice);
}

void mixer_stop(Mixer*, MixVoice* voice)
{
    // Only marks the voice. The next mixer_mix skips it and then unlinks it.
    if (voice && voice->playing)
        voice->stopping = true;
}

void mixer_set_frequency(Mixer*, MixVoice* voice, int32_t frequency)
{
    if (voice)
        voice->frequency = std::clamp(frequency, 0, max_frequency);
}

void mixer_set_volume(Mixer* mixer, MixVoice* voice, int32_t volume)
{
    if (!voice)
        return;
    voice->volume = std::clamp(volume, 0, 32767);
    update_levels(mixer, voice);
}

void mixer_set_pan(Mixer* mixer, MixVoice* voice, int32_t pan)
{
    if (!voice)
        return;
    voice->pan = std::clamp(pan, -32768, 32767);
    update_levels(mixer, voice);
}

void mixer_set_loop(Mixer*, MixVoice* voice, bool loop)
{
    if (voice)
        voice->loop = loop;
}

int32_t mixer_get_position(const Mixer*, const MixVoice* voice)
{
    if (!voice || !voice->playing || voice->restart)
        return 0;
    // The right entry is copied from the left after each mix, so the left alone is read.
    return int32_t(voice->entries[0].position);
}

void mixer_write(Mixer*, MixVoice* voice, int32_t bytes, const uint8_t* data, int32_t offset)
{
    if (!voice || !data || bytes <= 0)
        return;
    std::vector<uint8_t>& target = voice->data->bytes;
    const int64_t length = int64_t(target.size());
    int64_t count = bytes, start = offset;
    // For example, with a length of 100, 150 bytes at offset 10 skip 50 bytes and start at 60.
    // Then 40 bytes go to 60..99 and 60 bytes go to 0..59.
    if (count > length) {
        data += count - length;
        start += count - length;
        count = length;
    }
    start %= length;
    // The remainder of a negative offset is negative, so -5 in a length of 100 becomes 95.
    if (start < 0)
        start += length;
    const int64_t first = std::min(count, length - start);
    memcpy(target.data() + start, data, size_t(first));
    memcpy(target.data(), data + first, size_t(count - first));
}

void mixer_mix(Mixer* mixer, int32_t frames)
{
    frames = std::clamp(frames, 0, mixer->block_frames);
    std::fill_n(mixer->left.begin(), frames, 0);
    if (mixer->stereo)
        std::fill_n(mixer->right.begin(), frames, 0);
    int32_t* accumulators[2] = {mixer->left.data(), mixer->right.data()};
    // The budget counts channel entries, so a stereo voice can use two.
    int32_t budget = mixer->budget;
    // Loudest levels go first, so the budget is spent on what is heard most.
    for (int32_t level = mix_levels - 1; level >= 0; level--)
        for (int c = 0; c < channels(mixer); c++)
            for (MixEntry* entry = mixer->heads[c][level]; entry; entry = entry->next) {
                MixVoice* voice = entry->voice;
                if (voice->stopping)
                    continue;
                // Zeroed here, as each entry is mixed, so both channels restart together; the flag
                // is cleared in the second pass.
                if (voice->restart)
                    entry->position = entry->fraction = 0;
                // An entry falling silent is heard until its signal crosses
                // the midpoint, as any other change of level is.
                const bool audible = entry->level >= 1 || entry->used_level >= 1;
                if (audible && budget > 0) {
                    budget--;
                    mix_entry(entry, accumulators[c], frames);
                } else {
                    // Entries over budget or at level 0 still advance, so they stay in time when
                    // heard again.
                    advance_silently(entry, frames);
                }
            }
    for (MixVoice* voice : mixer->voices) {
        if (!voice->playing)
            continue;
        voice->restart = false;
        if (mixer->stereo) {
            // Keeps the two channels of a voice at the same read position.
            voice->entries[1].position = voice->entries[0].position;
            voice->entries[1].fraction = voice->entries[0].fraction;
        }
        // Ended and stopped voices leave the lists and are ready for mixer_play to start them
        // again.
        if (voice->ended || voice->stopping) {
            for (int c = 0; c < 2; c++)
                unlink(mixer, &voice->entries[c], c);
            voice->playing = false;
            voice->ended = voice->stopping = false;
        }
    }
    store_output(mixer, frames);
}
