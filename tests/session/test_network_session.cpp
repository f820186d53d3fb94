// A server's race in the session, on the tiny track: the set-up from the
// client's slot table, remote riders moved only by their states and timed
// only by the crossings the server relays, and a remote rider silent for a
// second, who meets no bike and holds up no results. The client's socket
// points at a port of the test's where nobody answers: the tests play the
// server's part through the client's record and operations.
#include "bike/bike.h"
#include "bike/bike_model.h"
#include "bike/snapshot.h"
#include "core/demo_race.h"
#include "core/network_session.h"
#include "data/stream.h"
#include "net/history.h"
#include "race/timing.h"
#include "support/session_fixture.h"
#include "track/terrain.h"
#include "track/track.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int32_t local_robot = 20; // the roster rider the client rides with

struct NetworkSessionTest : SessionTest {
    UdpSocket server; // where the client's socket points
    GameClient& client = network_session.client;
    const GameClientOps& ops = network_session.ops;

    void SetUp() override
    {
        // The bikes' collision shapes, so that bikes meet.
        write_file(home.data("bikes.saf"), read_file(std::string(DL_BIN_DIR) + "/bikes.saf"));
        SessionTest::SetUp();
        network_start(kind_numbered_robot + local_robot, 0, false, 0, 0, 1);
        std::string error;
        ASSERT_TRUE(udp_open_server(0, &server, &error)) << error;
    }
    void TearDown() override
    {
        net_client_reset(&client);
        udp_close(&server);
        network_session.record = false;
        SessionTest::TearDown();
    }
    void connect()
    {
        std::string error;
        ASSERT_TRUE(udp_open_client("127.0.0.1:" + std::to_string(udp_local_port(server)), &client.socket, &error))
            << error;
    }
    // The server's race on the test track as the client has it at the race
    // start: the local rider riding slot `riding` (net_no_slot: watching
    // from client slot 7), the remote riders described, and the set-up
    // callout's answer.
    bool set_up(uint32_t riding, const std::vector<std::pair<int, RiderDescription>>& remotes, const char* track = "hill")
    {
        client.client_slot = riding == net_no_slot ? 7 : riding;
        client.riding_slot = riding;
        client.riders[client.client_slot].code = net_rider_local;
        client.race.track = track;
        client.race.laps = 1;
        client.race.start_frame = 1700;
        for (const auto& [slot, rider] : remotes) {
            client.riders[slot].code = net_rider_remote;
            client.riders[slot].description = rider;
        }
        uint8_t checksum[20] = {};
        const bool loaded = ops.setup_session(ops.context, client, checksum);
        if (loaded) {
            EXPECT_EQ(std::memcmp(checksum, loaded_track.checksum, sizeof checksum), 0);
        }
        return loaded;
    }
    static RiderDescription rider(const char* bike, const char* number)
    {
        RiderDescription d;
        d.bike = bike;
        d.number = number;
        return d;
    }
    static Vec3 frame_position(const Bike* bike)
    {
        const dReal* p = dBodyGetPosition(bike->bodies[body_frame]);
        return {float(p[0]), float(p[1]), float(p[2])};
    }
    using Snapshot = std::array<uint8_t, snapshot_v5_size>;
    // The state of a slot's bike standing at (x, z).
    static Snapshot standing_at(int slot, float x, float z)
    {
        Bike* bike = session.slots[slot].bike;
        place_bike(bike, x, z, 0);
        Snapshot snapshot = {};
        EXPECT_TRUE(pack_snapshot(bike, current_terrain, snapshot.data()));
        return snapshot;
    }
    // A remote rider's newest state arrives, of a frame, steps after the
    // one before it (0: none before).
    void arrives(int slot, const Snapshot& snapshot, int32_t frame, int32_t steps)
    {
        ops.apply_snapshot(ops.context, slot, snapshot.data(), steps);
        client.riders[slot].newest_frame = frame;
    }
};

TEST_F(NetworkSessionTest, TheServersRaceIsSetUpFromItsSlotTable)
{
    ASSERT_TRUE(set_up(3, {{0, rider("dk125", "5")}, {1, rider("dl250", "77")}, {6, rider("nosuchbike", "6")}}));
    EXPECT_TRUE(session.network);
    EXPECT_EQ(occupied(), (std::vector<int>{0, 1, 3, 6}));
    // The runner's own rider: the roster robot it told the others of.
    const RiderSlot& local = session.slots[3];
    EXPECT_EQ(local.controller, controller_robot);
    EXPECT_STREQ(local.bike->number_text, "20");
    RiderDescription told;
    network_describe_local(&told);
    EXPECT_EQ(told.number, "20");
    EXPECT_EQ(told.name, "Robot 20");
    EXPECT_STREQ(local.bike->model.name, told.bike.c_str());
    EXPECT_EQ(session.viewed_slot, 3);
    // He stands on the grid in his own slot; the others aside, frozen,
    // each on the bike he named when this program has it. All face the
    // same way: their frames stand as far apart as their places.
    float x, z, heading;
    start_grid_position(3, &x, &z, &heading);
    const Vec3 grid = frame_position(local.bike);
    const struct {
        int slot;
        const char* model;
        const char* number;
    } remote[] = {
        {0, "dk125", "5"},
        {1, "dl250(2008)", "77"},            // a name of older releases
        {6, bike_menu_names()[0], "6"},      // a bike this program does not have
    };
    for (const auto& r : remote) {
        SCOPED_TRACE(r.slot);
        const RiderSlot& slot = session.slots[r.slot];
        EXPECT_EQ(slot.kind, kind_remote);
        EXPECT_EQ(slot.controller, controller_outside);
        EXPECT_STREQ(slot.bike->model.name, r.model);
        EXPECT_STREQ(slot.bike->number_text, r.number);
        EXPECT_FALSE(dBodyIsEnabled(slot.bike->bodies[body_frame]));
        EXPECT_NEAR(frame_position(slot.bike).x - grid.x, 25 + 25 * r.slot - x, 0.5);
        EXPECT_NEAR(frame_position(slot.bike).z - grid.z, 25 - z, 0.5);
    }
    // The server's start and length.
    EXPECT_EQ(race.start_frame, 1700);
    EXPECT_EQ(race.race_laps, 1);
    EXPECT_EQ(race.time_limit_frames, 0);

    // A spectator alone sees an empty track: no robot is put in.
    net_client_reset(&client);
    ASSERT_TRUE(set_up(net_no_slot, {}));
    EXPECT_TRUE(occupied().empty());
    // A track this program lacks is refused.
    net_client_reset(&client);
    EXPECT_FALSE(set_up(2, {{0, rider("dk125", "5")}}, "nowhere"));
    // An offline race after it is no server's.
    int32_t kinds[rider_slot_count] = {kind_robot};
    ASSERT_NE(session_setup(kinds, false, false, 0, 1, 0), nullptr);
    EXPECT_FALSE(session.network);
}

TEST_F(NetworkSessionTest, TheServersRaceRidesTheGroundAsShipped)
{
    // An offline race wears the ground: its heights change.
    int32_t kinds[rider_slot_count] = {kind_robot};
    ASSERT_NE(session_setup(kinds, false, false, 0, 1, 0), nullptr);
    EXPECT_FALSE(current_terrain->heights_locked);
    const int32_t cell = current_terrain->samples / 2 * (current_terrain->samples + 1);
    const float shipped = current_terrain->heights[cell];
    current_terrain->heights[cell] = shipped + 3;
    current_terrain->modified = true;
    // The server's race loads it again as shipped and locks its heights.
    ASSERT_TRUE(set_up(3, {{0, rider("dk125", "5")}}));
    EXPECT_FALSE(current_terrain->modified);
    EXPECT_EQ(current_terrain->heights[cell], shipped);
    EXPECT_TRUE(current_terrain->heights_locked);
    // The next offline race digs again.
    ASSERT_NE(session_setup(kinds, false, false, 0, 1, 0), nullptr);
    EXPECT_FALSE(current_terrain->heights_locked);
}

TEST_F(NetworkSessionTest, StepsWaitForTheServersFrame)
{
    EXPECT_TRUE(network_step()) << "not connected: the session's own race steps";
    ASSERT_TRUE(set_up(0, {{1, rider("dk125", "5")}}));
    connect();
    EXPECT_FALSE(network_step()) << "no frame from the server yet";
    client.latest_server_frame = 700;
    EXPECT_TRUE(network_step());
    EXPECT_EQ(network_local_slot(), 0);
    net_client_reset(&client);
    EXPECT_EQ(network_local_slot(), -1);
}

TEST_F(NetworkSessionTest, RemoteRidersMoveByTheirStatesAndAreTimedByTheServer)
{
    ASSERT_TRUE(set_up(0, {{1, rider("dk125", "5")}}));
    connect();
    client.latest_server_frame = 1000;
    race.frame = 1000;
    // Two states four frames apart, 2 ft along z: 64 ft/s, carried on from
    // the newest every step.
    const Snapshot earlier = standing_at(1, 60, 50), later = standing_at(1, 60, 52);
    arrives(1, earlier, 996, 0);
    arrives(1, later, 1000, 4);
    const Vec3 newest = frame_position(session.slots[1].bike);
    for (int s = 0; s < 8; s++)
        simulation_step();
    // The last step carried him 7 frames on from his state of frame 1000.
    const Vec3 now = frame_position(session.slots[1].bike);
    EXPECT_NEAR(now.z - newest.z, 7 * 2.0 / 4, 0.05);
    EXPECT_NEAR(now.x, newest.x, 0.05);

    // Through the first gate (z = 100 going +z) he is not timed here ...
    Bike* remote = session.slots[1].bike;
    arrives(1, standing_at(1, 40, 103), race.frame, 0);
    simulation_step();
    EXPECT_EQ(remote->timing.gates_passed, 0);
    // ... where this program would time him, were he its own;
    update_rider_timing(remote);
    EXPECT_EQ(remote->timing.gates_passed, 1);
    set_progress(remote, 0);
    // his crossings are those the server relays.
    ops.set_crossing(ops.context, 1, 0, 1005);
    EXPECT_EQ(remote->timing.gates_passed, 1);
    EXPECT_EQ(crossing_frame(remote, 0), 1005);
}

TEST_F(NetworkSessionTest, ARemoteRiderSilentForASecondMeetsNoBikeAndHoldsUpNoResults)
{
    ASSERT_TRUE(set_up(0, {{1, rider("dk125", "5")}}));
    connect();
    client.latest_server_frame = 1000;
    race.frame = 1000;
    Bike* local = session.slots[0].bike;
    Bike* remote = session.slots[1].bike;
    const Vec3 grid = frame_position(local);
    // Right beside the local bike: silent, he is passed through; with
    // fresh news he is met.
    for (const bool fresh : {false, true}) {
        SCOPED_TRACE(fresh);
        place_bike(local, grid.x, grid.z, 0);
        arrives(1, standing_at(1, grid.x + 1, grid.z), fresh ? race.frame : race.frame - network_silence_frames, 0);
        EXPECT_EQ(network_rider_silent(1), !fresh);
        const int64_t before = session.bike_contacts;
        simulation_step();
        EXPECT_EQ(session.bike_contacts > before, fresh);
    }
    EXPECT_FALSE(network_rider_silent(0)) << "the local rider is never silent";

    // The local rider has taken the flag; the remote rider, a gate behind,
    // holds the results while his news is fresh, and not a step longer.
    set_crossing(local, 0, 1010);
    set_crossing(local, 1, 1020);
    ops.set_crossing(ops.context, 1, 0, 1015);
    ops.update_standings(ops.context);
    client.riders[1].newest_frame = race.frame;
    network_update_riders();
    EXPECT_FALSE(race.results_final);
    race.frame += network_silence_frames - 1;
    network_update_riders();
    EXPECT_FALSE(race.results_final);
    race.frame += 1;
    network_update_riders();
    ASSERT_TRUE(race.results_final);
    ASSERT_EQ(race.final_count, 2);
    EXPECT_EQ(race.final_order[0].slot, 0);
    EXPECT_EQ(race.final_order[1].slot, 1);
    EXPECT_EQ(race.final_order[1].gates, 1);
    EXPECT_EQ(remote->timing.retired, 0);

    // His finish arrives after all, late over a bad network: the results
    // are made again with it, and he is classified on the lap he rode.
    ops.set_crossing(ops.context, 1, 1, 1100);
    ops.update_standings(ops.context);
    ASSERT_TRUE(race.results_final);
    ASSERT_EQ(race.final_count, 2);
    EXPECT_EQ(race.final_order[1].slot, 1);
    EXPECT_EQ(race.final_order[1].gates, 2);
    EXPECT_EQ(race.final_order[1].last_frame, 1100);
}

// A server's race is recorded 127 frames late, every rider in it, each as
// the client's history has him: the block of frame 0 is written at frame
// 127, the remote rider's from the states that came.
TEST_F(NetworkSessionTest, AServersRaceIsRecordedLateFromTheHistory)
{
    network_session.record = true;
    ASSERT_TRUE(set_up(0, {{2, rider("dk125", "5")}}));
    ASSERT_NE(demo_session.recording, nullptr);
    EXPECT_EQ(demo_session.recorded_count, 2);
    EXPECT_TRUE(recorded_slot(2)) << "a remote rider goes into the demo";
    std::vector<Snapshot> local, remote;
    for (int32_t frame = 0; frame <= 130; frame++) {
        race.frame = frame;
        local.push_back(standing_at(0, 20 + 0.1f * frame, 30));
        remote.push_back(standing_at(2, 60, 30 + 0.2f * frame));
        history_store(&client.riders[0].history, frame, local.back().data());
        if (frame % 4 == 0) // states come every fourth frame
            history_store(&client.riders[2].history, frame, remote.back().data());
        write_frame();
    }
    EXPECT_EQ(demo_session.next_block_frame, 4) << "frames 127 to 130 wrote frames 0 to 3";
    // Leaving the race, the frames held back are written.
    write_last_frames();
    ASSERT_TRUE(stop_recording());
    std::string demo;
    DemoHeader header;
    const size_t block = 2 * snapshot_v5_size;
    // The demo's header and how many blocks follow it.
    auto written = [&] {
        demo = read_file(home.home("demos/default.dldemo"));
        DataStream* in = data_open(home.home("demos/default.dldemo").c_str(), "rb");
        EXPECT_NE(in, nullptr);
        header = {};
        EXPECT_TRUE(in && read_demo_header(in, &header));
        if (in)
            data_close(in);
        const size_t body = demo.size() - size_t(header.block0_offset);
        EXPECT_EQ(body % block, 0u);
        return body / block;
    };
    ASSERT_EQ(written(), 131u);
    ASSERT_EQ(header.riders.size(), 2u);
    EXPECT_EQ(header.riders[1].number, "5");
    auto record = [&](int32_t b, int32_t rider) {
        const size_t at = size_t(header.block0_offset) + size_t(b) * block + size_t(rider) * snapshot_v5_size;
        return demo.substr(at, snapshot_v5_size);
    };
    auto bytes = [](const Snapshot& s) { return std::string(s.begin(), s.end()); };
    for (int32_t b = 0; b < 4; b++) {
        SCOPED_TRACE(b);
        EXPECT_EQ(record(b, 0), bytes(local[size_t(b)]));
        uint8_t expected[snapshot_v5_size];
        history_state(client.riders[2].history, b, remote[0].data(), expected);
        EXPECT_EQ(record(b, 1), std::string(expected, expected + snapshot_v5_size));
    }
    EXPECT_EQ(record(130, 0), bytes(local[130]));
    EXPECT_EQ(record(0, 1), bytes(remote[0]));
    EXPECT_EQ(record(130, 1), bytes(remote[128])) << "after the newest state, the newest";
    EXPECT_NE(record(2, 1), bytes(remote[0])) << "between two states, the two interpolated";

    // The client's first step comes at the server's frame, well after the
    // set-up: the frames before it are filled in, so that block k still
    // holds frame k; a recording that begins after the start begins there.
    const struct {
        int32_t start_frame, first_step;
        size_t blocks;
    } cases[] = {
        {1700, 300, 174},  // frames 0 to 173, the riders on the grid
        {1700, 1827, 1701}, // up to the start itself
        {100, 300, 1},     // frame 173 alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first_step);
        race.start_frame = c.start_frame;
        race.frame = 0;
        ASSERT_TRUE(start_recording(default_demo));
        write_frame();
        race.frame = c.first_step;
        write_frame();
        ASSERT_TRUE(stop_recording());
        EXPECT_EQ(written(), c.blocks);
    }
}

} // namespace
