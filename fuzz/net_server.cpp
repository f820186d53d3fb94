// Datagrams as a server receives them from clients: decoded as any client
// packet, the rider descriptions in them split, and every packet read
// written again. Written again, a packet must read back the same, and a
// split description written in full must split into the same fields.
#include "support.h"

#include "net/packets.h"
#include "net/rider_text.h"

#include <cstdio>
#include <cstring>

namespace {

void check(bool promise, const char* what)
{
    if (!promise) {
        std::fprintf(stderr, "fuzz: %s\n", what);
        __builtin_trap();
    }
}

bool same_rider(const RiderDescription& a, const RiderDescription& b)
{
    return a.bike == b.bike && a.riding_gear == b.riding_gear && a.bike_graphics == b.bike_graphics &&
           a.wheels == b.wheels && a.helmet == b.helmet && a.number == b.number && a.name == b.name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_folders();
    static ClientPacket packet, again;
    if (decode_client_packet(data, size, &packet) != packet_read)
        return 0;
    check(std::memchr(packet.text, 0, sizeof packet.text) != nullptr, "a text without its end");
    if (packet.type == client_reliable && packet.subtype == reliable_text)
        check(std::strlen(packet.text) <= net_chat_limit, "a chat line over its limit");
    if (packet.type == client_info || (packet.type == client_reliable && packet.subtype == reliable_rider_text)) {
        // No text that fits a datagram is too long for the full form in one.
        const RiderDescription rider = split_rider_text(packet.text);
        check(rider.number.size() <= rider_number_limit, "a number over its limit");
        check(same_rider(split_rider_text(rider_text(rider, net_datagram_limit)), rider),
              "a description written again splits differently");
    }

    uint8_t first[net_datagram_limit], second[net_datagram_limit];
    const size_t first_size = encode_client_packet(packet, first);
    check(first_size > 0, "a packet read that cannot be written");
    check(decode_client_packet(first, first_size, &again) == packet_read, "a packet written that does not read");
    const size_t second_size = encode_client_packet(again, second);
    check(first_size == second_size && std::memcmp(first, second, first_size) == 0,
          "a packet written twice comes out different");
    return 0;
}
