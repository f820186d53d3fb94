// The runner's side of a race on a server (--connect): the simulated bad
// network on the way out (the client itself drops and holds back what
// comes in), and the server's race clock as this machine sees it, which
// the runner's steps follow in real time.
#pragma once
#include "base/random.h"
#include "core/network_session.h"
#include "net/packets.h"
#include "net/udp.h"

#include <cstdint>
#include <deque>

// Datagrams on their way to the server, dropped and held back as a bad
// network would: loss percent of them vanish, as the seeded generator
// decides (a run repeats), and the rest leave lag seconds late, in order.
struct OutgoingFake {
    int32_t loss = 0;
    double lag = 0;
    Random random;
    struct Held {
        double due = 0;
        size_t size = 0;
        uint8_t bytes[net_datagram_limit] = {};
    };
    std::deque<Held> held;
    uint64_t dropped = 0; // by the loss, or a full queue
};

void outgoing_fake_start(OutgoingFake* fake, double lag, int32_t loss, uint32_t seed);
// The client's send operation through it (network_start takes it).
NetworkSendHook outgoing_fake_hook(OutgoingFake* fake);
// Sends on the socket what is due by now; what is held for a socket that
// has closed is dropped.
void outgoing_fake_flush(OutgoingFake* fake, const UdpSocket& socket, double now);

// The server's race clock: the time of its frame 0 on this machine's
// clock, taken from the earliest that any frame it told of could have been
// sent (a datagram held up on the way only makes that later).
struct ServerClock {
    bool known = false;
    double epoch = 0;
    uint32_t noted = 0; // the latest server frame taken into account
};

// Takes a server frame in (the client's latest) as seen now.
void server_clock_note(ServerClock* clock, uint32_t server_frame, double now);
// The server's frame now; 0 before it told of any.
int64_t server_clock_frame(const ServerClock& clock, double now);
// When the server's clock reaches a frame, on this machine's clock.
double server_clock_time(const ServerClock& clock, int64_t frame);

// Seconds of a steady clock.
double seconds_now();
