// The software mixer: gain rows, levels, resampling, the voice budget, level
// changes at the midpoint, writing into a looping stream, and the readback
// driver that mixes on demand.
#include "koru/audio.h"
#include "koru/mixer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct MixerFixture : ::testing::Test {
    Mixer mixer{};
    void TearDown() override { mixer_free(&mixer); }

    MixVoice* looping(const std::vector<uint8_t>& wave, int32_t rate = 0)
    {
        MixVoice* v = mixer_create_sound(&mixer, int32_t(wave.size()), wave.data(), rate);
        EXPECT_NE(v, nullptr);
        mixer_set_loop(&mixer, v, true);
        return v;
    }
    // Output frames of one channel as signed values.
    std::vector<int> channel(int32_t frames, int c)
    {
        std::vector<int> out;
        const int n = mixer.stereo ? 2 : 1;
        for (int32_t f = 0; f < frames; f++)
            out.push_back(int(mixer.output[size_t(f * n + c)]) - 128);
        return out;
    }
};

const std::vector<uint8_t> wave = {128, 160, 192, 224, 255, 224, 192, 160, 128, 96, 64, 32, 0, 32, 64, 96};

TEST(MixerTables, GainRows)
{
    struct Case {
        int level, byte, value;
    } cases[] = {
        {31, 255, 122},  {31, 0, -123}, {31, 1, -122}, {31, 128, 0}, {31, 129, 0}, {31, 130, 0},
        {31, 192, 61},   {31, 64, -61}, {1, 255, 3},   {1, 0, -3},   {16, 255, 63}, {16, 0, -63},
        {0, 255, 0},     {0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mixer_gain_row(c.level)[c.byte], c.value) << "level " << c.level << " byte " << c.byte;
}

TEST(MixerTables, LevelsFromVolumeAndPan)
{
    struct Case {
        int volume, pan;
        bool stereo;
        int left, right;
    } cases[] = {
        {32767, 0, true, 15, 15},     {32767, -32768, true, 31, 0}, {32767, 32767, true, 0, 31},
        {16384, 0, true, 7, 8},       {0, 0, true, 0, 0},           {32767, 0, false, 31, 0},
        {32767, 32767, false, 31, 0}, {99999, -99999, true, 31, 0}, {-5, 0, true, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t left, right;
        mixer_levels(c.volume, c.pan, c.stereo, &left, &right);
        EXPECT_EQ(left, c.left) << c.volume << " " << c.pan << " " << c.stereo;
        EXPECT_EQ(right, c.right) << c.volume << " " << c.pan << " " << c.stereo;
    }
}

// A known wave at its own rate, at twice it, and made from half the output
// rate (each sample twice).
TEST_F(MixerFixture, KnownWaveAtOneAndTwiceTheRate)
{
    ASSERT_TRUE(mixer_init(&mixer, 8000, 32, false, false, 16));
    MixVoice* v = looping(wave);
    mixer_play(&mixer, v);
    const int8_t* row = mixer_gain_row(31);
    mixer_mix(&mixer, 32);
    std::vector<int> out = channel(32, 0);
    for (int f = 0; f < 32; f++)
        EXPECT_EQ(out[size_t(f)], row[wave[size_t(f) % wave.size()]]) << f;
    EXPECT_EQ(mixer_get_position(&mixer, v), 0); // two full turns

    mixer_set_frequency(&mixer, v, 16000);
    mixer_mix(&mixer, 32);
    out = channel(32, 0);
    for (int f = 0; f < 32; f++)
        EXPECT_EQ(out[size_t(f)], row[wave[size_t(2 * f) % wave.size()]]) << f;

    MixVoice* slow = looping(wave, 4000);
    ASSERT_EQ(slow->data->bytes.size(), 2 * wave.size());
    for (size_t k = 0; k < slow->data->bytes.size(); k++)
        EXPECT_EQ(slow->data->bytes[k], wave[k / 2]) << k;
    // Three bytes at a third of the rate: each one three times.
    const uint8_t three[3] = {10, 20, 30};
    MixVoice* third = mixer_create_sound(&mixer, 3, three, 8000 / 3);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->data->bytes, (std::vector<uint8_t>{10, 10, 10, 20, 20, 20, 30, 30, 30}));
}

TEST_F(MixerFixture, SoundsThatCannotBeMadeAreRefused)
{
    ASSERT_TRUE(mixer_init(&mixer, 88320, 690, true, false, 16));
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(mixer_create_sound(&mixer, 0, bytes, 0), nullptr);
    EXPECT_EQ(mixer_create_sound(&mixer, -4, bytes, 0), nullptr);
    EXPECT_EQ(mixer_create_sound(&mixer, 4, nullptr, 0), nullptr);
    EXPECT_EQ(mixer_create_sound(&mixer, 4, bytes, -1), nullptr);
    EXPECT_NE(mixer_create_sound(&mixer, 4, bytes, 1), nullptr); // 88320 times longer is fine...
    // ...but 2^28 bytes and more are not made.
    std::vector<uint8_t> big(32768, 128);
    EXPECT_EQ(mixer_create_sound(&mixer, 32768, big.data(), 1), nullptr);
    // 32768 bytes from 44100 to the readback rate: the count times the rate
    // passes 32 bits.
    MixVoice* v = mixer_create_sound(&mixer, 32768, big.data(), 44100);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->data->bytes.size(), size_t(int64_t(32768) * 88320 / 44100));
}

// Each channel entry counts against the budget, the left one first: with a
// budget of one only the loudest voice's left channel is heard.
TEST_F(MixerFixture, BudgetOfOneOnStereo)
{
    ASSERT_TRUE(mixer_init(&mixer, 8000, 16, true, false, 1));
    MixVoice* loud = looping(wave);
    MixVoice* quiet = looping(wave);
    mixer_set_volume(&mixer, quiet, 16384);
    mixer_play(&mixer, quiet);
    mixer_play(&mixer, loud);
    mixer_mix(&mixer, 16);
    std::vector<int> left = channel(16, 0), right = channel(16, 1);
    for (int f = 0; f < 16; f++) {
        EXPECT_EQ(left[size_t(f)], mixer_gain_row(15)[wave[size_t(f)]]) << f;
        EXPECT_EQ(right[size_t(f)], 0) << f;
    }
    // The voices not heard still moved on.
    EXPECT_EQ(mixer_get_position(&mixer, quiet), 0);
    mixer_mix(&mixer, 5);
    EXPECT_EQ(mixer_get_position(&mixer, quiet), 5);
    EXPECT_EQ(quiet->entries[1].position, 5u);
}

// A drop to volume 0 in mid-cycle is heard until the wave next crosses the
// midpoint; a rise from 0 waits the same way.
TEST_F(MixerFixture, LevelChangesWaitForTheMidpoint)
{
    ASSERT_TRUE(mixer_init(&mixer, 8000, 16, false, false, 16));
    const std::vector<uint8_t> square = {200, 200, 200, 200, 50, 50, 50, 50};
    MixVoice* v = looping(square);
    mixer_play(&mixer, v);
    const int8_t* row = mixer_gain_row(31);
    mixer_mix(&mixer, 2);
    mixer_set_volume(&mixer, v, 0);
    mixer_mix(&mixer, 8);
    EXPECT_EQ(channel(8, 0), (std::vector<int>{row[200], row[200], 0, 0, 0, 0, 0, 0}));
    mixer_mix(&mixer, 8);
    EXPECT_EQ(channel(8, 0), std::vector<int>(8, 0));
    // Now at sample 2 of the high half: back to full volume at the next
    // crossing, into the low half.
    mixer_set_volume(&mixer, v, 32767);
    mixer_mix(&mixer, 8);
    EXPECT_EQ(channel(8, 0), (std::vector<int>{0, 0, row[50], row[50], row[50], row[50], row[200], row[200]}));
}

TEST_F(MixerFixture, WritingWrapsAroundTheStream)
{
    ASSERT_TRUE(mixer_init(&mixer, 8000, 16, false, false, 16));
    std::vector<uint8_t> silence(32768, 128);
    MixVoice* v = looping(silence);
    std::vector<uint8_t> bytes(40000);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = uint8_t(i % 251);
    mixer_write(&mixer, v, int32_t(bytes.size()), bytes.data(), 100);
    // The last 32768 bytes stay, each where its place in the stream is.
    const std::vector<uint8_t>& data = v->data->bytes;
    for (size_t i = bytes.size() - 32768; i < bytes.size(); i++)
        ASSERT_EQ(data[(100 + i) % 32768], bytes[i]) << i;

    struct Case {
        int32_t offset;
        size_t first; // where the first byte lands
    } cases[] = {{32765, 32765}, {-1, 32767}, {-32769, 32767}, {65536 + 7, 7}, {INT32_MIN, 0}};
    for (const Case& c : cases) {
        const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        mixer_write(&mixer, v, 10, ten, c.offset);
        for (size_t i = 0; i < 10; i++)
            EXPECT_EQ(data[(c.first + i) % 32768], ten[i]) << c.offset << " " << i;
    }
}

TEST_F(MixerFixture, PlayStopAndTheEndOfASound)
{
    ASSERT_TRUE(mixer_init(&mixer, 8000, 16, false, false, 16));
    MixVoice* once = mixer_create_sound(&mixer, int32_t(wave.size()), wave.data(), 0);
    ASSERT_NE(once, nullptr);
    EXPECT_EQ(mixer_get_position(&mixer, once), 0);
    mixer_play(&mixer, once);
    EXPECT_EQ(mixer_get_position(&mixer, once), 0); // restart pending
    mixer_mix(&mixer, 10);
    EXPECT_EQ(mixer_get_position(&mixer, once), 10);
    // Past its end a sound that does not loop stops, silent after its data.
    mixer_mix(&mixer, 10);
    std::vector<int> out = channel(10, 0);
    for (int f = 0; f < 6; f++)
        EXPECT_EQ(out[size_t(f)], mixer_gain_row(31)[wave[size_t(10 + f)]]);
    for (int f = 6; f < 10; f++)
        EXPECT_EQ(out[size_t(f)], 0);
    EXPECT_FALSE(once->playing);
    EXPECT_EQ(mixer_get_position(&mixer, once), 0);
    // Played again it starts from the beginning; stopped it is silent at
    // the next mix.
    mixer_play(&mixer, once);
    mixer_mix(&mixer, 3);
    EXPECT_EQ(channel(3, 0)[1], mixer_gain_row(31)[wave[1]]);
    mixer_stop(&mixer, once);
    mixer_mix(&mixer, 3);
    EXPECT_EQ(channel(3, 0), std::vector<int>(3, 0));
    EXPECT_FALSE(once->playing);
    // Stopped half-way and played again, or played again while it plays, it
    // starts from its first sample.
    for (bool stop_first : {true, false}) {
        SCOPED_TRACE(stop_first ? "stopped half-way" : "played while playing");
        mixer_play(&mixer, once);
        mixer_mix(&mixer, 7);
        if (stop_first) {
            mixer_stop(&mixer, once);
            mixer_mix(&mixer, 2);
        }
        mixer_play(&mixer, once);
        mixer_mix(&mixer, 3);
        const std::vector<int> again = channel(3, 0);
        for (int f = 0; f < 3; f++)
            EXPECT_EQ(again[size_t(f)], mixer_gain_row(31)[wave[size_t(f)]]) << f;
        mixer_stop(&mixer, once);
        mixer_mix(&mixer, 1);
    }
    // A duplicate shares the samples: a write shows in both.
    MixVoice* copy = mixer_duplicate_sound(&mixer, once);
    ASSERT_NE(copy, nullptr);
    const uint8_t b = 7;
    mixer_write(&mixer, copy, 1, &b, 3);
    EXPECT_EQ(once->data->bytes[3], 7);
    mixer_free_sound(&mixer, once);
    EXPECT_EQ(copy->data->bytes[3], 7);
}

TEST_F(MixerFixture, OutputIsClampedInEightAndSixteenBits)
{
    struct Case {
        int voices;
        uint8_t sample;
        int eight;   // unsigned byte
        int sixteen; // signed value
    } cases[] = {
        {1, 255, 128 + 122, 122 * 256}, {2, 255, 255, 32512}, {2, 0, 0, -32512},
        {1, 0, 128 - 123, -123 * 256},  {3, 128, 128, 0},
    };
    for (bool sixteen : {false, true})
        for (const Case& c : cases) {
            Mixer m{};
            ASSERT_TRUE(mixer_init(&m, 8000, 4, false, sixteen, 16));
            for (int i = 0; i < c.voices; i++) {
                MixVoice* v = mixer_create_sound(&m, 1, &c.sample, 0);
                mixer_set_loop(&m, v, true);
                mixer_play(&m, v);
            }
            mixer_mix(&m, 4);
            if (sixteen)
                EXPECT_EQ(reinterpret_cast<const int16_t*>(m.output.data())[2], c.sixteen) << c.voices << " " << int(c.sample);
            else
                EXPECT_EQ(m.output[2], c.eight) << c.voices << " " << int(c.sample);
            mixer_free(&m);
        }
}

TEST(ReadbackDriver, MixesOnDemandAndIsSilentWithoutSounds)
{
    ASSERT_FALSE(audio_is_open());
    ASSERT_TRUE(audio_open_readback(88320, 690));
    EXPECT_TRUE(audio_is_open());
    EXPECT_FALSE(audio_open_readback(88320, 690)); // already open
    int32_t bytes = 0;
    const uint8_t* block = audio_read_block(&bytes);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(bytes, 1380);
    for (int32_t i = 0; i < bytes; i++)
        ASSERT_EQ(block[i], 128) << i;
    // A sound through the current driver's table is heard on both sides.
    AudioSound* s = audio_create_sound(int32_t(wave.size()), wave.data(), 0);
    ASSERT_NE(s, nullptr);
    audio_set_loop(s, true);
    audio_play(s);
    block = audio_read_block(&bytes);
    EXPECT_EQ(int(block[8]) - 128, mixer_gain_row(15)[wave[4]]);
    EXPECT_EQ(int(block[9]) - 128, mixer_gain_row(15)[wave[4]]);
    EXPECT_EQ(audio_get_position(s), 690 % int32_t(wave.size()));
    audio_free_sound(s);
    audio_close();
    EXPECT_FALSE(audio_is_open());
    // Closed, every operation does nothing.
    EXPECT_EQ(audio_create_sound(int32_t(wave.size()), wave.data(), 0), nullptr);
    EXPECT_EQ(audio_read_block(&bytes), nullptr);
    EXPECT_EQ(bytes, 0);
}

} // namespace
