// The multiplayer client's whole connection, driven by whatever a server
// (or anyone who knows the client's port) may send, one datagram after
// another, while the player rides, crosses gates and asks for things. The
// input starts with one byte of settings:
//
//   bits 0-1: the simulated bad network (0 none, 1 lag, 2 loss, 3 both)
//   bit 2:    the player gave a server password
//   bits 3-4: the race's last gate sequence position: 14, 4, 29, or -1
//             for a track without timing gates
//
// then a series of records, one step of the game each:
//
//   byte 0:    bit 0 set: a byte follows with the local rider's new count of
//              gates passed (kept to 0..last position + 1); bits 1-3 what
//              the player does (1 changes his rider, 2 asks for a restart,
//              3 disconnects, 4 leaves); bit 4 set: nothing arrives in this
//              step (no length and no datagram follow)
//   bytes 1-2: milliseconds that pass first, little-endian
//   [byte:     the gates, when bit 0 says so]
//   2 bytes:   the datagram's length, little-endian (at most 1023)
//   then the datagram
//
// The datagram goes straight to net_client_datagram, counted as heard as the
// step's read from the socket counts it; then the game's step runs the
// network and moves the remote riders. The game is a fake that knows one
// track, sets a session up with a fixed checksum, keeps the bikes' states in
// plain buffers and the crossings in a table, and aborts on any slot, gate
// position, frame or step count out of the range the client promises it.
// After every record the client's own record must hold together: a known
// state, slots 0..40, history frames -1 or above, a bounded reliable queue,
// texts without stray ends. Whatever the client sends must read back as a
// client packet.
//
// A client handles datagrams only while it has a socket open: one socket
// pair on the loopback serves the whole run, the client getting its own copy
// of the client end for each connection (it closes that copy when it
// leaves), and the server end drained after every step.
#include "support.h"

#include "net/client.h"
#include "net/packets.h"
#include "net/udp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <unistd.h>

namespace {

void check(bool promise, const char* what)
{
    if (!promise) {
        std::fprintf(stderr, "fuzz: %s\n", what);
        std::abort();
    }
}

// The one track the fake track list has, and the checksum its copy loads
// with (what the seeds' track packets carry).
constexpr const char* known_track = "dunebowl";
uint8_t loaded_checksum(int k)
{
    return uint8_t(0xa0 + k);
}

// Records taken from one input at most, and the reliable queue's cap: a
// step queues a crossing and a rider change at most, so an honest queue
// stays below twice the records however long the server holds its
// acknowledgments back.
constexpr int record_limit = 2000;
constexpr size_t reliable_cap = 2 * record_limit;
// Longer than any line the client makes or takes from a datagram.
constexpr size_t message_cap = 1200;
constexpr int32_t position_slots = 30;
constexpr int32_t last_positions[4] = {14, 4, 29, -1};

struct FakeGame {
    const GameClient* client = nullptr;
    double now = 1000;
    int64_t elapsed_ms = 0;
    int32_t frame = 0;
    int setups = 0;
    bool bikes[net_slot_count] = {};
    uint8_t bike_states[net_slot_count][snapshot_v5_size] = {};
    int32_t last_position = 14;
    int32_t gates = 0;
    int32_t own_crossings[position_slots] = {};         // the local rider's crossing frames
    int32_t crossings[net_slot_count][position_slots] = {}; // the others', as the client set them

    void reset(int32_t last)
    {
        *this = FakeGame{};
        last_position = last;
        std::fill(&own_crossings[0], &own_crossings[0] + position_slots, -1);
        std::fill(&crossings[0][0], &crossings[0][0] + net_slot_count * position_slots, -1);
    }
    int32_t own_slot() const { return int32_t(client->client_slot); }
};

FakeGame game;

FakeGame& of(void* context)
{
    return *static_cast<FakeGame*>(context);
}

void check_slot(int32_t slot)
{
    check(slot >= 0 && slot < net_slot_count, "the client named a slot out of range");
}

// A slot the client moves as another rider: never its own.
void check_remote(const FakeGame& g, int32_t slot)
{
    check_slot(slot);
    check(slot != g.own_slot(), "the client moved its own rider as a remote one");
    check(g.bikes[slot], "the client moved a slot without a bike");
}

void check_text(const char* text, size_t cap, const char* what)
{
    check(text != nullptr && strnlen(text, cap) < cap, what);
}

GameClientOps fake_ops()
{
    GameClientOps ops{};
    ops.context = &game;
    ops.now = [](void* g) { return of(g).now; };
    ops.post_message = [](void*, const char* text) { check_text(text, message_cap, "a message without its end"); };
    ops.track_known = [](void*, const char* name) {
        check_text(name, net_text_capacity, "a track name without its end");
        return std::strcmp(name, known_track) == 0;
    };
    ops.setup_session = [](void* context, const GameClient& c, uint8_t checksum[20]) {
        FakeGame& g = of(context);
        check(net_slot_valid(c.client_slot), "a session set up without a slot of our own");
        check(c.riding_slot <= net_no_slot, "a session set up riding a slot out of range");
        check(c.race.track == known_track, "a session set up on a track the list does not know");
        check(c.riders[c.client_slot].code == net_rider_local, "a session set up without our own rider");
        g.setups++;
        g.frame = 0;
        g.gates = 0;
        std::fill(&g.own_crossings[0], &g.own_crossings[0] + position_slots, -1);
        std::fill(&g.crossings[0][0], &g.crossings[0][0] + net_slot_count * position_slots, -1);
        for (int s = 0; s < net_slot_count; s++) {
            check(c.riders[s].code >= net_rider_none && c.riders[s].code <= net_rider_local, "a rider code unknown");
            g.bikes[s] = c.riders[s].code != net_rider_none;
            std::memset(g.bike_states[s], s, snapshot_v5_size);
        }
        for (int k = 0; k < 20; k++)
            checksum[k] = loaded_checksum(k);
        return true;
    };
    ops.frame = [](void* g) { return of(g).frame; };
    ops.set_frame = [](void* g, int32_t frame) {
        check(frame >= 0, "the frame counter set below 0");
        of(g).frame = frame;
    };
    ops.local_rider = [](void*, RiderDescription* out) {
        *out = RiderDescription{"dl250(2009)", "gear|red", "", "wheels\nblack", "helmet_blue", "177", "Dusty"};
    };
    ops.has_bike = [](void* g, int32_t slot) {
        check_slot(slot);
        return of(g).bikes[slot];
    };
    ops.gates_passed = [](void* context, int32_t slot) {
        const FakeGame& g = of(context);
        check(slot == g.own_slot() && net_slot_valid(uint32_t(slot)), "gates asked of another rider");
        return g.gates;
    };
    ops.crossing_frame = [](void* context, int32_t slot, int32_t position) {
        const FakeGame& g = of(context);
        check(slot == g.own_slot() && net_slot_valid(uint32_t(slot)), "a crossing asked of another rider");
        check(position >= 0 && position <= g.last_position, "a crossing asked of a position out of range");
        return g.own_crossings[position];
    };
    ops.last_position = [](void* g) { return of(g).last_position; };
    ops.pack_snapshot = [](void* context, int32_t slot, uint8_t out[snapshot_v5_size]) {
        const FakeGame& g = of(context);
        check_slot(slot);
        if (!g.bikes[slot])
            return false;
        std::memcpy(out, g.bike_states[slot], snapshot_v5_size);
        return true;
    };
    ops.apply_snapshot = [](void* context, int32_t slot, const uint8_t snapshot[snapshot_v5_size], int32_t steps) {
        FakeGame& g = of(context);
        check_remote(g, slot);
        check(steps >= 0, "a state applied with steps below 0");
        std::memcpy(g.bike_states[slot], snapshot, snapshot_v5_size);
    };
    ops.extrapolate = [](void* context, int32_t slot, int32_t steps) {
        FakeGame& g = of(context);
        check_remote(g, slot);
        check(steps >= 1 && steps <= net_remote_prediction_limit, "a rider carried on too far");
        g.bike_states[slot][0] = uint8_t(g.bike_states[slot][0] + steps);
    };
    ops.set_crossing = [](void* context, int32_t slot, int32_t position, int32_t frame) {
        FakeGame& g = of(context);
        check_remote(g, slot);
        check(position >= 0 && position <= g.last_position && position < position_slots,
              "a crossing at a position out of range");
        check(frame >= 0, "a crossing in a frame below 0");
        g.crossings[slot][position] = frame;
    };
    ops.update_standings = [](void*) {};
    return ops;
}

// The loopback pair: the server end, and the client end the client gets a
// copy of for each connection.
struct SocketPair {
    UdpSocket server;
    UdpSocket client;
    NetAddress client_address;
    std::string address; // the server end as the client names it
};

const SocketPair& sockets()
{
    static const SocketPair pair = [] {
        SocketPair p;
        std::string error;
        check(udp_open_server(0, &p.server, &error), "can't open the server end");
        p.address = "127.0.0.1:" + std::to_string(udp_local_port(p.server));
        check(udp_open_client(p.address, &p.client, &error), "can't open the client end");
        p.client_address.length = sizeof p.client_address.storage;
        check(getsockname(p.client.fd, reinterpret_cast<sockaddr*>(&p.client_address.storage),
                          &p.client_address.length) == 0,
              "can't name the client end");
        return p;
    }();
    return pair;
}

// What the client sent: every datagram from it must read as a client
// packet. Datagrams from elsewhere on the machine are dropped unread.
void drain()
{
    const SocketPair& pair = sockets();
    uint8_t buffer[net_datagram_limit + 1];
    size_t size = 0;
    NetAddress from;
    static ClientPacket packet;
    while (udp_receive(pair.server, buffer, sizeof buffer, &size, &from, nullptr) == udp_received) {
        if (!same_address(from, pair.client_address))
            continue;
        check(size >= 1 && size <= net_datagram_limit, "a datagram of no size or past the limit");
        check(decode_client_packet(buffer, size, &packet) == packet_read, "a datagram sent that does not read");
    }
}

// The player joins: net_connect as the game calls it, then the connection
// opened on a copy of the client end instead of a socket of its own, set as
// opening one sets it, with the contact due in the first step.
void join(GameClient* client, const GameClientOps& ops, bool password)
{
    const SocketPair& pair = sockets();
    net_connect(client, ops, pair.address, password ? "secret" : nullptr);
    const int fd = dup(pair.client.fd);
    check(fd >= 0, "can't copy the client end (a socket left open?)");
    client->socket.fd = fd;
    client->last_heard = game.now;
    client->last_send = game.now - net_action_interval;
}

bool text_whole(const std::string& text)
{
    return text.find('\0') == std::string::npos;
}

void check_client(const GameClient& c)
{
    switch (c.state) {
    case net_contacting:
    case net_sending_info:
    case net_track_acked:
    case net_rider_acked:
    case net_ready:
    case net_in_game:
    case net_restarting:
    case net_disconnecting:
        break;
    default:
        check(false, "a state the client does not know");
    }
    check(c.client_slot <= net_no_slot, "our slot out of range");
    check(c.riding_slot <= net_no_slot, "the riding slot out of range");
    check(c.acknowledged_slot <= net_no_slot, "the acknowledged slot out of range");
    if (c.state != net_contacting && c.state != net_disconnecting)
        check(net_slot_valid(c.client_slot), "past the welcome without a slot");
    if (c.state == net_ready || c.state == net_in_game) {
        check(game.setups > 0, "in a race without a session");
        check(c.race.track == known_track, "in a race on a track the list does not know");
    }
    check(c.reliable.size() <= reliable_cap, "the reliable queue grows without bound");
    for (const ClientOutgoing& out : c.reliable)
        check(out.size >= 1 && out.size <= net_datagram_limit, "a reliable message of no size or past the limit");
    check(c.delayed.size() <= net_fake_queue_limit, "the simulated lag holds too many");
    for (const ClientDelayed& d : c.delayed)
        check(d.size <= net_datagram_limit, "a held datagram past the limit");
    check(c.latest_server_frame <= uint32_t(std::numeric_limits<int32_t>::max()), "a server frame past the counter");
    check(c.ping >= 0, "a ping below 0");
    check(text_whole(c.race.track), "a track name with a stray end");
    for (const ClientRider& rider : c.riders) {
        check(rider.code >= net_rider_none && rider.code <= net_rider_local, "a rider code unknown");
        check(rider.newest_frame >= 0, "a rider's newest frame below 0");
        check(rider.ping >= 0, "a rider's ping below 0");
        check(rider.history.newest >= 0 && rider.history.newest < history_length, "a history's newest out of range");
        for (const HistoryEntry& e : rider.history.entries)
            check(e.frame >= -1, "a history frame below -1");
        const RiderDescription& d = rider.description;
        for (const std::string* field :
             {&d.bike, &d.riding_gear, &d.bike_graphics, &d.wheels, &d.helmet, &d.number, &d.name})
            check(text_whole(*field), "a rider description with a stray end");
        check(d.number.size() <= rider_number_limit, "a rider number past its limit");
    }
}

// The clock moves on, and the frame counter with it once a session runs.
void advance(uint32_t ms)
{
    const int64_t steps_before = game.elapsed_ms * 128 / 1000;
    game.elapsed_ms += ms;
    game.now = 1000 + double(game.elapsed_ms) / 1000;
    const int64_t steps = game.elapsed_ms * 128 / 1000 - steps_before;
    if (game.setups > 0)
        game.frame = int32_t(std::min<int64_t>(int64_t(game.frame) + steps, std::numeric_limits<int32_t>::max()));
}

void set_gates(uint8_t byte)
{
    game.gates = int32_t(byte % uint32_t(game.last_position + 2));
    if (game.gates > 0)
        game.own_crossings[game.gates - 1] = game.frame;
}

void player_acts(GameClient* client, const GameClientOps& ops, int action)
{
    switch (action) {
    case 1: net_rider_changed(client); break;
    case 2: net_request_restart(client, ops); break;
    case 3: net_disconnect(client, ops); break;
    case 4: net_leave(client, ops); break;
    default: break;
    }
}

uint32_t u16_at(const uint8_t* data)
{
    return uint32_t(data[0]) | uint32_t(data[1]) << 8;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_folders();
    static GameClient client;
    static const GameClientOps ops = fake_ops();
    if (size < 1)
        return 0;
    const uint8_t settings = data[0];
    const int network = settings & 3;
    const bool password = (settings & 4) != 0;
    game.reset(last_positions[(settings >> 3) & 3]);
    game.client = &client;
    net_client_init(&client, network & 1 ? 0.05 : 0, network & 2 ? 25 : 0, 4242);
    drain();

    size_t at = 1;
    uint8_t datagram[net_datagram_limit];
    for (int record = 0; record < record_limit && at + 3 <= size; record++) {
        const uint8_t head = data[at];
        const uint32_t ms = u16_at(data + at + 1);
        at += 3;
        if ((head & 1) && at < size)
            set_gates(data[at++]);
        const bool quiet = (head & 16) != 0;
        size_t n = 0;
        if (!quiet) {
            if (at + 2 > size)
                break;
            const size_t length = std::min<size_t>(u16_at(data + at), net_datagram_limit);
            at += 2;
            n = std::min(length, size - at);
            std::memcpy(datagram, data + at, n);
            at += n;
        }

        if (!net_connected(client))
            join(&client, ops, password);
        advance(ms);
        player_acts(&client, ops, (head >> 1) & 7);
        if (!quiet && net_connected(client)) {
            client.last_heard = game.now;
            client.counters.received++;
            net_client_datagram(&client, ops, datagram, n);
        }
        check_client(client);
        net_network_step(&client, ops);
        net_update_remote_riders(&client, ops);
        check_client(client);
        drain();
    }
    // The connection's copy of the client end goes back.
    net_client_reset(&client);
    return 0;
}
