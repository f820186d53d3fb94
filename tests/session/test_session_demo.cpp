// Demos in sessions: who is recorded, a playback that puts every rider where
// the recording had him, racing against a demo, and seeking with its
// crossings undone.
#include "bike/bike.h"
#include "base/message_log.h"
#include "bike/snapshot.h"
#include "base/units.h"
#include "core/demo_race.h"
#include "data/stream.h"
#include "race/timing.h"
#include "support/session_fixture.h"
#include "track/terrain.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

struct DemoSessionTest : SessionTest {
    void TearDown() override
    {
        SessionTest::TearDown();
        demo_session.wanted.clear();
        demo_session.record_file.clear();
    }
    // Every rider's snapshot, in slot order.
    static std::vector<uint8_t> snapshots()
    {
        std::vector<uint8_t> all;
        for (const RiderSlot& slot : session.slots) {
            uint8_t record[snapshot_v5_size];
            if (slot.bike && pack_snapshot(slot.bike, current_terrain, record))
                all.insert(all.end(), record, record + sizeof record);
        }
        return all;
    }
    static void run(int steps)
    {
        for (int i = 0; i < steps; i++)
            simulation_step();
    }
    // Records a race of these kinds for a number of steps; the snapshots of
    // its last frame.
    std::vector<uint8_t> record_race(std::vector<int32_t> line_up, int steps, const char* file = default_demo)
    {
        int32_t kinds[rider_slot_count] = {};
        for (size_t i = 0; i < line_up.size(); i++)
            kinds[i] = line_up[i];
        demo_session.record_file = file;
        EXPECT_NE(session_setup(kinds, false, true, 0, 1, 0), nullptr);
        EXPECT_NE(demo_session.recording, nullptr);
        run(steps);
        return snapshots();
    }
    DemoHeader header_of(const std::string& path)
    {
        DataStream* in = data_open(path.c_str(), "rb");
        DemoHeader h;
        EXPECT_NE(in, nullptr);
        if (in) {
            EXPECT_TRUE(read_demo_header(in, &h));
            data_close(in);
        }
        return h;
    }
};

TEST_F(DemoSessionTest, PlaybackPutsEveryRiderWhereTheRecordingHadHim)
{
    const std::vector<uint8_t> recorded = record_race({kind_human, kind_robot, kind_robot, kind_robot}, 300);
    const int32_t frame = race.frame;
    // The player and the three robots, in slot order, with the bikes and
    // numbers they rode.
    int32_t none[rider_slot_count] = {};
    session_setup(none, false, false, 0, 1, 0); // ends the recording
    const DemoHeader h = header_of(home.home("demos/default.dldemo"));
    ASSERT_EQ(h.riders.size(), 4u);
    EXPECT_EQ(h.track, "hill");
    EXPECT_EQ(h.riders[0].number, std::string(config.number.text).substr(0, 3));
    const int64_t size = int64_t(read_file(home.home("demos/default.dldemo")).size());
    EXPECT_EQ(size, h.block0_offset + int64_t(frame + 1) * 4 * snapshot_v5_size);

    ASSERT_NE(session_setup(none, true, false, 0, 10, 0), nullptr);
    ASSERT_NE(demo_session.playback, nullptr);
    EXPECT_EQ(occupied(), (std::vector<int>{0, 1, 2, 3}));
    for (int m = 0; m < 4; m++)
        EXPECT_EQ(session.slots[m].controller, controller_outside);
    EXPECT_EQ(race.extra_laps, 1); // the demo's race, not the caller's
    run(frame);
    EXPECT_EQ(snapshots(), recorded);
    // Past its end the riders stand where the demo left them.
    run(10);
    EXPECT_TRUE(demo_session.exhausted);
    EXPECT_EQ(snapshots(), recorded);
}

TEST_F(DemoSessionTest, RacingAgainstADemoRecordsThePlayerAloneAndNeverOverTheDemo)
{
    record_race({kind_robot, kind_robot, kind_robot}, 50);
    // The player against the three riders of the demo, recorded elsewhere.
    int32_t kinds[rider_slot_count] = {kind_human};
    demo_session.record_file = "@demos/against.dldemo";
    ASSERT_NE(session_setup(kinds, true, true, 0, 10, 0), nullptr);
    EXPECT_EQ(occupied(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(session.slots[0].controller, controller_local);
    EXPECT_FALSE(recorded_slot(1));
    EXPECT_EQ(demo_session.recorded_count, 1);
    run(20);
    session_setup(kinds, false, false, 0, 10, 0);
    EXPECT_EQ(header_of(home.home("demos/against.dldemo")).riders.size(), 1u);
}

TEST_F(DemoSessionTest, SeekingMovesThroughTheDemoAndUndoesLaterCrossings)
{
    record_race({kind_robot, kind_robot}, 300);
    int32_t none[rider_slot_count] = {};
    ASSERT_NE(session_setup(none, true, false, 0, 10, 0), nullptr);
    run(100);
    ASSERT_EQ(race.frame, 100);
    // Seeking is for a demo playing alone.
    Bike* bike = session.slots[0].bike;
    RiderTiming& t = bike->timing;
    t.gate_frames = static_cast<int32_t*>(std::realloc(t.gate_frames, 4 * sizeof(int32_t)));
    t.gate_frame_capacity = 4;
    t.gate_frames[0] = 1;
    t.gate_frames[1] = 50;
    t.gate_frame_count = t.gates_passed = 2;
    race.results_final = true;

    // Back a second at frame 100: the frame count stands at 2, with block 1
    // and block 2 read; the crossing at frame 50 is undone.
    EXPECT_TRUE(seek_playback(-1, false));
    EXPECT_EQ(race.frame, 2);
    EXPECT_EQ(t.gates_passed, 1);
    EXPECT_FALSE(race.results_final);

    // A second on, then past the end: the last changes nothing.
    EXPECT_TRUE(seek_playback(1, false));
    EXPECT_EQ(race.frame, 130);
    const std::vector<uint8_t> before = snapshots();
    EXPECT_FALSE(seek_playback(10, false));
    EXPECT_EQ(race.frame, 130);
    EXPECT_EQ(snapshots(), before);
    run(1); // and the demo goes on from where it was
    EXPECT_FALSE(demo_session.exhausted);

    // Skipping accurately runs the race on.
    EXPECT_TRUE(seek_playback(1, true));
    EXPECT_EQ(race.frame, 131 + 128);
}

// A rider put a quarter of a foot further along z every step from z = 60,
// through gate 0 at z = 100: every block differs from the one before. The
// snapshots of every frame of the recording, frame 0 first.
std::vector<std::vector<uint8_t>> record_ridden(DemoSessionTest* test, int steps)
{
    int32_t kinds[rider_slot_count] = {kind_robot};
    demo_session.record_file = default_demo;
    EXPECT_NE(session_setup(kinds, false, true, 0, 1, 0), nullptr);
    std::vector<std::vector<uint8_t>> frames = {test->snapshots()};
    for (int k = 1; k <= steps; k++) {
        Bike* bike = session.slots[0].bike;
        const RiderTiming timing = bike->timing;
        place_bike(bike, 40, 60 + 0.25f * float(k), 0);
        bike->timing.gates_passed = timing.gates_passed;
        bike->timing.gate_frame_count = timing.gate_frame_count;
        simulation_step();
        frames.push_back(test->snapshots());
    }
    return frames;
}

// After a rewind or a skip the riders stand where the demo had them at the
// frame the clock shows, and go on in step with it.
TEST_F(DemoSessionTest, RidersAndClockAgreeAfterASeek)
{
    const std::vector<std::vector<uint8_t>> recorded = record_ridden(this, 300);
    struct Case {
        const char* what;
        int32_t from;
        double seconds;
        int32_t lands;
    } const cases[] = {
        {"back a second", 250, -1, 122},
        {"on a second", 100, 1, 228},
        {"back to the start", 60, -1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t none[rider_slot_count] = {};
        ASSERT_NE(session_setup(none, true, false, 0, 10, 0), nullptr);
        run(c.from);
        ASSERT_TRUE(seek_playback(c.seconds, false));
        EXPECT_EQ(race.frame, c.lands);
        EXPECT_TRUE(snapshots() == recorded[size_t(c.lands)]);
        run(5);
        EXPECT_TRUE(snapshots() == recorded[size_t(c.lands + 5)]);
    }
}

// Seeking to the very frame of a crossing keeps it; to the frame before, it
// is undone and made again as the demo plays on: either way the rider ends
// with the crossing the recording had.
TEST_F(DemoSessionTest, SeekingOntoACrossingKeepsIt)
{
    record_ridden(this, 300);
    const int32_t crossing = crossing_frame(session.slots[0].bike, 0);
    ASSERT_GT(crossing, 10);
    ASSERT_LT(crossing, 300 - 10);
    struct Case {
        const char* what;
        int32_t lands;
        int32_t gates; // passed after the seek
    } const cases[] = {
        {"on the crossing", crossing, 1},
        {"the frame before", crossing - 1, 0},
        {"the frame after", crossing + 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t none[rider_slot_count] = {};
        ASSERT_NE(session_setup(none, true, false, 0, 10, 0), nullptr);
        run(c.lands + 128);
        const Bike* bike = session.slots[0].bike;
        ASSERT_EQ(bike->timing.gates_passed, 1);
        ASSERT_EQ(crossing_frame(bike, 0), crossing);
        ASSERT_TRUE(seek_playback(-1, false));
        EXPECT_EQ(race.frame, c.lands);
        EXPECT_EQ(bike->timing.gates_passed, c.gates);
        run(5);
        EXPECT_EQ(bike->timing.gates_passed, 1);
        EXPECT_EQ(crossing_frame(bike, 0), crossing);
    }
}

// While a recording runs, the file keeps the demo it held: a recording cut
// short (the program killed) never replaces it. Ended, the new demo takes
// its place whole.
TEST_F(DemoSessionTest, ARecordingReplacesTheDemoOnlyWhenItEnds)
{
    record_race({kind_robot}, 100);
    int32_t none[rider_slot_count] = {};
    session_setup(none, false, false, 0, 1, 0); // ends the recording
    const std::string file = home.home("demos/default.dldemo");
    const std::string before = read_file(file);
    ASSERT_FALSE(before.empty());

    record_race({kind_robot, kind_robot}, 50);
    EXPECT_EQ(read_file(file), before);
    EXPECT_TRUE(file_exists(file + ".tmp")) << "the recording so far";
    EXPECT_TRUE(stop_recording());
    EXPECT_FALSE(file_exists(file + ".tmp"));
    EXPECT_EQ(header_of(file).riders.size(), 2u);
    EXPECT_EQ(read_file(file).size(), size_t(header_of(file).block0_offset) + 51 * 2 * snapshot_v5_size);
}

// A demo cut inside a block is played as far as it goes, and the player is
// told; one that cannot be played says what is wrong with which file.
TEST_F(DemoSessionTest, ADemoCutShortOrUnplayableSaysSo)
{
    record_race({kind_robot}, 100);
    int32_t none[rider_slot_count] = {};
    session_setup(none, false, false, 0, 1, 0);
    const std::string file = home.home("demos/default.dldemo");
    const std::string whole = read_file(file);
    const size_t blocks_at = size_t(header_of(file).block0_offset);
    struct Case {
        const char* what;
        std::string bytes;
        bool plays;
        std::string told; // the message log's line, from its start
    } const cases[] = {
        {"whole", whole, true, ""},
        {"cut inside block 51", whole.substr(0, blocks_at + 51 * snapshot_v5_size + 20), true,
         "The demo \"demos/default.dldemo\" is cut short: its riders stop at 0.39 s"},
        {"no block at all", whole.substr(0, blocks_at), true,
         "The demo \"demos/default.dldemo\" is cut short: its riders stop at 0.00 s"},
        {"header cut", whole.substr(0, 8), false,
         "Can't play the demo \"demos/default.dldemo\": the demo's first line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(file, c.bytes);
        clear_message_log();
        session_setup(none, true, false, 0, 10, 0);
        EXPECT_EQ(demo_session.playback != nullptr, c.plays);
        std::string told;
        for (int i = 0; i < message_log.next; i++)
            if (strstr(message_log.lines[i], "demo"))
                told = message_log.lines[i];
        EXPECT_EQ(told.rfind(c.told, 0), 0u) << told;
        if (c.told.empty()) {
            EXPECT_EQ(told, "");
        }
    }
    std::filesystem::remove(file);
    std::filesystem::create_directories(file);
    clear_message_log();
    session_setup(none, true, false, 0, 10, 0);
    EXPECT_EQ(demo_session.playback, nullptr);
    ASSERT_GT(message_log.next, 0);
    EXPECT_STREQ(message_log.lines[0], "Can't play the demo \"demos/default.dldemo\": it is a folder\n");
}

TEST_F(DemoSessionTest, NoSeekingWhileRecordingOrWithALiveRider)
{
    record_race({kind_robot}, 100);
    int32_t kinds[rider_slot_count] = {kind_human};
    demo_session.record_file = "@demos/other.dldemo";
    ASSERT_NE(session_setup(kinds, true, false, 0, 10, 0), nullptr);
    run(50);
    EXPECT_FALSE(seek_playback(-1, false)); // the player rides live
    EXPECT_EQ(race.frame, 50);
    ASSERT_NE(session_setup(kinds, true, true, 0, 10, 0), nullptr);
    run(50);
    EXPECT_FALSE(seek_playback(-1, false));
    EXPECT_EQ(race.frame, 50);
}

TEST_F(DemoSessionTest, ABrokenDemoPlaysNothingAndTheRaceGoesOn)
{
    write_file(home.home("demos/default.dldemo"), "DL07 1 0 1 1792\nhill\ndl250\n1\n");
    int32_t kinds[rider_slot_count] = {kind_robot};
    ASSERT_NE(session_setup(kinds, true, false, 0, 2, 0), nullptr);
    EXPECT_EQ(demo_session.playback, nullptr);
    EXPECT_EQ(occupied(), std::vector<int>{0});
    EXPECT_EQ(session.slots[0].controller, controller_robot);
    EXPECT_EQ(race.extra_laps, 2);
}

} // namespace

namespace {

TEST_F(DemoSessionTest, RecordingOverTheDemoBeingPlayedIsRefused)
{
    record_race({kind_robot, kind_robot}, 100);
    ASSERT_TRUE(stop_recording()); // the demo is in its file once the recording ends
    const std::string before = read_file(home.home("demos/default.dldemo"));
    int32_t kinds[rider_slot_count] = {kind_human};
    demo_session.record_file.clear(); // the default demo, which is the one played
    ASSERT_NE(session_setup(kinds, true, true, 0, 10, 0), nullptr);
    EXPECT_NE(demo_session.playback, nullptr);
    EXPECT_EQ(demo_session.recording, nullptr);
    bool told = false;
    for (int i = 0; i < message_log.next; i++)
        told = told || strcmp(message_log.lines[i], "Can't record and play from same file - recording disabled") == 0;
    EXPECT_TRUE(told);
    run(50);
    EXPECT_FALSE(demo_session.exhausted);
    EXPECT_EQ(read_file(home.home("demos/default.dldemo")), before);
}

} // namespace

namespace {

// Time trial on the test field, ridden by moving the bike through the gates:
// gate 0 lies across z = 100 (crossed going +z), gate 1 across z = 20
// (crossed going -z); a lap is gate 0 then gate 1.
struct TimeTrialTest : DemoSessionTest {
    Bike* rider = nullptr;
    void SetUp() override
    {
        DemoSessionTest::SetUp();
        rider = session_setup(nullptr, false, false, 0, 1000, 0);
        ASSERT_NE(rider, nullptr);
        ASSERT_EQ(rider, session.slots[0].bike);
    }
    // Puts the bike at z, his race so far kept.
    void move(float z)
    {
        const RiderTiming timing = rider->timing;
        place_bike(rider, 40, z, 0);
        rider->timing.gates_passed = timing.gates_passed;
        rider->timing.gate_frame_count = timing.gate_frame_count;
    }
    void through(int gate)
    {
        move(gate == 0 ? 103 : 17);
        simulation_step();
    }
    // Between the gates, where neither times him.
    void away(int steps)
    {
        move(60);
        run(steps);
    }
    // A lap of the given steps: half of them before each gate.
    void lap(int steps)
    {
        away(steps / 2);
        through(0);
        away(steps / 2);
        through(1);
    }
    std::string fast_lap() { return read_file(home.home("hill/fastlap.dldemo")); }
};

// The ghost starts standing where the fast lap starts, and its first step
// takes its motion from the lap's first two blocks, never from wherever the
// bike was made.
TEST_F(TimeTrialTest, TheGhostsFirstStepStartsFromTheLapsFirstBlock)
{
    through(0);
    through(1); // the line: the lap recorded from here starts standing
    run(4);
    lap(400); // the ghost is made as the lap ends
    const Bike* ghost = session.slots[1].bike;
    ASSERT_NE(ghost, nullptr);
    const std::string fast = fast_lap();
    const size_t first_block = size_t(header_of(home.home("hill/fastlap.dldemo")).block0_offset);
    ASSERT_GE(fast.size(), first_block + 2 * snapshot_v5_size);
    uint8_t record[snapshot_v5_size];
    ASSERT_TRUE(pack_snapshot(ghost, current_terrain, record));
    const std::string standing(reinterpret_cast<const char*>(record), sizeof record);
    EXPECT_EQ(standing, fast.substr(first_block, sizeof record));
    run(1);
    ASSERT_EQ(session.slots[1].bike, ghost) << "the same ghost rides on";
    const dReal* v = dBodyGetLinearVel(ghost->bodies[body_frame]);
    EXPECT_LT(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 20.0) << "ft/s, the rider stood at the line";
}

TEST_F(TimeTrialTest, TheFastLapIsKeptAndRacedAsAGhost)
{
    through(0);
    through(1); // the line: the first lap starts
    EXPECT_NE(demo_session.recording, nullptr);
    EXPECT_EQ(demo_session.playback, nullptr);
    EXPECT_EQ(demo_session.trial_last_lap, 0);
    EXPECT_FALSE(file_exists(home.home("hill/fastlap.dldemo")));

    lap(400); // the first lap always becomes the fast lap, raced as a ghost
    const float first = demo_session.trial_last_lap;
    EXPECT_NEAR(first, 402 * step_length, 2 * step_length);
    EXPECT_EQ(demo_session.trial_best_lap, first);
    const std::string kept = fast_lap();
    EXPECT_FALSE(kept.empty());
    ASSERT_NE(session.slots[1].bike, nullptr);
    EXPECT_EQ(session.slots[1].controller, controller_outside);
    EXPECT_STREQ(session.slots[1].bike->number_text, rider->number_text);
    EXPECT_EQ(occupied(), (std::vector<int>{0, 1}));

    lap(800); // slower: the ghost was at the line first, the fast lap stays
    EXPECT_GT(demo_session.trial_last_lap, first);
    EXPECT_EQ(demo_session.trial_best_lap, first);
    EXPECT_TRUE(fast_lap() == kept);

    lap(200); // ahead of the ghost: this lap replaces it
    EXPECT_LT(demo_session.trial_last_lap, first);
    EXPECT_EQ(demo_session.trial_best_lap, demo_session.trial_last_lap);
    EXPECT_TRUE(fast_lap() != kept);
    EXPECT_LT(fast_lap().size(), kept.size());

    // Starting over: alone again before the line, the best lap kept.
    time_trial_restart();
    EXPECT_EQ(occupied(), std::vector<int>{0});
    EXPECT_EQ(demo_session.playback, nullptr);
    EXPECT_EQ(demo_session.recording, nullptr);
    EXPECT_EQ(demo_session.trial_last_lap, 0);
    EXPECT_GT(demo_session.trial_best_lap, 0);
}

} // namespace

namespace {

TEST_F(DemoSessionTest, AVersionFourDemoPlaysItsShorterRecords)
{
    // Two riders, no start frame in the header, three blocks of 26-byte
    // records: every field in the middle of its range.
    std::string demo = "DL04 2 0\nhill\ndl250\n5\ndk125\n7\n";
    std::string record(26, '\x80');
    record[23] = 0x22; // third gear, a little throttle
    for (int block = 0; block < 3; block++)
        demo += record + record;
    write_file(home.home("demos/old.dldemo"), demo);
    demo_session.wanted = "@demos/old.dldemo";
    int32_t none[rider_slot_count] = {};
    ASSERT_NE(session_setup(none, true, false, 0, 10, 0), nullptr);
    EXPECT_EQ(occupied(), (std::vector<int>{0, 1}));
    EXPECT_EQ(race.start_frame, demo_default_start_frame);
    run(2);
    EXPECT_FALSE(demo_session.exhausted);
    run(1);
    EXPECT_TRUE(demo_session.exhausted);
    for (int m : {0, 1})
        EXPECT_TRUE(bike_finite(session.slots[m].bike));
    EXPECT_EQ(session.slots[0].bike->gear, 2);
}

} // namespace
