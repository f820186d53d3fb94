// The engines of a session as the readback driver hears them: a voice for
// every bike while audio is open, none without, silence once the bikes go,
// and a race that runs the same whether it is heard or not.
#include "bike/bike.h"
#include "core/engine_sounds.h"
#include "koru/audio.h"
#include "support/session_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct SoundSession : SessionTest {
    void SetUp() override
    {
        SessionTest::SetUp();
        SimulationHooks hooks = {};
        add_engine_sound_hooks(&hooks);
        set_simulation_hooks(hooks);
    }
    void TearDown() override
    {
        session_free(); // the voices go with the bikes, through the hooks
        SessionTest::TearDown();
        audio_close();
    }
    // Steps with a frame of sound before each, as the runner does; the
    // bytes mixed, and the state of the bikes at the end.
    std::vector<uint8_t> ride(int steps, std::vector<float>* state)
    {
        std::vector<uint8_t> heard;
        for (int i = 0; i < steps; i++) {
            if (audio_is_open())
                engine_sound_frame(1, bike_listener(session.slots[0].bike));
            session.slots[0].bike->throttle = 1;
            simulation_step();
            int32_t bytes = 0;
            if (const uint8_t* block = audio_read_block(&bytes))
                heard.insert(heard.end(), block, block + bytes);
        }
        for (const RiderSlot& slot : session.slots)
            if (slot.bike) {
                const dReal* p = dBodyGetPosition(slot.bike->bodies[body_frame]);
                state->insert(state->end(), {float(p[0]), float(p[1]), float(p[2])});
            }
        return heard;
    }
};

bool silent(const std::vector<uint8_t>& bytes)
{
    for (uint8_t b : bytes)
        if (b != 128)
            return false;
    return true;
}

TEST_F(SoundSession, EveryBikeIsHeardAndTheRaceRunsTheSame)
{
    int32_t kinds[rider_slot_count] = {kind_human, kind_robot, kind_robot};
    std::vector<float> quiet_state, heard_state;
    ASSERT_NE(session_setup(kinds, false, false, 0, 5, 0), nullptr);
    for (int m = 0; m < 3; m++)
        EXPECT_EQ(session.slots[m].engine_sound, nullptr) << m; // no audio, no voices
    ride(256, &quiet_state);

    ASSERT_TRUE(audio_open_readback(recording_rate, recording_block));
    race.frame = 0; // the same roster
    ASSERT_NE(session_setup(kinds, false, false, 0, 5, 0), nullptr);
    for (int m = 0; m < 3; m++)
        ASSERT_NE(session.slots[m].engine_sound, nullptr) << m;
    EXPECT_EQ(session.slots[3].engine_sound, nullptr);
    const std::vector<uint8_t> heard = ride(256, &heard_state);
    ASSERT_EQ(heard.size(), size_t(256 * 2 * recording_block));
    EXPECT_FALSE(silent(heard));
    // Hearing the engines takes nothing from the race's own generator.
    EXPECT_EQ(heard_state, quiet_state);

    // Without bikes there is nothing to hear.
    session_free();
    engine_sound_frame(1, SoundListener{});
    int32_t bytes = 0;
    const uint8_t* block = audio_read_block(&bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(silent(std::vector<uint8_t>(block, block + bytes)));
}

} // namespace
