// The datagrams of a networked race, both ways: a record for each direction
// that holds the fields of every packet type, and the functions that turn a
// record into the bytes of one datagram and one datagram back into a record.
//
// Every packet is one datagram of at most net_datagram_limit bytes whose
// first byte is its type. Numbers are 32-bit little-endian; a text runs from
// its offset to the end of the datagram, not terminated on the wire.
//
// The client encodes ClientPacket and decodes ServerPacket; the server does
// the opposite. Decoders trust nothing: a datagram shorter than the fixed
// part of its type is refused, a list declaring more records than the
// datagram holds is cut after the last complete one, and texts are copied
// into the record's own buffer. They write no log line, since anyone can
// send datagrams and a flood of them would fill the log; the caller decides
// what is worth one. Values are decoded as they are: whether a slot number
// names a slot is the caller's question (net_slot_valid).
#pragma once
#include "bike/snapshot.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

enum {
    net_datagram_limit = 1023, // the largest datagram written or read
    net_text_capacity = net_datagram_limit + 1, // any text of a datagram and its NUL
    net_slot_count = 40,      // client and rider slots are 0-39
    net_no_slot = 40,         // no slot: a spectator's riding slot, a client not yet welcomed
    net_protocol_version = 4, // sent in the welcome; a client refuses any other
    net_contact_version = 3,  // the last field of the contact packet
    net_chat_limit = 466,     // bytes of chat text in one message
    net_client_info_text_at = 41,
    net_client_info_text_space = net_datagram_limit - net_client_info_text_at, // 982 bytes of rider text
    net_state_record_size = 8 + snapshot_v5_size, // 47
    net_crossing_record_size = 12,
    net_states_limit = (net_datagram_limit - 17) / net_state_record_size,       // 21 records fit
    net_crossings_limit = (net_datagram_limit - 14) / net_crossing_record_size, // 84 records fit
};

// Client to server: the first byte of the datagram.
enum {
    client_contact = 0,
    client_info = 3,
    client_track_ack = 5,
    client_bike_ack = 7,
    client_ready = 9,
    client_state = 11,
    client_restart_request = 13,
    client_restart_ack = 14,
    client_disconnect = 15,
    client_reliable = 17,
    client_ack = 18,
};

// Server to client.
enum {
    server_full = 1,
    server_welcome = 2,
    server_track = 4,
    server_rider_slot = 6,
    server_race_start = 8,
    server_time = 10,
    server_states = 11,
    server_ignored = 13, // carries a number that has no effect
    server_restart = 14,
    server_disconnected = 15,
    server_kick = 16,
    server_reliable = 17,
    server_ack = 18,
};

// What a reliable message carries, the byte after its sequence number.
// Every subtype but the gate crossings carries its body as text.
enum {
    reliable_rider_text = 3, // client: its rider's new description
    reliable_text = 19,      // client: a chat line; server: a message to show
    reliable_crossings = 21, // client: a gate it crossed; server: the gates riders crossed
};

// A timing gate crossed: the position in the track's gate sequence and the
// frame it was crossed in. The client reports its own rider, so rider_slot
// is not sent that way.
struct GateCrossing {
    uint32_t rider_slot = 0;
    int32_t position = 0;
    int32_t frame = 0;
};

// One rider's state in a states packet. On the wire the slot and the ping
// share a word: bits 0-5 the slot (so 0-63 arrive), bits 6-31 the ping.
struct RiderState {
    uint32_t rider_slot = 0;
    uint32_t ping = 0; // frames
    uint32_t frame = 0; // the frame the snapshot is of
    uint8_t snapshot[snapshot_v5_size] = {};
};

// A packet from a client. type tells which fields it carries; the others
// stay zero. The layout leaves some bytes reserved, with nothing said of
// their value: we write zeros there and read nothing from them.
struct ClientPacket {
    uint8_t type = client_contact;
    uint32_t client_slot = 0; // every type but contact
    uint32_t token = 0;       // every type but contact
    // contact
    bool password_given = false;
    uint32_t version = 0; // read from the datagram; encoders write net_contact_version
    // info
    uint32_t proof = 0; // password_proof(), 0 without a password
    uint32_t nonce = 0; // client_nonce()
    // track ack, bike ack, ready, state, restart ack
    uint32_t race_id = 0;
    uint32_t rider_slot = 0; // bike ack: the slot whose description arrived
    // state
    uint32_t server_frame = 0; // the latest server frame received
    uint32_t client_frame = 0; // the client's own frame
    uint8_t snapshot[snapshot_v5_size] = {};
    // reliable message and ack
    uint32_t sequence = 0;
    uint8_t subtype = 0;
    // reliable crossings: race_id above, then the gate (its rider_slot unused)
    GateCrossing crossing;
    // info, reliable rider text: a rider description (rider_text.h);
    // reliable text: a chat line of at most net_chat_limit bytes
    char text[net_text_capacity] = {};
};

// A packet from the server, likewise.
struct ServerPacket {
    uint8_t type = server_full;
    // welcome
    uint32_t client_slot = 0;
    uint32_t token = 0;
    uint32_t version = 0; // read from the datagram; encoders write net_protocol_version
    // track, rider slot, race start, time, states, restart, reliable crossings
    uint32_t race_id = 0;
    // track
    int32_t time_limit = 0; // frames; 0 races laps only
    int32_t laps = 0;
    int32_t start_frame = 0;
    uint8_t checksum[20] = {}; // SHA-1 of the track
    // rider slot: the slot described; race start: this client's riding slot
    // (net_no_slot for a spectator)
    uint32_t rider_slot = 0;
    // time, states
    uint32_t server_frame = 0;
    uint32_t echo_frame = 0; // the client frame of its last state packet, 0 for none
    // states: the records that arrived complete
    uint32_t state_count = 0;
    RiderState states[net_states_limit];
    // ignored
    uint32_t ignored = 0;
    // reliable message and ack
    uint32_t sequence = 0;
    uint8_t subtype = 0;
    // reliable crossings: race_id above, then the records that arrived complete
    uint32_t crossing_count = 0;
    GateCrossing crossings[net_crossings_limit];
    // track: the track's folder name; rider slot, race start: a rider
    // description (rider_text.h); kick: the reason; reliable text: a message
    char text[net_text_capacity] = {};
};

// What a decoder made of a datagram.
enum PacketRead {
    packet_read,    // the record holds the packet
    packet_short,   // refused: shorter than its type's fixed part (or empty)
    packet_unknown, // a type this program does not know: ignore it
};

// The datagram of a packet in out; its size in bytes, 0 (with a log line)
// for a type that does not exist. Texts and lists that would not fit are cut.
size_t encode_client_packet(const ClientPacket& packet, uint8_t out[net_datagram_limit]);
size_t encode_server_packet(const ServerPacket& packet, uint8_t out[net_datagram_limit]);

// The packet in a received datagram. The record is reset first; beyond
// net_datagram_limit bytes nothing is read.
PacketRead decode_client_packet(const uint8_t* data, size_t size, ClientPacket* out);
PacketRead decode_server_packet(const uint8_t* data, size_t size, ServerPacket* out);

// Whether a decoded slot number names one of the 40 slots. The decoders keep
// any number; client and server ignore a packet about a slot that is not.
inline bool net_slot_valid(uint32_t slot)
{
    return slot < net_slot_count;
}

// Copies text into a packet's text buffer, cut to fit and terminated.
void set_packet_text(char (&out)[net_text_capacity], std::string_view text);

// The client's proof that it knows the server password, for the info
// packet: the first four bytes of SHA-1(password, then token as 4
// little-endian bytes), read as a big-endian number. 0 for no password (null
// or empty).
uint32_t password_proof(const char* password, uint32_t token);

// The info packet's nonce from n, the microseconds between the wall clock
// and the processor clock: n x 1103515245 + 12345, wrapped to 32 bits.
uint32_t client_nonce(int64_t n);
// n as the clocks give it now: round((wall-clock seconds - processor-time
// seconds) x 1000000), in 64 bits.
int64_t nonce_clock_reading();
