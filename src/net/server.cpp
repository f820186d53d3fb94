/*
 * Runs the race server over datagrams the caller receives and sends through ops.
 * net_server_receive decodes each client packet and, contact and disconnect aside, finds its
 * client by slot, token and address. It then moves the client along its phases (welcomed, tracked,
 * riders, started, in game, restarted), answering a repeated packet with the step the client is
 * at. net_server_tick drops failed or silent clients, resends reliable messages and restarts,
 * steps the race through open, running and over, and sends rider states once a round. Clients and
 * riders share one slot numbering: clients[k] drives race.riders[k].
 */
#include "net/server.h"

#include "data/home.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// ---------------------------------------------------------------- helpers

void log_line(NetServer* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// vsnprintf writes into a 1024-byte buffer, so a longer line is cut. Without a log op nothing is
// formatted.
void log_line(NetServer* s, const char* format, ...)
{
    if (!s->ops.log)
        return;
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    s->ops.log(s->ops.context, line);
}

// A text from a client as the log may show it: control bytes as "?", and
// no longer than 60 bytes.
std::string printable(std::string_view text)
{
    // The text is cut before bytes are replaced. Bytes from 0x80 up pass unchanged.
    std::string out(text.substr(0, 60));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

// What the log and the chat call a client: its rider's name, or its slot.
std::string name_of(const NetServer& s, uint32_t slot)
{
    const std::string& name = s.clients[slot].rider.name;
    // An empty name falls back to the slot number, so a log line always names someone.
    return name.empty() ? "slot " + std::to_string(slot) : printable(name);
}

uint32_t slot_of(const NetServer& s, const NetClient* c)
{
    // c must point into s.clients, because the slot is its index there.
    return uint32_t(c - s.clients);
}

void send_packet(NetServer* s, const NetAddress& to, const ServerPacket& packet)
{
    uint8_t bytes[net_datagram_limit];
    const size_t size = encode_server_packet(packet, bytes);
    // A size of 0 means the encoder refused the type. Without a send op the packet goes nowhere.
    if (size > 0 && s->ops.send)
        s->ops.send(s->ops.context, to, bytes, size);
}

// A packet of only a type (full, disconnected) or a text (kick).
void send_simple(NetServer* s, const NetAddress& to, uint8_t type, const char* text = "")
{
    ServerPacket p;
    p.type = type;
    set_packet_text(p.text, text);
    send_packet(s, to, p);
}

bool race_has_clock(const NetRace& race)
{
    return race.phase != net_race_idle;
}

int32_t frame_now(const NetServer& s, int64_t now_ms)
{
    // An idle race has no epoch, so its frame is 0. A race with a clock starts at frame 1, which
    // keeps 0 free to mean "no frame" in echo_frame and server_frame.
    if (!race_has_clock(s.race))
        return 0;
    const int64_t elapsed = std::max<int64_t>(0, now_ms - s.race.epoch_ms);
    // A reading before the epoch counts as the epoch, and the frame stops at INT32_MAX rather than
    // wrapping.
    return int32_t(std::min<int64_t>(1 + elapsed * net_frames_per_second / 1000, INT32_MAX));
}

// ------------------------------------------------------------ lap sequence

bool timing_on(const NetCourse& course)
{
    return course.first_lap_count > 0 && course.normal_lap_count > 0;
}

// The position that completes lap k (k >= 1).
int64_t lap_end(const NetCourse& course, int64_t lap)
{
    // Positions count from 0. Lap 1 takes first_lap_count gates and each later lap
    // normal_lap_count: with 5 and 4, laps 1, 2 and 3 end at positions 4, 8 and 12.
    return course.first_lap_count - 1 + int64_t(course.normal_lap_count) * (lap - 1);
}

int32_t laps_for_gates(const NetCourse& course, int32_t gates)
{
    // gates is the highest position crossed plus one. With 5 and 4 again, 4 gates make 0 laps, 5
    // make 1, 8 still make 1, and 9 make 2.
    if (!timing_on(course) || gates < course.first_lap_count)
        return 0;
    return (gates - course.first_lap_count) / course.normal_lap_count + 1;
}

// The last position a rider may report: the race's last, or for a timed race
// whose length is not settled yet, the last of as many laps of ten seconds
// as fit in the limit and the laps after it.
int32_t last_position(const NetServer& s)
{
    int64_t laps = s.race.laps;
    // Example: 2 laps set and a five-minute limit give 2 + 300 / 10 + 2 = 34 laps.
    if (laps == 0)
        laps = s.settings.laps + s.race.time_limit_frames / (10 * net_frames_per_second) + 2;
    // The cap at net_position_limit - 1 also bounds how far on_crossing grows a rider's frames.
    return int32_t(std::min<int64_t>(lap_end(s.course, laps), net_position_limit - 1));
}

int32_t crossing_at(const NetRider& r, int64_t position)
{
    // Returns -1 both past the end of the rider's list and for a gap in it, since on_crossing
    // fills gaps with -1.
    return position >= 0 && position < int64_t(r.frames.size()) ? r.frames[size_t(position)] : -1;
}

// The frame the leader completed the race in; -1 while nobody has.
int32_t flag_frame(const NetServer& s)
{
    // A timed race has no finishing position until settle_time_limit sets its laps.
    if (s.race.laps == 0)
        return -1;
    const int64_t end = lap_end(s.course, s.race.laps);
    int32_t flag = -1;
    for (const NetRider& r : s.race.riders) {
        // Riders who have left still count: a gone rider's finish can be the flag.
        const int32_t frame = r.on_grid ? crossing_at(r, end) : -1;
        if (frame >= 0 && (flag < 0 || frame < flag))
            flag = frame;
    }
    return flag;
}

// Whether a rider has taken the flag: a lap completed at or after it.
bool rider_finished(const NetServer& s, const NetRider& r, int32_t flag)
{
    const int32_t laps = laps_for_gates(s.course, r.gates);
    // The rider's last completed lap must end at or after the flag. A missing crossing at that
    // lap's end makes crossing_at return -1, and the rider then counts as not finished.
    return flag >= 0 && laps > 0 && crossing_at(r, lap_end(s.course, laps)) >= flag;
}

// ------------------------------------------------------- reliable messages

void send_head(NetServer* s, NetClient* c, int64_t now_ms)
{
    // Only the front of the queue is ever on the wire. It goes whole each time, so a resend
    // repeats the same sequence number.
    const NetOutMessage& m = c->queue.front();
    ServerPacket p;
    p.type = server_reliable;
    p.sequence = m.sequence;
    p.subtype = m.subtype;
    p.race_id = m.race_id;
    p.crossing_count = uint32_t(m.crossings.size());
    std::copy(m.crossings.begin(), m.crossings.end(), p.crossings);
    set_packet_text(p.text, m.text);
    send_packet(s, c->address, p);
    c->head_sent = true;
    c->head_sent_ms = now_ms;
}

void pump_queue(NetServer* s, NetClient* c, int64_t now_ms)
{
    // The head goes out when it has not been sent yet, or again after net_resend_ms without its
    // ack.
    if (!c->queue.empty() && (!c->head_sent || now_ms - c->head_sent_ms >= net_resend_ms))
        send_head(s, c, now_ms);
}

// A client whose queue is full has not taken its messages for a long
// while; it goes at the next tick.
bool queue_room(NetClient* c)
{
    // Setting drop_reason is what makes the next tick free the client. The message that did not
    // fit is lost.
    if (c->queue.size() < net_reliable_limit)
        return true;
    c->drop_reason = "its reliable messages were not acknowledged";
    return false;
}

void queue_text(NetClient* c, const std::string& text)
{
    // A client already marked for dropping gets nothing more.
    if (c->drop_reason || !queue_room(c))
        return;
    NetOutMessage m;
    m.sequence = c->next_sequence++;
    m.subtype = reliable_text;
    // Six bytes come before the text in a reliable datagram (type, sequence, subtype), and the
    // text is cut to the rest.
    m.text = text.substr(0, net_datagram_limit - 6);
    c->queue.push_back(std::move(m));
}

// Crossings go into the last message waiting, when it is not on its way
// already and has room: one message carries up to net_crossings_limit.
void queue_crossing(NetClient* c, uint32_t race_id, const GateCrossing& crossing)
{
    if (c->drop_reason)
        return;
    if (!c->queue.empty()) {
        NetOutMessage& last = c->queue.back();
        // Only the front is ever sent, so the back is in flight only when it is also the front. A
        // message already sent must not change under its sequence number.
        const bool in_flight = c->queue.size() == 1 && c->head_sent;
        if (!in_flight && last.subtype == reliable_crossings && last.race_id == race_id &&
            last.crossings.size() < net_crossings_limit) {
            last.crossings.push_back(crossing);
            return;
        }
    }
    if (!queue_room(c))
        return;
    NetOutMessage m;
    // Sequence numbers run per client, one for each message, whether text or crossings.
    m.sequence = c->next_sequence++;
    m.subtype = reliable_crossings;
    m.race_id = race_id;
    m.crossings.push_back(crossing);
    c->queue.push_back(std::move(m));
}

void text_to_all(NetServer* s, const std::string& text)
{
    // Only clients past the info step hear texts. A client whose queue is full is marked for
    // dropping instead.
    for (NetClient& c : s->clients)
        if (c.phase >= client_tracked)
            queue_text(&c, text);
}

// ---------------------------------------------------------- the way in

void send_welcome(NetServer* s, const NetClient& c)
{
    ServerPacket p;
    p.type = server_welcome;
    // These are the slot and token the client must send in every later packet; find_client checks
    // both, along with the address.
    p.client_slot = slot_of(*s, &c);
    p.token = c.token;
    send_packet(s, c.address, p);
}

void send_track(NetServer* s, const NetClient& c)
{
    ServerPacket p;
    p.type = server_track;
    p.race_id = c.race_id;
    p.time_limit = s->race.time_limit_frames;
    p.laps = s->settings.laps;
    p.start_frame = s->race.start_frame;
    std::memcpy(p.checksum, s->course.checksum, sizeof p.checksum);
    set_packet_text(p.text, s->course.track);
    send_packet(s, c.address, p);
}

void send_rider_slot(NetServer* s, const NetClient& c)
{
    ServerPacket p;
    p.type = server_rider_slot;
    p.race_id = c.race_id;
    p.rider_slot = c.pending_slot;
    // The description is the one copied onto the grid by join_race, not the client's current one.
    // Nine bytes precede the text: type, race id and slot.
    set_packet_text(p.text, rider_text(s->race.riders[c.pending_slot].rider, net_datagram_limit - 9));
    send_packet(s, c.address, p);
}

void send_race_start(NetServer* s, const NetClient& c)
{
    ServerPacket p;
    p.type = server_race_start;
    p.race_id = c.race_id;
    p.rider_slot = c.riding_slot;
    // The client's own description as it stands now, with its riding slot or net_no_slot.
    set_packet_text(p.text, rider_text(c.rider, net_datagram_limit - 9));
    send_packet(s, c.address, p);
}

void send_restart(NetServer* s, NetClient* c, int64_t now_ms)
{
    ServerPacket p;
    p.type = server_restart;
    p.race_id = s->race.id;
    send_packet(s, c->address, p);
    // The send time lets net_server_tick resend the restart until the client acknowledges it.
    c->restart_sent_ms = now_ms;
}

void send_time(NetServer* s, const NetClient& c, int64_t now_ms)
{
    ServerPacket p;
    p.type = server_time;
    p.race_id = c.race_id;
    // The frame is at least 1 even while idle, so the client is never sent frame 0.
    p.server_frame = uint32_t(std::max(1, frame_now(*s, now_ms)));
    // The echo is 0 when no state has been kept since the client came into the race.
    p.echo_frame = c.has_state ? c.state_frame : 0;
    send_packet(s, c.address, p);
}

// The next step of a client acknowledging rider slots: the next rider of the
// grid above the last slot it acknowledged (a client takes no lower one),
// or, after the last, its race start; a rider on a grid still open waits
// for it to close, since more riders may join it. A client told of an
// earlier race only finishes that race's way in, as a spectator, and is
// restarted from its ready.
void advance(NetServer* s, NetClient* c)
{
    const uint32_t own = slot_of(*s, c);
    // An unacknowledged slot is sent again instead of a new one being chosen, so the client
    // acknowledges slots one at a time.
    if (c->pending_slot != net_no_slot) {
        send_rider_slot(s, *c);
        return;
    }
    const bool current = c->race_id == s->race.id;
    if (current) {
        // The search starts above the acknowledged slot, or at 0 when there is none: an acked slot
        // of 7 starts it at 8. Each rider is thus described once, in slot order.
        for (uint32_t t = c->acked_slot == net_no_slot ? 0 : c->acked_slot + 1; t < net_slot_count; t++) {
            const NetRider& r = s->race.riders[t];
            // The client's own rider and riders who have left are skipped.
            if (t != own && r.on_grid && !r.gone) {
                c->pending_slot = t;
                send_rider_slot(s, *c);
                return;
            }
        }
    }
    // Only a client of the current race can ride, and only if join_race put it on the grid.
    const bool rides = current && s->race.riders[own].on_grid;
    if (rides && s->race.phase == net_race_open) {
        // Held: the client hears from us all the same, or it would give up
        // after ten seconds of silence. It takes this packet for nothing.
        ServerPacket p;
        p.type = server_ignored;
        send_packet(s, c->address, p);
        return;
    }
    // A client of an earlier race is started with no riding slot.
    c->riding_slot = rides ? own : uint32_t(net_no_slot);
    c->phase = client_started;
    send_race_start(s, *c);
}

void open_race(NetServer* s, int64_t now_ms)
{
    NetRace& race = s->race;
    // The id is kept, because it was already advanced when the last race ended.
    const uint32_t id = race.id;
    race = NetRace{};
    race.id = id;
    race.phase = net_race_open;
    race.epoch_ms = now_ms;
    race.start_frame = s->settings.countdown_seconds * net_frames_per_second;
    race.time_limit_frames = s->settings.time_limit_minutes * 60 * net_frames_per_second;
    // A timed race starts with 0 laps; settle_time_limit sets its length once time is up.
    race.laps = race.time_limit_frames > 0 ? 0 : s->settings.laps;
    if (race.time_limit_frames > 0)
        log_line(s, "Race %u opened on %s: %d minutes and %d laps, the start %d s from now", id,
                 s->course.track.c_str(), int(s->settings.time_limit_minutes), int(s->settings.laps),
                 int(s->settings.countdown_seconds));
    else
        log_line(s, "Race %u opened on %s: %d laps, the start %d s from now", id, s->course.track.c_str(),
                 int(race.laps), int(s->settings.countdown_seconds));
}

// The race a client was just sent the track of: opened when idle, and the
// client put on its grid while it is open.
void join_race(NetServer* s, NetClient* c, int64_t now_ms)
{
    if (s->race.phase == net_race_idle)
        open_race(s, now_ms);
    const uint32_t own = slot_of(*s, c);
    // Once the grid has closed, the client only watches and no rider record is made.
    if (s->race.phase != net_race_open) {
        log_line(s, "%s joins race %u as a spectator: its grid has closed", name_of(*s, own).c_str(), s->race.id);
        return;
    }
    NetRider& r = s->race.riders[own];
    // The record starts afresh, dropping anything a former client left in the slot.
    r = NetRider{};
    r.on_grid = true;
    r.rider = c->rider;
    log_line(s, "%s joins race %u on the grid", name_of(*s, own).c_str(), s->race.id);
    // Those waiting for the grid to close hear of the newcomer.
    for (NetClient& other : s->clients)
        if (&other != c && other.phase == client_riders && other.pending_slot == net_no_slot)
            advance(s, &other);
}

// Every client's rider record and race state back to a fresh race.
void restart_race(NetServer* s, int64_t now_ms, const char* why)
{
    NetRace& race = s->race;
    const uint32_t old = race.id;
    // The new race stays idle until a client's restart ack takes it through join_race, which opens
    // it.
    race = NetRace{};
    race.id = old + 1;
    log_line(s, "Race %u restarted (%s): race %u follows", old, why, race.id);
    // The new race opens when the first client comes back into it.
    for (NetClient& c : s->clients) {
        // Clients still on their way in are left as they are. on_ready restarts them when their
        // ready names the old race.
        if (c.phase == client_in_game || c.phase == client_restarted) {
            c.phase = client_restarted;
            c.has_state = false;
            send_restart(s, &c, now_ms);
        }
    }
}

// Frees a slot; a rider of a race under way stays in it, gone, for the
// results. With no client left the race goes idle.
void free_client(NetServer* s, NetClient* c)
{
    NetRider& r = s->race.riders[slot_of(*s, c)];
    // While the grid is open the rider is removed outright. Later it is only marked gone, so the
    // results still list it.
    if (r.on_grid) {
        if (s->race.phase == net_race_open)
            r = NetRider{};
        else
            r.gone = true;
    }
    *c = NetClient{};
    // The id moves on, so packets naming the race that ended fail the race id checks.
    if (net_server_client_count(*s) == 0 && s->race.phase != net_race_idle) {
        const uint32_t id = s->race.id;
        const bool results_out = s->race.phase == net_race_over;
        s->race = NetRace{};
        s->race.id = id + 1;
        if (results_out)
            log_line(s, "Every client has left after race %u: the next opens with the first to come", id);
        else
            log_line(s, "Every client has left: race %u ends without results", id);
    }
}

// ---------------------------------------------------------------- packets

NetClient* find_client(NetServer* s, const ClientPacket& p, const NetAddress& from)
{
    if (!net_slot_valid(p.client_slot))
        return nullptr;
    NetClient& c = s->clients[p.client_slot];
    // A packet must also match the slot's token and address. Anything else is ignored without an
    // answer.
    if (c.phase == client_free || c.token != p.token || !same_address(c.address, from))
        return nullptr;
    return &c;
}

void on_contact(NetServer* s, const ClientPacket& p, const NetAddress& from, int64_t now_ms)
{
    // A contact from an address that already holds a slot gets that slot's welcome again, so a
    // repeated contact never takes a second slot.
    for (NetClient& c : s->clients)
        if (c.phase != client_free && same_address(c.address, from)) {
            send_welcome(s, c);
            return;
        }
    // full_logged_ms is shared by version refusals and full-server refusals, giving at most one
    // such log line per net_full_log_ms. The refusal itself is sent every time.
    const bool log_now = now_ms - s->full_logged_ms >= net_full_log_ms;
    if (p.version != net_contact_version) {
        send_simple(s, from, server_kick, "Client version does not match server version");
        if (log_now) {
            s->full_logged_ms = now_ms;
            log_line(s, "Refused %s: contact version %u", address_text(from).c_str(), p.version);
        }
        return;
    }
    int free_slot = -1;
    // Starting at next_slot hands slots out in rotation, so a slot just freed is taken last. With
    // next_slot 38 the order tried is 38, 39, 0, 1 and so on.
    if (net_server_client_count(*s) < s->settings.max_clients)
        for (uint32_t k = 0; k < net_slot_count && free_slot < 0; k++) {
            const uint32_t slot = (s->next_slot + k) % net_slot_count;
            if (s->clients[slot].phase == client_free)
                free_slot = int(slot);
        }
    if (free_slot < 0) {
        send_simple(s, from, server_full);
        if (log_now) {
            s->full_logged_ms = now_ms;
            log_line(s, "Server full: refused %s", address_text(from).c_str());
        }
        return;
    }
    NetClient& c = s->clients[free_slot];
    c = NetClient{};
    c.phase = client_welcomed;
    c.address = from;
    // The token is drawn afresh for each welcome, so a former client's packets no longer match the
    // slot.
    c.token = random_next(&s->random);
    c.heard_ms = now_ms;
    s->next_slot = uint32_t(free_slot + 1) % net_slot_count;
    send_welcome(s, c);
    log_line(s, "Slot %d welcomed: %s", free_slot, address_text(from).c_str());
}

void on_info(NetServer* s, NetClient* c, const ClientPacket& p, int64_t now_ms)
{
    const uint32_t own = slot_of(*s, c);
    // A repeated info after the track was sent means the track packet may be lost, so it is sent
    // again.
    if (c->phase == client_tracked) {
        send_track(s, *c);
        return;
    }
    if (c->phase != client_welcomed)
        return;
    // The description is taken before the password check so that the kick can be logged under the
    // rider's name.
    c->rider = split_rider_text(p.text);
    if (!s->settings.password.empty() && p.proof != password_proof(s->settings.password.c_str(), c->token)) {
        send_simple(s, c->address, server_kick, "Wrong password");
        log_line(s, "Slot %u (%s, %s): wrong password, kicked", own, name_of(*s, own).c_str(),
                 address_text(c->address).c_str());
        free_client(s, c);
        return;
    }
    log_line(s, "Slot %u is %s, #%s on %s", own, name_of(*s, own).c_str(), printable(c->rider.number).c_str(),
             printable(c->rider.bike).c_str());
    c->phase = client_tracked;
    // race_id is the race the client is about to be sent; join_race keeps that id when it opens
    // the race.
    c->race_id = s->race.id;
    join_race(s, c, now_ms);
    send_track(s, *c);
}

void on_track_ack(NetServer* s, NetClient* c, const ClientPacket& p)
{
    // An ack for any race other than the one the client was told of is stale.
    if (p.race_id != c->race_id)
        return;
    if (c->phase == client_tracked) {
        c->phase = client_riders;
        c->acked_slot = net_no_slot;
        c->pending_slot = net_no_slot;
        advance(s, c);
    } else if (c->phase == client_riders) {
        // A repeated ack resends the pending slot, or the hold packet while the grid is open.
        advance(s, c);
    } else if (c->phase == client_started) {
        // The race start may have been lost, so it goes again.
        send_race_start(s, *c);
    }
}

void on_bike_ack(NetServer* s, NetClient* c, const ClientPacket& p)
{
    if (p.race_id != c->race_id)
        return;
    if (c->phase == client_started) {
        send_race_start(s, *c);
        return;
    }
    if (c->phase != client_riders)
        return;
    // Only an ack of the pending slot moves on. An ack of any other slot makes advance resend the
    // pending one.
    if (c->pending_slot != net_no_slot && p.rider_slot == c->pending_slot) {
        c->acked_slot = c->pending_slot;
        c->pending_slot = net_no_slot;
    }
    advance(s, c);
}

// Everything crossed in the race so far, for a client coming into it; when
// that would fill more than half its queue, each rider's last crossing
// alone, which gives the order if not the lap times.
void queue_crossings_so_far(NetServer* s, NetClient* c)
{
    // The count covers every rider on the grid, the newcomer included.
    size_t count = 0;
    for (const NetRider& r : s->race.riders)
        for (int32_t frame : r.frames)
            count += r.on_grid && frame >= 0;
    // One message holds net_crossings_limit (84) crossings. Were net_reliable_limit 16, up to 8 x
    // 84 = 672 crossings would go whole.
    const bool all = count <= size_t(net_reliable_limit / 2) * net_crossings_limit;
    for (uint32_t slot = 0; slot < net_slot_count; slot++) {
        const NetRider& r = s->race.riders[slot];
        if (!r.on_grid || slot == slot_of(*s, c))
            continue;
        // The short form starts at position gates - 1, the rider's furthest. The frames list is
        // exactly gates long, so each rider gets one crossing.
        for (size_t k = all ? 0 : size_t(std::max(r.gates - 1, 0)); k < r.frames.size(); k++)
            if (r.frames[k] >= 0)
                queue_crossing(c, s->race.id, {slot, int32_t(k), r.frames[k]});
    }
}

void on_ready(NetServer* s, NetClient* c, const ClientPacket& p, int64_t now_ms)
{
    // Only a client that has been sent its race start, or is already in the race, may be ready.
    if (p.race_id != c->race_id || (c->phase != client_started && c->phase != client_in_game))
        return;
    // The race ended while the client was coming in, so it is restarted instead of entering.
    if (c->race_id != s->race.id) {
        c->phase = client_restarted;
        send_restart(s, c, now_ms);
        return;
    }
    if (c->phase == client_started) {
        const uint32_t own = slot_of(*s, c);
        c->phase = client_in_game;
        c->has_state = false;
        // on_state never keeps frame 0, so clearing sent_frames makes every rider's state new to
        // this client at the next round.
        std::fill(std::begin(c->sent_frames), std::end(c->sent_frames), 0u);
        queue_crossings_so_far(s, c);
        log_line(s, "%s is in race %u %s", name_of(*s, own).c_str(), s->race.id,
                 c->riding_slot == net_no_slot ? "as a spectator" : "riding");
    }
    // Every ready, repeated or not, gets the clock.
    send_time(s, *c, now_ms);
}

void on_state(NetServer* s, NetClient* c, const ClientPacket& p, int64_t now_ms)
{
    // Spectators send no state to keep. Refusing client frame 0 keeps 0 free as the "nothing sent"
    // mark in sent_frames.
    if (c->phase != client_in_game || p.race_id != c->race_id || c->race_id != s->race.id ||
        c->riding_slot == net_no_slot || p.client_frame == 0)
        return;
    // A state older than the one kept came late.
    if (c->has_state && int32_t(p.client_frame - c->state_frame) <= 0)
        return;
    // The age check above uses the 32-bit difference, so it holds across wrap-around: frame 5
    // after 0xFFFFFFFE is newer.
    const uint32_t frame = uint32_t(frame_now(*s, now_ms));
    // A server frame ahead of ours cannot be an echo, and 0 echoes nothing. The ping is held to 26
    // bits, its room in a states record.
    if (p.server_frame != 0 && p.server_frame <= frame)
        c->ping = std::min<uint32_t>(frame - p.server_frame, (1u << 26) - 1);
    c->has_state = true;
    c->state_ms = now_ms;
    c->state_frame = p.client_frame;
    // Only the latest snapshot is kept; states_round forwards it.
    std::memcpy(c->snapshot, p.snapshot, sizeof c->snapshot);
}

void on_crossing(NetServer* s, NetClient* c, const ClientPacket& p, int64_t now_ms)
{
    const uint32_t own = slot_of(*s, c);
    NetRider& r = s->race.riders[own];
    // Crossings count only from a rider of the current race who is still on its grid, on a track
    // with timing gates.
    if (p.race_id != s->race.id || c->race_id != s->race.id || c->phase != client_in_game ||
        c->riding_slot == net_no_slot || !r.on_grid || r.gone || !timing_on(s->course))
        return;
    const int32_t position = p.crossing.position, frame = p.crossing.frame;
    // Frames come from the race clock the client was given; a little ahead
    // of ours is its estimate running on.
    if (position < 0 || position > last_position(*s) || frame < 0 ||
        int64_t(frame) > int64_t(frame_now(*s, now_ms)) + 2 * net_frames_per_second)
        return;
    // The first report of a position stands, so a resent one changes nothing.
    if (crossing_at(r, position) >= 0)
        return;
    if (size_t(position) >= r.frames.size())
        r.frames.resize(size_t(position) + 1, -1);
    r.frames[size_t(position)] = frame;
    // gates and last_frame follow only the furthest position. With gates at 6, a late report of
    // position 3 fills frames[3] alone.
    if (position + 1 > r.gates) {
        r.gates = position + 1;
        r.last_frame = frame;
    }
    // Every other client in the race hears of the crossing through its reliable queue; the
    // reporter does not.
    for (NetClient& other : s->clients)
        if (&other != c && other.phase == client_in_game && other.race_id == s->race.id)
            queue_crossing(&other, s->race.id, {own, position, frame});
}

void on_reliable(NetServer* s, NetClient* c, const ClientPacket& p, int64_t now_ms)
{
    // Behind the expected number: seen before (acknowledged again); 0: the
    // one expected; far "behind" is a number from the future, not taken
    // until those before it are.
    const uint32_t behind = c->expected_sequence - p.sequence;
    // Example with 10 expected: sequence 9 gives 1, a repeat that is acknowledged but not acted
    // on; 10 gives 0; 11 wraps to 0xFFFFFFFF and is dropped unacknowledged, so the client sends it
    // again later.
    if (behind >= 0x80000000u)
        return;
    ServerPacket ack;
    ack.type = server_ack;
    ack.sequence = p.sequence;
    // Repeats are acknowledged again, because their earlier ack may have been lost.
    send_packet(s, c->address, ack);
    if (behind != 0)
        return;
    // The number is used up even when the message below is then dropped for coming too fast.
    c->expected_sequence++;
    const uint32_t own = slot_of(*s, c);
    switch (p.subtype) {
    case reliable_crossings:
        on_crossing(s, c, p, now_ms);
        break;
    case reliable_rider_text: {
        // Kept for the next race: clients take descriptions only on their
        // way in. The others are told in words.
        if (now_ms - c->text_ms < net_text_gap_ms)
            break;
        // text_ms is shared with chat, so a description change and a chat line count against each
        // other's gap.
        c->text_ms = now_ms;
        const std::string before = name_of(*s, own);
        c->rider = split_rider_text(p.text);
        const std::string after = name_of(*s, own);
        log_line(s, "%s is now %s, #%s on %s", before.c_str(), after.c_str(), printable(c->rider.number).c_str(),
                 printable(c->rider.bike).c_str());
        // Only clients past the info step have been announced. A new description under the same
        // name goes to the log alone.
        if (c->phase >= client_tracked && before != after)
            text_to_all(s, before + " is now " + after);
        break;
    }
    case reliable_text: {
        // Chat needs a client past the info step and a line that is not empty.
        if (c->phase < client_tracked || !p.text[0])
            break;
        // Lines faster than that are dropped without a word: a flood of
        // them must not flood the log either.
        if (now_ms - c->text_ms < net_text_gap_ms || now_ms - s->chat_ms < net_chat_gap_ms)
            break;
        // A line that goes out restarts both the client's gap and the server-wide gap.
        c->text_ms = now_ms;
        s->chat_ms = now_ms;
        std::string line = name_of(*s, own) + ": " + p.text;
        // Control bytes become spaces in the line that is sent; the log shows the text through
        // printable instead.
        for (char& ch : line)
            if (static_cast<unsigned char>(ch) < 0x20)
                ch = ' ';
        log_line(s, "Chat %s: %s", name_of(*s, own).c_str(), printable(p.text).c_str());
        text_to_all(s, line);
        break;
    }
    default:
        break;
    }
}

void on_ack(NetServer* s, NetClient* c, const ClientPacket& p, int64_t now_ms)
{
    // Only an ack of the head that was actually sent counts. A stale or early ack is ignored.
    if (c->queue.empty() || !c->head_sent || c->queue.front().sequence != p.sequence)
        return;
    c->queue.pop_front();
    c->head_sent = false;
    // The next message goes out at once instead of waiting for a tick.
    pump_queue(s, c, now_ms);
}

void on_restart_ack(NetServer* s, NetClient* c, const ClientPacket& p, int64_t now_ms)
{
    // A repeated ack after the track was sent means the track packet may be lost.
    if (c->phase == client_tracked && p.race_id == c->race_id) {
        send_track(s, *c);
        return;
    }
    // An ack naming a race beyond the server's own is ignored.
    if (c->phase != client_restarted || p.race_id > s->race.id)
        return;
    // An ack of an earlier restart: that race's track, and the way in of a
    // spectator to the restart after it.
    c->race_id = p.race_id;
    c->phase = client_tracked;
    c->acked_slot = net_no_slot;
    c->pending_slot = net_no_slot;
    c->riding_slot = net_no_slot;
    // join_race may open the idle race that restart_race left, which starts its clock.
    if (c->race_id == s->race.id)
        join_race(s, c, now_ms);
    send_track(s, *c);
}

// ------------------------------------------------------------------ the race

void settle_time_limit(NetServer* s, int32_t frame)
{
    NetRace& race = s->race;
    // Reports of crossings before the limit get a second to arrive.
    if (race.time_limit_frames == 0 || race.laps != 0 || frame < race.time_limit_frames + net_frames_per_second)
        return;
    // Only crossings made before the limit count, so the leader's laps are those done when time
    // ran out.
    int32_t leader = 0;
    for (const NetRider& r : race.riders) {
        if (!r.on_grid)
            continue;
        int32_t gates = 0;
        for (size_t k = 0; k < r.frames.size(); k++)
            if (r.frames[k] >= 0 && r.frames[k] < race.time_limit_frames)
                gates = int32_t(k) + 1;
        leader = std::max(leader, laps_for_gates(s->course, gates));
    }
    // One lap finishes the lap under way, then the set laps follow: a leader with 7 laps at the
    // limit and 2 set gives a 10-lap race.
    race.laps = leader + 1 + s->settings.laps;
    log_line(s, "Race %u: time is up; the race is %d laps", race.id, int(race.laps));
}

NetResults results_of(const NetServer& s, int32_t flag)
{
    NetResults out;
    out.race_id = s.race.id;
    out.track = s.course.track;
    out.laps = s.race.laps;
    out.time_limit_frames = s.race.time_limit_frames;
    std::vector<std::pair<NetResultRow, int32_t>> rows; // with the frame of the last crossing
    for (uint32_t slot = 0; slot < net_slot_count; slot++) {
        const NetRider& r = s.race.riders[slot];
        if (!r.on_grid)
            continue;
        NetResultRow row;
        row.slot = slot;
        row.rider = r.rider;
        row.gates = r.gates;
        row.laps = laps_for_gates(s.course, r.gates);
        // Total time runs from the start frame to the last crossing, and is 0 for a rider who
        // crossed nothing.
        row.total_frames = r.gates > 0 ? r.last_frame - s.race.start_frame : 0;
        row.finished = rider_finished(s, r, flag);
        // Lap 1 is not timed. Lap k runs from the end of lap k - 1 to its own end, and both
        // crossings must be known and in order.
        for (int32_t lap = 2; lap <= row.laps; lap++) {
            const int32_t end = crossing_at(r, lap_end(s.course, lap)),
                          begin = crossing_at(r, lap_end(s.course, lap - 1));
            if (end >= 0 && begin >= 0 && end > begin &&
                (row.best_lap_frames == 0 || end - begin < row.best_lap_frames))
                row.best_lap_frames = end - begin;
        }
        // last_frame rides along only for sorting and is dropped afterwards.
        rows.push_back({row, r.last_frame});
    }
    // Finished riders come first, then more gates, then the earlier last crossing, then the lower
    // slot, so no two rows compare equal.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        if (a.first.finished != b.first.finished)
            return a.first.finished;
        if (a.first.gates != b.first.gates)
            return a.first.gates > b.first.gates;
        if (a.second != b.second)
            return a.second < b.second;
        return a.first.slot < b.first.slot;
    });
    for (auto& row : rows)
        out.rows.push_back(std::move(row.first));
    return out;
}

// Whether a rider no longer holds up the results.
bool rider_done(const NetServer& s, uint32_t slot, int32_t flag, int32_t frame, int64_t now_ms)
{
    const NetRider& r = s.race.riders[slot];
    if (!r.on_grid || r.gone || rider_finished(s, r, flag))
        return true;
    const NetClient& c = s.clients[slot];
    // A rider with no state, or silent for net_rider_silent_ms, no longer holds up the results.
    if (!c.has_state || now_ms - c.state_ms >= net_rider_silent_ms)
        return true;
    const int32_t last = r.gates > 0 ? r.last_frame : s.race.start_frame;
    // Otherwise the rider is done once net_retire_frames pass with no crossing, counted from the
    // later of its last crossing (or the start) and the flag.
    return int64_t(frame) - std::max(last, flag) >= net_retire_frames;
}

void finish_race(NetServer* s, int32_t flag, int64_t now_ms)
{
    const NetResults results = results_of(*s, flag);
    const std::string text = net_results_text(results);
    size_t at = 0;
    // The results are logged a line at a time. The last piece has no line feed after it, so it
    // takes the npos branch, which ends the loop.
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        log_line(s, "%s", text.substr(at, end - at).c_str());
        at = end == std::string::npos ? end : end + 1;
    }
    if (s->ops.race_over)
        s->ops.race_over(s->ops.context, results);
    // The phase changes after race_over is called. race_tick starts the next race after
    // net_results_pause_ms.
    s->race.phase = net_race_over;
    s->race.over_ms = now_ms;
    char line[128];
    snprintf(line, sizeof line, "%s The next race starts in %d s", net_race_over_text, int(net_results_pause_ms / 1000));
    text_to_all(s, line);
}

void race_tick(NetServer* s, int64_t now_ms)
{
    NetRace& race = s->race;
    const int32_t frame = frame_now(*s, now_ms);
    // The grid closes net_grid_lead frames before the start frame, but never before frame 1.
    if (race.phase == net_race_open && frame >= std::max(1, race.start_frame - int32_t(net_grid_lead))) {
        int riders = 0;
        for (const NetRider& r : race.riders)
            riders += r.on_grid;
        if (riders == 0) {
            // Nobody was told of this race: it opens afresh with the next.
            const uint32_t id = race.id;
            // The race goes back to idle under the same id, so the next client to join opens a
            // race with it.
            race = NetRace{};
            race.id = id;
            return;
        }
        race.phase = net_race_running;
        log_line(s, "Race %u: the grid closed with %d rider%s", race.id, riders, riders == 1 ? "" : "s");
        // Clients held after their last rider slot now get their race start.
        for (NetClient& c : s->clients)
            if (c.phase == client_riders && c.pending_slot == net_no_slot)
                advance(s, &c);
        return;
    }
    if (race.phase == net_race_running) {
        settle_time_limit(s, frame);
        const int32_t flag = flag_frame(*s);
        int present = 0;
        // There is no finish without a flag. Then every slot must be done; rider_done counts empty
        // slots as done.
        bool done = flag >= 0;
        for (uint32_t slot = 0; slot < net_slot_count; slot++) {
            present += race.riders[slot].on_grid && !race.riders[slot].gone;
            done = done && rider_done(*s, slot, flag, frame, now_ms);
        }
        if (done) {
            finish_race(s, flag, now_ms);
        } else if (present == 0) {
            // With all its riders gone, the race restarts without results.
            restart_race(s, now_ms, "every rider has left");
        }
        return;
    }
    // The results stand for net_results_pause_ms before the next race.
    if (race.phase == net_race_over && now_ms - race.over_ms >= net_results_pause_ms)
        restart_race(s, now_ms, "the next race");
}

// Every client in the race gets the states that arrived since its last
// round, at most net_states_limit a datagram, or a time packet when there
// are none.
void states_round(NetServer* s, int64_t now_ms)
{
    const int32_t frame = frame_now(*s, now_ms);
    // There is one round per net_states_every frames, numbered by frame / net_states_every.
    // Another tick in the same round sends nothing, and so does an idle race at frame 0.
    if (frame <= 0 || uint32_t(frame / net_states_every) == s->race.states_round)
        return;
    s->race.states_round = uint32_t(frame / net_states_every);
    for (NetClient& c : s->clients) {
        if (c.phase != client_in_game || c.race_id != s->race.id)
            continue;
        const uint32_t own = slot_of(*s, &c);
        ServerPacket p;
        p.type = server_states;
        p.race_id = c.race_id;
        p.server_frame = uint32_t(frame);
        p.echo_frame = c.has_state ? c.state_frame : 0;
        bool sent = false;
        for (uint32_t slot = 0; slot < net_slot_count; slot++) {
            const NetClient& o = s->clients[slot];
            // Only riders on their own slot with a kept state are sent, and only states this
            // client has not had yet. A client is never sent its own state.
            if (slot == own || o.phase != client_in_game || o.race_id != s->race.id || o.riding_slot != slot ||
                !o.has_state || c.sent_frames[slot] == o.state_frame)
                continue;
            c.sent_frames[slot] = o.state_frame;
            RiderState& r = p.states[p.state_count++];
            r.rider_slot = slot;
            r.ping = o.ping;
            r.frame = o.state_frame;
            std::memcpy(r.snapshot, o.snapshot, sizeof r.snapshot);
            // A full datagram goes out at once and the count restarts: 25 new states go as 21 and
            // then 4.
            if (p.state_count == net_states_limit) {
                send_packet(s, c.address, p);
                p.state_count = 0;
                sent = true;
            }
        }
        // A client with nothing new gets a time packet instead, so it still hears the clock. One
        // whose last datagram was exactly full gets nothing more.
        if (p.state_count > 0 || !sent) {
            if (p.state_count == 0)
                p.type = server_time;
            send_packet(s, c.address, p);
        }
    }
}

std::string race_time(int32_t frames)
{
    // Negative frames show as 0. For example, 83456 ms prints as 1:23.456, and minutes are never
    // turned into hours.
    const int32_t ms = int32_t(int64_t(std::max(frames, 0)) * 1000 / net_frames_per_second);
    char text[32];
    snprintf(text, sizeof text, "%d:%02d.%03d", ms / 60000, ms / 1000 % 60, ms % 1000);
    return text;
}

} // namespace

// ----------------------------------------------------------------- interface

void net_server_start(NetServer* server, const NetServerSettings& settings, const NetCourse& course,
                      const NetServerOps& ops, uint32_t seed)
{
    for (NetClient& c : server->clients)
        c = NetClient{};
    server->race = NetRace{};
    server->ops = ops;
    server->settings = settings;
    // max_clients is kept within 1-40 whatever the settings say.
    server->settings.max_clients = std::clamp<int32_t>(settings.max_clients, 1, net_slot_count);
    server->course = course;
    server->next_slot = 0;
    // These times lie far in the past, so the first refusal log and the first chat line pass their
    // gap checks. Even so, subtracting them from a clock reading cannot overflow.
    server->full_logged_ms = INT64_MIN / 2;
    server->chat_ms = INT64_MIN / 2;
    random_seed(&server->random, seed);
    if (!timing_on(course))
        log_line(server, "Track %s has no timing gates: its races have no finish", course.track.c_str());
}

void net_server_receive(NetServer* s, const uint8_t* data, size_t size, const NetAddress& from, int64_t now_ms)
{
    ClientPacket p;
    // Short and unknown datagrams are dropped without an answer.
    if (decode_client_packet(data, size, &p) != packet_read)
        return;
    if (p.type == client_contact) {
        on_contact(s, p, from, now_ms);
        return;
    }
    // The client is looked up before the disconnect check so that a matching one can be freed.
    NetClient* c = find_client(s, p, from);
    if (p.type == client_disconnect) {
        // Answered whoever asks: a client that lost its slot can still leave.
        send_simple(s, from, server_disconnected);
        if (c) {
            log_line(s, "%s left", name_of(*s, slot_of(*s, c)).c_str());
            free_client(s, c);
        }
        return;
    }
    // A client marked for dropping is no longer heard; the next tick frees it.
    if (!c || c->drop_reason)
        return;
    // Any packet that gets this far counts against the silence check, even one its phase handler
    // then ignores.
    c->heard_ms = now_ms;
    switch (p.type) {
    case client_info: on_info(s, c, p, now_ms); break;
    case client_track_ack: on_track_ack(s, c, p); break;
    case client_bike_ack: on_bike_ack(s, c, p); break;
    case client_ready: on_ready(s, c, p, now_ms); break;
    case client_state: on_state(s, c, p, now_ms); break;
    case client_restart_request:
        // Only a client in the current race can restart it.
        if (c->phase == client_in_game && c->race_id == s->race.id) {
            const std::string why = "asked by " + name_of(*s, slot_of(*s, c));
            restart_race(s, now_ms, why.c_str());
        }
        break;
    case client_restart_ack: on_restart_ack(s, c, p, now_ms); break;
    case client_reliable: on_reliable(s, c, p, now_ms); break;
    case client_ack: on_ack(s, c, p, now_ms); break;
    default: break;
    }
}

void net_server_tick(NetServer* s, int64_t now_ms)
{
    for (NetClient& c : s->clients) {
        if (c.phase == client_free)
            continue;
        const uint32_t slot = slot_of(*s, &c);
        // A spectator in the race sends nothing: he is asked to answer
        // again at the next restart.
        const bool may_be_quiet = c.phase == client_in_game && c.riding_slot == net_no_slot;
        // heard_ms is set by every packet from the client that passes the checks in
        // net_server_receive.
        if (c.drop_reason || (!may_be_quiet && now_ms - c.heard_ms >= net_silence_ms)) {
            log_line(s, "%s dropped: %s", name_of(*s, slot).c_str(),
                     c.drop_reason ? c.drop_reason : "silent for 10 s");
            free_client(s, &c);
            continue;
        }
        // Queue resends and restart resends share the net_resend_ms interval.
        pump_queue(s, &c, now_ms);
        if (c.phase == client_restarted && now_ms - c.restart_sent_ms >= net_resend_ms)
            send_restart(s, &c, now_ms);
    }
    // The race steps after the drops, so riders freed this tick already count as gone.
    race_tick(s, now_ms);
    // After a restart the race is idle at frame 0, so no states go out this tick.
    states_round(s, now_ms);
}

void net_server_stop(NetServer* s)
{
    int told = 0;
    for (NetClient& c : s->clients) {
        if (c.phase == client_free)
            continue;
        // Each client is told once; the race is then cleared without results.
        send_simple(s, c.address, server_disconnected);
        c = NetClient{};
        told++;
    }
    s->race = NetRace{};
    log_line(s, "Server stopping: %d clients told", told);
}

int32_t net_server_frame(const NetServer& server, int64_t now_ms)
{
    return frame_now(server, now_ms);
}

int net_server_client_count(const NetServer& server)
{
    int count = 0;
    for (const NetClient& c : server.clients)
        count += c.phase != client_free;
    return count;
}

std::string net_results_text(const NetResults& results)
{
    char line[512];
    std::string out;
    if (results.time_limit_frames > 0)
        snprintf(line, sizeof line, "Race %u on %s: %d minutes, %d laps\n", results.race_id, results.track.c_str(),
                 int(results.time_limit_frames / (60 * net_frames_per_second)), int(results.laps));
    else
        snprintf(line, sizeof line, "Race %u on %s: %d laps\n", results.race_id, results.track.c_str(),
                 int(results.laps));
    out += line;
    int place = 0;
    for (const NetResultRow& row : results.rows) {
        // Places count finished rows only. results_of sorts those first, so they run 1, 2, 3 ahead
        // of the DNF rows.
        const std::string where = row.finished ? std::to_string(++place) + "." : "DNF";
        const std::string best = row.best_lap_frames > 0 ? race_time(row.best_lap_frames) : "-";
        // Numbers and names pass through printable, so control bytes cannot break the table's
        // lines.
        snprintf(line, sizeof line, "%-4s #%-3s %-24s slot %2u  %3d laps  %10s  best %s\n", where.c_str(),
                 printable(row.rider.number).c_str(), printable(row.rider.name).c_str(), row.slot, int(row.laps),
                 race_time(row.total_frames).c_str(), best.c_str());
        out += line;
    }
    return out;
}

bool write_net_results(const NetResults& results, const std::string& folder, const std::string& stamp,
                       std::string* path, std::string* error)
{
    *path = (folder.empty() ? std::string() : folder + (folder.back() == '/' ? "" : "/")) + "race-" + stamp + "-" +
            std::to_string(results.race_id) + ".txt";
    // path is the folder, then a "/" unless the folder already ends in one, then
    // race-<stamp>-<id>.txt. An empty folder leaves the bare name.
    ReplaceFile file;
    const std::string text = net_results_text(results);
    // On failure, error gets the file's own fault text, or a fixed line when that text is empty.
    if (!data_replace_text(path->c_str(), text.data(), text.size(), &file)) {
        *error = file.fault[0] ? file.fault : "can't start the file";
        return false;
    }
    return true;
}
