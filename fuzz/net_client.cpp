// Datagrams as a client receives them from a server: decoded as any server
// packet, the rider descriptions in them split, a states packet's states
// kept in a rider's history and looked up around their frames, and every
// packet read written again. Written again, a packet must read back the
// same: the bytes of a second writing equal those of the first.
#include "support.h"

#include "net/history.h"
#include "net/packets.h"
#include "net/rider_text.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

void check(bool promise, const char* what)
{
    if (!promise) {
        std::fprintf(stderr, "fuzz: %s\n", what);
        __builtin_trap();
    }
}

// Every state of the packet into one history, then each frame, its
// neighbours and the frames halfway between states looked up.
void look_up_states(const ServerPacket& packet)
{
    static SnapshotHistory history;
    history_clear(&history);
    const uint8_t live[snapshot_v5_size] = {};
    uint8_t out[snapshot_v5_size];
    for (uint32_t i = 0; i < packet.state_count; i++)
        history_store(&history, int32_t(packet.states[i].frame), packet.states[i].snapshot);
    for (uint32_t i = 0; i < packet.state_count; i++) {
        const uint32_t frame = packet.states[i].frame;
        for (uint32_t f : {frame - 1, frame, frame + 1, frame / 2 + packet.server_frame / 2})
            history_state(history, int32_t(f), live, out);
        if (i > 0)
            interpolate_snapshot(packet.states[i - 1].snapshot, packet.states[i].snapshot,
                                 float(packet.states[i].ping & 1023) / 1023, out);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_folders();
    static ServerPacket packet, again;
    if (decode_server_packet(data, size, &packet) != packet_read)
        return 0;
    check(std::memchr(packet.text, 0, sizeof packet.text) != nullptr, "a text without its end");
    check(packet.state_count <= net_states_limit, "more states than fit a datagram");
    check(packet.crossing_count <= net_crossings_limit, "more gate crossings than fit a datagram");
    if (packet.type == server_rider_slot || packet.type == server_race_start)
        split_rider_text(packet.text);
    if (packet.type == server_states)
        look_up_states(packet);

    uint8_t first[net_datagram_limit], second[net_datagram_limit];
    const size_t first_size = encode_server_packet(packet, first);
    check(first_size > 0, "a packet read that cannot be written");
    check(decode_server_packet(first, first_size, &again) == packet_read, "a packet written that does not read");
    const size_t second_size = encode_server_packet(again, second);
    check(first_size == second_size && std::memcmp(first, second, first_size) == 0,
          "a packet written twice comes out different");
    return 0;
}
