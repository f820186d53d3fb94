#include "sound/engine_sound.h"

#include "base/message_log.h"

#include "bike/bike.h"
#include "bike/drivetrain.h"
#include "data/home.h"
#include "data/stream.h"
#include "koru/audio.h"
#include "koru/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#ifdef __SSE__
#include <xmmintrin.h>
#endif

namespace {

constexpr float pi = 3.14159265358979f;
// Samples kept written ahead of the play position (a tenth of a second),
// and the most made in one frame.
constexpr int32_t lead_samples = 4410;
constexpr int32_t max_frame_samples = 8820;
// What a pipe file may set: the lengths of a real exhaust, 0.1 to 20 ft
// (the ring would hold echoes of a pipe of about 420 ft, heard as silence
// or a drone); a gain of -1 to 1, so that the pipe gives back no more than
// it takes (1e38 saturates almost every sample).
constexpr float min_pipe_length = 0.1f, max_pipe_length = 20;
// The shortest echo is one sample; the longest fits the ring.
constexpr float max_delay_samples = float(engine_ring_size - 1);
constexpr float inf_distance = std::numeric_limits<float>::infinity();

struct Waves {
    float four[engine_wave_size];
    float two[engine_wave_size];
    Waves()
    {
        for (int i = 0; i < engine_wave_size; i++) {
            const float x = float(i) / float(engine_wave_size - 1);
            const float click = x < 0.25f ? 1 - 4 * x : 0;
            four[i] = (std::fabs(std::sin(3 * pi * x + 0.5246f)) - 0.5f) * 0.5f + std::sin(16 * pi * x) * click;
            two[i] = std::sin(8 * pi * x) * click;
        }
    }
};

const Waves& waves()
{
    static const Waves w;
    return w;
}

// A shipped engine: its wave, firing rate, torque range for misfires, pulse
// amplitude at closed throttle, and its pipe.
PipeParams default_params(const float* wave, float firings_per_rev, float torque, float amp_closed,
                          const PipeLine& pipe)
{
    PipeParams p = {};
    p.wave = wave;
    p.firings_per_rev = firings_per_rev;
    p.torque_low = -torque;
    p.torque_high = torque;
    p.amp_closed = amp_closed;
    p.amp_open = 1.0f;
    pipe_taps(&p, pipe.length, pipe.spread, pipe.gain, pipe.first, pipe.last);
    return p;
}

struct DefaultPipes {
    PipeParams four = default_params(waves().four, 0.5f, 2.5f, 0.5f, four_stroke_pipe);
    PipeParams two = default_params(waves().two, 1.0f, 3.5f, 0.75f, two_stroke_pipe);
};

// The round trip of a pressure wave along a pipe of length L, as a ring
// offset. Lengths that are not numbers, or whose trip is shorter than a
// sample or longer than the ring, are held to those ends: an index outside
// the ring would read outside it.
int32_t tap_offset(float length)
{
    float samples = length / speed_of_sound * float(engine_sample_rate) * 2;
    if (!(samples >= 1))
        samples = 1;
    if (samples > max_delay_samples)
        samples = max_delay_samples;
    return engine_ring_size - int32_t(samples);
}

// 0..32767, as the run-time library's generator gives.
float next_random(Random* random)
{
    return float(random_next(random) >> 17);
}

float clamp_finite(float v, float low, float high, float otherwise)
{
    if (!(v == v))
        return otherwise;
    return v < low ? low : v > high ? high : v;
}

// The echoes of samples w .. w + length - 1, all of whose taps lie before
// w: for each sample the taps' products added in tap order. Eight samples
// at a time stay in registers over all the taps while no tap's stretch of
// the ring wraps, which is nearly always.
void sum_echoes(const PipeParams& p, const float* ring, int32_t w, int32_t length, float* echoes)
{
    const float* source[pipe_tap_count];
    bool straight = true;
    for (int k = 0; k < pipe_tap_count; k++) {
        const int32_t from = (p.delay[k] + w) & engine_ring_mask;
        source[k] = ring + from;
        straight = straight && from + length <= engine_ring_size;
    }
    constexpr int32_t lanes = 8;
    int32_t i = 0;
    if (straight) {
        for (; i + lanes <= length; i += lanes) {
#ifdef __SSE__
            // The same products and sums, four samples to an instruction.
            __m128 low = _mm_setzero_ps(), high = _mm_setzero_ps();
            for (int k = 0; k < pipe_tap_count; k++) {
                const __m128 gain = _mm_set1_ps(p.gain[k]);
                const float* s = source[k] + i;
                low = _mm_add_ps(low, _mm_mul_ps(gain, _mm_loadu_ps(s)));
                high = _mm_add_ps(high, _mm_mul_ps(gain, _mm_loadu_ps(s + 4)));
            }
            _mm_storeu_ps(echoes + i, low);
            _mm_storeu_ps(echoes + i + 4, high);
#else
            float sum[lanes] = {};
            for (int k = 0; k < pipe_tap_count; k++) {
                const float gain = p.gain[k];
                const float* s = source[k] + i;
                for (int32_t j = 0; j < lanes; j++)
                    sum[j] += gain * s[j];
            }
            for (int32_t j = 0; j < lanes; j++)
                echoes[i + j] = sum[j];
#endif
        }
    }
    for (; i < length; i++) {
        float sum = 0;
        for (int k = 0; k < pipe_tap_count; k++)
            sum += p.gain[k] * (straight ? source[k][i] : ring[(p.delay[k] + w + i) & engine_ring_mask]);
        echoes[i] = sum;
    }
}

} // namespace

const float* four_stroke_wave()
{
    return waves().four;
}

const float* two_stroke_wave()
{
    return waves().two;
}

const PipeParams& default_pipe(bool two_stroke)
{
    static const DefaultPipes pipes;
    return two_stroke ? pipes.two : pipes.four;
}

void pipe_taps(PipeParams* p, float a, float b, float c, int32_t d, int32_t e)
{
    const int32_t first = d < 0 ? 0 : d > pipe_tap_count - 1 ? pipe_tap_count - 1 : d;
    const int32_t last = e < first ? first : e > pipe_tap_count - 1 ? pipe_tap_count - 1 : e;
    const int32_t n = last - first + 1;
    if (!std::isfinite(c))
        c = 0;
    const float m = a < b ? a : b;
    if (n == 1) {
        p->delay[first] = tap_offset(a);
        p->gain[first] = c;
        return;
    }
    const float v = 1.0f / float(n - 1);
    for (int32_t i = first; i <= last; i++) {
        const float k = float(i - first);
        const float length = a - (v * v * k * k + k) * m / float(n);
        p->delay[i] = tap_offset(length);
        p->gain[i] = c / float(n);
    }
}

std::vector<std::string> pipe_file_names(const char* path, bool two_stroke)
{
    std::vector<std::string> names;
    std::string name = path ? path : "";
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // The file is looked up in the data locations whatever the path was.
    if (!name.empty() && name[0] == '@')
        name.erase(0, 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        name = name.substr(0, dot) + ".pipeinfo";
        names.push_back("@" + name);
        for (size_t dash; (dash = name.rfind('-')) != std::string::npos;) {
            name = name.substr(0, dash) + ".pipeinfo";
            names.push_back("@" + name);
        }
    }
    names.push_back(two_stroke ? "@default125.pipeinfo" : "@default250f.pipeinfo");
    return names;
}

const char* pipe_line_fault(const PipeLine& v)
{
    if (!(v.length >= min_pipe_length && v.length <= max_pipe_length))
        return "its length is not 0.1 to 20 ft";
    if (!(v.spread >= 0 && v.spread <= max_pipe_length))
        return "its spread is not 0 to 20 ft";
    if (!(v.gain >= -1 && v.gain <= 1))
        return "its gain is not -1 to 1";
    if (v.first < 0 || v.last > pipe_tap_count - 1 || v.first > v.last)
        return "its taps are not 0 to 15, first to last";
    return nullptr;
}

bool read_pipe_file(PipeParams* p, DataStream* in)
{
    pipe_taps(p, 1, 1, 0, 0, pipe_tap_count - 1);
    bool any = false;
    char line[1024];
    for (int number = 1; data_gets(in, line, sizeof line); number++) {
        if (char* comment = strchr(line, '#'))
            *comment = 0;
        PipeLine v = four_stroke_pipe;
        if (data_sscan(line, "pipe %f %f %f %d %d", &v.length, &v.spread, &v.gain, &v.first, &v.last) >= 1) {
            if (const char* fault = pipe_line_fault(v)) {
                post_messagef("Engine pipe \"%s\" line %d: %s; the line is left out", data_name(in), number, fault);
                continue;
            }
            pipe_taps(p, v.length, v.spread, v.gain, v.first, v.last);
            any = true;
        }
    }
    return any;
}

void engine_voice_start(EngineVoice* voice, bool two_stroke, uint32_t seed)
{
    random_seed(&voice->random, seed);
    memset(voice->ring, 0, sizeof voice->ring);
    voice->pulse_amp = 0;
    voice->pulse_freq = 10;
    voice->gain_flag = 1;
    voice->write_pos = 11025;
    voice->phase = 0;
    voice->cycles = 0;
    voice->misfire = false;
    voice->params = default_pipe(two_stroke);
}

void engine_sound_setup(EngineVoice* voice, const Bike* bike, const char* graphics_path)
{
    const bool two_stroke = bike->model.two_stroke != 0;
    voice->sound = nullptr;
    if (audio_is_open()) {
        static const std::vector<uint8_t> silence(engine_ring_size, 128);
        voice->sound = audio_create_sound(engine_ring_size, silence.data(), 0);
        audio_set_loop(voice->sound, true);
        audio_set_volume(voice->sound, 0);
        audio_play(voice->sound);
    }
    engine_voice_start(voice, two_stroke, uint32_t(bike->slot) + 1);
    load_pipe(&voice->params, graphics_path && *graphics_path ? graphics_path : bike->model.name, two_stroke);
}

std::string load_pipe(PipeParams* params, const char* path, bool two_stroke)
{
    for (const std::string& name : pipe_file_names(path, two_stroke)) {
        DataStream* in = data_open(name.c_str(), "rb");
        if (!in)
            continue;
        if (!read_pipe_file(params, in)) {
            post_messagef("Engine pipe \"%s\" has no usable pipe line: the engine's own pipe is used", data_name(in));
            const PipeParams& own = default_pipe(two_stroke);
            memcpy(params->delay, own.delay, sizeof params->delay);
            memcpy(params->gain, own.gain, sizeof params->gain);
        }
        data_close(in);
        return name;
    }
    return "";
}

void engine_sound_release(EngineVoice* voice)
{
    if (!voice)
        return;
    audio_free_sound(voice->sound);
    voice->sound = nullptr;
}

EngineInputs engine_inputs(const Bike* bike)
{
    EngineInputs in = {};
    in.rpm = engine_rpm(bike);
    in.throttle = bike->throttle;
    in.torque = engine_torque(bike);
    const dReal* p = dBodyGetPosition(bike->bodies[body_frame]);
    const dReal* v = dBodyGetLinearVel(bike->bodies[body_frame]);
    for (int k = 0; k < 3; k++) {
        in.position[k] = float(p[k]);
        in.velocity[k] = float(v[k]);
    }
    return in;
}

int32_t engine_synthesise(EngineVoice* voice, const EngineInputs& in, int32_t play, uint8_t* out)
{
    PipeParams& p = voice->params;
    int32_t n = (play - voice->write_pos + engine_ring_size + lead_samples) & engine_ring_mask;
    if (n > max_frame_samples)
        n = max_frame_samples;
    if (n < 1)
        return 0;
    const float amp_target = p.amp_closed + (p.amp_open - p.amp_closed) * in.throttle;
    const float cycle = float(1 << 24);
    // Rates are held between 20 Hz and one pulse every two samples, and an
    // engine speed that is not a number gives the slowest.
    auto step_for = [&](float freq) { return int32_t(std::lround(freq / float(engine_sample_rate) * cycle)); };
    int32_t step = step_for(voice->pulse_freq);
    float* ring = voice->ring;
    // The echoes of a run of samples shorter than the shortest delay all
    // come from before the run, so they are summed a tap at a time over the
    // run (each sample's taps still added in tap order).
    int32_t shortest = engine_ring_size;
    for (int k = 0; k < pipe_tap_count; k++)
        shortest = std::min(shortest, engine_ring_size - p.delay[k]);
    constexpr int32_t run_length = 256;
    float echoes[run_length];
    int32_t w = voice->write_pos;
    for (int32_t done = 0; done < n;) {
        const int32_t length = std::min({n - done, shortest, run_length});
        sum_echoes(p, ring, w, length, echoes);
        for (int32_t i = 0; i < length; i++) {
            const float limit = voice->misfire ? 0.25f : 1.0f;
            const float pulse = voice->pulse_amp < limit ? voice->pulse_amp : limit;
            const float s = echoes[i] + pulse * p.wave[(voice->phase >> 14) & (engine_wave_size - 1)];
            ring[w] = clamp_finite(s, -16, 16, 0);
            voice->phase += step;
            if (voice->phase >= (1 << 24)) {
                voice->phase -= 1 << 24;
                voice->pulse_amp = amp_target;
                voice->cycles++;
                const float firing =
                    clamp_finite((in.torque - p.torque_low) / (p.torque_high - p.torque_low), 0, 1, 0);
                const float r1 = next_random(&voice->random);
                const float r2 = next_random(&voice->random);
                voice->misfire = r1 / 32767 > firing;
                const float jitter = (r2 / 32767 + 32) / 32;
                voice->pulse_freq = clamp_finite(in.rpm * jitter * p.firings_per_rev / 60, 20,
                                                 float(engine_sample_rate / 2), 20);
                step = step_for(voice->pulse_freq);
            }
            w = (w + 1) & engine_ring_mask;
        }
        done += length;
    }
    voice->write_pos = w;
    // Bytes of 127 + 127 s, rounded half away from zero (exactly, in
    // double) and held to 0..255.
    const int32_t from = (w - n) & engine_ring_mask;
    for (int32_t i = 0; i < n; i++) {
        const double b = 127.0 + 127.0 * double(ring[(from + i) & engine_ring_mask]);
        out[i] = b <= 0 ? 0 : b >= 254.5 ? 255 : uint8_t(int32_t(b + 0.5));
    }
    return n;
}

VoiceMix engine_voice_mix(const EngineInputs& in, float volume, float gain_flag, const SoundListener& l)
{
    float d[3], length2 = 0;
    for (int k = 0; k < 3; k++) {
        d[k] = l.position[k] - in.position[k];
        length2 += d[k] * d[k];
    }
    const float length = std::sqrt(length2);
    float factor = 1, pan = 0;
    if (length2 >= 1.0f / 1024) {
        float u[3], ul = 0, ub = 0;
        for (int k = 0; k < 3; k++) {
            u[k] = d[k] / length;
            ul += u[k] * l.velocity[k] / speed_of_sound;
            ub += u[k] * in.velocity[k] / speed_of_sound;
            pan -= u[k] * l.right[k];
        }
        const float num = 1 - ul, den = 1 - ub;
        // The shift is held between three octaves down and three up; a
        // source closing faster than sound is at the top.
        factor = den > 0 ? num / den : num > 0 ? 8.0f : 0.125f;
        factor = clamp_finite(factor, 0.125f, 8, 1);
    }
    // A bike whose place is not a number is not heard.
    const float a = length > 1 ? 1 + (length - 1) / 48 : length == length ? 1 : inf_distance;
    VoiceMix mix;
    const float rate = float(engine_sample_rate);
    mix.frequency = int32_t(clamp_finite(factor * rate, 100, 1000000, rate));
    mix.volume = int32_t(clamp_finite(volume * gain_flag * 32767 / a, 0, 32767, 0));
    mix.pan = int32_t(clamp_finite(pan, -1, 1, 0) * 32767);
    return mix;
}
