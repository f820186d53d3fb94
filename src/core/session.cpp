#include "core/session.h"
#include "core/simulation.h"

#include "assets/registry.h"
#include "base/alloc.h"
#include "base/launch.h"
#include "base/message_log.h"
#include "base/units.h"
#include "autopilot/lines.h"
#include "autopilot/line_point.h"
#include "autopilot/robot.h"
#include "autopilot/roster.h"
#include "bike/bike.h"
#include "bike/bike_model.h"
#include "bike/collision.h"
#include "bike/low_speed.h"
#include "bike/bike_setup.h"
#include "bike/physics.h"
#include "core/catalogue.h"
#include "core/demo_race.h"
#include "core/network_session.h"
#include "core/series_race.h"
#include "data/config.h"
#include "koru/log.h"
#include "net/rider_text.h"
#include "race/race_state.h"
#include "race/timing.h"
#include "track/objects.h"
#include "track/timing_gates.h"
#include "track/track.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

RaceSession session;

namespace {

void show_status(const char* text)
{
    if (simulation_hooks.show_status)
        simulation_hooks.show_status(simulation_hooks.context, text);
}

// The picture chosen in a texture setting; null for "default".
const char* catalogue_path(const TextureCatalogue& catalogue, const ChoiceSetting& setting)
{
    if (setting.index < 0 || size_t(setting.index) >= catalogue.paths.size())
        return nullptr;
    return catalogue.paths[size_t(setting.index)];
}

// Where the riders of a server's race stand at set-up: the local rider on
// the grid from his own slot, every remote rider in a row along the
// field's edge, out of the way until his first state puts him where he is.
void remote_start_position(int m, float* x, float* z, float* heading)
{
    *x = 25 + 25 * float(m);
    *z = 25;
    *heading = 0;
}

bool remote_rider_silent(void*, int32_t slot)
{
    return network_rider_silent(slot);
}

void shuffle_roster()
{
    random_seed(&session.random, uint32_t(race.frame));
    for (int i = 0; i < robot_roster_size; i++)
        session.roster_order[i] = i;
    for (int n = robot_roster_size - 1; n >= 1; n--) {
        int j = int((random_next(&session.random) >> 16) % uint32_t(n));
        std::swap(session.roster_order[n], session.roster_order[j]);
    }
}

void free_slot(RiderSlot* slot)
{
    if (slot->bike && simulation_hooks.rider_removed)
        simulation_hooks.rider_removed(simulation_hooks.context, int(slot - session.slots));
    if (slot->bike)
        destroy_bike(slot->bike);
    slot->bike = nullptr;
    slot->personality = nullptr;
    slot->reset_hold = 0;
}

void free_all_bikes()
{
    koru_log("Deallocating bikes\n");
    for (RiderSlot& slot : session.slots)
        free_slot(&slot);
    koru_log("Finished deallocating bikes\n");
}

bool bike_name_has(const RobotRider& robot, const char* text)
{
    return strstr(robot.bike, text) != nullptr;
}

// The next roster robot for a robot slot. Kinds that ask for a kind of bike
// or a rider number first look for a match among the robots not used yet and
// swap it into the next place.
const RobotRider* next_robot(int kind, int* next)
{
    if (*next >= robot_roster_size)
        *next = 0; // more robot slots than robots: the roster starts over
    char number[16] = "";
    if (kind >= kind_numbered_robot)
        snprintf(number, sizeof number, "%d", kind - kind_numbered_robot);
    if (kind == kind_robot_two_stroke || kind == kind_robot_four_stroke || kind >= kind_numbered_robot) {
        for (int p = robot_roster_size - 1; p > *next; p--) {
            const RobotRider& candidate = robot_roster[session.roster_order[p]];
            bool match = kind == kind_robot_two_stroke    ? bike_name_has(candidate, "125")
                         : kind == kind_robot_four_stroke ? bike_name_has(candidate, "250")
                                                          : std::to_string(candidate.number) == number;
            if (match) {
                std::swap(session.roster_order[p], session.roster_order[*next]);
                break;
            }
        }
    }
    return &robot_roster[session.roster_order[(*next)++]];
}

void empty_contacts()
{
    if (physics.contact_group)
        dJointGroupEmpty(physics.contact_group);
}

const char* selected_track()
{
    const TrackCatalogue& tracks = catalogues.tracks;
    if (tracks.folders.empty())
        return launch.track_name;
    int i = tracks.selected >= 0 && tracks.selected < int(tracks.folders.size()) ? tracks.selected : 0;
    return tracks.folders[i];
}

// The demo being played races on its own track, when this program has it.
const char* demo_track()
{
    const std::string& track = demo_session.header.track;
    for (const char* folder : catalogues.tracks.folders)
        if (track == folder)
            return folder;
    if (catalogues.tracks.folders.empty() && launch.track_name && track == launch.track_name)
        return launch.track_name;
    return nullptr;
}

bool choose_track(const NetworkRaceSetup* net)
{
    const char* folder = net ? net->track : demo_session.playback ? demo_track() : selected_track();
    if (!folder)
        return false;
    // Every player of a server's race rides the ground as shipped: a track
    // that dug itself in an earlier race is loaded again, and its heights
    // stay as they are for the race (the dirt still darkens the ground).
    const bool dug = current_terrain && current_terrain->modified;
    if (!(loaded_track.loaded && loaded_track.folder && strcmp(loaded_track.folder, folder) == 0 && !(net && dug))) {
        free_track();
        // A new track's textures get a new generation; what only the old
        // one used is released once the session has asked for its own.
        begin_resource_generation();
        set_current_track(folder);
        show_status("Loading track...");
        if (load_track() != 1)
            return false;
    }
    if (current_terrain)
        current_terrain->heights_locked = net != nullptr;
    return true;
}

int first_occupied(const int32_t kinds[rider_slot_count])
{
    for (int i = 0; i < rider_slot_count; i++)
        if (kinds[i] != kind_empty)
            return i;
    return -1;
}

// Creates the occupant of one slot; the slot stays empty when the bike
// cannot be created. net: the server's race, null offline.
void fill_slot(int m, int* next_robot_position, const NetworkRaceSetup* net)
{
    RiderSlot& slot = session.slots[m];
    const char* bike_name = nullptr;
    const char* number = nullptr;
    char number_text[16];
    // Rider body, helmet, bike graphics and wheels; null keeps the bike's own.
    const char* textures[4] = {};
    RobotTextures robot_texture_names;
    slot.controller = controller_robot;
    slot.personality = nullptr;
    if (slot.kind == kind_human) {
        const PlayerRider player = configured_player();
        bike_name = player.bike;
        number = player.number;
        slot.controller = controller_local;
        for (int i = 0; i < 4; i++)
            textures[i] = player.textures[i];
    } else if (slot.kind == kind_remote && net) {
        // Another player, as the server described him: his bike when this
        // program has it, the configuration's default otherwise.
        const RiderDescription& rider = net->riders[m];
        bike_name = find_bike_model(bike_current_name(rider.bike.c_str())) ? rider.bike.c_str() : bike_menu_names()[0];
        number = rider.number.c_str();
        const std::string* names[4] = {&rider.riding_gear, &rider.helmet, &rider.bike_graphics, &rider.wheels};
        for (int i = 0; i < 4; i++)
            textures[i] = names[i]->empty() ? nullptr : names[i]->c_str();
        slot.controller = controller_outside;
    } else if (slot.kind == kind_robot || slot.kind == kind_robot_two_stroke || slot.kind == kind_robot_four_stroke ||
               slot.kind >= kind_numbered_robot) {
        const RobotRider* robot = next_robot(slot.kind, next_robot_position);
        bike_name = robot->bike;
        snprintf(number_text, sizeof number_text, "%d", robot->number);
        number = number_text;
        robot_texture_names = robot_textures(*robot);
        const char* names[4] = {robot_texture_names.rider_body, robot_texture_names.rider_head,
                                robot_texture_names.bike, robot_texture_names.wheels};
        for (int i = 0; i < 4; i++)
            textures[i] = names[i][0] ? names[i] : nullptr;
        slot.personality = launch.practice_mode ? "tester" : robot->personality;
    } else if (slot.kind == kind_empty) {
        // With a demo playing, an empty slot takes the demo's next rider.
        const DemoRider* rider = take_demo_rider(m);
        if (!rider) {
            slot.controller = controller_outside;
            return;
        }
        bike_name = rider->bike.c_str();
        number = rider->number.c_str();
        const std::string* names[4] = {&rider->rider_body, &rider->helmet, &rider->bike_graphics, &rider->wheels};
        for (int i = 0; i < 4; i++)
            textures[i] = names[i]->empty() ? nullptr : names[i]->c_str();
        slot.controller = controller_outside;
    } else {
        // Kinds no menu or server hands out: a robot on a 125 without its
        // own graphics.
        bike_name = "dz125";
        number = "0";
    }
    for (int i = 0; i < 4; i++)
        snprintf(slot.textures[i], sizeof slot.textures[i], "%s", textures[i] ? textures[i] : "");
    bike_name = bike_current_name(bike_name);
    slot.bike = create_bike(bike_name, m, number, textures[0], textures[1], textures[2], textures[3]);

    if (!slot.bike) {
        slot.controller = controller_outside;
        return;
    }
    float x, z, heading;
    if (net && m != net->local_slot)
        remote_start_position(m, &x, &z, &heading);
    else
        start_grid_position(m, &x, &z, &heading);
    place_bike(slot.bike, x, z, heading);
    if (slot.controller == controller_outside)
        freeze_bike(slot.bike);
    else
        unfreeze_bike(slot.bike);
    if (slot.personality)
        set_personality(slot.bike, slot.personality);
    if (simulation_hooks.rider_added)
        simulation_hooks.rider_added(simulation_hooks.context, m);
}

} // namespace

void start_grid_position(int m, float* x, float* z, float* heading)
{
    const TrackTiming& t = track_timing;
    if (t.start_position_count > 0) {
        const StartPosition& gate = t.start_positions[m % t.start_position_count];
        float row = float(m / t.start_position_count);
        *x = gate.position[0] + std::sin(gate.angle) * (row + 0.0625f) * 10;
        *z = gate.position[2] + std::cos(gate.angle) * (row + 0.0625f) * 10;
        *heading = gate.angle;
        return;
    }
    float w = current_terrain ? current_terrain->world_size : 0;
    *x = w / 2 + 5 * m;
    *z = w / 2;
    *heading = 0;
}

namespace {

// Raised a quarter foot at a time until it clears the ground; the cap only
// matters for a broken field, where it keeps the loop finite. The full
// collision pass at set-up (its joints are dropped after each try), or a
// probe that leaves the step's joints alone.
void raise_until_clear(Bike* bike, float x, float z, float heading, bool probe)
{
    const Terrain* t = current_terrain;
    float y = 0;
    if (t && t->heights) {
        // Clamped while still floats: a position off the field (or not a
        // number) must not reach the integer conversion.
        const float last = float(t->samples - 1);
        auto sample = [&](float u) { return int(u > 0 ? (u < last ? u : last) : 0); };
        y = t->heights[sample(z * t->inv_spacing) * t->samples + sample(x * t->inv_spacing)];
    }
    for (int tries = 0; tries < 4096; tries++) {
        reset_bike(bike);
        rotate_bike(bike, 0, 1, 0, heading);
        move_bike(bike, x, y, z);
        bool touching;
        if (probe) {
            touching = bike_touches_ground(bike, t);
        } else {
            touching = bike_collision_pass(bike, t, &track_objects, race.frame).ground != 0;
            empty_contacts();
        }
        if (!touching)
            break;
        y += 0.25f;
    }
}

} // namespace

void place_bike(Bike* bike, float x, float z, float heading)
{
    raise_until_clear(bike, x, z, heading, false);
}

void recover_bike(int slot)
{
    Bike* bike = slot >= 0 && slot < rider_slot_count ? session.slots[slot].bike : nullptr;
    if (!bike)
        return;
    float x, z, heading;
    const TimingGate* gate = bike->timing.gates_passed > 0 ? sequence_gate(bike->timing.gates_passed - 1) : nullptr;
    if (gate) {
        x = gate->position[0];
        z = gate->position[2];
        heading = std::atan2(-gate->direction[0], -gate->direction[2]);
    } else {
        start_grid_position(slot, &x, &z, &heading);
    }
    // Placing resets the bike; its race so far is kept. The step's joints
    // (every other rider's springs and motors) stay.
    const RiderTiming timing = bike->timing;
    raise_until_clear(bike, x, z, heading, true);
    bike->timing.gates_passed = timing.gates_passed;
    bike->timing.gate_frame_count = timing.gate_frame_count;
    bike->timing.finished = timing.finished;
    bike->timing.retired = timing.retired;
    bike->timing.section_trouble = timing.section_trouble;
}

const char* reset_to_track(int slot)
{
    if (session.network)
        return "Reset To Track is not allowed in a race on a server";
    Bike* bike = slot >= 0 && slot < rider_slot_count ? session.slots[slot].bike : nullptr;
    if (!bike)
        return "No bike to put back on the track";
    if (race.time_trial)
        time_trial_restart();
    recover_bike(slot);
    RiderSlot& rider = session.slots[slot];
    rider.reset_hold = 0;
    if (!race.time_trial && timing_active() && race.frame >= race.start_frame) {
        freeze_bike(bike);
        rider.reset_hold = reset_hold_steps;
    }
    return nullptr;
}

void release_reset_holds()
{
    for (RiderSlot& rider : session.slots) {
        if (rider.reset_hold <= 0 || !rider.bike)
            continue;
        // A bike that touches his wakes him: he is held again until his
        // time is up.
        if (--rider.reset_hold > 0)
            freeze_bike(rider.bike);
        else
            unfreeze_bike(rider.bike);
    }
}

PlayerRider configured_player()
{
    PlayerRider player;
    player.bike = bike_menu_names()[config.bike.index];
    player.number = config.number.text;
    player.textures[0] = catalogue_path(catalogues.rider_body, config.rider_texture);
    player.textures[1] = catalogue_path(catalogues.rider_head, config.head_texture);
    player.textures[2] = catalogue_path(catalogues.bike, config.bike_texture);
    player.textures[3] = catalogue_path(catalogues.wheels, config.wheel_texture);
    return player;
}

namespace {

// Every kind of set-up: offline (net null) or a server's race.
Bike* setup(const int32_t* kinds, bool playback, bool record, int32_t time_limit_frames, int32_t laps, int skill,
            const NetworkRaceSetup* net)
{
    // The race that ends is entered into its series while it is all there.
    record_series_race();
    show_status("Resetting...");
    shuffle_roster();
    // The lines the ending session learned go back to their file.
    save_loaded_lines();
    free_lines();
    close_playback();
    stop_recording();
    free_all_bikes();

    race.frame = 0;
    session.network = net != nullptr;
    session.bike_contacts = session.object_contacts = 0;
    session.recovered_bikes = 0;
    session.bike_contacts_enabled = true;
    timing_reset();
    set_timing_ops({nullptr, [](void*, int32_t slot) { return session.slots[slot].bike; },
                    [](void*, Bike* bike, int32_t, int32_t offset) { on_section_gate(bike, offset); },
                    [](void*, Bike* bike) { note_cancelled(bike); },
                    [](void*, Bike* bike) { robot_finished(bike); },
                    // In a server's race a remote rider whose news is a
                    // second old does not hold up the results.
                    net ? remote_rider_silent : nullptr,
                    [](void*) { record_series_race(); }});
    // A fallen rider is picked up only in a race under way, and turned
    // towards his line: a robot's is its route, a human's the fastest
    // recorded line of his section.
    set_low_speed_ops({nullptr, [](void*, Bike* bike) { return timing_active() && !is_finished(bike); },
                       [](void*, const Bike* bike, int depth, Vec3* point) {
                           return robot_line_point(bike, point) ||
                                  (bike->autopilot.personality == 0 && human_line_point(bike, depth, point));
                       }});
    race.time_limit_frames = time_limit_frames;
    race.extra_laps = laps;
    race.prestart_frames = int32_t(5 / step_length);
    double u = random_uniform(&session.random);
    race.start_frame = int32_t((1 / step_length) * (13 + 2 * u));
    if (net)
        race.start_frame = net->start_frame;
    race.time_trial = kinds == nullptr;
    if (playback) {
        const std::string file = demo_session.wanted.empty() ? default_demo : demo_session.wanted;
        if (open_playback(file.c_str()) && !demo_track()) {
            post_messagef("The demo's track \"%s\" is not here\n", demo_session.header.track.c_str());
            close_playback();
        }
        if (demo_session.playback) {
            race.time_limit_frames = demo_session.header.time_limit_frames;
            race.extra_laps = demo_session.header.extra_laps;
            race.start_frame = demo_session.header.start_frame;
        }
    }

    if (!choose_track(net)) {
        // Nothing of the old session is left to point at: bikes are gone and
        // the track is released, so the main loop shows the title.
        for (RiderSlot& slot : session.slots)
            slot = {};
        session.viewed_slot = 0;
        return nullptr;
    }

    int32_t wanted[rider_slot_count];
    if (race.time_trial) {
        for (int i = 0; i < rider_slot_count; i++)
            wanted[i] = kind_empty;
        wanted[0] = kind_human;
        race.frame = int32_t(300 / step_length);
        demo_session.trial_last_lap = demo_session.trial_best_lap = 0;
    } else {
        memcpy(wanted, kinds, sizeof wanted);
    }
    int viewed = first_occupied(wanted);
    if (viewed < 0) {
        // Nobody asked for: the demo's riders, or one robot alone (a
        // server's race has whom the server says, nobody for a spectator
        // alone).
        if (!demo_session.playback && !net)
            wanted[0] = kind_robot;
        viewed = 0;
    }
    bool human_seen = false;
    for (int i = 0; i < rider_slot_count; i++) {
        if (wanted[i] != kind_human)
            continue;
        if (human_seen) {
            wanted[i] = kind_empty;
        } else {
            human_seen = true;
            viewed = i;
        }
    }
    // In a server's race the rider viewed is the one this program rides.
    if (net && net->local_slot >= 0 && net->local_slot < rider_slot_count && wanted[net->local_slot] != kind_empty)
        viewed = net->local_slot;
    session.viewed_slot = viewed;

    // A file that fails to read is reported by the loader and kept as it is.
    load_lines(loaded_track.folder, skill);
    prune_lines();
    plan_lines();

    int next_robot_position = 0;
    for (int m = 0; m < rider_slot_count; m++) {
        RiderSlot& slot = session.slots[m];
        slot.kind = wanted[m];
        slot.bike = nullptr;
        slot.controller = controller_outside;
        if (slot.kind != kind_empty || demo_session.playback)
            fill_slot(m, &next_robot_position, net);
    }
    const std::string record_file = demo_session.record_file.empty() ? default_demo : demo_session.record_file;
    // Writing the demo being played would destroy it as it plays.
    if (record && demo_session.playback && record_file == demo_session.playback_file) {
        post_message("Can't record and play from same file - recording disabled");
        record = false;
    }
    if (record)
        start_recording(record_file.c_str());

    const TrackTiming& t = track_timing;
    for (int32_t i = 0; i < (t.first_lap_sections + t.normal_lap_sections) * lines_per_section; i++)
        t.line_tables[i].last_picked_frame = -1000000;
    post_messagef("%d MB texture memory used\n", int(texture_memory_in_use() >> 20));
    release_unused_resources();

    if (race.time_limit_frames) {
        race.race_laps = length_unknown;
        race.halfway_lap = length_unknown;
    } else {
        race.race_laps = race.extra_laps;
        race.halfway_lap = (race.extra_laps + 1) / 2;
    }
    // A touch left from the race before must not hold a gate in this one.
    for (int32_t i = 0; i < track_objects.statue_count; i++)
        track_objects.statues[i].touched_frame = -1;
    session.start_gate_count = t.start_position_count;
    for (int i = 0; i < rider_slot_count; i++)
        session.start_gates[i] = {i < t.start_position_count ? t.start_positions[i].gate_object : -1, 1};
    if (race.time_trial)
        time_trial_restart();
    // The first block: the riders as they stand on the grid.
    write_frame();
    read_frame(race.frame);
    update_standings();
    // Nobody in the viewed slot: the leader of the running order is viewed.
    if (!session.slots[session.viewed_slot].bike && race.running_count > 0)
        session.viewed_slot = race.running_order[0].slot;
    empty_contacts();
    Bike* viewed_bike = session.slots[session.viewed_slot].bike;
    if (viewed_bike && session.slots[session.viewed_slot].controller == controller_local)
        apply_settings(viewed_bike);
    if (viewed_bike) {
        const dReal* p = dBodyGetPosition(viewed_bike->bodies[body_frame]);
        session.free_camera[0] = float(p[0]);
        session.free_camera[1] = float(p[1]) + 5;
        session.free_camera[2] = float(p[2]);
    }
    return viewed_bike;
}

} // namespace

Bike* session_setup(const int32_t* kinds, bool playback, bool record, int32_t time_limit_frames, int32_t laps,
                    int skill)
{
    return setup(kinds, playback, record, time_limit_frames, laps, skill, nullptr);
}

Bike* network_session_setup(const int32_t kinds[rider_slot_count], const NetworkRaceSetup& net,
                            int32_t time_limit_frames, int32_t laps, int skill, bool record)
{
    return setup(kinds, false, record, time_limit_frames, laps, skill, &net);
}

void remove_other_riders()
{
    for (int i = 1; i < rider_slot_count; i++) {
        free_slot(&session.slots[i]);
        session.slots[i].kind = kind_empty;
        session.slots[i].controller = controller_outside;
    }
}

void add_demo_riders(int first)
{
    int next_robot_position = 0;
    for (int m = first; m < rider_slot_count; m++) {
        if (session.slots[m].bike)
            continue;
        session.slots[m].kind = kind_empty;
        fill_slot(m, &next_robot_position, nullptr);
    }
}

void time_trial_restart()
{
    close_playback();
    stop_recording();
    demo_session.trial_last_lap = 0;
    remove_other_riders();
    Bike* bike = session.slots[0].bike;
    const TrackTiming& t = track_timing;
    const TimingGate* gate = sequence_gate(t.first_lap_count - 2 > 0 ? t.first_lap_count - 2 : 0);
    if (!bike || !gate)
        return;
    float heading = std::atan2(-gate->direction[0], -gate->direction[2]);
    place_bike(bike, gate->position[0], gate->position[2], heading);
    // The next gates are the last one or two of the first lap.
    set_progress(bike, t.first_lap_count - 2 > 0 ? t.first_lap_count - 2 : 0);
    update_standings();
    empty_contacts();
}

void session_free()
{
    record_series_race();
    save_loaded_lines();
    free_lines();
    close_playback();
    stop_recording();
    free_all_bikes();
    for (RiderSlot& slot : session.slots)
        slot = {};
    session.network = false;
    free_track();
    set_current_track(nullptr);
    physics_stop();
}
