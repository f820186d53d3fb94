// The multiplayer client against a scripted server on the loopback: the
// packets it sends and their order through a whole join, what it takes from
// each server packet and what it refuses, reliable messages both ways, the
// race clock, restarts, kicks, disconnects, silence, and the simulated bad
// network. The game around the client is a fake whose clock the tests move.
#include "net/client.h"

#include "base/units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <poll.h>
#include <set>
#include <string>
#include <vector>

namespace {

using Snapshot = std::array<uint8_t, snapshot_v5_size>;

Snapshot filled(uint8_t byte)
{
    Snapshot s;
    s.fill(byte);
    return s;
}

// The server's copy of the track, which the fake game loads unchanged
// unless a test says otherwise.
std::array<uint8_t, 20> track_checksum()
{
    std::array<uint8_t, 20> sum;
    for (size_t i = 0; i < sum.size(); i++)
        sum[i] = uint8_t(0x40 + i);
    return sum;
}

// The game around the client: a clock, a frame counter that runs once the
// session is set up, 40 slots, the local rider's timing, and a record of
// every call the client made.
struct FakeGame {
    double now = 500;
    int32_t frame = 0;
    bool session = false;
    std::set<std::string> tracks = {"dunebowl", "rabbithill"};
    std::array<uint8_t, 20> loaded_checksum = track_checksum();
    bool bikes[net_slot_count] = {};
    int32_t gates = 0;
    std::map<int32_t, int32_t> crossing_frames; // the local rider's
    int32_t last_position = 29;
    RiderDescription local{"dl250(2009)", "gear_red", "", "wheels_black", "helmet_blue", "77", "Dusty"};
    const GameClient* client = nullptr; // whose slot packs as the local bike

    std::vector<std::string> messages;
    std::vector<int32_t> frames_set;
    int sends = 0;           // datagrams through the send operation, when the test sets it
    bool drop_sends = false; // and whether it lets them go
    int setups = 0;
    int32_t codes_at_setup[net_slot_count] = {};
    ClientRaceSettings race_at_setup;
    uint32_t riding_at_setup = 0;
    struct Applied {
        int32_t slot;
        Snapshot snapshot;
        int32_t steps;
    };
    std::vector<Applied> applied;
    std::vector<std::pair<int32_t, int32_t>> extrapolated; // slot, steps
    struct Crossing {
        int32_t slot, position, frame;
    };
    std::vector<Crossing> crossings;
    int standings = 0;

    // The local bike's state tells the frame it was packed in; a remote
    // bike's is all 0xaa.
    Snapshot live_state(int32_t slot) const
    {
        return uint32_t(slot) == client->client_slot ? filled(uint8_t(frame)) : filled(0xaa);
    }
    int count(const std::string& message) const
    {
        return int(std::count(messages.begin(), messages.end(), message));
    }
};

// Every slot the client names to the game must be one of the 40; a wrong
// one fails the test, and counts as a slot with a bike so that whatever
// the client does with it next shows.
bool slot_named(int32_t slot)
{
    EXPECT_TRUE(slot >= 0 && slot < net_slot_count) << "the client named slot " << slot;
    return slot >= 0 && slot < net_slot_count;
}

GameClientOps fake_ops(FakeGame* game)
{
    GameClientOps ops{};
    ops.context = game;
    ops.now = [](void* g) { return static_cast<FakeGame*>(g)->now; };
    ops.post_message = [](void* g, const char* text) { static_cast<FakeGame*>(g)->messages.push_back(text); };
    ops.track_known = [](void* g, const char* name) { return static_cast<FakeGame*>(g)->tracks.count(name) > 0; };
    ops.setup_session = [](void* g, const GameClient& c, uint8_t checksum[20]) {
        FakeGame* game = static_cast<FakeGame*>(g);
        game->setups++;
        game->session = true;
        game->frame = 0;
        game->race_at_setup = c.race;
        game->riding_at_setup = c.riding_slot;
        for (int s = 0; s < net_slot_count; s++) {
            game->codes_at_setup[s] = c.riders[s].code;
            game->bikes[s] = c.riders[s].code != net_rider_none;
        }
        std::memcpy(checksum, game->loaded_checksum.data(), 20);
        return true;
    };
    ops.frame = [](void* g) { return static_cast<FakeGame*>(g)->frame; };
    ops.set_frame = [](void* g, int32_t frame) {
        static_cast<FakeGame*>(g)->frame = frame;
        static_cast<FakeGame*>(g)->frames_set.push_back(frame);
    };
    ops.local_rider = [](void* g, RiderDescription* out) { *out = static_cast<FakeGame*>(g)->local; };
    ops.has_bike = [](void* g, int32_t slot) { return !slot_named(slot) || static_cast<FakeGame*>(g)->bikes[slot]; };
    ops.gates_passed = [](void* g, int32_t slot) {
        slot_named(slot);
        return static_cast<FakeGame*>(g)->gates;
    };
    ops.crossing_frame = [](void* g, int32_t, int32_t position) {
        const auto& frames = static_cast<FakeGame*>(g)->crossing_frames;
        const auto found = frames.find(position);
        return found == frames.end() ? -1 : found->second;
    };
    ops.last_position = [](void* g) { return static_cast<FakeGame*>(g)->last_position; };
    ops.pack_snapshot = [](void* g, int32_t slot, uint8_t out[snapshot_v5_size]) {
        const FakeGame* game = static_cast<FakeGame*>(g);
        if (!slot_named(slot) || !game->bikes[slot])
            return false;
        const Snapshot s = game->live_state(slot);
        std::copy(s.begin(), s.end(), out);
        return true;
    };
    ops.apply_snapshot = [](void* g, int32_t slot, const uint8_t snapshot[snapshot_v5_size], int32_t steps) {
        slot_named(slot);
        FakeGame::Applied a{slot, {}, steps};
        std::copy(snapshot, snapshot + snapshot_v5_size, a.snapshot.begin());
        static_cast<FakeGame*>(g)->applied.push_back(a);
    };
    ops.extrapolate = [](void* g, int32_t slot, int32_t steps) {
        slot_named(slot);
        static_cast<FakeGame*>(g)->extrapolated.emplace_back(slot, steps);
    };
    ops.set_crossing = [](void* g, int32_t slot, int32_t position, int32_t frame) {
        slot_named(slot);
        static_cast<FakeGame*>(g)->crossings.push_back({slot, position, frame});
    };
    ops.update_standings = [](void* g) { static_cast<FakeGame*>(g)->standings++; };
    return ops;
}

// Waits (a second at most) until a socket has a datagram to read, so that a
// step after a send does not race the loopback.
void wait_readable(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    poll(&p, 1, 1000);
}

// The server's end: a socket on a port of its own, everything the client
// sent, decoded, and a way to answer.
struct ScriptedServer {
    UdpSocket socket;
    int port = 0;
    NetAddress client;
    bool heard_client = false;
    std::vector<ClientPacket> received;
    // Called for every packet as it is read, to answer it.
    std::function<void(const ClientPacket&)> script;

    ScriptedServer()
    {
        std::string error;
        EXPECT_TRUE(udp_open_server(0, &socket, &error)) << error;
        port = udp_local_port(socket);
    }
    ~ScriptedServer() { udp_close(&socket); }

    // What the client sent outside a step.
    void wait_and_drain()
    {
        wait_readable(socket.fd);
        drain();
    }
    void drain()
    {
        uint8_t buffer[net_datagram_limit];
        size_t size = 0;
        NetAddress from;
        while (udp_receive(socket, buffer, sizeof buffer, &size, &from, nullptr) == udp_received) {
            client = from;
            heard_client = true;
            ClientPacket p;
            if (decode_client_packet(buffer, size, &p) != packet_read) {
                ADD_FAILURE() << "the client sent a datagram that does not read, type " << int(buffer[0]);
                continue;
            }
            received.push_back(p);
            if (script)
                script(p);
        }
    }
    void send_bytes(const uint8_t* data, size_t size)
    {
        ASSERT_TRUE(heard_client) << "the server answers only a client it heard from";
        std::string error;
        ASSERT_TRUE(udp_send_to(socket, client, data, size, &error)) << error;
    }
    void send(const ServerPacket& p)
    {
        uint8_t bytes[net_datagram_limit];
        send_bytes(bytes, encode_server_packet(p, bytes));
    }
    // The packets of a type the client sent, in order.
    std::vector<ClientPacket> of_type(uint8_t type) const
    {
        std::vector<ClientPacket> out;
        for (const ClientPacket& p : received)
            if (p.type == type)
                out.push_back(p);
        return out;
    }
};

constexpr uint32_t own_slot = 7;
constexpr uint32_t own_token = 0xc0ffee;
constexpr uint32_t race = 12;
constexpr int32_t ten_minutes = 10 * 60 * 128;

ServerPacket welcome(uint32_t slot = own_slot)
{
    ServerPacket p;
    p.type = server_welcome;
    p.client_slot = slot;
    p.token = own_token;
    return p;
}

ServerPacket track(const char* name = "dunebowl", uint32_t race_id = race, int32_t time_limit = ten_minutes,
                   int32_t laps = 2)
{
    ServerPacket p;
    p.type = server_track;
    p.race_id = race_id;
    p.time_limit = time_limit;
    p.laps = laps;
    p.start_frame = 1800;
    const auto sum = track_checksum();
    std::copy(sum.begin(), sum.end(), p.checksum);
    set_packet_text(p.text, name);
    return p;
}

ServerPacket rider_slot(uint32_t slot, const char* text, uint32_t race_id = race)
{
    ServerPacket p;
    p.type = server_rider_slot;
    p.race_id = race_id;
    p.rider_slot = slot;
    set_packet_text(p.text, text);
    return p;
}

ServerPacket race_start(uint32_t riding = own_slot, uint32_t race_id = race)
{
    ServerPacket p;
    p.type = server_race_start;
    p.race_id = race_id;
    p.rider_slot = riding;
    set_packet_text(p.text, "dl250(2009)|gear_red||wheels_black|helmet_blue\n77\nDusty");
    return p;
}

ServerPacket time_packet(uint32_t server_frame, uint32_t echo = 0, uint32_t race_id = race)
{
    ServerPacket p;
    p.type = server_time;
    p.race_id = race_id;
    p.server_frame = server_frame;
    p.echo_frame = echo;
    return p;
}

struct StateOf {
    uint32_t slot, frame;
    uint8_t fill;
};

ServerPacket states(uint32_t server_frame, std::vector<StateOf> records, uint32_t race_id = race)
{
    ServerPacket p = time_packet(server_frame, 0, race_id);
    p.type = server_states;
    p.state_count = uint32_t(records.size());
    for (size_t i = 0; i < records.size(); i++) {
        p.states[i].rider_slot = records[i].slot;
        p.states[i].ping = 9;
        p.states[i].frame = records[i].frame;
        std::memset(p.states[i].snapshot, records[i].fill, snapshot_v5_size);
    }
    return p;
}

ServerPacket text_message(uint32_t sequence, const char* text)
{
    ServerPacket p;
    p.type = server_reliable;
    p.sequence = sequence;
    p.subtype = reliable_text;
    set_packet_text(p.text, text);
    return p;
}

ServerPacket crossings(uint32_t sequence, std::vector<GateCrossing> records, uint32_t race_id = race)
{
    ServerPacket p;
    p.type = server_reliable;
    p.sequence = sequence;
    p.subtype = reliable_crossings;
    p.race_id = race_id;
    p.crossing_count = uint32_t(records.size());
    std::copy(records.begin(), records.end(), p.crossings);
    return p;
}

ServerPacket bare(uint8_t type, uint32_t race_id = race)
{
    ServerPacket p;
    p.type = type;
    p.race_id = race_id;
    return p;
}

// A client, the game around it and a server, and the steps that join them
// up to a stage of the connection.
struct Session {
    FakeGame game;
    GameClient client;
    ScriptedServer server;
    GameClientOps ops;

    explicit Session(double fake_lag = 0, int32_t fake_loss = 0, uint32_t seed = 5489)
    {
        net_client_init(&client, fake_lag, fake_loss, seed);
        game.client = &client;
        ops = fake_ops(&game);
    }
    ~Session() { net_client_reset(&client); }

    // One network step and the simulation step after it.
    void step()
    {
        game.now += step_length;
        net_network_step(&client, ops);
        if (game.session)
            game.frame++;
        server.drain();
    }
    void run(double seconds)
    {
        const double until = game.now + seconds;
        while (game.now < until - 1e-9)
            step();
    }
    // Runs until the server has a packet of that type (at most 30 s of
    // the client's clock).
    bool run_until(uint8_t type)
    {
        for (int n = 0; n < 30 * 128; n++) {
            if (!server.of_type(type).empty())
                return true;
            step();
        }
        return false;
    }
    // The server sends; the client has it in its next step.
    void deliver(const ServerPacket& p)
    {
        server.send(p);
        if (net_connected(client))
            wait_readable(client.socket.fd);
        step();
    }
    void deliver_bytes(const std::vector<uint8_t>& bytes)
    {
        server.send_bytes(bytes.data(), bytes.size());
        if (net_connected(client))
            wait_readable(client.socket.fd);
        step();
    }

    enum Stage { contacting, welcomed, track_known, ready, in_game };
    // Connects and goes through the handshake to a stage, the server
    // answering at once; riding says whether the client rides a slot or
    // spectates. Rider 2 is another player.
    void join(Stage stage, bool riding = true, int32_t time_limit = ten_minutes, int32_t laps = 2)
    {
        net_connect(&client, ops, "127.0.0.1:" + std::to_string(server.port), nullptr);
        step();
        ASSERT_TRUE(net_connected(client));
        ASSERT_FALSE(server.received.empty()) << "no contact";
        if (stage == contacting)
            return;
        deliver(welcome());
        if (stage == welcomed)
            return;
        deliver(track("dunebowl", race, time_limit, laps));
        deliver(rider_slot(2, "dk250f(2009)\n12\nRival"));
        if (stage == track_known)
            return;
        deliver(race_start(riding ? own_slot : uint32_t(net_no_slot)));
        if (stage == ready)
            return;
        deliver(time_packet(1000));
        ASSERT_EQ(client.state, net_in_game);
    }
    // The messages posted since a mark.
    std::vector<std::string> messages_since(size_t mark) const
    {
        return std::vector<std::string>(game.messages.begin() + long(mark), game.messages.end());
    }
};

// The whole join against a server that answers each packet as it comes:
// contact, client info with the password's proof, track acknowledgment, a
// bike acknowledgment for each rider slot that is new and higher, ready,
// then a state packet on every fourth frame.
TEST(GameClient, JoinsARaceInOrder)
{
    Session s;
    ServerPacket second_five = rider_slot(5, "dz250(2009)\n5\nFive again");
    s.server.script = [&](const ClientPacket& p) {
        switch (p.type) {
        case client_contact: s.server.send(welcome()); break;
        case client_info: s.server.send(track()); break;
        case client_track_ack: s.server.send(rider_slot(2, "dk250f(2009)|a|b|c|d\n12\nRival")); break;
        case client_bike_ack:
            if (p.rider_slot == 2) {
                s.server.send(rider_slot(5, "dy250f(2008)\n5\nFive"));
            } else if (p.rider_slot == 5) {
                // A copy of slot 5 and a lower slot after it: both late.
                s.server.send(second_five);
                s.server.send(rider_slot(3, "dl125\n3\nThree"));
                s.server.send(race_start());
            }
            break;
        case client_ready: s.server.send(time_packet(1000)); break;
        default: break;
        }
    };
    net_connect(&s.client, s.ops, "127.0.0.1:" + std::to_string(s.server.port), "secret");
    for (int n = 0; n < 30 * 128 && s.server.of_type(client_state).size() < 4; n++)
        s.step();

    // Each packet of the handshake, repeats (once a second, should an
    // answer be slow) taken as one.
    std::vector<std::pair<int, uint32_t>> order;
    for (const ClientPacket& p : s.server.received) {
        const std::pair<int, uint32_t> key{p.type, p.type == client_bike_ack ? p.rider_slot : 0};
        if (order.empty() || order.back() != key)
            order.push_back(key);
    }
    const std::vector<std::pair<int, uint32_t>> expected = {
        {client_contact, 0}, {client_info, 0},  {client_track_ack, 0}, {client_bike_ack, 2},
        {client_bike_ack, 5}, {client_ready, 0}, {client_state, 0}};
    EXPECT_EQ(order, expected);

    const ClientPacket contact = s.server.of_type(client_contact).at(0);
    EXPECT_TRUE(contact.password_given);
    EXPECT_EQ(contact.version, uint32_t(net_contact_version));
    const ClientPacket info = s.server.of_type(client_info).at(0);
    EXPECT_EQ(info.client_slot, own_slot);
    EXPECT_EQ(info.token, own_token);
    EXPECT_EQ(info.proof, password_proof("secret", own_token));
    EXPECT_EQ(std::string(info.text), rider_text(s.game.local, net_client_info_text_space));
    for (uint8_t type : {client_track_ack, client_bike_ack, client_ready, client_state})
        for (const ClientPacket& p : s.server.of_type(type)) {
            EXPECT_EQ(p.client_slot, own_slot);
            EXPECT_EQ(p.token, own_token);
            EXPECT_EQ(p.race_id, race);
        }

    // State packets: every fourth frame from the server's frame on, with
    // the latest server frame and the bike as it was in that frame.
    const std::vector<ClientPacket> sent = s.server.of_type(client_state);
    ASSERT_GE(sent.size(), 4u);
    for (size_t i = 0; i < sent.size(); i++) {
        EXPECT_EQ(sent[i].client_frame % 4, 0u);
        if (i > 0) {
            EXPECT_EQ(sent[i].client_frame, sent[i - 1].client_frame + 4);
        }
        EXPECT_EQ(sent[i].server_frame, 1000u);
        EXPECT_EQ(sent[i].snapshot[0], uint8_t(sent[i].client_frame));
    }

    // The session was set up with the server's race and the riders it
    // announced: 2 and 5 remote, our own slot local, 3 never.
    EXPECT_EQ(s.game.setups, 1);
    EXPECT_EQ(s.game.race_at_setup.track, "dunebowl");
    EXPECT_EQ(s.game.race_at_setup.time_limit, ten_minutes);
    EXPECT_EQ(s.game.race_at_setup.laps, 2);
    EXPECT_EQ(s.game.race_at_setup.start_frame, 1800);
    EXPECT_EQ(s.game.riding_at_setup, own_slot);
    for (int slot = 0; slot < net_slot_count; slot++) {
        const int32_t want = slot == 2 || slot == 5 ? net_rider_remote
                             : slot == int(own_slot) ? net_rider_local
                                                      : net_rider_none;
        EXPECT_EQ(s.game.codes_at_setup[slot], want) << "slot " << slot;
    }
    EXPECT_EQ(s.client.riders[2].description.helmet, "d");
    EXPECT_EQ(s.client.riders[5].description.name, "Five");

    for (const char* message : {"Contacting server\n", "Sending client info\n", "Sending track acknowledgment\n",
                                "Sending bike acknowledgment 2\n", "Sending bike acknowledgment 5\n",
                                "10 minutes + 2 laps\n"})
        EXPECT_GE(s.game.count(message), 1) << message;
    EXPECT_EQ(s.game.count("Sending bike acknowledgment 3\n"), 0);
    EXPECT_EQ(s.game.count("10 minutes + 2 laps\n"), 1);
}

TEST(GameClient, RefusesAServerOfAnotherVersionAndDisconnects)
{
    Session s;
    s.join(Session::contacting);
    // The encoder writes our own version; an older server's welcome is
    // made by hand.
    uint8_t bytes[net_datagram_limit];
    const size_t size = encode_server_packet(welcome(), bytes);
    bytes[9] = 3;
    s.deliver_bytes(std::vector<uint8_t>(bytes, bytes + size));
    EXPECT_EQ(s.game.count("Server version does not match client version\n"), 1);
    EXPECT_EQ(s.client.state, net_disconnecting);
    s.run(2.5);
    const std::vector<ClientPacket> goodbyes = s.server.of_type(client_disconnect);
    EXPECT_GE(goodbyes.size(), 2u);
    for (const ClientPacket& p : goodbyes) {
        EXPECT_EQ(p.client_slot, own_slot);
        EXPECT_EQ(p.token, own_token);
    }
    EXPECT_TRUE(s.server.of_type(client_info).empty());
    EXPECT_GE(s.game.count("Disconnecting\n"), 2);
}

// The track packet: one the track list does not know, or a track whose
// copy here differs from the server's, ends the connection.
TEST(GameClient, RefusesATrackItCannotRaceOn)
{
    struct Case {
        const char* name;
        bool modified;
        const char* message;
    };
    for (const Case& c : {Case{"nowhere", false, "Can't find track 'nowhere'\n"},
                          Case{"dunebowl", true,
                               "Client track modified - does not match server's track (dunebowl)\n"}}) {
        SCOPED_TRACE(c.message);
        Session s;
        if (c.modified)
            s.game.loaded_checksum[19] ^= 1;
        s.join(Session::welcomed);
        s.deliver(track(c.name));
        if (!c.modified)
            EXPECT_EQ(s.game.setups, 0);
        else
            s.deliver(race_start());
        EXPECT_EQ(s.game.count(c.message), 1);
        EXPECT_EQ(s.client.state, net_disconnecting);
        s.run(1.5);
        EXPECT_FALSE(s.server.of_type(client_disconnect).empty());
        EXPECT_TRUE(s.server.of_type(client_ready).empty());
    }
}

// The server's reliable messages, duplicated, out of order and one from
// the future: each used once and in order; a repeat is acknowledged again,
// one from the future not at all (the server sends it again).
TEST(GameClient, TakesReliableMessagesOnceInOrder)
{
    Session s;
    s.join(Session::in_game);
    const size_t mark = s.game.messages.size();
    const size_t acks_before = s.server.of_type(client_ack).size();
    for (const auto& [sequence, text] : std::vector<std::pair<uint32_t, const char*>>{
             {0, "zero"}, {0, "zero"}, {2, "two"}, {1, "one"}, {1, "one"}, {2, "two"}, {3, "three"}})
        s.deliver(text_message(sequence, text));

    EXPECT_EQ(s.messages_since(mark), (std::vector<std::string>{"zero", "one", "two", "three"}));
    std::vector<uint32_t> acks;
    for (const ClientPacket& p : s.server.of_type(client_ack))
        acks.push_back(p.sequence);
    acks.erase(acks.begin(), acks.begin() + long(acks_before));
    EXPECT_EQ(acks, (std::vector<uint32_t>{0, 0, 1, 1, 2, 3}));
    EXPECT_EQ(s.client.expected_sequence, 4u);
}

// A chat line goes out reliably once the server gave us a slot, cut to the
// longest chat text; before that, and without a connection, it is refused.
TEST(GameClient, SendsChatLinesOnlyInTheRace)
{
    {
        Session early;
        EXPECT_FALSE(net_send_chat(&early.client, "nobody hears")) << "not connected";
        early.join(Session::welcomed);
        EXPECT_FALSE(net_send_chat(&early.client, "too early")) << "a message the server cannot place yet";
    }
    Session s;
    s.join(Session::in_game);
    const std::string long_line(net_chat_limit + 40, 'w');
    ASSERT_TRUE(net_send_chat(&s.client, long_line));
    s.step();
    const std::vector<ClientPacket> sent = s.server.of_type(client_reliable);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().subtype, reliable_text);
    EXPECT_EQ(std::string(sent.back().text), long_line.substr(0, net_chat_limit));
}

// Our own reliable messages: a gate crossed goes out with the frame it was
// crossed in, stop and wait: the head is resent every half second until its
// acknowledgment, an acknowledgment of another number changes nothing, and
// only then the next goes out.
TEST(GameClient, ReportsGateCrossingsReliablyOneAtATime)
{
    Session s;
    s.join(Session::in_game);
    s.game.crossing_frames = {{0, 2000}, {1, 2600}};
    s.game.gates = 1;
    s.step();
    s.game.gates = 2;
    net_rider_changed(&s.client);
    s.run(1.1);

    std::vector<ClientPacket> sent = s.server.of_type(client_reliable);
    ASSERT_GE(sent.size(), 2u);
    for (const ClientPacket& p : sent) {
        EXPECT_EQ(p.sequence, 0u);
        EXPECT_EQ(p.subtype, reliable_crossings);
        EXPECT_EQ(p.race_id, race);
        EXPECT_EQ(p.crossing.position, 0);
        EXPECT_EQ(p.crossing.frame, 2000);
    }
    EXPECT_LE(sent.size(), 4u) << "resent more often than every half second";

    ServerPacket wrong = bare(server_ack);
    wrong.sequence = 1; // the next message's number, not the head's
    s.deliver(wrong);
    s.server.received.clear();
    s.run(0.6);
    sent = s.server.of_type(client_reliable);
    ASSERT_FALSE(sent.empty());
    for (const ClientPacket& p : sent)
        EXPECT_EQ(p.sequence, 0u);

    s.server.received.clear();
    s.deliver(bare(server_ack)); // the next goes out in the same step
    sent = s.server.of_type(client_reliable);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].sequence, 1u);
    EXPECT_EQ(sent[0].crossing.position, 1);
    EXPECT_EQ(sent[0].crossing.frame, 2600);

    ServerPacket ack = bare(server_ack);
    ack.sequence = 1;
    s.server.received.clear();
    s.deliver(ack);
    sent = s.server.of_type(client_reliable);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].sequence, 2u);
    EXPECT_EQ(sent[0].subtype, reliable_rider_text);
    EXPECT_EQ(std::string(sent[0].text), rider_text(s.game.local, net_datagram_limit - 14));
}

// The race clock: the first time or states packet puts the local frame at
// the server's, later ones never do; the latest server frame is counted
// on every step; the echo of our frame gives the ping.
TEST(GameClient, SetsTheFrameFromTheFirstServerFrameOnly)
{
    Session s;
    s.join(Session::in_game);
    EXPECT_EQ(s.game.frames_set, std::vector<int32_t>{1000});
    s.run(1);
    s.deliver(time_packet(1300, uint32_t(s.game.frame - 10)));
    s.deliver(states(1304, {}));
    s.deliver(time_packet(1200)); // older: changes nothing
    EXPECT_EQ(s.game.frames_set, std::vector<int32_t>{1000});
    EXPECT_EQ(s.client.latest_server_frame, 1304u);
    EXPECT_EQ(s.client.server_frame_estimate, 1305u);
    s.run(10 * step_length);
    EXPECT_EQ(s.client.server_frame_estimate, 1315u);
    EXPECT_EQ(s.client.ping, 10);
    const int32_t frame = int32_t(s.client.server_frame_estimate) - 4;
    EXPECT_EQ(net_ping_text(s.client, frame), "Ping - 78ms (31ms offset)");
}

TEST(GameClient, AnnouncesTheRaceLengthOnce)
{
    struct Case {
        int32_t time_limit, laps;
        const char* message;
    };
    for (const Case& c : {Case{ten_minutes, 2, "10 minutes + 2 laps\n"}, Case{ten_minutes, 0, "10 minutes\n"},
                          Case{0, 5, "5 laps\n"}, Case{90 * 128, 1, "2 minutes + 1 laps\n"}}) {
        SCOPED_TRACE(c.message);
        Session s;
        s.join(Session::ready, true, c.time_limit, c.laps);
        const size_t mark = s.game.messages.size();
        s.deliver(time_packet(1000));
        s.deliver(time_packet(1004));
        EXPECT_EQ(s.messages_since(mark), std::vector<std::string>{c.message});
        EXPECT_EQ(s.client.state, net_in_game);
    }
}

// States of another rider while riding: each newer one moves his bike at
// once with the frames since the one before; an older one is dropped; in
// the simulation step he is carried on from his newest, at most 64 frames.
// Our own states fill our own history.
TEST(GameClient, MovesRemoteRidersWhileRiding)
{
    Session s;
    s.join(Session::in_game);
    s.deliver(states(1004, {{2, 996, 0x10}}));
    s.deliver(states(1008, {{2, 992, 0x20}, {2, 1000, 0x30}}));
    ASSERT_EQ(s.game.applied.size(), 2u);
    EXPECT_EQ(s.game.applied[0].slot, 2);
    EXPECT_EQ(s.game.applied[0].steps, 0); // nothing before it to derive velocities from
    EXPECT_EQ(s.game.applied[1].snapshot, filled(0x30));
    EXPECT_EQ(s.game.applied[1].steps, 4);
    EXPECT_EQ(s.client.riders[2].newest_frame, 1000);
    EXPECT_EQ(s.client.riders[2].ping, 9);

    s.game.frame = 1003;
    net_update_remote_riders(&s.client, s.ops);
    s.game.frame = 1200;
    net_update_remote_riders(&s.client, s.ops);
    s.game.frame = 1000;
    net_update_remote_riders(&s.client, s.ops);
    EXPECT_EQ(s.game.extrapolated, (std::vector<std::pair<int32_t, int32_t>>{{2, 3}, {2, 64}}));

    // Our own bike's state of a frame gone by, as it was then.
    s.game.frame = 1100;
    s.run(4 * step_length);
    uint8_t out[snapshot_v5_size];
    net_history_state(s.client, s.ops, int32_t(own_slot), 1102, out);
    EXPECT_EQ(out[0], uint8_t(1102));
}

// A spectator takes no state on arrival: he sees every rider as he was 127
// frames ago, from the history.
TEST(GameClient, ShowsRidersBackInTimeWhileSpectating)
{
    Session s;
    s.join(Session::in_game, false);
    for (uint32_t f = 1000; f <= 1040; f += 8)
        s.deliver(states(f + 2, {{2, f, uint8_t(f / 8)}}));
    EXPECT_TRUE(s.game.applied.empty());
    EXPECT_TRUE(s.server.of_type(client_state).empty()) << "a spectator has no state to send";

    s.game.frame = 1016 + net_spectator_delay;
    net_update_remote_riders(&s.client, s.ops);
    ASSERT_EQ(s.game.applied.size(), 1u);
    EXPECT_EQ(s.game.applied[0].slot, 2);
    EXPECT_EQ(s.game.applied[0].snapshot, filled(uint8_t(1016 / 8)));
    EXPECT_EQ(s.game.applied[0].steps, 1);
    EXPECT_TRUE(s.game.extrapolated.empty());
}

// Gate crossings of other riders from the server: set for the rider named,
// and the standings rebuilt.
TEST(GameClient, TakesOtherRidersCrossings)
{
    Session s;
    s.join(Session::in_game);
    s.deliver(crossings(0, {{2, 0, 2100}, {2, 1, 2900}}));
    ASSERT_EQ(s.game.crossings.size(), 2u);
    EXPECT_EQ(s.game.crossings[1].slot, 2);
    EXPECT_EQ(s.game.crossings[1].position, 1);
    EXPECT_EQ(s.game.crossings[1].frame, 2900);
    EXPECT_EQ(s.game.standings, 1);
    s.deliver(crossings(1, {{2, 2, 3300}}, race + 1)); // another race's
    EXPECT_EQ(s.game.crossings.size(), 2u);
}

// What a hostile or broken server may send once the race runs: nothing of
// it reaches the game, and the client goes on racing.
TEST(GameClient, IgnoresHostileValuesInTheRace)
{
    auto truncated = [](const ServerPacket& p, size_t cut) {
        uint8_t bytes[net_datagram_limit];
        const size_t size = encode_server_packet(p, bytes);
        return std::vector<uint8_t>(bytes, bytes + size - std::min(size, cut));
    };
    auto whole = [&](const ServerPacket& p) { return truncated(p, 0); };
    const int32_t big = 0x7fffffff;
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
    };
    const std::vector<Case> cases = {
        {"a state of slot 41", whole(states(1000, {{41, 1006, 0x11}}))},
        {"a state of slot 63", whole(states(1000, {{63, 1006, 0x11}}))},
        {"a state of a slot nobody rides", whole(states(1000, {{9, 1006, 0x11}}))},
        {"a state of a frame past the counter", whole(states(1000, {{2, 0x80000000u, 0x11}}))},
        {"a state of another race", whole(states(1000, {{2, 1006, 0x11}}, race + 1))},
        {"a crossing of slot 41", whole(crossings(0, {{41, 0, 2000}}))},
        {"a crossing at position -1", whole(crossings(0, {{2, -1, 2000}}))},
        {"a crossing at position 2^31-1", whole(crossings(0, {{2, big, 2000}}))},
        {"a crossing past the lap sequence", whole(crossings(0, {{2, 30, 2000}}))},
        {"a crossing at a negative frame", whole(crossings(0, {{2, 3, -5}}))},
        {"a crossing of our own rider", whole(crossings(0, {{own_slot, 3, 2000}}))},
        {"a crossings message cut in its header", truncated(crossings(0, {{2, 3, 2000}}), 13)},
        {"a states packet cut in its header", truncated(states(1000, {{2, 1006, 0x11}}), 48)},
        {"a time packet one byte short", truncated(time_packet(1010), 1)},
        {"a server frame past the counter", whole(time_packet(0x90000000u))},
        {"a track in the race", whole(track("rabbithill"))},
        {"a race start in the race", whole(race_start())},
        {"a restart of an older race", whole(bare(server_restart, race - 1))},
        {"a restart one byte short", truncated(bare(server_restart, race + 1), 1)},
        {"a packet of no type", {200, 1, 2, 3}},
        {"an empty datagram", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        s.join(Session::in_game);
        const size_t mark = s.game.messages.size();
        const uint32_t estimate = s.client.server_frame_estimate;
        if (c.datagram.empty()) {
            net_client_datagram(&s.client, s.ops, nullptr, 0);
            s.step();
        } else {
            s.deliver_bytes(c.datagram);
        }
        EXPECT_TRUE(s.game.applied.empty());
        EXPECT_TRUE(s.game.crossings.empty());
        EXPECT_EQ(s.game.setups, 1);
        EXPECT_EQ(s.game.frames_set.size(), 1u);
        EXPECT_TRUE(s.messages_since(mark).empty());
        EXPECT_EQ(s.client.state, net_in_game);
        EXPECT_EQ(s.client.race_id, race);
        EXPECT_EQ(s.client.server_frame_estimate, estimate + 1);
        for (const ClientRider& rider : s.client.riders)
            EXPECT_EQ(rider.newest_frame, 0);
    }
}

// Hostile slots before the race: a welcome to slot 41, a rider slot 41 or
// of our own slot and a race start riding slot 41 are ignored, and so is
// everything about the race before a welcome.
TEST(GameClient, IgnoresHostileSlotsBeforeTheRace)
{
    Session s;
    s.join(Session::contacting);
    s.deliver(track()); // not welcomed yet
    s.deliver(race_start());
    s.deliver(welcome(41));
    EXPECT_EQ(s.client.state, net_contacting);
    EXPECT_EQ(s.client.client_slot, uint32_t(net_no_slot));
    s.deliver(welcome());
    s.deliver(track());
    s.deliver(rider_slot(41, "dl125\n41\nNobody"));
    EXPECT_EQ(s.client.state, net_track_acked);
    EXPECT_EQ(s.client.acknowledged_slot, uint32_t(net_no_slot));
    // Our own rider comes with the race start, never as a rider slot: one
    // naming it would have the bike the player sits on (here the one left
    // from a race of his own) moved as another rider's.
    s.game.bikes[own_slot] = true;
    s.deliver(rider_slot(own_slot, "dl125\n7\nImpostor"));
    EXPECT_EQ(s.client.state, net_track_acked);
    EXPECT_EQ(s.client.acknowledged_slot, uint32_t(net_no_slot));
    EXPECT_EQ(s.client.riders[own_slot].code, net_rider_none);
    net_update_remote_riders(&s.client, s.ops);
    EXPECT_TRUE(s.game.applied.empty());
    s.game.bikes[own_slot] = false;
    s.deliver(race_start(41));
    EXPECT_EQ(s.client.state, net_track_acked);
    EXPECT_EQ(s.game.setups, 0);
    s.deliver(race_start(net_no_slot));
    EXPECT_EQ(s.client.state, net_ready);
}

TEST(GameClient, GivesUpAfterTenSecondsOfSilence)
{
    for (Session::Stage stage : {Session::contacting, Session::in_game}) {
        SCOPED_TRACE(stage);
        Session s;
        s.join(stage);
        s.run(9.5);
        ASSERT_TRUE(net_connected(s.client));
        s.deliver(bare(server_ignored)); // anything heard counts
        s.run(9.5);
        EXPECT_TRUE(net_connected(s.client));
        EXPECT_EQ(s.game.count("No answer from the server\n"), 0);
        s.run(1);
        EXPECT_FALSE(net_connected(s.client));
        EXPECT_FALSE(s.client.enabled);
        EXPECT_EQ(s.game.count("No answer from the server\n"), 1);
        EXPECT_EQ(s.client.state, net_contacting);
        EXPECT_EQ(s.client.client_slot, uint32_t(net_no_slot));
        // Nothing more is sent.
        s.server.received.clear();
        s.run(2);
        EXPECT_TRUE(s.server.received.empty());
    }
}

// A kick shows the server's reason and disconnects; the server's
// "disconnected" closes the connection for good.
TEST(GameClient, ShowsAKickAndLeaves)
{
    Session s;
    s.join(Session::in_game);
    ServerPacket kick = bare(server_kick);
    set_packet_text(kick.text, "Kicked by the admin %s%n");
    s.deliver(kick);
    EXPECT_EQ(s.game.count("Kicked by the admin %s%n"), 1);
    EXPECT_EQ(s.client.state, net_disconnecting);
    s.run(1.5);
    EXPECT_FALSE(s.server.of_type(client_disconnect).empty());

    s.deliver(bare(server_disconnected));
    EXPECT_EQ(s.game.count("Disconnected\n"), 1);
    EXPECT_FALSE(net_connected(s.client));
    EXPECT_FALSE(s.client.enabled);
    EXPECT_TRUE(s.client.reliable.empty());
    EXPECT_EQ(s.client.riders[2].code, net_rider_none);
}

// A restart: a higher race number, then the restart acknowledgment until
// the new race's track comes, which clears the riders and the server frame;
// the new race's first time packet sets the frame again.
TEST(GameClient, FollowsARestart)
{
    Session s;
    s.join(Session::in_game);
    s.deliver(states(1004, {{2, 1000, 0x10}}));
    ASSERT_TRUE(net_request_restart(&s.client, s.ops));
    EXPECT_EQ(s.game.count("Requesting restart\n"), 1);
    s.server.wait_and_drain();
    ASSERT_EQ(s.server.of_type(client_restart_request).size(), 1u);

    s.deliver(bare(server_restart, race)); // not a new race
    EXPECT_EQ(s.client.state, net_in_game);
    s.deliver(bare(server_restart, race + 1));
    EXPECT_EQ(s.client.state, net_restarting);
    EXPECT_EQ(s.client.race_id, race + 1);
    s.server.received.clear();
    s.run(1.1);
    ASSERT_FALSE(s.server.of_type(client_restart_ack).empty());
    EXPECT_EQ(s.server.of_type(client_restart_ack)[0].race_id, race + 1);
    EXPECT_GE(s.game.count("Sending restart\n"), 1);

    s.deliver(track("dunebowl", race)); // the old race's track
    EXPECT_EQ(s.client.state, net_restarting);
    s.deliver(track("rabbithill", race + 1));
    EXPECT_EQ(s.client.state, net_track_acked);
    EXPECT_EQ(s.client.race.track, "rabbithill");
    EXPECT_EQ(s.client.riders[2].code, net_rider_none);
    EXPECT_EQ(s.client.riders[2].newest_frame, 0);
    EXPECT_EQ(s.client.riding_slot, uint32_t(net_no_slot));
    EXPECT_EQ(s.client.latest_server_frame, 0u);
    s.server.received.clear();
    s.run(1.1);
    ASSERT_FALSE(s.server.of_type(client_track_ack).empty());
    EXPECT_EQ(s.server.of_type(client_track_ack)[0].race_id, race + 1);

    s.deliver(race_start(own_slot, race + 1));
    s.deliver(time_packet(40, 0, race + 1));
    EXPECT_EQ(s.game.setups, 2);
    EXPECT_EQ(s.game.frames_set, (std::vector<int32_t>{1000, 40}));
    EXPECT_EQ(s.client.state, net_in_game);
}

// The player disconnects: while still contacting at once; later the
// disconnect goes out once a second until the server confirms. Leaving for
// a race of his own sends one disconnect and is done.
TEST(GameClient, DisconnectsWhenThePlayerAsks)
{
    {
        Session s;
        s.join(Session::contacting);
        net_disconnect(&s.client, s.ops);
        EXPECT_EQ(s.game.count("Disconnected\n"), 1);
        EXPECT_FALSE(net_connected(s.client));
        EXPECT_FALSE(s.client.enabled);
    }
    {
        Session s;
        s.join(Session::in_game);
        net_disconnect(&s.client, s.ops);
        EXPECT_EQ(s.client.state, net_disconnecting);
        s.run(2.5);
        EXPECT_EQ(s.server.of_type(client_disconnect).size(), 3u);
        EXPECT_TRUE(net_connected(s.client));
        s.deliver(bare(server_disconnected));
        EXPECT_FALSE(net_connected(s.client));
        EXPECT_EQ(s.game.count("Disconnected\n"), 1);
    }
    {
        Session s;
        s.join(Session::in_game);
        net_leave(&s.client, s.ops);
        EXPECT_EQ(s.game.count("Disconnecting\n"), 1);
        EXPECT_FALSE(net_connected(s.client));
        EXPECT_FALSE(s.client.enabled);
        s.server.wait_and_drain();
        EXPECT_EQ(s.server.of_type(client_disconnect).size(), 1u);
        EXPECT_FALSE(net_request_restart(&s.client, s.ops));
    }
}

TEST(GameClient, ReportsAnAddressItCannotResolve)
{
    for (const char* address : {"localhost:99999", "[::1", "localhost:port"}) {
        SCOPED_TRACE(address);
        Session s;
        net_connect(&s.client, s.ops, address, nullptr);
        s.step();
        EXPECT_EQ(s.game.messages, std::vector<std::string>{"Can't resolve address\n"});
        EXPECT_FALSE(s.client.enabled);
        EXPECT_FALSE(net_connected(s.client));
    }
    Session s;
    net_connect(&s.client, s.ops, "", nullptr);
    EXPECT_EQ(s.client.address, "localhost");
}

// The simulated bad network: with 50 % loss about half of the datagrams
// vanish (the same ones for the same seed); with lag each is handled only
// once its time has come.
TEST(GameClient, FakeLossDropsAboutHalf)
{
    auto survivors = [](uint32_t seed) {
        Session s(0, 50, seed);
        s.join(Session::contacting);
        const uint8_t full = server_full;
        for (int n = 0; n < 1000; n++)
            net_client_datagram(&s.client, s.ops, &full, 1);
        s.step();
        const int kept = s.game.count("Server is full\n");
        EXPECT_EQ(s.client.counters.fake_dropped, uint64_t(1000 - kept));
        return kept;
    };
    const int kept = survivors(77);
    EXPECT_GT(kept, 430);
    EXPECT_LT(kept, 570);
    EXPECT_EQ(survivors(77), kept);
}

// What leaves may go through the game's own send operation (the runner's
// simulated loss on the way out): every datagram is handed to it and
// counted; a reliable message it drops goes again half a second later,
// counted as resent. What came in is counted too.
TEST(GameClient, DatagramsLeaveThroughTheSendOperationCounted)
{
    Session s;
    s.ops.send = [](void* g, const UdpSocket& socket, const uint8_t* data, size_t size, std::string* error) {
        FakeGame* game = static_cast<FakeGame*>(g);
        game->sends++;
        return game->drop_sends || udp_send(socket, data, size, error);
    };
    s.join(Session::in_game);
    s.server.wait_and_drain();
    EXPECT_GT(s.game.sends, 0);
    EXPECT_EQ(s.client.counters.sent, uint64_t(s.game.sends));
    EXPECT_EQ(s.server.received.size(), size_t(s.game.sends));
    EXPECT_EQ(s.client.counters.received, 5u) << "welcome, track, rider slot, race start, time";
    EXPECT_EQ(s.client.counters.resends, 0u);

    s.game.drop_sends = true;
    s.game.crossing_frames[0] = 1010;
    s.game.gates = 1;
    s.run(0.3);
    EXPECT_EQ(s.client.counters.resends, 0u);
    s.game.drop_sends = false;
    s.run(0.3);
    EXPECT_EQ(s.client.counters.resends, 1u);
    size_t crossings_heard = 0;
    for (const ClientPacket& p : s.server.of_type(client_reliable))
        crossings_heard += p.subtype == reliable_crossings && p.crossing.frame == 1010;
    EXPECT_EQ(crossings_heard, 1u);
}

TEST(GameClient, FakeLagHoldsDatagramsBack)
{
    Session s(0.25, 0);
    s.join(Session::contacting);
    const uint8_t full = server_full;
    net_client_datagram(&s.client, s.ops, &full, 1);
    s.run(0.2);
    EXPECT_EQ(s.game.count("Server is full\n"), 0);
    s.run(0.1);
    EXPECT_EQ(s.game.count("Server is full\n"), 1);
}

// Through a network that loses half of what the server sends, the join
// still completes by repetition and reliable messages arrive through the
// server's resends, each once and in order.
TEST(GameClient, ReliableMessagesArriveThroughLoss)
{
    Session s(0, 50, 2024);
    const std::vector<std::string> texts = {"one", "two", "three", "four", "five", "six"};
    uint32_t head = 0; // the server's message waiting for its acknowledgment
    int sends = 0;
    s.server.script = [&](const ClientPacket& p) {
        switch (p.type) {
        case client_contact: s.server.send(welcome()); break;
        case client_info: s.server.send(track()); break;
        case client_track_ack: s.server.send(race_start()); break;
        case client_ready: s.server.send(time_packet(1000)); break;
        case client_ack:
            if (p.sequence == head)
                head++;
            break;
        default: break;
        }
    };
    net_connect(&s.client, s.ops, "127.0.0.1:" + std::to_string(s.server.port), nullptr);
    for (int n = 0; n < 60 * 128 && s.client.state != net_in_game; n++)
        s.step();
    ASSERT_EQ(s.client.state, net_in_game);

    const size_t mark = s.game.messages.size();
    double next_send = 0;
    for (int n = 0; n < 120 * 128 && head < texts.size(); n++) {
        if (s.game.now >= next_send) {
            s.server.send(text_message(head, texts[head].c_str()));
            wait_readable(s.client.socket.fd);
            sends++;
            next_send = s.game.now + 0.5;
        }
        s.step();
    }
    EXPECT_EQ(head, texts.size());
    std::vector<std::string> shown;
    for (const std::string& m : s.messages_since(mark))
        if (std::find(texts.begin(), texts.end(), m) != texts.end())
            shown.push_back(m);
    EXPECT_EQ(shown, texts);
    EXPECT_GT(sends, int(texts.size())) << "nothing was lost, so nothing was resent";
}

} // namespace
