// Engine sound: the pipe's taps and files, the pulse train, and how the
// listener hears a bike.
#include "base/message_log.h"
#include "data/home.h"
#include "data/stream.h"
#include "sound/engine_sound.h"
#include "support/fixture.h"

#include "base/message_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

PipeParams silent_pipe()
{
    PipeParams p = default_pipe(false);
    pipe_taps(&p, 1, 1, 0, 0, 15);
    return p;
}

TEST(PipeTaps, DelaysAndGains)
{
    PipeParams p = silent_pipe();
    // One tap: the whole length and gain.
    pipe_taps(&p, 2, 0.9f, 0.5f, 3, 3);
    EXPECT_EQ(p.delay[3], 32768 - 154);
    EXPECT_FLOAT_EQ(p.gain[3], 0.5f);
    EXPECT_FLOAT_EQ(p.gain[2], 0);
    // The four-stroke default: 16 taps from 5 ft down by the spread.
    const PipeParams& four = default_pipe(false);
    EXPECT_EQ(four.delay[0], 32768 - 386);
    EXPECT_EQ(four.delay[15], 32768 - 315);
    for (int k = 0; k < 16; k++)
        EXPECT_FLOAT_EQ(four.gain[k], -0.85f / 16) << k;
    EXPECT_FLOAT_EQ(default_pipe(true).gain[0], -0.75f / 16);
    EXPECT_FLOAT_EQ(default_pipe(true).firings_per_rev, 1);
    EXPECT_FLOAT_EQ(four.firings_per_rev, 0.5f);
}

// Lengths whose echo falls outside the ring are held to it; every offset
// stays a ring index whatever comes in (files and the chat command alike).
TEST(PipeTaps, HostileValuesStayInTheRing)
{
    struct Case {
        float length, spread, gain;
        int32_t first, last;
        int tap;        // a tap set by the call
        int32_t delay;  // its offset
        float tap_gain; // its gain
    } cases[] = {
        {1e9f, 1, 1, 4, 4, 4, 1, 1},           // longer than the ring: the longest echo
        {inf, 1, 1, 4, 4, 4, 1, 1},
        {-5, 1, 1, 4, 4, 4, 32767, 1},         // negative: one sample
        {0, 1, 1, 4, 4, 4, 32767, 1},
        {nan, 1, 1, 4, 4, 4, 32767, 1},
        {2, 0.9f, nan, 4, 4, 4, 32768 - 154, 0}, // a gain that is not a number makes no echo
        {2, 0.9f, inf, 4, 4, 4, 32768 - 154, 0},
        {2, 0.9f, 0.5f, 20, 30, 15, 32768 - 154, 0.5f}, // taps past the last are the last
        {2, 0.9f, 0.5f, -7, -1, 0, 32768 - 154, 0.5f},  // before the first, the first
        {2, 0.9f, 0.5f, 9, 2, 9, 32768 - 154, 0.5f},    // last before first: first alone
    };
    for (const Case& c : cases) {
        PipeParams p = silent_pipe();
        pipe_taps(&p, c.length, c.spread, c.gain, c.first, c.last);
        EXPECT_EQ(p.delay[c.tap], c.delay) << c.length << " " << c.first << ".." << c.last;
        EXPECT_FLOAT_EQ(p.gain[c.tap], c.tap_gain) << c.length << " " << c.gain;
    }
    const float values[] = {nan, inf, -inf, -1e30f, -1, 0, 1e-9f, 0.5f, 7, 1e30f};
    for (float a : values)
        for (float b : values) {
            PipeParams p = silent_pipe();
            pipe_taps(&p, a, b, 1, INT32_MIN, INT32_MAX);
            for (int k = 0; k < 16; k++) {
                EXPECT_GE(p.delay[k], 1) << a << " " << b << " " << k;
                EXPECT_LE(p.delay[k], 32767) << a << " " << b << " " << k;
            }
        }
}

TEST(PipeFiles, NamesTriedInOrder)
{
    struct Case {
        const char* path;
        bool two_stroke;
        std::vector<std::string> names;
    } cases[] = {
        {"@dl250-alt1.png", false, {"@dl250-alt1.pipeinfo", "@dl250.pipeinfo", "@default250f.pipeinfo"}},
        // Cut at the last "/", still a data name: the file is looked up in
        // the data locations, not beside the working folder.
        {"@bikes/dk125-red-2.png",
         true,
         {"@dk125-red-2.pipeinfo", "@dk125-red.pipeinfo", "@dk125.pipeinfo", "@default125.pipeinfo"}},
        {"textures/dy250f.tga", false, {"@dy250f.pipeinfo", "@default250f.pipeinfo"}},
        {"dy250f_se", false, {"@default250f.pipeinfo"}},      // a model's name: no "." to replace
        {"odd.dir/dz125-blue", true, {"@default125.pipeinfo"}}, // the "." was in the folder
        {"", true, {"@default125.pipeinfo"}},
        {nullptr, false, {"@default250f.pipeinfo"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pipe_file_names(c.path, c.two_stroke), c.names) << (c.path ? c.path : "(none)");
}

TEST(PipeFiles, LinesSetTheTaps)
{
    auto read = [](const std::string& text, PipeParams* p) {
        DataStream* in = data_open_memory(text.data(), text.size());
        bool any = read_pipe_file(p, in);
        data_close(in);
        return any;
    };
    PipeParams p = default_pipe(true), expected = silent_pipe();
    // Only "pipe" and a 2: all 16 taps with length 2 and the other defaults.
    EXPECT_TRUE(read("pipe 2\n", &p));
    pipe_taps(&expected, 2, 0.9182072f, -0.85f, 0, 15);
    EXPECT_EQ(memcmp(p.delay, expected.delay, sizeof p.delay), 0);
    EXPECT_EQ(memcmp(p.gain, expected.gain, sizeof p.gain), 0);
    // No valid line: every gain 0, no echo.
    p = default_pipe(true);
    EXPECT_FALSE(read("# a pipe 5\npipe\npiper 3\n  pipe 4\n", &p));
    for (int k = 0; k < 16; k++)
        EXPECT_FLOAT_EQ(p.gain[k], 0) << k;
    // Two parts of a pipe, comments after them.
    p = default_pipe(false);
    EXPECT_TRUE(read("pipe 5.25 0.95 -0.7 0 11  # header\npipe 1.6 0.5 0.14 12 15 # silencer\n", &p));
    expected = silent_pipe();
    pipe_taps(&expected, 5.25f, 0.95f, -0.7f, 0, 11);
    pipe_taps(&expected, 1.6f, 0.5f, 0.14f, 12, 15);
    EXPECT_EQ(memcmp(p.delay, expected.delay, sizeof p.delay), 0);
    EXPECT_EQ(memcmp(p.gain, expected.gain, sizeof p.gain), 0);
}

// A line with a number no exhaust has is left out, named in the message log
// with its file and line; the lines around it still count.
TEST(PipeFiles, LinesOutOfRangeAreLeftOutAndNamed)
{
    struct Case {
        const char* line;
        const char* message; // "" when the line is used
    } const cases[] = {
        {"pipe 5.25 0.95 -0.7 0 11", ""},
        {"pipe 0.1 0 1 15 15", ""},
        {"pipe 20 20 -1 0 0", ""},
        {"pipe 0.09", "line 2: its length is not 0.1 to 20 ft"},
        {"pipe 1e39 -1e39 1e39 -2147483648 2147483647", "line 2: its length is not 0.1 to 20 ft"},
        {"pipe -0 nan", "line 2: its length is not 0.1 to 20 ft"},
        {"pipe 5 -1", "line 2: its spread is not 0 to 20 ft"},
        {"pipe 5 0.9 1e38", "line 2: its gain is not -1 to 1"},
        {"pipe 5 0.9 -1.5", "line 2: its gain is not -1 to 1"},
        {"pipe 5 0.9 -0.5 -1 15", "line 2: its taps are not 0 to 15, first to last"},
        {"pipe 5 0.9 -0.5 0 16", "line 2: its taps are not 0 to 15, first to last"},
        {"pipe 5 0.9 -0.5 9 3", "line 2: its taps are not 0 to 15, first to last"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        clear_message_log();
        const std::string text = std::string("pipe 1.6 0.5 0.14 12 15\n") + c.line + "\n";
        DataStream* in = data_open_memory(text.data(), text.size());
        PipeParams p = default_pipe(false);
        EXPECT_TRUE(read_pipe_file(&p, in));
        data_close(in);
        const std::string last = message_log.lines[(message_log.next + message_log_lines - 1) % message_log_lines];
        if (*c.message) {
            EXPECT_NE(last.find(c.message), std::string::npos) << last;
        } else {
            EXPECT_EQ(last, "");
        }
        for (int k = 0; k < 16; k++) {
            EXPECT_GE(p.delay[k], 1);
            EXPECT_LE(p.delay[k], 32767);
            EXPECT_LE(std::fabs(p.gain[k]), 1);
        }
    }
}

TEST(PipeFiles, TheFirstFileThatOpensIsRead)
{
    TestHome home;
    write_file(home.data("dl250.pipeinfo"), "pipe 3\n");
    write_file(home.home("dk125-red.pipeinfo"), "pipe 4\n");
    write_file(home.data("default125.pipeinfo"), "pipe 1\n");
    PipeParams p = default_pipe(false);
    EXPECT_EQ(load_pipe(&p, "@bikes/dl250-alt1.png", false), "@dl250.pipeinfo");
    PipeParams expected = silent_pipe();
    pipe_taps(&expected, 3, 0.9182072f, -0.85f, 0, 15);
    EXPECT_EQ(memcmp(p.delay, expected.delay, sizeof p.delay), 0);
    EXPECT_EQ(load_pipe(&p, "@dk125-red-1.png", true), "@dk125-red.pipeinfo");
    EXPECT_EQ(load_pipe(&p, "dz125", true), "@default125.pipeinfo");
    // Nothing to read: the taps stay.
    p = default_pipe(false);
    EXPECT_EQ(load_pipe(&p, "dz250", false), "");
    EXPECT_EQ(memcmp(p.delay, default_pipe(false).delay, sizeof p.delay), 0);
    // A file without a usable line: the engine's own pipe, and a word of it.
    write_file(home.data("dz450.pipeinfo"), "pipe 5 0.9 1e38\n");
    clear_message_log();
    p = silent_pipe();
    EXPECT_EQ(load_pipe(&p, "dz450.png", false), "@dz450.pipeinfo");
    EXPECT_EQ(memcmp(p.delay, default_pipe(false).delay, sizeof p.delay), 0);
    EXPECT_EQ(memcmp(p.gain, default_pipe(false).gain, sizeof p.gain), 0);
    const std::string last = message_log.lines[(message_log.next + message_log_lines - 1) % message_log_lines];
    EXPECT_NE(last.find("has no usable pipe line: the engine's own pipe is used"), std::string::npos) << last;
}

struct VoiceTest : ::testing::Test {
    std::unique_ptr<EngineVoice> voice = std::make_unique<EngineVoice>();
    std::vector<uint8_t> bytes = std::vector<uint8_t>(8820);
    // One frame that makes the most samples: play a tenth of a second
    // ahead of the writing.
    int32_t frame(const EngineInputs& in)
    {
        return engine_synthesise(voice.get(), in, (voice->write_pos + 4410) & engine_ring_mask, bytes.data());
    }
};

TEST_F(VoiceTest, PulseRateFollowsTheEngine)
{
    struct Case {
        bool two_stroke;
        float rpm;
        float low, high; // Hz
    } cases[] = {
        {true, 9000, 150, 154.6875f}, {false, 9000, 75, 77.34375f}, {true, 600, 20, 20}, {false, 2000, 20, 20},
    };
    for (const Case& c : cases) {
        engine_voice_start(voice.get(), c.two_stroke, 1);
        const EngineInputs in = {c.rpm, 1, 10, {}, {}};
        int64_t samples = 0;
        for (int f = 0; f < 50; f++) {
            ASSERT_EQ(frame(in), 8820);
            samples += 8820;
            EXPECT_GE(voice->pulse_freq, c.low) << c.rpm;
            EXPECT_LE(voice->pulse_freq, c.high) << c.rpm;
        }
        // Counted over ten seconds, the pulses agree.
        const double rate = voice->cycles / (double(samples) / double(engine_sample_rate));
        EXPECT_GE(rate, c.low - 0.5) << c.rpm;
        EXPECT_LE(rate, c.high + 0.5) << c.rpm;
    }
    // An engine speed that is not a number makes the slowest pulse.
    engine_voice_start(voice.get(), true, 1);
    frame({nan, 1, 10, {}, {}});
    EXPECT_FLOAT_EQ(voice->pulse_freq, 20);
    frame({inf, nan, nan, {}, {}});
    EXPECT_LE(voice->pulse_freq, 22050);
}

TEST_F(VoiceTest, LowTorqueMisfires)
{
    struct Case {
        float torque;
        float most; // the loudest sample may reach
        float least;
    } cases[] = {{-3.5f, 0.25f, 0.1f}, {-100, 0.25f, 0.1f}, {3.5f, 1, 0.5f}, {100, 1, 0.5f}};
    for (const Case& c : cases) {
        engine_voice_start(voice.get(), true, 1);
        pipe_taps(&voice->params, 1, 1, 0, 0, 15); // no echo: the pulses alone
        float loudest = 0;
        for (int f = 0; f < 10; f++) {
            frame({9000, 1, c.torque, {}, {}});
            for (float s : voice->ring)
                loudest = std::fmax(loudest, std::fabs(s));
        }
        EXPECT_LE(loudest, c.most) << c.torque;
        EXPECT_GE(loudest, c.least) << c.torque;
    }
}

TEST_F(VoiceTest, KeepsATenthOfASecondAhead)
{
    engine_voice_start(voice.get(), false, 1);
    const EngineInputs in = {5000, 0.5f, 1, {}, {}};
    // The first frame fills at most 8820; then each frame makes what the
    // play position moved.
    int32_t play = 0;
    EXPECT_EQ(engine_synthesise(voice.get(), in, play, bytes.data()), 8820);
    while (engine_synthesise(voice.get(), in, play, bytes.data()) == 8820) {
    }
    EXPECT_EQ(voice->write_pos, (play + 4410) & engine_ring_mask);
    play = (play + 735) & engine_ring_mask;
    EXPECT_EQ(engine_synthesise(voice.get(), in, play, bytes.data()), 735);
    EXPECT_EQ(engine_synthesise(voice.get(), in, play, bytes.data()), 0);
    EXPECT_EQ(voice->write_pos, (play + 4410) & engine_ring_mask);
}

TEST(VoiceMixing, DopplerDistanceAndPan)
{
    const float c = speed_of_sound;
    struct Case {
        const char* what;
        float bike[3], bike_velocity[3], listener_velocity[3];
        float volume, gain_flag;
        int32_t frequency, level, pan;
    } cases[] = {
        {"49 ft to the right: half volume", {49, 0, 0}, {}, {}, 1, 1, 44100, 16383, 32767},
        {"49 ft to the left", {-49, 0, 0}, {}, {}, 1, 1, 44100, 16383, -32767},
        {"within a foot: full volume", {0.5f, 0, 0}, {}, {}, 1, 1, 44100, 32767, 32767},
        {"on the listener: no shift, centred", {0, 0, 0.01f}, {0, 0, 500}, {}, 1, 1, 44100, 32767, 0},
        {"approaching at a tenth of sound", {0, 0, -100}, {0, 0, 0.1f * c}, {}, 1, 1, 49000, 10699, 0},
        {"receding at a tenth of sound", {0, 0, -100}, {0, 0, -0.1f * c}, {}, 1, 1, 40091, 10699, 0},
        {"listener approaching", {0, 0, -100}, {}, {0, 0, -0.1f * c}, 1, 1, 48510, 10699, 0},
        // Above eight times the rate it is held at eight (not thrown down
        // to an eighth), faster than sound too; below an eighth at an eighth.
        {"approaching at 0.95 of sound", {0, 0, -100}, {0, 0, 0.95f * c}, {}, 1, 1, 352800, 10699, 0},
        {"approaching faster than sound", {0, 0, -100}, {0, 0, 2 * c}, {}, 1, 1, 352800, 10699, 0},
        {"listener fleeing faster than sound", {0, 0, -100}, {}, {0, 0, 2 * c}, 1, 1, 5512, 10699, 0},
        {"behind a menu", {0.5f, 0, 0}, {}, {}, 0.25f, 1, 44100, 8191, 32767},
        {"a demo rider whose demo ran out", {0.5f, 0, 0}, {}, {}, 1, 0, 44100, 0, 32767},
        {"a bike without numbers", {nan, 0, 0}, {}, {}, 1, 1, 44100, 0, 0},
    };
    SoundListener listener = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}};
    for (const Case& k : cases) {
        EngineInputs in = {};
        std::memcpy(in.position, k.bike, sizeof in.position);
        std::memcpy(in.velocity, k.bike_velocity, sizeof in.velocity);
        std::memcpy(listener.velocity, k.listener_velocity, sizeof listener.velocity);
        const VoiceMix mix = engine_voice_mix(in, k.volume, k.gain_flag, listener);
        EXPECT_NEAR(mix.frequency, k.frequency, 1) << k.what;
        EXPECT_NEAR(mix.volume, k.level, 1) << k.what;
        EXPECT_NEAR(mix.pan, k.pan, 1) << k.what;
    }
}

} // namespace
