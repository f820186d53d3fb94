// The server's protocol core driven in-process by scripted clients: each
// fake client writes its packets as the game does and reads what the core
// sent to its address; the clock is the test's. The whole way in, the
// grid held until it closes, states at most 21 a datagram, the password,
// a full server, reliable messages in any order, hostile datagrams,
// silence, restarts, disconnects and the finish with its results.
#include "net/server.h"
#include "net/server_config.h"
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace {

NetAddress loopback(uint16_t port)
{
    NetAddress a;
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::memcpy(&a.storage, &in, sizeof in);
    a.length = sizeof in;
    return a;
}

struct Sent {
    NetAddress to;
    std::string bytes;
};

// A lap sequence of 3 positions in the first lap and 2 in every later
// one: a race of 2 laps ends at position 4.
NetCourse small_course()
{
    NetCourse course;
    course.track = "rabbithill";
    for (int k = 0; k < 20; k++)
        course.checksum[k] = uint8_t(0xa0 + k);
    course.first_lap_count = 3;
    course.normal_lap_count = 2;
    return course;
}

// The core and what it did: datagrams sent, log lines, results.
struct Server : testing::Test {
    std::unique_ptr<NetServer> server = std::make_unique<NetServer>();
    std::vector<Sent> sent;
    std::vector<std::string> log;
    std::vector<NetResults> results;
    int64_t now = 100000;
    NetServerSettings settings;

    void SetUp() override
    {
        settings.laps = 2;
        settings.countdown_seconds = 6; // the grid closes 1 s after the race opens
        start();
    }
    void start()
    {
        NetServerOps ops;
        ops.context = this;
        ops.send = [](void* self, const NetAddress& to, const uint8_t* data, size_t size) {
            static_cast<Server*>(self)->sent.push_back({to, std::string(reinterpret_cast<const char*>(data), size)});
        };
        ops.log = [](void* self, const char* line) { static_cast<Server*>(self)->log.push_back(line); };
        ops.race_over = [](void* self, const NetResults& r) { static_cast<Server*>(self)->results.push_back(r); };
        net_server_start(server.get(), settings, small_course(), ops, 1234);
    }
    void tick_until(int64_t until)
    {
        while (now < until) {
            now = std::min(now + 5, until);
            net_server_tick(server.get(), now);
        }
    }
    void wait(int64_t ms) { tick_until(now + ms); }
    bool logged(const std::string& part) const
    {
        for (const std::string& line : log)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
};

// One client of the game, written by hand.
struct Fake {
    Server* h;
    NetAddress address;
    uint32_t slot = net_no_slot, token = 0, race_id = 0, sequence = 0;
    std::string name;

    Fake(Server* harness, uint16_t port, std::string rider) : h(harness), address(loopback(port)), name(rider) {}

    void raw(const std::string& bytes)
    {
        net_server_receive(h->server.get(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), address,
                           h->now);
    }
    std::string bytes(ClientPacket p) const
    {
        if (p.type != client_contact) {
            p.client_slot = slot;
            p.token = token;
        }
        uint8_t out[net_datagram_limit];
        const size_t size = encode_client_packet(p, out);
        return std::string(reinterpret_cast<const char*>(out), size);
    }
    void send(const ClientPacket& p) { raw(bytes(p)); }
    void send(uint8_t type, uint32_t race = 0, uint32_t rider_slot = 0)
    {
        ClientPacket p;
        p.type = type;
        p.race_id = race;
        p.rider_slot = rider_slot;
        send(p);
    }
    // What the core sent here since the last look.
    std::vector<ServerPacket> take()
    {
        std::vector<ServerPacket> out;
        for (auto it = h->sent.begin(); it != h->sent.end();) {
            if (!same_address(it->to, address)) {
                ++it;
                continue;
            }
            EXPECT_LE(it->bytes.size(), size_t(net_datagram_limit));
            out.emplace_back();
            EXPECT_EQ(decode_server_packet(reinterpret_cast<const uint8_t*>(it->bytes.data()), it->bytes.size(),
                                           &out.back()),
                      packet_read);
            it = h->sent.erase(it);
        }
        return out;
    }
    // The one packet sent here; its type checked.
    ServerPacket one(uint8_t type)
    {
        std::vector<ServerPacket> got = take();
        EXPECT_EQ(got.size(), 1u) << name << " expected one packet of type " << int(type);
        if (got.empty())
            return ServerPacket{};
        EXPECT_EQ(int(got[0].type), int(type)) << name;
        return got[0];
    }
    void contact()
    {
        ClientPacket p;
        p.type = client_contact;
        p.version = net_contact_version;
        send(p);
        const ServerPacket w = one(server_welcome);
        slot = w.client_slot;
        token = w.token;
    }
    void info(const char* password = nullptr)
    {
        ClientPacket p;
        p.type = client_info;
        p.proof = password_proof(password, token);
        set_packet_text(p.text, rider_text({"dl250", "", "", "", "", std::to_string(slot), name}, 982));
        send(p);
    }
    // Contact, info and the track: the race id taken from it.
    void to_track()
    {
        contact();
        info();
        const ServerPacket t = one(server_track);
        race_id = t.race_id;
    }
    // Acknowledges every rider slot it is sent, in the order sent; the
    // slots it acknowledged.
    std::vector<uint32_t> ack_riders()
    {
        std::vector<uint32_t> seen;
        send(client_track_ack, race_id);
        for (;;) {
            std::vector<ServerPacket> got = take();
            if (got.empty() || got[0].type != server_rider_slot)
                return seen;
            EXPECT_EQ(got[0].race_id, race_id);
            seen.push_back(got[0].rider_slot);
            send(client_bike_ack, race_id, got[0].rider_slot);
        }
    }
    // Ready after its race start: the riding slot it was given.
    uint32_t ready()
    {
        send(client_bike_ack, race_id, 0); // any ack: the race start comes again
        const ServerPacket start = one(server_race_start);
        EXPECT_EQ(start.race_id, race_id);
        send(client_ready, race_id);
        const ServerPacket time = one(server_time);
        EXPECT_GT(time.server_frame, 0u);
        return start.rider_slot;
    }
    void state(uint32_t client_frame, uint32_t server_frame, uint8_t fill)
    {
        ClientPacket p;
        p.type = client_state;
        p.race_id = race_id;
        p.client_frame = client_frame;
        p.server_frame = server_frame;
        std::memset(p.snapshot, fill, sizeof p.snapshot);
        send(p);
    }
    ClientPacket crossing(uint32_t number, int32_t position, int32_t frame) const
    {
        ClientPacket p;
        p.type = client_reliable;
        p.sequence = number;
        p.subtype = reliable_crossings;
        p.race_id = race_id;
        p.crossing.position = position;
        p.crossing.frame = frame;
        return p;
    }
    void cross(int32_t position, int32_t frame) { send(crossing(sequence++, position, frame)); }
    // Takes the reliable messages sent here, acknowledging each.
    std::vector<ServerPacket> reliable()
    {
        std::vector<ServerPacket> out;
        for (int round = 0; round < 1000; round++) {
            bool any = false;
            for (const ServerPacket& p : take()) {
                if (p.type != server_reliable)
                    continue;
                any = true;
                out.push_back(p);
                ClientPacket ack;
                ack.type = client_ack;
                ack.sequence = p.sequence;
                send(ack);
            }
            if (!any)
                break;
        }
        return out;
    }
};

// The first packet of a type among those taken, or an empty one.
ServerPacket first_of(const std::vector<ServerPacket>& got, uint8_t type)
{
    for (const ServerPacket& p : got)
        if (p.type == type)
            return p;
    ADD_FAILURE() << "no packet of type " << int(type);
    return ServerPacket{};
}

// Clients in the race, riding: all on the grid, then the grid closed.
std::vector<std::unique_ptr<Fake>> riders(Server* h, int count)
{
    std::vector<std::unique_ptr<Fake>> out;
    for (int k = 0; k < count; k++) {
        out.push_back(std::make_unique<Fake>(h, uint16_t(5000 + k), "Rider" + std::to_string(k)));
        out.back()->to_track();
    }
    for (auto& f : out)
        f->ack_riders();
    while (h->server->race.phase == net_race_open)
        h->wait(10);
    for (auto& f : out) {
        f->take();
        EXPECT_EQ(f->ready(), f->slot);
    }
    return out;
}

TEST_F(Server, TheWayIntoARace)
{
    Fake ann(this, 4000, "Ann"), bob(this, 4001, "Bob"), cid(this, 4002, "Cid");

    ann.contact();
    EXPECT_EQ(ann.slot, 0u);
    ClientPacket contact;
    contact.type = client_contact;
    contact.version = net_contact_version;
    ann.send(contact); // a contact repeated: the same welcome
    ServerPacket again = ann.one(server_welcome);
    EXPECT_EQ(again.client_slot, ann.slot);
    EXPECT_EQ(again.token, ann.token);
    EXPECT_EQ(again.version, uint32_t(net_protocol_version));

    ann.info();
    ServerPacket track = ann.one(server_track);
    EXPECT_EQ(track.race_id, 1u);
    EXPECT_EQ(track.laps, 2);
    EXPECT_EQ(track.time_limit, 0);
    EXPECT_EQ(track.start_frame, 6 * 128);
    EXPECT_EQ(std::memcmp(track.checksum, small_course().checksum, 20), 0);
    EXPECT_STREQ(track.text, "rabbithill");
    ann.race_id = track.race_id;
    ann.info(); // info again: the track again
    EXPECT_EQ(ann.one(server_track).race_id, 1u);

    // Alone on the grid: nothing to acknowledge, and the start is held.
    EXPECT_TRUE(ann.ack_riders().empty());
    bob.to_track();
    cid.to_track();
    // Ann, waiting, is told of each newcomer as it joins the grid.
    EXPECT_EQ(ann.one(server_rider_slot).rider_slot, 1u);
    ann.send(client_bike_ack, 1, 1);
    EXPECT_EQ(ann.one(server_rider_slot).rider_slot, 2u);
    // Held while the grid is open; a repeated ack is answered with the
    // packet the client ignores, so that it does not give up on us.
    ann.send(client_bike_ack, 1, 2);
    ann.one(server_ignored);
    ann.send(client_bike_ack, 1, 2);
    ann.one(server_ignored);

    // Cid acknowledges the others in ascending order; each rider slot comes
    // again until acknowledged, with the rider's own description.
    cid.send(client_track_ack, 1);
    ServerPacket first = cid.one(server_rider_slot);
    EXPECT_EQ(first.rider_slot, 0u);
    EXPECT_EQ(split_rider_text(first.text).name, "Ann");
    cid.send(client_track_ack, 1);
    EXPECT_EQ(cid.one(server_rider_slot).rider_slot, 0u);
    cid.send(client_bike_ack, 1, 0);
    ServerPacket second = cid.one(server_rider_slot);
    EXPECT_EQ(second.rider_slot, 1u);
    EXPECT_EQ(split_rider_text(second.text).name, "Bob");
    cid.send(client_bike_ack, 1, 0); // an old ack: the pending slot again
    EXPECT_EQ(cid.one(server_rider_slot).rider_slot, 1u);
    cid.send(client_bike_ack, 1, 1);
    cid.one(server_ignored); // held: the grid is open
    EXPECT_EQ(bob.ack_riders(), (std::vector<uint32_t>{0, 2}));

    // The grid closes 5 s before the start: each gets its race start,
    // riding its own slot, with its own description.
    wait(990);
    EXPECT_TRUE(ann.take().empty());
    wait(20);
    for (Fake* f : {&ann, &bob, &cid}) {
        ServerPacket start = f->one(server_race_start);
        EXPECT_EQ(start.rider_slot, f->slot);
        EXPECT_EQ(split_rider_text(start.text).name, f->name);
    }
    EXPECT_TRUE(logged("grid closed with 3 riders"));

    // Ready: time packets until the first state, then states.
    for (Fake* f : {&ann, &bob, &cid}) {
        f->send(client_ready, 1);
        ServerPacket time = f->one(server_time);
        EXPECT_GT(time.server_frame, 0u);
        EXPECT_EQ(time.echo_frame, 0u);
    }
    wait(40);
    EXPECT_EQ(ann.take().back().type, server_time);
    ann.state(700, net_server_frame(*server, now) - 3, 0x11);
    bob.state(690, 0, 0x22);
    wait(40);
    const ServerPacket to_ann = first_of(ann.take(), server_states), to_cid = first_of(cid.take(), server_states);
    EXPECT_EQ(to_ann.echo_frame, 700u);
    ASSERT_EQ(to_ann.state_count, 1u);
    EXPECT_EQ(to_ann.states[0].rider_slot, bob.slot);
    EXPECT_EQ(to_ann.states[0].frame, 690u);
    EXPECT_EQ(to_ann.states[0].snapshot[0], 0x22);
    ASSERT_EQ(to_cid.state_count, 2u);
    EXPECT_EQ(to_cid.states[0].rider_slot, ann.slot);
    EXPECT_EQ(to_cid.states[0].ping, 3u); // the frames since the server frame Ann had
    EXPECT_EQ(to_cid.states[1].rider_slot, bob.slot);
    EXPECT_EQ(to_cid.echo_frame, 0u);
    // Nothing new since: a time packet.
    wait(40);
    EXPECT_EQ(cid.take().back().type, server_time);
}

TEST_F(Server, StatesComeAtMost21ADatagram)
{
    auto field = riders(this, 24);
    for (auto& f : field)
        f->state(900, 0, uint8_t(f->slot));
    for (auto& f : field)
        f->take();
    wait(40);
    uint32_t records = 0, datagrams = 0;
    std::vector<uint32_t> slots;
    for (const ServerPacket& p : field[0]->take()) {
        if (p.type != server_states)
            continue; // a later round, with nothing new
        datagrams++;
        EXPECT_LE(p.state_count, uint32_t(net_states_limit));
        records += p.state_count;
        for (uint32_t k = 0; k < p.state_count; k++)
            slots.push_back(p.states[k].rider_slot);
    }
    EXPECT_EQ(datagrams, 2u);
    EXPECT_EQ(records, 23u);
    for (uint32_t slot : slots)
        EXPECT_NE(slot, field[0]->slot);
}

TEST_F(Server, PasswordProofChecked)
{
    settings.password = "secret";
    start();
    // A table: the proof given, and what comes back.
    struct Case {
        const char* password;
        uint8_t answer;
    } cases[] = {{nullptr, server_kick}, {"Secret", server_kick}, {"secret", server_track}};
    uint16_t port = 4100;
    for (const Case& c : cases) {
        Fake f(this, port++, "Dan");
        f.contact();
        f.info(c.password);
        ServerPacket got = f.one(c.answer);
        if (c.answer == server_kick) {
            EXPECT_STREQ(got.text, "Wrong password");
            // The slot is free again: its disconnects are answered all the same.
            EXPECT_EQ(server->clients[f.slot].phase, client_free);
            f.send(client_disconnect);
            f.one(server_disconnected);
        }
    }
    EXPECT_TRUE(logged("wrong password"));
}

TEST_F(Server, FullAt41Clients)
{
    std::vector<std::unique_ptr<Fake>> field;
    for (int k = 0; k < 40; k++) {
        field.push_back(std::make_unique<Fake>(this, uint16_t(6000 + k), "F"));
        field.back()->contact();
    }
    std::vector<bool> slots(40);
    for (auto& f : field)
        slots.at(f->slot) = true;
    EXPECT_EQ(std::count(slots.begin(), slots.end(), true), 40);
    Fake late(this, 6100, "Late");
    ClientPacket contact;
    contact.type = client_contact;
    contact.version = net_contact_version;
    late.send(contact);
    late.one(server_full);
    EXPECT_TRUE(logged("Server full"));
    // One leaves: the latecomer gets its slot.
    field[7]->send(client_disconnect);
    late.contact();
    EXPECT_EQ(late.slot, field[7]->slot);

    // A smaller limit from the configuration.
    settings.max_clients = 2;
    start();
    for (int k = 0; k < 2; k++)
        field[k]->contact();
    field[2]->send(contact);
    field[2]->one(server_full);
}

TEST_F(Server, ReliableMessagesAppliedOnceInOrder)
{
    auto field = riders(this, 2);
    Fake& ann = *field[0];
    Fake& bob = *field[1];
    wait(6000); // the gates are down
    const int32_t frame = net_server_frame(*server, now);
    ann.take();
    // Sent 0, 0 again, 2 (from the future), 1, 2.
    struct Step {
        uint32_t number;
        int32_t position;
        bool acked;
    } steps[] = {{0, 0, true}, {0, 0, true}, {2, 2, false}, {1, 1, true}, {2, 2, true}};
    for (const Step& s : steps) {
        ann.send(ann.crossing(s.number, s.position, frame - 10 + s.position));
        std::vector<ServerPacket> got = ann.take();
        if (s.acked) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].type, server_ack);
            EXPECT_EQ(got[0].sequence, s.number);
        } else {
            EXPECT_TRUE(got.empty());
        }
    }
    // Bob hears of each crossing once, in order, through his own queue.
    wait(10);
    std::vector<int32_t> positions;
    for (const ServerPacket& p : bob.reliable()) {
        EXPECT_EQ(p.subtype, reliable_crossings);
        EXPECT_EQ(p.race_id, 1u);
        for (uint32_t k = 0; k < p.crossing_count; k++) {
            EXPECT_EQ(p.crossings[k].rider_slot, ann.slot);
            positions.push_back(p.crossings[k].position);
        }
    }
    EXPECT_EQ(positions, (std::vector<int32_t>{0, 1, 2}));
    // A crossing of another race is acknowledged and counted, not applied.
    ClientPacket stale = ann.crossing(3, 3, frame);
    stale.race_id = 7;
    ann.send(stale);
    EXPECT_EQ(ann.one(server_ack).sequence, 3u);
    ann.send(ann.crossing(4, 3, frame));
    ann.take();
    wait(10);
    positions.clear();
    for (const ServerPacket& p : bob.reliable())
        for (uint32_t k = 0; k < p.crossing_count; k++)
            positions.push_back(p.crossings[k].position);
    EXPECT_EQ(positions, (std::vector<int32_t>{3}));
}

TEST_F(Server, ReliableMessagesResentUntilAcknowledged)
{
    auto field = riders(this, 2);
    Fake& ann = *field[0];
    Fake& bob = *field[1];
    wait(6000);
    ann.cross(0, net_server_frame(*server, now));
    bob.take();
    wait(10); // the tick sends the head
    std::vector<ServerPacket> got;
    for (const ServerPacket& p : bob.take())
        if (p.type == server_reliable)
            got.push_back(p);
    ASSERT_EQ(got.size(), 1u);
    // Not acknowledged: again after half a second, the same number.
    wait(400);
    for (const ServerPacket& p : bob.take())
        EXPECT_NE(p.type, server_reliable);
    wait(110);
    std::vector<ServerPacket> again = bob.reliable();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].sequence, got[0].sequence);
    wait(1000);
    for (const ServerPacket& p : bob.take())
        EXPECT_NE(p.type, server_reliable);

    // Chat: relayed to everyone, the sender too, with the rider's name.
    ClientPacket chat;
    chat.type = client_reliable;
    chat.sequence = ann.sequence++;
    chat.subtype = reliable_text;
    set_packet_text(chat.text, "good race");
    ann.send(chat);
    wait(10);
    for (Fake* f : {&ann, &bob}) {
        std::vector<ServerPacket> texts = f->reliable();
        ASSERT_EQ(texts.size(), 1u) << f->name;
        EXPECT_EQ(texts[0].subtype, reliable_text);
        EXPECT_STREQ(texts[0].text, "Rider0: good race");
    }
}

TEST_F(Server, HostileDatagramsIgnored)
{
    auto field = riders(this, 2);
    Fake& ann = *field[0];
    Fake& bob = *field[1];
    wait(6000);
    const int32_t frame = net_server_frame(*server, now);
    for (auto& f : field)
        f->take();

    // Someone else's slot and token, from elsewhere; a slot past the last; a
    // wrong token.
    Fake stranger(this, 4999, "X");
    stranger.slot = bob.slot;
    stranger.token = bob.token;
    Fake past = ann;
    past.slot = 41;
    Fake wrong = ann;
    wrong.token = ann.token ^ 1;
    for (Fake* f : {&stranger, &past, &wrong}) {
        f->send(client_restart_request, 1);
        f->send(f->crossing(0, 0, frame));
        f->send(client_ready, 1);
        f->state(5000, 0, 0x77);
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(server->race.id, 1u);

    // Crossings out of the race's sequence are acknowledged, not relayed:
    // before the first position, past the last (position 4 ends 2 laps),
    // ahead of the clock.
    struct Case {
        int32_t position, frame;
    } cases[] = {{-1, frame}, {INT32_MAX, frame}, {5, frame}, {INT32_MIN, frame}, {0, -1}, {0, frame + 10000}};
    for (const Case& c : cases) {
        ann.cross(c.position, c.frame);
        EXPECT_EQ(ann.one(server_ack).type, server_ack);
    }
    wait(10);
    EXPECT_TRUE(bob.reliable().empty());
    sent.clear();

    // Every packet type cut one byte short of its fixed part.
    const std::vector<std::pair<uint8_t, size_t>> fixed = {
        {client_contact, 13}, {client_info, 41},   {client_track_ack, 13}, {client_bike_ack, 17},
        {client_ready, 13},   {client_state, 60},  {client_restart_request, 13}, {client_restart_ack, 13},
        {client_disconnect, 9}, {client_reliable, 14}, {client_ack, 13}};
    for (const auto& [type, size] : fixed) {
        ClientPacket p;
        p.type = type;
        p.race_id = 1;
        p.version = net_contact_version;
        std::string whole = ann.bytes(p);
        whole.resize(std::max(whole.size(), size), '\0');
        ann.raw(whole.substr(0, size - 1));
        EXPECT_TRUE(ann.take().empty()) << "type " << int(type);
    }
    ann.raw(ann.bytes(ann.crossing(ann.sequence, 1, frame)).substr(0, 25));
    ann.raw("");
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(server->clients[ann.slot].phase, client_in_game);
}

TEST_F(Server, SilentClientDropped)
{
    auto field = riders(this, 2);
    Fake& ann = *field[0];
    // Bob goes on; Ann says nothing more.
    int64_t heard = now;
    while (now < heard + 12000) {
        wait(500);
        field[1]->state(uint32_t(now / 10), 0, 0x33);
    }
    EXPECT_EQ(server->clients[ann.slot].phase, client_free);
    EXPECT_NE(server->clients[field[1]->slot].phase, client_free);
    EXPECT_TRUE(logged("Rider0 dropped: silent for 10 s"));
    EXPECT_TRUE(server->race.riders[ann.slot].gone);
    EXPECT_EQ(server->race.phase, net_race_running);
}

TEST_F(Server, SilenceCountsFromTheLastPacket)
{
    Fake ann(this, 4000, "Ann");
    ann.contact();
    wait(9990);
    EXPECT_EQ(server->clients[ann.slot].phase, client_welcomed);
    wait(10);
    EXPECT_EQ(server->clients[ann.slot].phase, client_free);
    EXPECT_EQ(server->race.phase, net_race_idle);
}

TEST_F(Server, RestartFlow)
{
    settings.countdown_seconds = 10; // the grid stays open for 5 s
    start();
    auto field = riders(this, 2);
    Fake& ann = *field[0];
    Fake& bob = *field[1];
    for (auto& f : field)
        f->take();
    ann.send(client_restart_request, 1);
    for (Fake* f : {&ann, &bob})
        EXPECT_EQ(f->one(server_restart).race_id, 2u);
    EXPECT_TRUE(logged("asked by Rider0"));
    // Resent until acknowledged.
    wait(510);
    for (Fake* f : {&ann, &bob}) {
        std::vector<ServerPacket> got = f->take();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back().type, server_restart);
    }
    ann.send(client_restart_ack, 2);
    ServerPacket track = ann.one(server_track);
    EXPECT_EQ(track.race_id, 2u);
    ann.race_id = 2;
    wait(510);
    EXPECT_TRUE(ann.take().empty());
    EXPECT_EQ(bob.take().back().type, server_restart);
    bob.send(client_restart_ack, 2);
    bob.race_id = bob.one(server_track).race_id;
    EXPECT_EQ(bob.race_id, 2u);
    // Both back on the new race's grid, and in it once it closes.
    EXPECT_EQ(ann.ack_riders(), (std::vector<uint32_t>{bob.slot}));
    EXPECT_EQ(bob.ack_riders(), (std::vector<uint32_t>{ann.slot}));
    wait(5000);
    for (Fake* f : {&ann, &bob}) {
        f->take();
        EXPECT_EQ(f->ready(), f->slot);
    }
}

TEST_F(Server, DisconnectAnsweredForAnyone)
{
    Fake ann(this, 4000, "Ann");
    ann.contact();
    // Unknown: a token that is not Ann's, a slot never given, none at all.
    Fake wrong = ann;
    wrong.token ^= 0xffff;
    Fake none(this, 4001, "None");
    for (Fake* f : {&wrong, &none}) {
        f->send(client_disconnect);
        f->one(server_disconnected);
    }
    EXPECT_EQ(server->clients[ann.slot].phase, client_welcomed);
    ann.send(client_disconnect);
    ann.one(server_disconnected);
    EXPECT_EQ(server->clients[ann.slot].phase, client_free);
    EXPECT_TRUE(logged("left"));
}

TEST_F(Server, LateJoinerSpectatesAndCatchesUp)
{
    auto field = riders(this, 1);
    Fake& ann = *field[0];
    wait(6000);
    const int32_t frame = net_server_frame(*server, now);
    ann.cross(0, frame);
    ann.cross(1, frame + 1);
    Fake eve(this, 4500, "Eve");
    eve.to_track();
    EXPECT_EQ(eve.ack_riders(), (std::vector<uint32_t>{ann.slot}));
    EXPECT_EQ(eve.ready(), uint32_t(net_no_slot));
    wait(10);
    std::vector<int32_t> positions;
    for (const ServerPacket& p : eve.reliable())
        for (uint32_t k = 0; k < p.crossing_count; k++)
            positions.push_back(p.crossings[k].position);
    EXPECT_EQ(positions, (std::vector<int32_t>{0, 1}));
    // A spectator's states are not taken.
    eve.state(9000, 0, 0x44);
    EXPECT_FALSE(server->clients[eve.slot].has_state);
    // He has nothing to send, and is not dropped for it while Ann rides.
    for (int k = 0; k < 30; k++) {
        wait(500);
        ann.state(uint32_t(10000 + k), 0, 0x45);
    }
    EXPECT_EQ(server->clients[eve.slot].phase, client_in_game);
}

// Two riders race 2 laps (positions 0-4); the leader's last crossing drops
// the flag, the other finishes his lap after it, and the results follow.
TEST_F(Server, FinishAndResults)
{
    auto field = riders(this, 3);
    Fake& ann = *field[0];
    Fake& bob = *field[1];
    wait(6000);
    for (int step = 0; step < 5; step++) {
        wait(500);
        const int32_t frame = net_server_frame(*server, now);
        ann.cross(step, frame - 20);
        bob.cross(step, frame - 10);
        for (auto& f : field)
            f->state(uint32_t(frame), 0, 0x55);
    }
    // The third has crossed nothing, but still sends states: he holds up
    // the results until he goes silent (the others go on sending).
    auto half_second = [&](bool third) {
        wait(500);
        for (auto& f : field)
            if (f.get() != field[2].get() || third)
                f->state(uint32_t(net_server_frame(*server, now)), 0, 0x55);
    };
    for (int k = 0; k < 4; k++)
        half_second(true);
    EXPECT_TRUE(results.empty());
    for (int k = 0; k < 12; k++)
        half_second(false);
    ASSERT_EQ(results.size(), 1u);
    const NetResults& r = results[0];
    EXPECT_EQ(r.laps, 2);
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(r.rows[0].slot, ann.slot);
    EXPECT_TRUE(r.rows[0].finished);
    EXPECT_EQ(r.rows[0].laps, 2);
    EXPECT_EQ(r.rows[0].best_lap_frames, 128);
    EXPECT_EQ(r.rows[1].slot, bob.slot);
    EXPECT_TRUE(r.rows[1].finished);
    EXPECT_EQ(r.rows[2].slot, field[2]->slot);
    EXPECT_FALSE(r.rows[2].finished);
    EXPECT_EQ(server->race.phase, net_race_over);
    EXPECT_TRUE(logged("Race 1 on rabbithill: 2 laps"));

    // The next race follows by itself.
    EXPECT_EQ(server->race.id, 1u);
    for (int k = 0; k < net_results_pause_ms / 500; k++)
        half_second(false);
    EXPECT_EQ(server->race.id, 2u);
    EXPECT_EQ(first_of(ann.take(), server_restart).race_id, 2u);
}

// A timed race of a minute and one lap more: at the limit the leader has
// done one lap (positions 0-2) and is into his second, so the race is that
// lap, and one more: three laps, ending at position 6.
TEST_F(Server, TimedRaceSettlesItsLengthAtTheLimit)
{
    settings.time_limit_minutes = 1;
    settings.laps = 1;
    start();
    auto field = riders(this, 2);
    Fake& ann = *field[0];
    EXPECT_EQ(server->race.time_limit_frames, 7680);
    auto alive = [&] {
        wait(500);
        for (auto& f : field)
            f->state(uint32_t(net_server_frame(*server, now)), 0, 0x66);
    };
    while (net_server_frame(*server, now) < 7000)
        alive();
    for (int32_t position = 0; position < 4; position++)
        ann.cross(position, 6000 + 100 * position);
    // Settled a second after the limit: reports may still be on their way.
    while (net_server_frame(*server, now) < 7680 + 100)
        wait(10);
    EXPECT_EQ(server->race.laps, 0);
    alive();
    EXPECT_EQ(server->race.laps, 3);
    EXPECT_TRUE(logged("time is up; the race is 3 laps"));
    // The second rider stops; Ann's position 6 drops the flag, and the
    // results follow once he has been quiet a while.
    field.pop_back();
    const int32_t frame = net_server_frame(*server, now);
    ann.cross(4, frame - 2);
    ann.cross(5, frame - 1);
    ann.cross(6, frame);
    for (int k = 0; k < 12 && results.empty(); k++) {
        wait(500);
        ann.state(uint32_t(net_server_frame(*server, now)), 0, 0x66);
    }
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].laps, 3);
    EXPECT_EQ(results[0].time_limit_frames, 7680);
    EXPECT_TRUE(results[0].rows[0].finished);
    EXPECT_EQ(results[0].rows[0].laps, 3);
    EXPECT_FALSE(results[0].rows[1].finished);
    EXPECT_TRUE(logged("Race 1 on rabbithill: 1 minutes, 3 laps"));
}

TEST_F(Server, EveryRiderGoneRestartsTheRace)
{
    auto field = riders(this, 2);
    wait(6000);
    Fake eve(this, 4500, "Eve"); // a spectator stays
    eve.to_track();
    eve.ack_riders();
    eve.ready();
    for (auto& f : field)
        f->send(client_disconnect);
    wait(10);
    EXPECT_EQ(server->race.id, 2u);
    EXPECT_TRUE(logged("every rider has left"));
    EXPECT_EQ(eve.take().front().type, server_restart);
    EXPECT_TRUE(results.empty());
}

TEST(ServerResults, WrittenWholeIntoTheFolder)
{
    TempDir dir;
    NetResults r;
    r.race_id = 3;
    r.track = "dunebowl";
    r.laps = 2;
    NetResultRow row;
    row.slot = 4;
    row.rider.name = "Ann\nline";
    row.rider.number = "7";
    row.laps = 2;
    row.total_frames = 128 * 75 + 64;
    row.best_lap_frames = 128 * 30;
    row.finished = true;
    r.rows.push_back(row);
    row.finished = false;
    row.rider.name = "Bob";
    row.laps = 1;
    r.rows.push_back(row);
    std::string path, error;
    ASSERT_TRUE(write_net_results(r, dir.path, "20240501-120000", &path, &error)) << error;
    EXPECT_EQ(path, dir.at("race-20240501-120000-3.txt"));
    const std::string text = read_file(path);
    EXPECT_EQ(text.substr(0, text.find('\n')), "Race 3 on dunebowl: 2 laps");
    EXPECT_NE(text.find("1.   #7   Ann?line"), std::string::npos) << text;
    EXPECT_NE(text.find("1:15.500"), std::string::npos) << text;
    EXPECT_NE(text.find("DNF"), std::string::npos) << text;
    EXPECT_FALSE(file_exists(path + ".tmp"));
    // A folder that is not there: refused, nothing left behind.
    EXPECT_FALSE(write_net_results(r, dir.at("missing"), "x", &path, &error));
    EXPECT_FALSE(error.empty());
}

TEST(ServerConfig, ReadWrittenAndRefused)
{
    // The defaults written out read back the same.
    ServerConfig written;
    written.password = "two words # and a hash";
    written.results_folder = "/var/lib/dustline";
    written.laps = 5;
    ServerConfig read;
    std::string error;
    ASSERT_TRUE(read_server_config(server_config_text(written), &read, &error)) << error;
    EXPECT_EQ(read.password, written.password);
    EXPECT_EQ(read.results_folder, written.results_folder);
    EXPECT_EQ(read.laps, 5);
    EXPECT_EQ(read.port, 19800);

    struct Case {
        const char* text;
        const char* error; // null: read
    } cases[] = {
        {"  # comment\n\nport 2000\r\n", nullptr},
        {"port 0\n", "line 1: port takes a number from 1 to 65535, not '0'"},
        {"\nport 65536\n", "line 2: port takes a number"},
        {"port\n", "line 1: port takes a number"},
        {"laps 3x\n", "line 1: laps takes"},
        {"max_clients 41\n", "line 1: max_clients takes a number from 1 to 40"},
        {"countdown_seconds 5\n", "line 1: countdown_seconds takes a number from 6 to 600"},
        {"time_limit_minutes 99999999999\n", "line 1: time_limit_minutes takes"},
        {"track ../etc\n", "line 1: track takes a track's folder name"},
        {"colour red\n", "line 1: no key 'colour'"},
    };
    for (const Case& c : cases) {
        ServerConfig config;
        error.clear();
        EXPECT_EQ(read_server_config(c.text, &config, &error), c.error == nullptr) << c.text;
        if (c.error) {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        }
    }
    ServerConfig none;
    none.laps = 0;
    EXPECT_FALSE(server_config_usable(none, &error));
    none.time_limit_minutes = 10;
    EXPECT_TRUE(server_config_usable(none, &error));
}

} // namespace
