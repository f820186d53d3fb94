// Sequences of datagrams as the server's protocol core receives them from a
// few senders over time. The input is a series of records:
//
//   byte 0: bits 0-1 the sender (one of four addresses), bit 2 set: the
//           sender's slot token is written into the datagram (bytes 5-8,
//           for the slot its bytes 1-4 name), so that the run gets past the
//           token check; bits 3-7 the time that passes first, in tenths of
//           a second
//   bytes 1-2: the datagram's length, little-endian (at most 1023)
//   then the datagram
//
// After every datagram the core ticks. Whatever it sends must read back as a
// server packet of at most a datagram's size, no client's queue outgrows
// its cap, no more clients than allowed hold slots, and no rider keeps more
// positions than the limit.
#include "support.h"

#include "net/packets.h"
#include "net/server.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>

namespace {

void check(bool promise, const char* what)
{
    if (!promise) {
        std::fprintf(stderr, "fuzz: %s\n", what);
        __builtin_trap();
    }
}

NetAddress sender(int k)
{
    NetAddress a;
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_port = htons(uint16_t(7000 + k));
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::memcpy(&a.storage, &in, sizeof in);
    a.length = sizeof in;
    return a;
}

void check_sent(void*, const NetAddress&, const uint8_t* data, size_t size)
{
    check(size >= 1 && size <= net_datagram_limit, "a datagram of no size or past the limit");
    static ServerPacket packet;
    check(decode_server_packet(data, size, &packet) == packet_read, "a datagram sent that does not read");
    if (packet.type == server_states)
        check(packet.state_count <= net_states_limit, "too many states in a datagram");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_folders();
    auto server = std::make_unique<NetServer>();
    NetServerSettings settings;
    settings.laps = 2;
    settings.countdown_seconds = 6;
    settings.max_clients = 3;
    // Every other input with a password, a time limit, or both.
    if (size > 0 && (data[0] & 0x80))
        settings.password = "pw";
    if (size > 0 && (data[0] & 0x40))
        settings.time_limit_minutes = 1;
    NetCourse course;
    course.track = "rabbithill";
    course.first_lap_count = 3;
    course.normal_lap_count = 2;
    NetServerOps ops;
    ops.send = check_sent;
    net_server_start(server.get(), settings, course, ops, 99);

    int64_t now = 1000;
    size_t at = 0;
    uint8_t datagram[net_datagram_limit];
    while (at + 3 <= size) {
        const uint8_t head = data[at];
        const size_t length = std::min<size_t>(size_t(data[at + 1]) | size_t(data[at + 2]) << 8, net_datagram_limit);
        at += 3;
        const size_t n = std::min(length, size - at);
        std::memcpy(datagram, data + at, n);
        at += n;
        now += int64_t(head >> 3) * 100;
        const int k = head & 3;
        if ((head & 4) && n >= 9) {
            const uint32_t slot = uint32_t(datagram[1]) | uint32_t(datagram[2]) << 8 | uint32_t(datagram[3]) << 16 |
                                  uint32_t(datagram[4]) << 24;
            if (slot < net_slot_count)
                for (int b = 0; b < 4; b++)
                    datagram[5 + b] = uint8_t(server->clients[slot].token >> (8 * b));
        }
        net_server_tick(server.get(), now);
        net_server_receive(server.get(), datagram, n, sender(k), now);
        net_server_tick(server.get(), now);
        check(net_server_client_count(*server) <= settings.max_clients, "more clients than allowed");
        for (const NetClient& c : server->clients)
            check(c.queue.size() <= net_reliable_limit, "a reliable queue past its cap");
        for (const NetRider& r : server->race.riders)
            check(r.frames.size() <= net_position_limit, "a rider keeps too many positions");
    }
    // A long silence: everyone goes but a spectator in the race, who has
    // nothing to send (the race his riders left restarts, and he has to
    // answer that in turn).
    net_server_tick(server.get(), now + 60000);
    net_server_tick(server.get(), now + 120000);
    for (const NetClient& c : server->clients)
        check(c.phase == client_free || (c.phase == client_in_game && c.riding_slot == net_no_slot),
              "a client outlived its silence");
    net_server_stop(server.get());
    return 0;
}
