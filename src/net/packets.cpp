/*
 * Encodes and decodes the datagrams between client and server, every field little-endian at a
 * fixed offset after a one-byte type. Encoding goes through Writer, which cuts a packet at
 * net_datagram_limit rather than overrunning the buffer. Decoding first limits the size to the
 * datagram limit, then compares it with the type's fixed size before any fixed-offset read. Record
 * counts are cut to the whole records that arrived, and texts are cut and NUL-ended by
 * set_packet_text. password_proof and client_nonce derive the 32-bit values a client sends in its
 * info packet.
 */
#include "net/packets.h"

#include "base/sha1.h"
#include "koru/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

namespace {

// A datagram being written: bytes go in at the end, and nothing goes past
// net_datagram_limit.
struct Writer {
    // The caller's buffer, which must hold net_datagram_limit bytes; size counts the bytes written
    // so far.
    uint8_t* out;
    size_t size = 0;

    void u8(uint8_t v)
    {
        // A byte past the limit is dropped, so size never exceeds net_datagram_limit and an
        // oversized packet comes out cut short.
        if (size < net_datagram_limit)
            out[size++] = v;
    }
    void u32(uint32_t v)
    {
        // Lowest byte first: 0x01020304 goes out as 04 03 02 01, the order u32_at reads back.
        for (int k = 0; k < 4; k++)
            u8(uint8_t(v >> (8 * k)));
    }
    void i32(int32_t v) { u32(uint32_t(v)); }
    void bytes(const uint8_t* v, size_t n)
    {
        for (size_t k = 0; k < n; k++)
            u8(v[k]);
    }
    // Reserved fields are written as zeros.
    void zeros(size_t n)
    {
        for (size_t k = 0; k < n; k++)
            u8(0);
    }
    // A packet's text up to its NUL, at most limit bytes, cut where the
    // datagram ends.
    void text(const char (&t)[net_text_capacity], size_t limit = net_datagram_limit)
    {
        // The terminating NUL is not sent; the reader takes the text to the end of the datagram.
        bytes(reinterpret_cast<const uint8_t*>(t), strnlen(t, limit));
    }
};

// Reads at fixed offsets; the decoder has checked the size before.
uint32_t u32_at(const uint8_t* data, size_t at)
{
    return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
           uint32_t(data[at + 3]) << 24;
}

int32_t i32_at(const uint8_t* data, size_t at)
{
    return int32_t(u32_at(data, at));
}

// The text from offset at to the end of the datagram, at most limit bytes.
void text_at(const uint8_t* data, size_t size, size_t at, char (&out)[net_text_capacity],
             size_t limit = net_datagram_limit)
{
    const char* text = reinterpret_cast<const char*>(data);
    // An offset at or past the end gives an empty text; otherwise the bytes up to the datagram's
    // end, cut at limit and then at the text capacity.
    set_packet_text(out, at < size ? std::string_view(text + at, std::min(size - at, limit)) : std::string_view());
}

// Bytes a client packet needs before anything is read: the type's fixed
// part; a reliable message also needs its subtype, and a gate crossing its
// whole body. 0 for an unknown type.
size_t client_fixed_size(const uint8_t* data, size_t size)
{
    // The caller has checked size > 0, so the type byte exists.
    switch (data[0]) {
    case client_contact: return 13;
    // The info packet's fixed part ends where its text starts, so an empty text is accepted.
    case client_info: return net_client_info_text_at;
    case client_track_ack: return 13;
    case client_bike_ack: return 17;
    case client_ready: return 13;
    // 21 header bytes (type, client slot, token, race id, server frame, client frame) before the
    // snapshot.
    case client_state: return 21 + snapshot_v5_size;
    case client_restart_request: return 13;
    case client_restart_ack: return 13;
    case client_disconnect: return 9;
    // The subtype byte is at offset 13 and is only read when present; a reliable message too short
    // for it needs 14 bytes and so fails the size check.
    case client_reliable: return size > 13 && data[13] == reliable_crossings ? 26 : 14;
    case client_ack: return 13;
    default: return 0;
    }
}

size_t server_fixed_size(const uint8_t* data, size_t size)
{
    switch (data[0]) {
    case server_full: return 1;
    case server_welcome: return 13;
    case server_track: return 37;
    case server_rider_slot: return 9;
    case server_race_start: return 9;
    case server_time: return 13;
    case server_states: return 17;
    case server_ignored: return 5;
    case server_restart: return 5;
    case server_disconnected: return 1;
    case server_kick: return 1;
    // Here the subtype is at offset 5; a crossings message needs its race id and count (14 bytes),
    // and its records are cut to what arrived.
    case server_reliable: return size > 5 && data[5] == reliable_crossings ? 14 : 6;
    case server_ack: return 5;
    default: return 0;
    }
}

} // namespace

void set_packet_text(char (&out)[net_text_capacity], std::string_view text)
{
    // One byte is kept for the NUL, so a longer text is cut to capacity - 1 bytes.
    const size_t n = std::min(text.size(), size_t(net_text_capacity - 1));
    std::copy_n(text.data(), n, out);
    out[n] = '\0';
}

size_t encode_client_packet(const ClientPacket& p, uint8_t out[net_datagram_limit])
{
    Writer w{out};
    w.u8(p.type);
    // A contact has no slot or token: the password flag, four reserved zero bytes and the version
    // at offset 9, 13 bytes in all, as the decoder reads it.
    if (p.type == client_contact) {
        w.u32(p.password_given ? 1 : 0);
        w.zeros(4);
        w.u32(net_contact_version);
        return w.size;
    }
    // Every other client packet carries the client slot at offset 1 and the token at 5.
    w.u32(p.client_slot);
    w.u32(p.token);
    switch (p.type) {
    case client_info:
        w.u32(p.proof);
        w.zeros(4);
        w.u32(p.nonce);
        // Reserved zeros that bring the text to the offset the decoder reads it from,
        // net_client_info_text_at.
        w.zeros(20);
        w.text(p.text);
        break;
    case client_track_ack:
    case client_ready:
    case client_restart_ack:
        w.u32(p.race_id);
        break;
    case client_bike_ack:
        w.u32(p.race_id);
        w.u32(p.rider_slot);
        break;
    case client_state:
        w.u32(p.race_id);
        w.u32(p.server_frame);
        w.u32(p.client_frame);
        w.bytes(p.snapshot, snapshot_v5_size);
        break;
    case client_restart_request:
        // A constant 1 that the decoder does not read.
        w.u32(1);
        break;
    case client_disconnect:
        break;
    case client_reliable:
        w.u32(p.sequence);
        w.u8(p.subtype);
        if (p.subtype == reliable_crossings) {
            w.u32(p.race_id);
            w.i32(p.crossing.position);
            w.i32(p.crossing.frame);
        } else {
            // Chat text is cut at net_chat_limit on both ends; other texts only by the datagram.
            w.text(p.text, p.subtype == reliable_text ? size_t(net_chat_limit) : size_t(net_datagram_limit));
        }
        break;
    case client_ack:
        w.u32(p.sequence);
        break;
    default:
        // An unknown type yields size 0: nothing to send.
        koru_log("encode_client_packet: no packet type %d\n", int(p.type));
        return 0;
    }
    return w.size;
}

size_t encode_server_packet(const ServerPacket& p, uint8_t out[net_datagram_limit])
{
    Writer w{out};
    w.u8(p.type);
    switch (p.type) {
    case server_full:
    case server_disconnected:
        break;
    case server_welcome:
        w.u32(p.client_slot);
        w.u32(p.token);
        w.u32(net_protocol_version);
        break;
    case server_track:
        w.u32(p.race_id);
        w.i32(p.time_limit);
        w.i32(p.laps);
        w.i32(p.start_frame);
        w.bytes(p.checksum, sizeof p.checksum);
        w.text(p.text);
        break;
    case server_rider_slot:
    case server_race_start:
        w.u32(p.race_id);
        w.u32(p.rider_slot);
        w.text(p.text);
        break;
    case server_time:
    case server_states:
        w.u32(p.race_id);
        w.u32(p.server_frame);
        w.u32(p.echo_frame);
        if (p.type == server_states) {
            // The count is cut to net_states_limit, so no more records are written than the limit
            // allows.
            const uint32_t count = std::min<uint32_t>(p.state_count, net_states_limit);
            w.u32(count);
            for (uint32_t i = 0; i < count; i++) {
                const RiderState& s = p.states[i];
                // Slot in the low 6 bits, ping above them: slot 5 with ping 3 gives 5 | 192 = 197;
                // a ping's top 6 bits are lost in the shift.
                w.u32((s.rider_slot & 63) | s.ping << 6);
                w.u32(s.frame);
                w.bytes(s.snapshot, snapshot_v5_size);
            }
        }
        break;
    case server_ignored:
        w.u32(p.ignored);
        break;
    case server_restart:
        w.u32(p.race_id);
        break;
    case server_kick:
        w.text(p.text);
        break;
    case server_reliable:
        w.u32(p.sequence);
        w.u8(p.subtype);
        if (p.subtype == reliable_crossings) {
            // Cut to net_crossings_limit like the states' count.
            const uint32_t count = std::min<uint32_t>(p.crossing_count, net_crossings_limit);
            w.u32(p.race_id);
            w.u32(count);
            for (uint32_t i = 0; i < count; i++) {
                w.u32(p.crossings[i].rider_slot);
                w.i32(p.crossings[i].position);
                w.i32(p.crossings[i].frame);
            }
        } else {
            w.text(p.text);
        }
        break;
    case server_ack:
        w.u32(p.sequence);
        break;
    default:
        koru_log("encode_server_packet: no packet type %d\n", int(p.type));
        return 0;
    }
    return w.size;
}

PacketRead decode_client_packet(const uint8_t* data, size_t size, ClientPacket* out)
{
    *out = ClientPacket{};
    // Bytes past the datagram limit are ignored, as the encoder never writes them.
    size = std::min(size, size_t(net_datagram_limit));
    // Checked before data[0] is read.
    if (size == 0)
        return packet_short;
    const size_t fixed = client_fixed_size(data, size);
    // An unknown type byte is reported apart from a short packet.
    if (fixed == 0)
        return packet_unknown;
    if (size < fixed)
        return packet_short;
    ClientPacket& p = *out;
    p.type = data[0];
    // Bytes 5 to 8 of a contact are reserved and not read.
    if (p.type == client_contact) {
        p.password_given = u32_at(data, 1) != 0;
        p.version = u32_at(data, 9);
        return packet_read;
    }
    p.client_slot = u32_at(data, 1);
    p.token = u32_at(data, 5);
    switch (p.type) {
    case client_info:
        p.proof = u32_at(data, 9);
        p.nonce = u32_at(data, 17);
        text_at(data, size, net_client_info_text_at, p.text);
        break;
    case client_track_ack:
    case client_ready:
    case client_restart_ack:
        p.race_id = u32_at(data, 9);
        break;
    case client_bike_ack:
        p.race_id = u32_at(data, 9);
        p.rider_slot = u32_at(data, 13);
        break;
    case client_state:
        p.race_id = u32_at(data, 9);
        p.server_frame = u32_at(data, 13);
        p.client_frame = u32_at(data, 17);
        std::memcpy(p.snapshot, data + 21, snapshot_v5_size);
        break;
    case client_reliable:
        p.sequence = u32_at(data, 9);
        p.subtype = data[13];
        if (p.subtype == reliable_crossings) {
            p.race_id = u32_at(data, 14);
            p.crossing.position = i32_at(data, 18);
            p.crossing.frame = i32_at(data, 22);
        } else {
            // The same limit the encoder applied to this subtype.
            const size_t limit = p.subtype == reliable_text ? size_t(net_chat_limit) : size_t(net_datagram_limit);
            text_at(data, size, 14, p.text, limit);
        }
        break;
    case client_ack:
        p.sequence = u32_at(data, 9);
        break;
    // These types have nothing past the slot and token.
    default: // restart request (its 1 says nothing), disconnect
        break;
    }
    return packet_read;
}

PacketRead decode_server_packet(const uint8_t* data, size_t size, ServerPacket* out)
{
    *out = ServerPacket{};
    size = std::min(size, size_t(net_datagram_limit));
    if (size == 0)
        return packet_short;
    const size_t fixed = server_fixed_size(data, size);
    if (fixed == 0)
        return packet_unknown;
    if (size < fixed)
        return packet_short;
    ServerPacket& p = *out;
    p.type = data[0];
    switch (p.type) {
    case server_welcome:
        p.client_slot = u32_at(data, 1);
        p.token = u32_at(data, 5);
        p.version = u32_at(data, 9);
        break;
    case server_track:
        p.race_id = u32_at(data, 1);
        p.time_limit = i32_at(data, 5);
        p.laps = i32_at(data, 9);
        p.start_frame = i32_at(data, 13);
        std::memcpy(p.checksum, data + 17, sizeof p.checksum);
        text_at(data, size, 37, p.text);
        break;
    case server_rider_slot:
    case server_race_start:
        p.race_id = u32_at(data, 1);
        p.rider_slot = u32_at(data, 5);
        text_at(data, size, 9, p.text);
        break;
    case server_time:
    case server_states:
        p.race_id = u32_at(data, 1);
        p.server_frame = u32_at(data, 5);
        p.echo_frame = u32_at(data, 9);
        if (p.type == server_states) {
            // A count beyond what arrived is cut at the last whole record.
            const size_t complete = (size - 17) / net_state_record_size;
            // For example 17 + 2 records + 10 bytes with a declared count of 5: complete is 2, so
            // two states are read.
            p.state_count = uint32_t(std::min<size_t>(u32_at(data, 13), complete));
            for (uint32_t i = 0; i < p.state_count; i++) {
                const uint8_t* r = data + 17 + size_t(i) * net_state_record_size;
                const uint32_t word = u32_at(r, 0);
                // Undoes the encoder's packing: low 6 bits the slot, the rest the ping.
                p.states[i].rider_slot = word & 63;
                p.states[i].ping = word >> 6;
                p.states[i].frame = u32_at(r, 4);
                std::memcpy(p.states[i].snapshot, r + 8, snapshot_v5_size);
            }
        }
        break;
    case server_ignored:
        p.ignored = u32_at(data, 1);
        break;
    case server_restart:
        p.race_id = u32_at(data, 1);
        break;
    case server_kick:
        text_at(data, size, 1, p.text);
        break;
    case server_reliable:
        p.sequence = u32_at(data, 1);
        p.subtype = data[5];
        if (p.subtype == reliable_crossings) {
            p.race_id = u32_at(data, 6);
            const size_t complete = (size - 14) / net_crossing_record_size;
            // As for the states: a declared count beyond the whole 12-byte-or-so records that
            // arrived is cut to those records.
            p.crossing_count = uint32_t(std::min<size_t>(u32_at(data, 10), complete));
            for (uint32_t i = 0; i < p.crossing_count; i++) {
                const size_t at = 14 + size_t(i) * net_crossing_record_size;
                p.crossings[i].rider_slot = u32_at(data, at);
                p.crossings[i].position = i32_at(data, at + 4);
                p.crossings[i].frame = i32_at(data, at + 8);
            }
        } else {
            text_at(data, size, 6, p.text);
        }
        break;
    case server_ack:
        p.sequence = u32_at(data, 1);
        break;
    default: // full, disconnected
        break;
    }
    return packet_read;
}

uint32_t password_proof(const char* password, uint32_t token)
{
    // Without a password the proof is 0.
    if (!password || !password[0])
        return 0;
    // The token is hashed after the password, lowest byte first, so the proof changes with each
    // token the server hands out.
    const uint8_t token_bytes[4] = {uint8_t(token), uint8_t(token >> 8), uint8_t(token >> 16), uint8_t(token >> 24)};
    Sha1 sha;
    sha1_start(&sha);
    sha1_add(&sha, password, std::strlen(password));
    sha1_add(&sha, token_bytes, sizeof token_bytes);
    uint8_t digest[20];
    sha1_finish(&sha, digest);
    // The first four digest bytes, most significant first.
    return uint32_t(digest[0]) << 24 | uint32_t(digest[1]) << 16 | uint32_t(digest[2]) << 8 | uint32_t(digest[3]);
}

uint32_t client_nonce(int64_t n)
{
    // Unsigned, so that the wrap-around is defined: the low 32 bits of n are
    // all the product's low 32 bits depend on.
    return uint32_t(uint64_t(n)) * 1103515245u + 12345u;
}

int64_t nonce_clock_reading()
{
    timespec wall = {};
    clock_gettime(CLOCK_REALTIME, &wall);
    // Wall-clock seconds since the epoch, with nanosecond fraction.
    const double wall_seconds = double(wall.tv_sec) + double(wall.tv_nsec) * 1e-9;
    const double processor_seconds = double(std::clock()) / CLOCKS_PER_SEC;
    // Wall time minus processor time, in microseconds rounded to nearest: 100.5 s of wall time and
    // 0.25 s of processor time give 100250000.
    return std::llround((wall_seconds - processor_seconds) * 1000000);
}
