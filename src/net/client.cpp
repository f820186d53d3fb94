/*
 * Runs the client side of a networked race over UDP, driven by `net_network_step` once per game
 * step. The caller supplies callbacks in `GameClientOps` for the clock, the game and the bikes.
 * Each step the client opens the socket if needed and reads the datagrams. Each datagram goes
 * through optional simulated loss and lag, then `handle_datagram` decodes it and moves the
 * connection state forward, from contacting through track, riders and race start to in-game.
 * Outside the race, a state's packet goes out once per `net_action_interval`. Reliable messages
 * wait in the `reliable` queue, one at a time, until the server acknowledges the head.
 */
#include "net/client.h"

#include "base/units.h"
#include "koru/log.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Where an empty server name points: a server on this machine, which is
// where a player testing his own server runs it.
constexpr const char* default_server_host = "localhost";

// Datagrams read in one step at most: a server flooding us must not keep
// the game from drawing. A race needs a few per step.
constexpr int receive_limit = 1024;

// The largest `int32_t`; frames above it would turn negative when cast to `int32_t`, so they are
// refused.
constexpr uint32_t frame_limit = uint32_t(std::numeric_limits<int32_t>::max());

// A line for the player.
void say(const GameClientOps& ops, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say(const GameClientOps& ops, const char* format, ...)
{
    // `vsnprintf` cuts longer text at 1199 characters plus the terminator.
    char text[1200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ops.post_message(ops.context, text);
}

bool send_bytes(GameClient* c, const GameClientOps& ops, const uint8_t* bytes, size_t size)
{
    std::string error;
    if (size == 0)
        return true;
    // Counted before the send, so failed sends count too.
    c->counters.sent++;
    // An `ops.send` hook, when set, takes the place of the real socket.
    if (ops.send ? ops.send(ops.context, c->socket, bytes, size, &error) : udp_send(c->socket, bytes, size, &error))
        return true;
    say(ops, "sendto error (%.100s)", error.c_str());
    return false;
}

bool send_packet(GameClient* c, const GameClientOps& ops, const ClientPacket& packet)
{
    uint8_t bytes[net_datagram_limit];
    // If the encoder returns 0, `send_bytes` sends nothing and still reports success.
    return send_bytes(c, ops, bytes, encode_client_packet(packet, bytes));
}

// A packet of a type with this connection's slot, token and race filled in.
ClientPacket packet_of(const GameClient& c, uint8_t type)
{
    ClientPacket p;
    p.type = type;
    p.client_slot = c.client_slot;
    p.token = c.token;
    p.race_id = c.race_id;
    return p;
}

std::string local_rider_text(const GameClientOps& ops, size_t space)
{
    RiderDescription rider;
    ops.local_rider(ops.context, &rider);
    return rider_text(rider, space);
}

// Puts a reliable message at the end of the queue with the next sequence
// number, due at once.
void queue_reliable(GameClient* c, ClientPacket packet)
{
    packet.type = client_reliable;
    packet.sequence = c->next_sequence++;
    // A `send_time` of 0 makes the message due on the next step; `net_network_step` also uses that
    // 0 to tell a first send from a resend.
    ClientOutgoing& out = c->reliable.emplace_back();
    out.sequence = packet.sequence;
    out.send_time = 0;
    out.size = encode_client_packet(packet, out.bytes);
}

void clear_riders(GameClient* c)
{
    for (ClientRider& rider : c->riders) {
        rider.code = net_rider_none;
        rider.description = RiderDescription{};
        rider.newest_frame = 0;
        rider.ping = 0;
        history_clear(&rider.history);
    }
}

// Everything of a connection back as before the first one; the socket is
// the caller's.
void forget_connection(GameClient* c)
{
    // `forget_connection` also clears `nonce`, so `open_connection` sets the nonce after calling
    // it.
    c->state = net_contacting;
    c->client_slot = net_no_slot;
    c->token = 0;
    c->race_id = 0;
    c->riding_slot = net_no_slot;
    c->nonce = 0;
    c->acknowledged_slot = net_no_slot;
    c->last_send = 0;
    c->last_heard = 0;
    c->latest_server_frame = 0;
    c->server_frame_estimate = 0;
    c->ping = 0;
    c->last_reported_gates = 0;
    c->reliable.clear();
    c->next_sequence = 0;
    c->expected_sequence = 0;
    c->rider_changed = false;
    c->race = ClientRaceSettings{};
    c->delayed.clear();
    clear_riders(c);
}

bool riding(const GameClient& c, const GameClientOps& ops)
{
    // Needs a slot from the server, a riding slot from the race start, and a bike in the game at
    // our slot.
    return net_slot_valid(c.riding_slot) && net_slot_valid(c.client_slot) &&
           ops.has_bike(ops.context, int32_t(c.client_slot));
}

// The packet a state sends once a second.
void state_action(GameClient* c, const GameClientOps& ops)
{
    switch (c->state) {
    case net_contacting: {
        ClientPacket p = packet_of(*c, client_contact);
        // Only whether there is a password goes out here; the proof follows in the info packet.
        p.password_given = !c->password.empty();
        say(ops, "Contacting server\n");
        send_packet(c, ops, p);
        break;
    }
    case net_sending_info: {
        ClientPacket p = packet_of(*c, client_info);
        // The proof is built from the password and the token the welcome gave, so it differs per
        // connection.
        p.proof = password_proof(c->password.c_str(), c->token);
        p.nonce = c->nonce;
        set_packet_text(p.text, local_rider_text(ops, net_client_info_text_space));
        say(ops, "Sending client info\n");
        send_packet(c, ops, p);
        break;
    }
    case net_track_acked:
        say(ops, "Sending track acknowledgment\n");
        send_packet(c, ops, packet_of(*c, client_track_ack));
        break;
    case net_rider_acked: {
        ClientPacket p = packet_of(*c, client_bike_ack);
        p.rider_slot = c->acknowledged_slot;
        // Repeats the highest rider slot taken so far, until the race start or another rider slot
        // moves the state on.
        say(ops, "Sending bike acknowledgment %d\n", int(c->acknowledged_slot));
        send_packet(c, ops, p);
        break;
    }
    case net_ready:
        send_packet(c, ops, packet_of(*c, client_ready));
        break;
    case net_restarting:
        say(ops, "Sending restart\n");
        send_packet(c, ops, packet_of(*c, client_restart_ack));
        break;
    case net_disconnecting:
        say(ops, "Disconnecting\n");
        send_packet(c, ops, packet_of(*c, client_disconnect));
        break;
    default:
        break;
    }
}

// In the race, every step: a gate just crossed, the rider's state every
// fourth frame, and a changed description.
void in_game_step(GameClient* c, const GameClientOps& ops)
{
    const int32_t frame = ops.frame(ops.context);
    const int32_t local = int32_t(c->client_slot);
    const bool on_bike = riding(*c, ops);
    if (on_bike) {
        const int32_t gates = ops.gates_passed(ops.context, local);
        // Compared each step, so a crossing is reported once, when the count changes. Example: the
        // count goes from 2 to 3, and position 2 is reported with its frame.
        if (gates != c->last_reported_gates) {
            c->last_reported_gates = gates;
            // A count that went back to 0 (a new race) crossed nothing.
            if (gates > 0) {
                ClientPacket p = packet_of(*c, client_reliable);
                p.subtype = reliable_crossings;
                p.crossing.position = gates - 1;
                p.crossing.frame = ops.crossing_frame(ops.context, local, gates - 1);
                queue_reliable(c, p);
            }
        }
    }
    // State packets go only on frames that are multiples of `net_state_interval`, and only while
    // riding.
    if (on_bike && frame % net_state_interval == 0) {
        ClientPacket p = packet_of(*c, client_state);
        p.server_frame = c->latest_server_frame;
        p.client_frame = uint32_t(frame);
        if (ops.pack_snapshot(ops.context, local, p.snapshot))
            send_packet(c, ops, p);
    }
    // Set by `net_rider_changed`; cleared before queueing, so one change makes one message.
    if (c->rider_changed) {
        c->rider_changed = false;
        ClientPacket p = packet_of(*c, client_reliable);
        p.subtype = reliable_rider_text;
        set_packet_text(p.text, local_rider_text(ops, net_datagram_limit - 14));
        queue_reliable(c, p);
    }
}

void on_welcome(GameClient* c, const GameClientOps& ops, const ServerPacket& p)
{
    // A welcome is taken only once, while contacting, and only with a usable slot.
    if (c->state != net_contacting || !net_slot_valid(p.client_slot))
        return;
    c->client_slot = p.client_slot;
    c->token = p.token;
    // The slot and token are kept even on a version mismatch, so the disconnect packets carry
    // them.
    if (p.version == net_protocol_version) {
        c->state = net_sending_info;
    } else {
        say(ops, "Server version does not match client version\n");
        c->state = net_disconnecting;
    }
}

void on_track(GameClient* c, const GameClientOps& ops, const ServerPacket& p)
{
    if (c->state != net_sending_info && c->state != net_restarting)
        return;
    // A `race_id` of 0 means no race yet, so any id is taken. After that only the current id is
    // taken; `on_restart` raises it before the new track arrives.
    if (c->race_id != 0 && p.race_id != c->race_id)
        return;
    if (p.time_limit < 0 || p.laps < 0 || p.start_frame < 0)
        return;
    c->race_id = p.race_id;
    c->race.time_limit = p.time_limit;
    c->race.laps = p.laps;
    c->race.start_frame = p.start_frame;
    std::memcpy(c->race.checksum, p.checksum, sizeof c->race.checksum);
    // An empty name or one the game does not know ends the connection.
    if (!p.text[0] || !ops.track_known(ops.context, p.text)) {
        say(ops, "Can't find track '%.150s'\n", p.text);
        c->state = net_disconnecting;
        return;
    }
    c->race.track = p.text;
    c->state = net_track_acked;
    // Riders, slots and frame bookkeeping start over for each race, since the new race may seat
    // other riders.
    clear_riders(c);
    c->riding_slot = net_no_slot;
    c->acknowledged_slot = net_no_slot;
    c->latest_server_frame = 0;
    c->server_frame_estimate = 0;
    c->last_reported_gates = 0;
}

void on_rider_slot(GameClient* c, const ServerPacket& p)
{
    if (c->state != net_track_acked && c->state != net_rider_acked)
        return;
    if (p.race_id != c->race_id || !net_slot_valid(p.rider_slot))
        return;
    // Our own rider comes with the race start. Taken as another's, the bike
    // the player sits on would be moved as a remote one until then.
    if (p.rider_slot == c->client_slot)
        return;
    // The server goes through the slots upwards; one it already told of, or
    // a lower one, is a late copy.
    if (c->acknowledged_slot != net_no_slot && c->acknowledged_slot >= p.rider_slot)
        return;
    // `riders` is indexed by server slot; the slot was checked valid above.
    ClientRider& rider = c->riders[p.rider_slot];
    rider.description = split_rider_text(p.text);
    rider.code = net_rider_remote;
    c->acknowledged_slot = p.rider_slot;
    c->state = net_rider_acked;
}

void on_race_start(GameClient* c, const GameClientOps& ops, const ServerPacket& p)
{
    if (c->state != net_track_acked && c->state != net_rider_acked)
        return;
    if (p.race_id != c->race_id || p.rider_slot > net_no_slot)
        return;
    c->riding_slot = p.rider_slot;
    // `client_slot` is valid here: `handle_datagram` drops a race start while no slot is set.
    ClientRider& own = c->riders[c->client_slot];
    own.code = net_rider_local;
    own.description = split_rider_text(p.text);
    // The game fills in the checksum of the track it loaded; it is compared with the one the track
    // packet brought.
    uint8_t checksum[20] = {};
    if (!ops.setup_session(ops.context, *c, checksum)) {
        say(ops, "Can't load track '%.150s'\n", c->race.track.c_str());
        c->state = net_disconnecting;
        return;
    }
    // Set before the checksum test, which may still turn it to disconnecting.
    c->state = net_ready;
    if (std::memcmp(checksum, c->race.checksum, sizeof checksum) != 0) {
        say(ops, "Client track modified - does not match server's track (%.100s)\n", c->race.track.c_str());
        c->state = net_disconnecting;
    }
}

void announce_race_length(const GameClient& c, const GameClientOps& ops)
{
    // `time_limit` counts steps. For a limit of N steps, N times `step_length` gives seconds,
    // divided by 60 and rounded to whole minutes.
    const int minutes = int(std::lround(double(c.race.time_limit) * step_length / 60));
    if (c.race.time_limit == 0)
        say(ops, "%d laps\n", int(c.race.laps));
    else if (c.race.laps == 0)
        say(ops, "%d minutes\n", minutes);
    else
        say(ops, "%d minutes + %d laps\n", minutes, int(c.race.laps));
}

void on_states(GameClient* c, const GameClientOps& ops, const ServerPacket& p, const uint8_t* data, size_t size)
{
    if (c->state != net_ready && c->state != net_in_game)
        return;
    if (p.race_id != c->race_id || p.server_frame > frame_limit)
        return;
    const int32_t frame = ops.frame(ops.context);
    if (p.echo_frame != 0 && p.echo_frame <= frame_limit)
        c->ping = int32_t(std::clamp<int64_t>(int64_t(frame) - p.echo_frame, 0, frame_limit));
    // With no riding slot the client only watches. Its remote bikes are then replayed from history
    // in `net_update_remote_riders` instead of being moved here.
    const bool on_bike = net_slot_valid(c->riding_slot);
    for (uint32_t i = 0; i < p.state_count; i++) {
        const RiderState& state = p.states[i];
        if (!net_slot_valid(state.rider_slot) || state.frame > frame_limit)
            continue;
        const int32_t slot = int32_t(state.rider_slot);
        ClientRider& rider = c->riders[slot];
        const int32_t state_frame = int32_t(state.frame);
        // Only a state newer than the newest moves him: states overtaken on
        // the way are of no use any more.
        if (rider.code != net_rider_remote || state_frame <= rider.newest_frame || !ops.has_bike(ops.context, slot))
            continue;
        if (on_bike) {
            // The first state of a rider gives 0 steps. After that it is the gap: newest 400, new
            // 404 gives 4.
            const int32_t steps = rider.newest_frame > 0 ? state_frame - rider.newest_frame : 0;
            ops.apply_snapshot(ops.context, slot, state.snapshot, steps);
        }
        rider.ping = int32_t(state.ping);
        rider.newest_frame = state_frame;
        history_store(&rider.history, state_frame, state.snapshot);
    }
    // The decoder keeps the whole records; the count said more.
    if (p.type == server_states && size >= 17) {
        const uint32_t declared =
            uint32_t(data[13]) | uint32_t(data[14]) << 8 | uint32_t(data[15]) << 16 | uint32_t(data[16]) << 24;
        if (declared > p.state_count)
            koru_log("State packet too small\n");
    }
    // The first server frame seen sets the game's frame, so local and server frames line up from
    // there.
    if (c->latest_server_frame == 0)
        ops.set_frame(ops.context, int32_t(p.server_frame));
    if (p.server_frame > c->latest_server_frame) {
        c->latest_server_frame = p.server_frame;
        // The estimate restarts at each newer server frame; `net_network_step` then adds one per
        // step.
        c->server_frame_estimate = p.server_frame;
    }
    // The first state packet after the race start moves the client into the race, once.
    if (c->state == net_ready) {
        announce_race_length(*c, ops);
        c->state = net_in_game;
    }
}

void on_restart(GameClient* c, const ServerPacket& p)
{
    if (c->state != net_ready && c->state != net_in_game)
        return;
    // Only a higher race id restarts, so a repeated restart packet does nothing. The new id lets
    // `on_track` take the next race.
    if (p.race_id > c->race_id) {
        c->race_id = p.race_id;
        c->state = net_restarting;
    }
}

void on_crossings(GameClient* c, const GameClientOps& ops, const ServerPacket& p)
{
    if (p.race_id != c->race_id)
        return;
    // Positions above the track's last one are refused below.
    const int32_t last = ops.last_position(ops.context);
    for (uint32_t i = 0; i < p.crossing_count; i++) {
        const GateCrossing& g = p.crossings[i];
        // Our own crossings come from the game itself, not from the server.
        if (!net_slot_valid(g.rider_slot) || g.rider_slot == c->client_slot)
            continue;
        if (g.position < 0 || g.position > last || g.frame < 0)
            continue;
        if (!ops.has_bike(ops.context, int32_t(g.rider_slot)))
            continue;
        ops.set_crossing(ops.context, int32_t(g.rider_slot), g.position, g.frame);
    }
    // Standings are updated even when no crossing was taken.
    ops.update_standings(ops.context);
}

// The server's reliable messages are taken once each, in order: one from
// the future waits for its resend (it is not acknowledged, so the server
// keeps sending it), a repeat is acknowledged again, since our first
// acknowledgment may have been lost, but not used again.
void on_reliable(GameClient* c, const GameClientOps& ops, const ServerPacket& p)
{
    // Example with `expected_sequence` 5: sequence 6 is dropped unacknowledged, 4 is acknowledged
    // and dropped, and 5 is acknowledged, used, and moves the expectation to 6.
    if (p.sequence > c->expected_sequence)
        return;
    ClientPacket ack = packet_of(*c, client_ack);
    ack.sequence = p.sequence;
    send_packet(c, ops, ack);
    if (p.sequence < c->expected_sequence)
        return;
    c->expected_sequence++;
    if (p.subtype == reliable_text)
        ops.post_message(ops.context, p.text);
    else if (p.subtype == reliable_crossings)
        on_crossings(c, ops, p);
}

void on_ack(GameClient* c, const ServerPacket& p)
{
    // Only the head is ever on the wire (see `net_network_step`), so only an ack for it counts;
    // others are stale.
    if (!c->reliable.empty() && c->reliable.front().sequence == p.sequence)
        c->reliable.pop_front();
}

// One datagram from the server, for what it is.
void handle_datagram(GameClient* c, const GameClientOps& ops, const uint8_t* data, size_t size)
{
    if (!net_connected(*c))
        return;
    ServerPacket p;
    if (decode_server_packet(data, size, &p) != packet_read)
        return;
    // Before a welcome gives a slot, race traffic cannot be ours and is dropped.
    if (c->client_slot == net_no_slot) {
        switch (p.type) {
        case server_track:
        case server_rider_slot:
        case server_race_start:
        case server_time:
        case server_states:
        case server_ignored:
        case server_restart:
            return;
        default:
            break;
        }
    }
    switch (p.type) {
    case server_full:
        say(ops, "Server is full\n");
        break;
    case server_welcome:
        on_welcome(c, ops, p);
        break;
    case server_track:
        on_track(c, ops, p);
        break;
    case server_rider_slot:
        on_rider_slot(c, p);
        break;
    case server_race_start:
        on_race_start(c, ops, p);
        break;
    case server_time:
    case server_states:
        on_states(c, ops, p, data, size);
        break;
    case server_restart:
        on_restart(c, p);
        break;
    case server_disconnected:
        say(ops, "Disconnected\n");
        // The reset also clears `enabled`, so the next step does not reconnect.
        net_client_reset(c);
        break;
    case server_kick:
        ops.post_message(ops.context, p.text);
        // From here `state_action` repeats the disconnect once per interval.
        c->state = net_disconnecting;
        break;
    case server_reliable:
        on_reliable(c, ops, p);
        break;
    case server_ack:
        on_ack(c, p);
        break;
    default: // the ignored packet
        break;
    }
}

bool fake_network(const GameClient& c)
{
    return c.fake_lag > 0 || c.fake_loss > 0;
}

void receive_all(GameClient* c, const GameClientOps& ops, double now)
{
    // The loop also stops when a handled datagram closes the connection, for example a disconnect
    // from the server.
    for (int n = 0; n < receive_limit && net_connected(*c); n++) {
        uint8_t buffer[net_datagram_limit];
        size_t size = 0;
        std::string error;
        const UdpReceive got = udp_receive(c->socket, buffer, sizeof buffer, &size, nullptr, &error);
        if (got == udp_nothing)
            break;
        if (got == udp_failed) {
            koru_log("net client: %s\n", error.c_str());
            break;
        }
        // Any datagram counts as hearing from the server, even one that is dropped or delayed
        // below.
        c->last_heard = now;
        c->counters.received++;
        // Goes through the simulated loss and lag. Delayed datagrams are later given straight to
        // `handle_datagram`, so they are not delayed twice.
        net_client_datagram(c, ops, buffer, size);
    }
    // The simulated lag: the datagrams whose time has come, in the order
    // they came.
    while (net_connected(*c) && !c->delayed.empty() && now >= c->delayed.front().arrival + c->fake_lag) {
        const ClientDelayed d = c->delayed.front();
        c->delayed.pop_front();
        handle_datagram(c, ops, d.bytes, d.size);
    }
}

void open_connection(GameClient* c, const GameClientOps& ops, double now)
{
    std::string error;
    // Starts at `udp_no_address`, so the message names the address unless the call reports
    // otherwise.
    UdpOpenFailure failure = udp_no_address;
    if (!udp_open_client(c->address, &c->socket, &error, &failure)) {
        say(ops, failure == udp_no_address ? "Can't resolve address\n" : "Can't create socket\n");
        // Disabling stops `net_network_step` from trying again on every step; a new `net_connect`
        // is needed.
        c->enabled = false;
        return;
    }
    forget_connection(c);
    c->nonce = client_nonce(nonce_clock_reading());
    // The silence limit counts from the opening, not from the previous connection.
    c->last_heard = now;
    c->last_send = now;
    // The first contact goes out at once instead of after an interval.
    state_action(c, ops);
}

} // namespace

void net_client_init(GameClient* client, double fake_lag, int32_t fake_loss, uint32_t seed)
{
    net_client_reset(client);
    client->address.clear();
    client->password.clear();
    client->fake_lag = std::max(fake_lag, 0.0);
    // `fake_loss` is a percentage; the lag has no upper bound.
    client->fake_loss = std::clamp(fake_loss, 0, 100);
    random_seed(&client->random, seed);
    client->counters = ClientCounters{};
}

bool net_connected(const GameClient& client)
{
    // Connected only means the socket is open; the server may not have answered yet.
    return client.socket.fd >= 0;
}

void net_client_reset(GameClient* client)
{
    udp_close(&client->socket);
    client->enabled = false;
    forget_connection(client);
}

void net_connect(GameClient* client, const GameClientOps& ops, std::string_view address, const char* password)
{
    // Any earlier connection is left first. The socket itself is opened by the next
    // `net_network_step`, since `enabled` is set.
    net_leave(client, ops);
    client->enabled = true;
    // An empty address falls back to the local host.
    client->address = address.empty() ? std::string(default_server_host) : std::string(address);
    client->password = password ? password : "";
}

void net_disconnect(GameClient* client, const GameClientOps& ops)
{
    if (!client->enabled && !net_connected(*client))
        return;
    // Without a slot from the server there is nobody to tell, so the client resets at once.
    if (!net_connected(*client) || client->state == net_contacting) {
        say(ops, "Disconnected\n");
        net_client_reset(client);
        return;
    }
    // The first disconnect goes with the next step; then once a second.
    client->state = net_disconnecting;
    // `last_send` is set back one interval, so `net_network_step` sends on its next call.
    client->last_send = ops.now(ops.context) - net_action_interval;
}

void net_leave(GameClient* client, const GameClientOps& ops)
{
    if (net_connected(*client)) {
        say(ops, "Disconnecting\n");
        // A single disconnect, not repeated: the socket is closed right after it.
        send_packet(client, ops, packet_of(*client, client_disconnect));
    }
    net_client_reset(client);
}

bool net_request_restart(GameClient* client, const GameClientOps& ops)
{
    if (!net_connected(*client)) {
        koru_log("net_request_restart: not connected to a server\n");
        return false;
    }
    say(ops, "Requesting restart\n");
    return send_packet(client, ops, packet_of(*client, client_restart_request));
}

bool net_send_chat(GameClient* client, std::string_view text)
{
    // Only once the server gave us a slot and before a restart or goodbye:
    // a message it cannot place would hold the queue up for good.
    if (!net_connected(*client) || client->state < net_track_acked || client->state > net_in_game)
        return false;
    ClientPacket p = packet_of(*client, client_reliable);
    p.subtype = reliable_text;
    // Longer text is cut to `net_chat_limit` characters.
    set_packet_text(p.text, text.substr(0, net_chat_limit));
    queue_reliable(client, p);
    return true;
}

void net_rider_changed(GameClient* client)
{
    client->rider_changed = true;
}

void net_client_datagram(GameClient* client, const GameClientOps& ops, const uint8_t* data, size_t size)
{
    if (!fake_network(*client)) {
        handle_datagram(client, ops, data, size);
        return;
    }
    // A number in 0..32767: the top 15 bits of the generator's next.
    const uint32_t draw = random_next(&client->random) >> 17;
    // Drop chance is `fake_loss` percent: with 50, draws below 16350 of 32768 are dropped. A full
    // delay queue also drops.
    if (draw < uint32_t(327 * client->fake_loss) || client->delayed.size() >= net_fake_queue_limit) {
        client->counters.fake_dropped++;
        return;
    }
    // Only the arrival time is stored; `receive_all` adds `fake_lag` when it checks.
    ClientDelayed& d = client->delayed.emplace_back();
    d.arrival = ops.now(ops.context);
    // Capped to the buffer, so an oversized datagram is cut, not written past the buffer.
    d.size = std::min(size, size_t(net_datagram_limit));
    std::memcpy(d.bytes, data, d.size);
}

void net_network_step(GameClient* client, const GameClientOps& ops)
{
    if (!client->enabled)
        return;
    GameClient* c = client;
    const double now = ops.now(ops.context);
    if (!net_connected(*c)) {
        open_connection(c, ops, now);
        return;
    }
    // Stays 0 until the first state packet, then moves one frame per step between server updates.
    if (c->server_frame_estimate > 0)
        c->server_frame_estimate++;
    // Our own state goes into the history each step, for `net_history_state`.
    if (riding(*c, ops)) {
        uint8_t snapshot[snapshot_v5_size];
        const int32_t slot = int32_t(c->client_slot);
        if (ops.pack_snapshot(ops.context, slot, snapshot))
            history_store(&c->riders[slot].history, ops.frame(ops.context), snapshot);
    }
    // Received before the silence test, so this step's datagrams count as an answer.
    receive_all(c, ops, now);
    if (!net_connected(*c))
        return;
    // Silence only ends the connection once no datagram arrived for `net_silence_limit`.
    if (now - c->last_heard >= net_silence_limit) {
        say(ops, "No answer from the server\n");
        net_client_reset(c);
        return;
    }
    // Stop-and-wait: only the head is sent, and it is sent again every `net_resend_interval` until
    // `on_ack` removes it.
    if (!c->reliable.empty() && now >= c->reliable.front().send_time) {
        ClientOutgoing& head = c->reliable.front();
        if (head.send_time != 0)
            c->counters.resends++;
        send_bytes(c, ops, head.bytes, head.size);
        head.send_time = now + net_resend_interval;
    }
    // In the race, packets come from `in_game_step`; the once-an-interval state packets stop.
    if (c->state == net_in_game) {
        in_game_step(c, ops);
    } else if (now - c->last_send >= net_action_interval) {
        c->last_send = now;
        state_action(c, ops);
    }
}

void net_update_remote_riders(GameClient* client, const GameClientOps& ops)
{
    if (!net_connected(*client))
        return;
    const int32_t frame = ops.frame(ops.context);
    const bool on_bike = net_slot_valid(client->riding_slot);
    for (int32_t slot = 0; slot < net_slot_count; slot++) {
        const ClientRider& rider = client->riders[slot];
        if (rider.code != net_rider_remote || !ops.has_bike(ops.context, slot))
            continue;
        if (on_bike) {
            // The age is how many frames the newest state lags behind the game. With no state yet
            // it is 0 and nothing is moved.
            const int32_t age = rider.newest_frame > 0 ? frame - rider.newest_frame : 0;
            if (age > 0)
                ops.extrapolate(ops.context, slot, std::min<int32_t>(age, net_remote_prediction_limit));
        } else {
            uint8_t snapshot[snapshot_v5_size];
            // A spectator sees each rider as he was `net_spectator_delay` frames ago, taken from
            // the stored history and applied as one step.
            net_history_state(*client, ops, slot, frame - net_spectator_delay, snapshot);
            ops.apply_snapshot(ops.context, slot, snapshot, 1);
        }
    }
}

void net_history_state(const GameClient& client, const GameClientOps& ops, int32_t slot, int32_t frame,
                       uint8_t out[snapshot_v5_size])
{
    // Starts zeroed, so a slot out of range, or a bike that cannot be packed, yields an all-zero
    // state.
    uint8_t live[snapshot_v5_size] = {};
    if (slot < 0 || slot >= net_slot_count) {
        std::memcpy(out, live, sizeof live);
        return;
    }
    if (ops.has_bike(ops.context, slot) && !ops.pack_snapshot(ops.context, slot, live))
        std::memset(live, 0, sizeof live);
    // The current state goes along with the frame asked for; `history_state` writes its answer to
    // `out`.
    history_state(client.riders[slot].history, frame, live, out);
}

void net_ping(const GameClient& client, int32_t frame, int32_t* own_ms, int32_t* offset_ms)
{
    // `step_length` is in seconds, so one step is `step_length` × 1000 ms.
    const double step_ms = step_length * 1000;
    *own_ms = int32_t(std::lround(client.ping * step_ms));
    *offset_ms = int32_t(std::lround(double(int64_t(client.server_frame_estimate) - frame) * step_ms));
}

std::string net_ping_text(const GameClient& client, int32_t frame)
{
    int32_t own = 0, offset = 0;
    net_ping(client, frame, &own, &offset);
    char text[64];
    std::snprintf(text, sizeof text, "Ping - %dms (%dms offset)", int(own), int(offset));
    return text;
}
