// The sound card driver on SDL's audio thread. SDL's dummy driver stands in
// for a card: it calls the mixer from its own thread at the card's pace, so
// the game thread's sound operations meet the mixing as they would.
#include "koru/log.h"
#include "koru_device/audio_device.h"
#include "support/fixture.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

struct AudioDeviceTest : ::testing::Test {
    TestHome home;
    void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 1); }
    void TearDown() override
    {
        audio_close();
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("KORU_OPTIONS");
        koru_options_reset();
    }
};

TEST_F(AudioDeviceTest, PlaysWhileTheGameChangesItsSounds)
{
    ASSERT_TRUE(audio_open(nullptr));
    ASSERT_TRUE(audio_is_open());
    EXPECT_STREQ(audio_output.ops->name, "waveout");
    EXPECT_FALSE(audio_open(nullptr)); // already open

    std::vector<uint8_t> silence(32768, 128), wave(735);
    AudioSound* sound = audio_create_sound(int32_t(silence.size()), silence.data(), 0);
    ASSERT_NE(sound, nullptr);
    audio_set_loop(sound, true);
    audio_play(sound);
    // The game's side of a second and a half of engine sound: written
    // ahead, its rate, volume and pan changed every frame while the audio
    // thread mixes.
    int32_t moved = 0, last = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (int frame = 0; std::chrono::steady_clock::now() < until; frame++) {
        for (size_t i = 0; i < wave.size(); i++)
            wave[i] = uint8_t(128 + ((i / 50) % 2 ? 60 : -60));
        const int32_t play = audio_get_position(sound);
        moved += (play - last + 32768) % 32768;
        last = play;
        audio_write(sound, int32_t(wave.size()), wave.data(), play + 4410);
        audio_set_frequency(sound, 44100 + frame % 100);
        audio_set_volume(sound, 16000 + frame % 1000);
        audio_set_pan(sound, frame % 2000 - 1000);
        audio_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    EXPECT_GT(moved, 0) << "the play position never moved";
    audio_free_sound(sound);
    audio_close();
    EXPECT_FALSE(audio_is_open());
    EXPECT_NE(read_file(home.log_file()).find("Waveout rate: 22050\n"), std::string::npos);
    EXPECT_NE(read_file(home.log_file()).find("Closing audio\n"), std::string::npos);
}

TEST_F(AudioDeviceTest, SettingsChooseAndShapeTheDriver)
{
    setenv("KORU_OPTIONS", "[waveout:off]", 1);
    koru_options_reset();
    EXPECT_FALSE(audio_open(nullptr)); // no driver allowed: silent
    EXPECT_FALSE(audio_is_open());

    setenv("KORU_OPTIONS", "[sound-rate:11025][sound-channels:4]", 1);
    koru_options_reset();
    ASSERT_TRUE(audio_open(nullptr));
    audio_close();
    std::string log = read_file(home.log_file());
    for (const char* line : {"Waveout rate: 11025\n", "Waveout channels: 4\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;

    // The mix-ahead sizes the device's buffers: two buffers of a power of
    // two of frames, each within the tenth of a second the engine sound
    // writes ahead; what the device took is logged.
    struct Case {
        const char* option;
        const char* logged;
    } const cases[] = {
        {"[sound-mixahead:0]", "Waveout mixahead: 11\n"},   // held to 16 ms: 128 frames
        {"[sound-mixahead:50]", "Waveout mixahead: 46\n"},  // 512 frames
        {"[sound-mixahead:125]", "Waveout mixahead: 92\n"}, // 1024 frames
        {"[sound-mixahead:1000]", "Waveout mixahead: 185\n"}, // held to 2048 frames
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        setenv("KORU_OPTIONS", c.option, 1);
        koru_options_reset();
        ASSERT_TRUE(audio_open(nullptr));
        audio_close();
        log = read_file(home.log_file());
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

TEST_F(AudioDeviceTest, NoDeviceLeavesTheGameSilent)
{
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_FALSE(audio_open(nullptr));
    EXPECT_FALSE(audio_is_open());
    EXPECT_EQ(audio_create_sound(4, reinterpret_cast<const uint8_t*>("abcd"), 0), nullptr);
    EXPECT_NE(read_file(home.log_file()).find("No audio device\n"), std::string::npos);
}

} // namespace
