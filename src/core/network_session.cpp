/*
 * Binds the multiplayer client to this program's race session. The functions in the unnamed
 * namespace are the client's operations: each reads or changes the global race, the session's
 * slots, the current terrain or the message log. network_start installs them into
 * network_session.ops and then initialises the client, and every later net_ call gets those ops
 * back, so it has to come first. When the server's race arrives, setup_server_race builds the slot
 * kinds and descriptions and runs the session's network set-up. network_update_riders keeps
 * network_session.silent as each slot's silence at the previous step, so the standings are rebuilt
 * only when a rider newly goes quiet.
 */
#include "core/network_session.h"

#include "autopilot/roster.h"
#include "base/launch.h"
#include "base/message_log.h"
#include "bike/bike.h"
#include "bike/snapshot.h"
#include "core/catalogue.h"
#include "data/config.h"
#include "koru/log.h"
#include "net/server.h"
#include "race/race_state.h"
#include "race/timing.h"
#include "track/terrain.h"
#include "track/track.h"

#include <algorithm>
#include <chrono>
#include <cstring>

// The program's only client. The operations below reach it through this global and ignore the
// context pointer they are handed, even though ops.context points here.
NetworkSession network_session;

namespace {

Bike* bike_of(int32_t slot)
{
    // Null for an out-of-range slot (negative, or rider_slot_count and above) as well as for an
    // empty one, so the operations can take the client's slot numbers unchecked.
    return slot >= 0 && slot < rider_slot_count ? session.slots[slot].bike : nullptr;
}

// The track list's own name for a folder, or null when it has none.
const char* listed_track(const char* name)
{
    // Returns the track list's own pointer rather than name, so a caller keeps a string the
    // catalogue holds (setup.track) and not the client's.
    for (const char* folder : catalogues.tracks.folders)
        if (strcmp(folder, name) == 0)
            return folder;
    return nullptr;
}

double clock_now(void*)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void client_message(void*, const char* text)
{
    post_message(text);
}

bool track_known(void*, const char* name)
{
    return listed_track(name) != nullptr;
}

// The server's race as the session sets it up: the local rider (of the
// runner's or the player's kind) in his own slot, each rider the server
// told of as a remote rider, nobody else.
bool setup_server_race(void*, const GameClient& client, uint8_t checksum[20])
{
    // An unknown track fails here, before the session's set-up tears anything down.
    const char* track = listed_track(client.race.track.c_str());
    if (!track)
        return false;
    // Slots the server did not mark remote keep kind zero and a default description.
    int32_t kinds[rider_slot_count] = {};
    RiderDescription riders[rider_slot_count];
    for (int32_t slot = 0; slot < rider_slot_count; slot++) {
        const ClientRider& rider = client.riders[slot];
        if (rider.code == net_rider_remote) {
            kinds[slot] = kind_remote;
            riders[slot] = rider.description;
        }
    }
    // Riding needs both slots valid; otherwise this program spectates and local_slot is
    // rider_slot_count, a slot no rider has, so the set-up places every rider at the remote start
    // row.
    const bool riding = net_slot_valid(client.riding_slot) && net_slot_valid(client.client_slot);
    NetworkRaceSetup setup;
    setup.track = track;
    setup.start_frame = client.race.start_frame;
    setup.local_slot = riding ? int32_t(client.client_slot) : rider_slot_count;
    setup.riders = riders;
    if (riding)
        kinds[client.client_slot] = network_session.local_kind;
    // Cleared before the new race, so a rider silent from its first step counts as newly quiet and
    // rebuilds the standings once.
    std::fill(std::begin(network_session.silent), std::end(network_session.silent), false);
    network_session_setup(kinds, setup, client.race.time_limit, client.race.laps, network_session.skill,
                          network_session.record);
    // The set-up returns the viewed bike, which can be null for a spectator with nobody to view,
    // so success is judged by the track having loaded.
    if (!loaded_track.loaded)
        return false;
    memcpy(checksum, loaded_track.checksum, sizeof loaded_track.checksum);
    return true;
}

int32_t frame(void*)
{
    return race.frame;
}

void set_frame(void*, int32_t frame)
{
    race.frame = frame;
}

void local_rider(void*, RiderDescription* out)
{
    network_describe_local(out);
}

bool has_bike(void*, int32_t slot)
{
    return bike_of(slot) != nullptr;
}

int32_t gates_passed(void*, int32_t slot)
{
    const Bike* bike = bike_of(slot);
    // An empty slot has passed no gates.
    return bike ? bike->timing.gates_passed : 0;
}

int32_t rider_crossing_frame(void*, int32_t slot, int32_t position)
{
    return crossing_frame(bike_of(slot), position);
}

// The race's last position: the lap that ends it, or while a timed race's
// length is open, as far as the server keeps positions.
int32_t last_position(void*)
{
    // -1 while timing is not active.
    if (!timing_active())
        return -1;
    const int32_t limit = net_position_limit - 1;
    // A timed race (laps unknown) or a length of zero laps runs up to the last position the server
    // keeps.
    if (race.race_laps == length_unknown || race.race_laps <= 0)
        return limit;
    // Computed in 64 bits and capped, e.g. lap_end_position(3) for three laps unless it exceeds
    // net_position_limit - 1.
    return std::min<int64_t>(lap_end_position(race.race_laps), limit);
}

bool pack(void*, int32_t slot, uint8_t out[snapshot_v5_size])
{
    const Bike* bike = bike_of(slot);
    // False for an empty slot as well as when packing fails.
    return bike && pack_snapshot(bike, current_terrain, out);
}

void apply(void*, int32_t slot, const uint8_t snapshot[snapshot_v5_size], int32_t steps)
{
    if (Bike* bike = bike_of(slot))
        unpack_snapshot(bike, current_terrain, snapshot, snapshot_version, steps, race.frame);
}

void extrapolate(void*, int32_t slot, int32_t steps)
{
    if (Bike* bike = bike_of(slot))
        extrapolate_bike(bike, current_terrain, steps);
}

void crossing(void*, int32_t slot, int32_t position, int32_t frame)
{
    Bike* bike = bike_of(slot);
    // Marks the bike's timing as relayed by the server before the crossing is stored. An empty
    // slot still reaches set_crossing, with a null bike.
    if (bike)
        bike->timing.relayed = true;
    set_crossing(bike, position, frame);
}

void standings(void*)
{
    update_standings();
}

bool hooked_send(void*, const UdpSocket& socket, const uint8_t* data, size_t size, std::string* error)
{
    // Installed only when the hook has a send function, so it is never called with a null one.
    const NetworkSendHook& hook = network_session.send_hook;
    return hook.send(hook.context, socket, data, size, error);
}

bool remote_slot(int32_t slot)
{
    return session.network && slot >= 0 && slot < rider_slot_count && session.slots[slot].kind == kind_remote;
}

} // namespace

void network_start(int32_t local_kind, int skill, bool record, double fake_lag, int32_t fake_loss, uint32_t seed,
                   const NetworkSendHook& send_hook)
{
    NetworkSession& n = network_session;
    GameClientOps& ops = n.ops;
    // Reset so that no operation or context from an earlier start survives.
    ops = GameClientOps{};
    ops.context = &n;
    ops.now = clock_now;
    ops.post_message = client_message;
    ops.track_known = track_known;
    ops.setup_session = setup_server_race;
    ops.frame = frame;
    ops.set_frame = set_frame;
    ops.local_rider = local_rider;
    ops.has_bike = has_bike;
    ops.gates_passed = gates_passed;
    ops.crossing_frame = rider_crossing_frame;
    ops.last_position = last_position;
    ops.pack_snapshot = pack;
    ops.apply_snapshot = apply;
    ops.extrapolate = extrapolate;
    ops.set_crossing = crossing;
    ops.update_standings = standings;
    n.send_hook = send_hook;
    ops.send = send_hook.send ? hooked_send : nullptr;
    // An open connection is left with the freshly set ops before net_client_init reinitialises the
    // client over it.
    if (net_connected(n.client))
        net_leave(&n.client, ops);
    net_client_init(&n.client, fake_lag, fake_loss, seed);
    n.local_kind = local_kind;
    n.skill = skill;
    n.record = record;
    std::fill(std::begin(n.silent), std::end(n.silent), false);
}

void network_connect(std::string_view address, const char* password)
{
    net_connect(&network_session.client, network_session.ops, address, password);
}

bool network_step()
{
    NetworkSession& n = network_session;
    net_network_step(&n.client, n.ops);
    // True whenever not connected. When connected, true only once session.network marks the
    // session as set up for the server's race and a server frame above zero has arrived.
    return !net_connected(n.client) || (session.network && n.client.latest_server_frame > 0);
}

void network_rider_changed()
{
    net_rider_changed(&network_session.client);
}

bool network_race_active()
{
    return session.network && net_connected(network_session.client);
}

int32_t network_local_slot()
{
    const GameClient& c = network_session.client;
    if (!network_race_active() || !net_slot_valid(c.riding_slot) || !net_slot_valid(c.client_slot))
        return -1;
    const int32_t slot = int32_t(c.client_slot);
    // A valid slot still gives -1 when its bike failed to be created or the slot holds a remote
    // rider.
    return session.slots[slot].bike && session.slots[slot].kind != kind_remote ? slot : -1;
}

bool network_rider_silent(int32_t slot)
{
    if (!remote_slot(slot))
        return false;
    const GameClient& c = network_session.client;
    // A rider whose connection is gone counts as silent at once.
    if (!net_connected(c))
        return true;
    // With network_silence_frames at 128: race.frame 500 and newest_frame 372 gives 128, silent;
    // newest_frame 373 gives 127, not silent.
    return int64_t(race.frame) - c.riders[slot].newest_frame >= network_silence_frames;
}

void network_rider_state(int32_t slot, int32_t frame, uint8_t out[snapshot_v5_size])
{
    net_history_state(network_session.client, network_session.ops, slot, frame, out);
}

void network_update_riders()
{
    NetworkSession& n = network_session;
    if (!network_race_active())
        return;
    net_update_remote_riders(&n.client, n.ops);
    bool gone_quiet = false;
    for (int32_t slot = 0; slot < rider_slot_count; slot++) {
        const bool silent = network_rider_silent(slot);
        // Only a change from heard to silent counts, so a rider who stays silent does not rebuild
        // the standings every step. The silence test runs for every slot before the ||, so
        // n.silent is updated even after gone_quiet is set.
        gone_quiet = gone_quiet || (silent && !n.silent[slot]);
        n.silent[slot] = silent;
    }
    if (gone_quiet)
        update_standings();
}

void network_describe_local(RiderDescription* out)
{
    *out = RiderDescription{};
    const int32_t kind = network_session.local_kind;
    // A numbered kind such as kind_numbered_robot + 7 looks up robot 7. Any other kind, or a
    // number with no robot, falls through to the configured player.
    const RobotRider* robot = kind >= kind_numbered_robot ? find_robot(kind - kind_numbered_robot) : nullptr;
    if (robot) {
        const RobotTextures textures = robot_textures(*robot);
        out->bike = bike_current_name(robot->bike);
        out->riding_gear = textures.rider_body;
        out->helmet = textures.rider_head;
        out->bike_graphics = textures.bike;
        out->wheels = textures.wheels;
        out->number = std::to_string(robot->number);
        out->name = "Robot " + out->number;
        return;
    }
    const PlayerRider player = configured_player();
    out->bike = player.bike;
    out->number = player.number;
    const char* const* t = player.textures;
    // An unset picture becomes an empty string, which fill_slot turns back into null, keeping the
    // bike's own graphics.
    out->riding_gear = t[0] ? t[0] : "";
    out->helmet = t[1] ? t[1] : "";
    out->bike_graphics = t[2] ? t[2] : "";
    out->wheels = t[3] ? t[3] : "";
    out->name = config.name.text;
}

bool online()
{
    // True as soon as a server address is given at launch, even before any connection exists.
    return launch.server_address || net_connected(network_session.client);
}
