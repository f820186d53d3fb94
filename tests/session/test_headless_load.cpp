// The shipped tracks and bikes loaded the way the race runner and a server
// load them: in a program that links no GL and has no renderer. The
// simulation gets everything it needs (heights, materials, gates, collision
// shapes, the checksum), and nothing drawable is read or registered.
#include "assets/registry.h"
#include "base/message_log.h"
#include "base/sha1.h"
#include "bike/bike.h"
#include "bike/physics.h"
#include "core/catalogue.h"
#include "core/session.h"
#include "data/config.h"
#include "data/home.h"
#include "net/track_info.h"
#include "support/fixture.h"
#include "support/session_fixture.h"
#include "track/lighting.h"
#include "track/objects.h"
#include "track/shape.h"
#include "track/timing_gates.h"
#include "track/track.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string hex(const uint8_t digest[20])
{
    char out[41];
    sha1_hex(digest, out);
    return out;
}

std::string heights_digest(const Terrain& t)
{
    Sha1 sha;
    sha1_start(&sha);
    sha1_add(&sha, t.heights, size_t(t.samples) * size_t(t.samples) * sizeof(float));
    uint8_t digest[20];
    sha1_finish(&sha, digest);
    return hex(digest);
}

using HeadlessLoadTest = ShippedTrackTest;

TEST_P(HeadlessLoadTest, SimulationDataWithoutAnythingToDraw)
{
    ASSERT_FALSE(renderer_present());
    int32_t kinds[rider_slot_count] = {};
    for (int i = 0; i < 8; i++)
        kinds[i] = kind_robot;
    ASSERT_NE(session_setup(kinds, false, false, 0, 1, 0), nullptr);

    // What the race is made of, as the data release has it: the same values
    // as a program with a window computes. A change to the generated tracks
    // changes them on purpose.
    struct Expected {
        const char* track;
        const char* checksum;
        const char* heights;
        int32_t samples;
        int32_t gates;
        int32_t starts;
    } const expected[] = {
        {"rabbithill", "ff035c0fb5f0b70d6addec3c84f315cdae6ec906", "98a31fb614b081462dd5d4d4bb6f4eb3b8c892f5", 2049,
         11, 40},
        {"dunebowl", "eb53365b4a865102f3a2de893d46719f5a4f7d2c", "141bc8426579debf48974e10f48d302998608c3e", 1025, 7,
         40},
        {"stadium", "a3c255b1450f4d5d547fd7af3927c7bef88157ca", "bd7b369150528103d940fa1d4e5741c98d2d8c6e", 1025, 10,
         40},
        {"seadunes", "ccbcca0e9af510ba16cefe1a81a3baa31cc5f133", "e056d6e3d88c24168dbcdeaccf3eed02861f035c", 2049, 9,
         40},
    };
    const Terrain& t = loaded_track.terrain;
    for (const Expected& e : expected) {
        if (std::string(e.track) != GetParam())
            continue;
        EXPECT_EQ(hex(loaded_track.checksum), e.checksum);
        EXPECT_EQ(heights_digest(t), e.heights);
        EXPECT_EQ(t.samples, e.samples);
        EXPECT_EQ(track_timing.gate_count, e.gates);
        EXPECT_EQ(track_timing.start_position_count, e.starts);
    }
    // The release ships the track's ".trackinfo" beside it: what a server
    // needs to host it, the same as the game's /savetrackinfo writes.
    const std::string shipped = std::string(DL_BIN_DIR) + "/" + GetParam() + ".trackinfo";
    TrackInfo info;
    std::string fault;
    ASSERT_TRUE(read_track_info(read_file(shipped), &info, &fault)) << shipped << ": " << fault;
    EXPECT_EQ(info.folder, GetParam());
    EXPECT_EQ(info.first_lap_count, track_timing.first_lap_count);
    EXPECT_EQ(info.normal_lap_count, track_timing.normal_lap_count);
    EXPECT_EQ(hex(info.checksum), hex(loaded_track.checksum));
    EXPECT_EQ(read_file(shipped), game_track_info());
    EXPECT_GT(t.material_count, 0);

    // Every start gate stands with its collision shape.
    for (int32_t i = 0; i < track_timing.start_position_count; i++) {
        const Statue& gate = track_objects.statues[track_timing.start_positions[i].gate_object];
        ASSERT_NE(gate.shape, nullptr);
        EXPECT_GT(gate.shape->bound, 0);
        EXPECT_EQ(gate.model, 0u);
        EXPECT_EQ(gate.texture, 0u);
    }
    // Nothing drawable has a handle: no renderer gave any.
    for (int32_t m = 0; m < t.material_count; m++)
        EXPECT_EQ(t.materials[m].texture, 0u);
    for (int32_t i = 0; i < track_objects.billboard_count; i++)
        EXPECT_EQ(track_objects.billboards[i].texture, 0u);
    for (uint32_t sky : lighting.sky)
        EXPECT_EQ(sky, 0u);
    EXPECT_EQ(loaded_track.map_texture, 0u);
    int bikes = 0;
    for (const RiderSlot& slot : session.slots) {
        if (!slot.bike)
            continue;
        bikes++;
        const BikeGraphics& g = slot.bike->graphics;
        EXPECT_EQ(g.frame, 0u);
        EXPECT_EQ(g.rider_body, 0u);
        EXPECT_EQ(g.bike.texture, 0u);
        EXPECT_EQ(slot.bike->number_texture, 0u);
        EXPECT_STRNE(slot.bike->number_text, "");
    }
    EXPECT_EQ(bikes, 8);
    EXPECT_EQ(read_file(home.log_file()).find("Can't load"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(ShippedTracks, HeadlessLoadTest, ::testing::Values("rabbithill", "dunebowl", "stadium", "seadunes"));

} // namespace
