/*
 * Fakes a bad outgoing network between the client and its UDP socket, and estimates the server's
 * frame clock. fake_send, installed through outgoing_fake_hook, drops a datagram, sends it at
 * once, or copies it into the held deque with a due time. outgoing_fake_flush must be called
 * repeatedly to send what has come due. server_clock_note keeps the earliest epoch seen, which the
 * other clock functions turn into frames and times.
 */
#include "net_link.h"

#include "base/units.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// As many datagrams as the client's own queue holds back at most.
constexpr size_t held_limit = net_fake_queue_limit;

bool fake_send(void* context, const UdpSocket& socket, const uint8_t* data, size_t size, std::string* error)
{
    OutgoingFake* fake = static_cast<OutgoingFake*>(context);
    // A number in 0..32767, as the client draws for what comes in.
    const uint32_t draw = random_next(&fake->random) >> 17;
    // Loss 25 gives a threshold of 8175 of 32768 draws, about a quarter; loss 100 gives 32700, so
    // a few still get through.
    if (draw < uint32_t(327 * fake->loss) || fake->held.size() >= held_limit) {
        fake->dropped++;
        return true;
    }
    // Once anything is held, even with no lag, later datagrams queue behind it so they leave in
    // order.
    if (fake->lag <= 0 && fake->held.empty())
        return udp_send(socket, data, size, error);
    OutgoingFake::Held& held = fake->held.emplace_back();
    held.due = seconds_now() + fake->lag;
    held.size = std::min(size, size_t(net_datagram_limit));
    std::memcpy(held.bytes, data, held.size);
    return true;
}

} // namespace

double seconds_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void outgoing_fake_start(OutgoingFake* fake, double lag, int32_t loss, uint32_t seed)
{
    fake->loss = std::clamp(loss, 0, 100);
    fake->lag = std::max(lag, 0.0);
    random_seed(&fake->random, seed);
    fake->held.clear();
    fake->dropped = 0;
}

NetworkSendHook outgoing_fake_hook(OutgoingFake* fake)
{
    return {fake, fake_send};
}

void outgoing_fake_flush(OutgoingFake* fake, const UdpSocket& socket, double now)
{
    if (socket.fd < 0) {
        fake->held.clear();
        return;
    }
    // The lag is fixed, so due times rise along the queue; stopping at the first one not yet due
    // holds back nothing that is due.
    while (!fake->held.empty() && now >= fake->held.front().due) {
        std::string error;
        const OutgoingFake::Held& held = fake->held.front();
        // A send that fails here is as lost as one the fake drops.
        udp_send(socket, held.bytes, held.size, &error);
        fake->held.pop_front();
    }
}

void server_clock_note(ServerClock* clock, uint32_t server_frame, double now)
{
    // Frame 0 and any frame not newer than the last noted one are ignored.
    if (server_frame == 0 || server_frame <= clock->noted)
        return;
    clock->noted = server_frame;
    const double epoch = now - double(server_frame) * step_length;
    // A delayed datagram only gives a later epoch, so the smallest one seen is kept.
    if (!clock->known || epoch < clock->epoch)
        clock->epoch = epoch;
    clock->known = true;
}

int64_t server_clock_frame(const ServerClock& clock, double now)
{
    if (!clock.known)
        return 0;
    return int64_t((now - clock.epoch) / step_length);
}

double server_clock_time(const ServerClock& clock, int64_t frame)
{
    return clock.epoch + double(frame) * step_length;
}
