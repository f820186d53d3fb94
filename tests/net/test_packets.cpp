// The datagrams both ways: every packet type against bytes written out by
// hand, each type refused one byte short of its fixed part, lists that
// declare more records than arrived, texts too long for a datagram, and the
// password proof and nonce of the client info.
#include "net/packets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Bytes from hexadecimal pairs; spaces only help the reading.
std::string hex(const char* text)
{
    // Each non-space character starts a two-digit pair. `std::stoi` reads the pair in base 16, and
    // the extra `p++` steps past its second digit, so "0b 02" becomes the bytes 0x0b, 0x02.
    std::string out;
    for (const char* p = text; *p; p++) {
        if (*p == ' ')
            continue;
        out += char(std::stoi(std::string(p, 2), nullptr, 16));
        p++;
    }
    return out;
}

// The size is passed explicitly, so zero bytes inside a datagram or snapshot stay in the string
// instead of ending it.
std::string bytes(const uint8_t* data, size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

// The pointer stays valid only while the string lives; every caller passes a named string or case
// field that outlives the decode call.
const uint8_t* data(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

// A snapshot whose byte k is first + k, and the same as wire bytes.
void fill_snapshot(uint8_t* out, int first)
{
    // Each byte is `(first + k)` cut to eight bits, so two snapshots with different `first` values
    // differ in every byte. The `"states"` case uses 0 and 100, which shows whether records were
    // swapped or shifted.
    for (int k = 0; k < snapshot_v5_size; k++)
        out[k] = uint8_t(first + k);
}

std::string snapshot_bytes(int first)
{
    uint8_t s[snapshot_v5_size];
    fill_snapshot(s, first);
    return bytes(s, sizeof s);
}

std::string encode(const ClientPacket& p)
{
    // The buffer is the largest datagram. The encoder returns how many bytes it wrote, and only
    // those go into the string.
    uint8_t out[net_datagram_limit];
    return bytes(out, encode_client_packet(p, out));
}

std::string encode(const ServerPacket& p)
{
    uint8_t out[net_datagram_limit];
    return bytes(out, encode_server_packet(p, out));
}

template <typename Packet>
Packet with_text(Packet p, const std::string& text)
{
    // The packet is taken and returned by value, so a designated-initializer packet can be given
    // its text inside a single case expression.
    set_packet_text(p.text, text);
    return p;
}

// A packet, its datagram, and how many bytes of it a decoder needs.
template <typename Packet>
struct Case {
    const char* what;
    Packet packet;
    std::string datagram;
    // A decoder given exactly `fixed` bytes must read the packet, and given `fixed - 1` bytes must
    // refuse it. For texts and lists, everything past `fixed` is optional.
    size_t fixed;
};

// Every field a distinct value other than 0, so that a field the decoder
// skips shows as a difference when the packet is encoded again.
std::vector<Case<ClientPacket>> client_cases()
{
    // Every word has distinct bytes so that byte order shows. For example, token 0x01020304 is
    // written 04030201, and `client_frame` 0x10000 puts its only nonzero byte third (00000100).
    ClientPacket state{.type = client_state, .client_slot = 2, .token = 0x01020304, .race_id = 7,
                       .server_frame = 1000, .client_frame = 0x10000};
    fill_snapshot(state.snapshot, 0x40);
    // Slot 4 and token 5 as little-endian words. Each case puts its type byte before this and its
    // own words after, then runs the whole string through `hex`.
    const std::string head = "04000000 05000000"; // slot 4, token 5
    // The fixed sizes follow from the layouts. Most types are a type byte plus three words: 1 + 12
    // = 13. Info adds proof, version and nonce words and 20 zero bytes: 1 + 20 + 20 = 41. State is
    // 1 + 20 = 21 header bytes plus the snapshot, giving 60. A reliable packet is type, slot,
    // token, sequence and a subtype byte: 14. Texts have no length field and run to the datagram's
    // end.
    return {
        {"contact with a password", {.type = client_contact, .password_given = true},
         hex("00 01000000 00000000 03000000"), 13},
        {"contact without", {.type = client_contact}, hex("00 00000000 00000000 03000000"), 13},
        {"info",
         with_text(ClientPacket{.type = client_info, .client_slot = 5, .token = 0x12345678, .proof = 0x8b4bfe71,
                                .nonce = 0xa1b2c3d4},
                   "dl250||||\n7\nAnn"),
         hex("03 05000000 78563412 71fe4b8b 00000000 d4c3b2a1 0000000000000000000000000000000000000000") +
             "dl250||||\n7\nAnn",
         41},
        {"track ack", {.type = client_track_ack, .client_slot = 39, .token = 0xdeadbeef, .race_id = 9},
         hex("05 27000000 efbeadde 09000000"), 13},
        {"bike ack", {.type = client_bike_ack, .client_slot = 1, .token = 2, .race_id = 3, .rider_slot = 17},
         hex("07 01000000 02000000 03000000 11000000"), 17},
        {"ready", {.type = client_ready, .client_slot = 4, .token = 5, .race_id = 0x100},
         hex(("09" + head + "00010000").c_str()), 13},
        {"state", state, hex("0b 02000000 04030201 07000000 e8030000 00000100") + snapshot_bytes(0x40), 60},
        {"restart request", {.type = client_restart_request, .client_slot = 4, .token = 5},
         hex(("0d" + head + "01000000").c_str()), 13},
        {"restart ack", {.type = client_restart_ack, .client_slot = 4, .token = 5, .race_id = 8},
         hex(("0e" + head + "08000000").c_str()), 13},
        {"disconnect", {.type = client_disconnect, .client_slot = 4, .token = 5}, hex(("0f" + head).c_str()), 9},
        {"gate crossing",
         {.type = client_reliable, .client_slot = 4, .token = 5, .race_id = 3, .sequence = 12,
          .subtype = reliable_crossings, .crossing = {.position = -1, .frame = 4096}},
         hex(("11" + head + "0c000000 15 03000000 ffffffff 00100000").c_str()), 26},
        {"rider text",
         with_text(ClientPacket{.type = client_reliable, .client_slot = 4, .token = 5, .sequence = 13,
                                .subtype = reliable_rider_text},
                   "dz125\n12\nBo"),
         hex(("11" + head + "0d000000 03").c_str()) + "dz125\n12\nBo", 14},
        {"chat",
         with_text(ClientPacket{.type = client_reliable, .client_slot = 4, .token = 5, .sequence = 14,
                                .subtype = reliable_text},
                   "hi"),
         hex(("11" + head + "0e000000 13").c_str()) + "hi", 14},
        {"ack", {.type = client_ack, .client_slot = 4, .token = 5, .sequence = 0x01000000},
         hex(("12" + head + "00000001").c_str()), 13},
    };
}

std::vector<Case<ServerPacket>> server_cases()
{
    // Written as little-endian words: time limit 7680 is 001e0000 and start frame 1792 is
    // 00070000. With the 20 checksum bytes, the fixed part is 1 + 16 + 20 = 37.
    ServerPacket track{.type = server_track, .race_id = 2, .time_limit = 7680, .laps = 3, .start_frame = 1792};
    for (int k = 0; k < 20; k++)
        track.checksum[k] = uint8_t(0xa0 + k);
    set_packet_text(track.text, "rabbithill");

    // The fixed part is the type byte plus race, server frame, echo frame and count words: 17. At
    // exactly 17 bytes the count still says 2, but no record is there; the decoder keeps only
    // whole records, so it reads 0 states.
    ServerPacket states{.type = server_states, .race_id = 2, .server_frame = 5000, .echo_frame = 4990,
                        .state_count = 2};
    states.states[0] = {.rider_slot = 5, .ping = 3, .frame = 4998};
    fill_snapshot(states.states[0].snapshot, 0);
    // A ping of 0x3ffffff is 26 one bits. 39 | 0x3ffffff << 6 is 0xffffffe7, written e7ffffff.
    states.states[1] = {.rider_slot = 39, .ping = 0x3ffffff, .frame = 4996};
    fill_snapshot(states.states[1].snapshot, 100);

    // The crossing list's fixed part is type, sequence, subtype, race and count: 1 + 4 + 1 + 4 + 4
    // = 14. Each record is three words (slot, position, frame), so frame -1 shows as ffffffff.
    ServerPacket crossings{.type = server_reliable, .race_id = 3, .sequence = 2, .subtype = reliable_crossings,
                           .crossing_count = 2};
    crossings.crossings[0] = {.rider_slot = 4, .position = 1, .frame = 1800};
    crossings.crossings[1] = {.rider_slot = 39, .position = 7, .frame = -1};

    // Full and disconnected are the type byte alone. Kick has only its text after the type byte,
    // so its fixed part is 1 as well.
    return {
        {"full", {.type = server_full}, hex("01"), 1},
        {"welcome", {.type = server_welcome, .client_slot = 3, .token = 0xcafef00d},
         hex("02 03000000 0df0feca 04000000"), 13},
        {"track", track,
         hex("04 02000000 001e0000 03000000 00070000 a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3") + "rabbithill", 37},
        {"rider slot",
         with_text(ServerPacket{.type = server_rider_slot, .race_id = 2, .rider_slot = 39}, "dz125\n8\nCy"),
         hex("06 02000000 27000000") + "dz125\n8\nCy", 9},
        {"race start, spectating",
         with_text(ServerPacket{.type = server_race_start, .race_id = 2, .rider_slot = net_no_slot}, "dl250\n1\nDi"),
         hex("08 02000000 28000000") + "dl250\n1\nDi", 9},
        {"time", {.type = server_time, .race_id = 2, .server_frame = 5000, .echo_frame = 4990},
         hex("0a 02000000 88130000 7e130000"), 13},
        // Slot 5 with a ping of 3: 5 | 3 << 6; slot 39 under the widest ping.
        {"states", states,
         hex("0b 02000000 88130000 7e130000 02000000 c5000000 86130000") + snapshot_bytes(0) +
             hex("e7ffffff 84130000") + snapshot_bytes(100),
         17},
        {"ignored", {.type = server_ignored, .ignored = 42}, hex("0d 2a000000"), 5},
        {"restart", {.type = server_restart, .race_id = 3}, hex("0e 03000000"), 5},
        {"disconnected", {.type = server_disconnected}, hex("0f"), 1},
        {"kick", with_text(ServerPacket{.type = server_kick}, "wrong password"), hex("10") + "wrong password", 1},
        {"message",
         with_text(ServerPacket{.type = server_reliable, .sequence = 1, .subtype = reliable_text}, "Ann joined"),
         hex("11 01000000 13") + "Ann joined", 6},
        {"gate crossings", crossings,
         hex("11 02000000 15 03000000 02000000 04000000 01000000 08070000 27000000 07000000 ffffffff"), 14},
        {"ack", {.type = server_ack, .sequence = 7}, hex("12 07000000"), 5},
    };
}

TEST(Packets, ClientPacketsToTheirBytesAndBack)
{
    for (const auto& c : client_cases()) {
        SCOPED_TRACE(c.what);
        // Three checks per case: the encoding matches the bytes written by hand, the bytes decode,
        // and the decoded packet encodes back to the same bytes. A field the decoder skips would
        // stay unset and change the second encoding.
        EXPECT_EQ(encode(c.packet), c.datagram);
        ClientPacket read;
        // `ASSERT` ends this case when decoding fails, since `read` would then hold nothing to
        // compare.
        ASSERT_EQ(decode_client_packet(data(c.datagram), c.datagram.size(), &read), packet_read);
        EXPECT_EQ(read.type, c.packet.type);
        EXPECT_EQ(encode(read), c.datagram);
    }
}

TEST(Packets, ServerPacketsToTheirBytesAndBack)
{
    for (const auto& c : server_cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(encode(c.packet), c.datagram);
        ServerPacket read;
        ASSERT_EQ(decode_server_packet(data(c.datagram), c.datagram.size(), &read), packet_read);
        EXPECT_EQ(read.type, c.packet.type);
        EXPECT_EQ(encode(read), c.datagram);
    }
}

TEST(Packets, OneByteShortOfTheFixedPartIsRefused)
{
    for (const auto& c : client_cases()) {
        SCOPED_TRACE(c.what);
        ClientPacket read;
        // Both directions are checked at the boundary itself. Lists and texts count as optional,
        // so exactly `fixed` bytes is a whole packet even when a count declares records.
        EXPECT_EQ(decode_client_packet(data(c.datagram), c.fixed, &read), packet_read);
        EXPECT_EQ(decode_client_packet(data(c.datagram), c.fixed - 1, &read), packet_short);
    }
    for (const auto& c : server_cases()) {
        SCOPED_TRACE(c.what);
        ServerPacket read;
        EXPECT_EQ(decode_server_packet(data(c.datagram), c.fixed, &read), packet_read);
        EXPECT_EQ(decode_server_packet(data(c.datagram), c.fixed - 1, &read), packet_short);
    }
}

TEST(Packets, UnknownTypesAreIgnoredAndEmptyDatagramsRefused)
{
    ClientPacket from_client;
    ServerPacket from_server;
    // Each direction's types that only the other direction has, and a few
    // that neither has.
    for (int type : {1, 2, 4, 6, 8, 10, 12, 16, 19, 255}) {
        const uint8_t datagram[13] = {uint8_t(type)};
        EXPECT_EQ(decode_client_packet(datagram, 1, &from_client), packet_unknown) << type;
        EXPECT_EQ(decode_client_packet(datagram, sizeof datagram, &from_client), packet_unknown) << type;
    }
    for (int type : {0, 3, 5, 7, 9, 12, 19, 255}) {
        const uint8_t datagram[13] = {uint8_t(type)};
        EXPECT_EQ(decode_server_packet(datagram, 1, &from_server), packet_unknown) << type;
        EXPECT_EQ(decode_server_packet(datagram, sizeof datagram, &from_server), packet_unknown) << type;
    }
    // A one-element array only gives a valid pointer; the length passed is 0, and that alone must
    // make the decoder answer `packet_short`.
    const uint8_t nothing[1] = {};
    EXPECT_EQ(decode_client_packet(nothing, 0, &from_client), packet_short);
    EXPECT_EQ(decode_server_packet(nothing, 0, &from_server), packet_short);
}

TEST(Packets, NumbersTheReceiverChecksAreReadAsSent)
{
    ClientPacket contact;
    // The password word here is 5, not 1, and the token is all ones. The decoder reads any nonzero
    // password word as true and the version exactly as sent, leaving the checks to the receiver.
    const std::string other_contact = hex("00 05000000 ffffffff 07000000");
    ASSERT_EQ(decode_client_packet(data(other_contact), other_contact.size(), &contact), packet_read);
    EXPECT_TRUE(contact.password_given);
    EXPECT_EQ(contact.version, 7u);

    ServerPacket welcome;
    const std::string old_welcome = hex("02 01000000 02000000 03000000");
    ASSERT_EQ(decode_server_packet(data(old_welcome), old_welcome.size(), &welcome), packet_read);
    EXPECT_EQ(welcome.version, 3u);

    // Slots are read whatever they are; the helper tells a slot from none.
    ServerPacket start;
    // Rider slot ffffffff is past any slot, yet decoding succeeds. Only `net_slot_valid` tells it
    // from a real slot or from `net_no_slot`.
    const std::string far_slot = hex("08 01000000 ffffffff");
    ASSERT_EQ(decode_server_packet(data(far_slot), far_slot.size(), &start), packet_read);
    EXPECT_EQ(start.rider_slot, 0xffffffffu);
    EXPECT_TRUE(net_slot_valid(0));
    EXPECT_TRUE(net_slot_valid(39));
    EXPECT_FALSE(net_slot_valid(net_no_slot));
    EXPECT_FALSE(net_slot_valid(start.rider_slot));
}

TEST(Packets, ListsLongerThanTheDatagramStopAtTheLastWholeRecord)
{
    const std::string states_head = hex("0b 02000000 88130000 7e130000");
    // The slot word 45000000 is 5 | 1 << 6, so every whole record decodes to slot 5, ping 1, frame
    // 4998 (0x1386).
    const std::string state_record = hex("45000000 86130000") + snapshot_bytes(7); // slot 5, ping 1
    const std::string crossings_head = hex("11 02000000 15 03000000");
    const std::string crossing = hex("04000000 01000000 08070000");
    struct ListCase {
        const char* what;
        std::string datagram;
        uint32_t expected;
    };
    // A truncated tail is 20 bytes of a state record or 11 of a 12-byte crossing. The expected
    // count is the smaller of the declared count and the whole records present, so extra records
    // past the count are ignored.
    const ListCase cases[] = {
        {"states: 3 declared, 2 and a part there",
         states_head + hex("03000000") + state_record + state_record + state_record.substr(0, 20), 2},
        {"states: as many as a count can say, 1 there", states_head + hex("ffffffff") + state_record, 1},
        {"states: 1 declared, 2 there", states_head + hex("01000000") + state_record + state_record, 1},
        {"states: 1 declared, 46 of its 47 bytes there",
         states_head + hex("01000000") + state_record.substr(0, net_state_record_size - 1), 0},
        {"crossings: 3 declared, 2 and a part there",
         crossings_head + hex("03000000") + crossing + crossing + crossing.substr(0, 11), 2},
        {"crossings: as many as a count can say, 1 there", crossings_head + hex("ffffffff") + crossing, 1},
        {"crossings: 0 declared, 1 there", crossings_head + hex("00000000") + crossing, 0},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.what);
        ServerPacket read;
        ASSERT_EQ(decode_server_packet(data(c.datagram), c.datagram.size(), &read), packet_read);
        // The cases mix both list types, so the packet's type decides whether the state or the
        // crossing fields are checked.
        if (read.type == server_states) {
            ASSERT_EQ(read.state_count, c.expected);
            for (uint32_t i = 0; i < read.state_count; i++) {
                EXPECT_EQ(read.states[i].rider_slot, 5u);
                EXPECT_EQ(read.states[i].ping, 1u);
                EXPECT_EQ(read.states[i].frame, 4998u);
                EXPECT_EQ(bytes(read.states[i].snapshot, snapshot_v5_size), snapshot_bytes(7));
            }
        } else {
            ASSERT_EQ(read.crossing_count, c.expected);
            for (uint32_t i = 0; i < read.crossing_count; i++) {
                EXPECT_EQ(read.crossings[i].rider_slot, 4u);
                EXPECT_EQ(read.crossings[i].position, 1);
                EXPECT_EQ(read.crossings[i].frame, 1800);
            }
        }
    }
}

TEST(Packets, SlotWordKeepsSixBitsOfSlotUnderThePing)
{
    // Written: slot 69 keeps its low six bits (5), a ping past 26 bits its
    // low 26 (1).
    ServerPacket states{.type = server_states, .state_count = 1};
    // Slot 69 is 64 + 5, so its low six bits are 5. The ping (1 << 26) + 1 keeps its low 26 bits,
    // which are 1. The word is 5 | 1 << 6 = 0x45, and the first record starts at byte 17, right
    // after the fixed part.
    states.states[0] = {.rider_slot = 64 + 5, .ping = (1u << 26) + 1};
    const std::string datagram = encode(states);
    EXPECT_EQ(datagram.substr(17, 4), hex("45000000"));

    // Read: the word's low six bits the slot, the rest the ping.
    const std::string all_ones = datagram.substr(0, 17) + hex("ffffffff") + datagram.substr(21);
    ServerPacket read;
    ASSERT_EQ(decode_server_packet(data(all_ones), all_ones.size(), &read), packet_read);
    EXPECT_EQ(read.states[0].rider_slot, 63u);
    EXPECT_EQ(read.states[0].ping, 0x3ffffffu);
}

TEST(Packets, TextsAndListsAreCutToTheDatagram)
{
    // At 2000 bytes, the text is longer than any datagram, so every limit below is reached.
    const std::string long_text(2000, 'x');
    // Written: texts end with the datagram, chat lines at their own limit,
    // lists at what fits.
    EXPECT_EQ(encode(with_text(ClientPacket{.type = client_info}, long_text)).size(), size_t(net_datagram_limit));
    EXPECT_EQ(encode(with_text(ClientPacket{.type = client_reliable, .subtype = reliable_text}, long_text)).size(),
              size_t(14 + net_chat_limit));
    EXPECT_EQ(encode(with_text(ServerPacket{.type = server_kick}, long_text)).size(), size_t(net_datagram_limit));
    // A count of 1000 is more than fit. The encoder writes `net_states_limit` records after the
    // 17-byte head, and `net_crossings_limit` crossings after the 14-byte head, whatever the count
    // says.
    EXPECT_EQ(encode(ServerPacket{.type = server_states, .state_count = 1000}).size(),
              size_t(17 + net_states_limit * net_state_record_size));
    EXPECT_EQ(encode(ServerPacket{.type = server_reliable, .subtype = reliable_crossings, .crossing_count = 1000})
                  .size(),
              size_t(14 + net_crossings_limit * net_crossing_record_size));

    // Read: a chat line longer than its limit is cut there; nothing past
    // the largest datagram is read.
    const std::string chat = hex("11 04000000 05000000 0e000000 13") + std::string(600, 'c');
    ClientPacket client;
    ASSERT_EQ(decode_client_packet(data(chat), chat.size(), &client), packet_read);
    EXPECT_EQ(std::string(client.text), std::string(net_chat_limit, 'c'));
    const std::string kick = hex("10") + long_text;
    ServerPacket server;
    ASSERT_EQ(decode_server_packet(data(kick), kick.size(), &server), packet_read);
    // The kick text starts after the type byte, so at most `net_datagram_limit - 1` bytes of the
    // 2000 sent are read.
    EXPECT_EQ(std::strlen(server.text), size_t(net_datagram_limit - 1));
    // A text stops at a NUL inside it.
    const std::string nul = hex("10") + std::string("two\0parts", 9);
    ASSERT_EQ(decode_server_packet(data(nul), nul.size(), &server), packet_read);
    EXPECT_STREQ(server.text, "two");
}

TEST(Packets, PasswordProof)
{
    // Made with python3:
    //   d = hashlib.sha1(b"secret" + struct.pack("<I", 0x12345678)).digest()
    //   hex(d[0] << 24 | d[1] << 16 | d[2] << 8 | d[3])  -> 0x8b4bfe71
    // and likewise b"hunter2" with token 7 -> 0x8d229d6e.
    EXPECT_EQ(password_proof("secret", 0x12345678), 0x8b4bfe71u);
    EXPECT_EQ(password_proof("hunter2", 7), 0x8d229d6eu);
    // Both an empty password and a null one give proof 0.
    EXPECT_EQ(password_proof("", 7), 0u);
    EXPECT_EQ(password_proof(nullptr, 7), 0u);
    // On the wire its lowest byte first: byte 9 is d3, byte 12 is d0.
    ClientPacket info{.type = client_info, .proof = password_proof("secret", 0x12345678)};
    // Byte 9 comes after the type byte, slot and token (1 + 4 + 4).
    EXPECT_EQ(encode(info).substr(9, 4), hex("71fe4b8b"));
}

TEST(Packets, ClientNonce)
{
    // n x 1103515245 + 12345 modulo 2^32, from python3.
    const struct {
        int64_t n;
        uint32_t nonce;
    } cases[] = {
        {0, 12345u},
        {1, 1103527590u},
        {-1, 3191464396u},
        {1700000000123456, 3449701753u}, // a wall clock in microseconds
        {(int64_t(1) << 40) + 5, 1222621274u},
    };
    // `n` is taken modulo 2^32 before the multiply. -1 acts as 2^32 − 1, and (1 << 40) + 5 acts as
    // 5: 5 × 1103515245 + 12345 = 5517588570, minus 2^32 gives 1222621274.
    for (const auto& c : cases)
        EXPECT_EQ(client_nonce(c.n), c.nonce) << c.n;
    // The wall clock's microseconds since 1970 need more than 32 bits.
    EXPECT_GT(nonce_clock_reading(), int64_t(1) << 32);
}

} // namespace
