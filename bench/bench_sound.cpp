// Cost of forty engines heard for one simulation step, as the runner's
// --record-audio makes them: each voice synthesises the 44100/128 samples
// the step plays (two-strokes and four-strokes with the shipped pipes'
// shapes, every tap sounding), then the readback mixer mixes the step's
// block of 690 stereo frames at 88320 a second.
// Counters: microseconds of synthesis and of mixing per step, and the
// synthesis per voice and per sample.
#include "koru/audio.h"
#include "koru/mixer.h"
#include "sound/engine_sound.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

constexpr int voices = 40;
constexpr int steps = 512;

struct Engines {
    std::vector<std::unique_ptr<EngineVoice>> voice;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(8820);
    Engines()
    {
        for (int v = 0; v < voices; v++) {
            voice.push_back(std::make_unique<EngineVoice>());
            const bool two_stroke = v % 2 == 0;
            engine_voice_start(voice.back().get(), two_stroke, uint32_t(v) + 1);
            PipeParams& p = voice.back()->params;
            // The shipped pipes: a long comb over twelve taps and a short one
            // over the last four.
            pipe_taps(&p, two_stroke ? 1.9f : 5.25f, two_stroke ? 0.35f : 0.95f, two_stroke ? -0.64f : -0.7f, 0, 11);
            pipe_taps(&p, two_stroke ? 0.7f : 1.6f, two_stroke ? 0.2f : 0.5f, two_stroke ? 0.2f : 0.14f, 12, 15);
        }
    }
};

void BM_engine_synthesis(benchmark::State& state)
{
    Engines engines;
    double synthesis = 0, samples = 0;
    int32_t play = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int s = 0; s < steps; s++) {
            // 44100 samples a second, 128 steps: 344.5 a step.
            play = (play + (s % 2 ? 345 : 344)) & engine_ring_mask;
            for (int v = 0; v < voices; v++) {
                EngineInputs in = {6000.0f + 100 * float(v), 0.8f, 1, {}, {}};
                samples += engine_synthesise(engines.voice[size_t(v)].get(), in, play, engines.bytes.data());
            }
        }
        synthesis += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double step_count = double(state.iterations()) * steps;
    state.counters["synthesis_us_per_step"] = synthesis / step_count * 1e6;
    state.counters["us_per_voice_step"] = synthesis / step_count / voices * 1e6;
    state.counters["ns_per_sample"] = samples > 0 ? synthesis / samples * 1e9 : 0;
}
BENCHMARK(BM_engine_synthesis)->Unit(benchmark::kMillisecond);

void BM_mixing(benchmark::State& state)
{
    Mixer mixer{};
    mixer_init(&mixer, 88320, 690, true, false, 16);
    std::vector<uint8_t> wave(32768);
    for (size_t i = 0; i < wave.size(); i++)
        wave[i] = uint8_t(128 + ((i / 37) % 2 ? 50 : -50));
    for (int v = 0; v < voices; v++) {
        MixVoice* voice = mixer_create_sound(&mixer, int32_t(wave.size()), wave.data(), 0);
        mixer_set_loop(&mixer, voice, true);
        mixer_set_frequency(&mixer, voice, 44100 + 100 * v);
        mixer_set_volume(&mixer, voice, 2000 + 700 * v);
        mixer_set_pan(&mixer, voice, v * 1500 - 30000);
        mixer_play(&mixer, voice);
    }
    double mixing = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int s = 0; s < steps; s++)
            mixer_mix(&mixer, 690);
        mixing += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["mixing_us_per_step"] = mixing / (double(state.iterations()) * steps) * 1e6;
    mixer_free(&mixer);
}
BENCHMARK(BM_mixing)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
