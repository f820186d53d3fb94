#include "core/view.h"

#include "base/units.h"
#include "bike/bike.h"
#include "core/cameras.h"
#include "core/loop.h"
#include "core/demo_race.h"
#include "core/network_session.h"
#include "core/session.h"
#include "data/config.h"
#include "race/race_state.h"
#include "render/scene.h"
#include "track/objects.h"
#include "track/terrain.h"
#include "track/timing_gates.h"
#include "track/track.h"

#include <algorithm>
#include <cmath>
#include <vector>

bool viewed_is_local()
{
    const RiderSlot& viewed = session.slots[session.viewed_slot];
    return viewed.bike && viewed.controller == controller_local;
}

void view_next_rider(int direction)
{
    if (viewed_is_local() && !config.spy)
        return;
    const int n = race.running_count;
    if (n == 0)
        return;
    int place = 0;
    while (place < n && race.running_order[place].slot != session.viewed_slot)
        place++;
    // A viewed slot outside the order steps in from the front.
    if (place == n)
        place = 0;
    else
        place = std::clamp(place + direction, 0, n - 1);
    session.viewed_slot = race.running_order[place].slot;
}

void camera_controls(float h)
{
    if (loop_state.view_mode == view_orbit) {
        orbit_camera_step(&loop_state.orbit, loop_state.channels, h);
    } else if (loop_state.view_mode == view_free) {
        FreeCamera& camera = loop_state.free_camera;
        for (int i = 0; i < 3; i++)
            camera.position[i] = session.free_camera[i];
        // The viewed bike, for the camera to track while sit/dab is held.
        CameraTarget target;
        const Bike* viewed = session.slots[session.viewed_slot].bike;
        if (viewed) {
            const dReal* p = dBodyGetPosition(viewed->bodies[body_frame]);
            const dReal* v = dBodyGetLinearVel(viewed->bodies[body_frame]);
            for (int i = 0; i < 3; i++) {
                target.position[i] = float(p[i]);
                target.velocity[i] = float(v[i]);
            }
            target.paused = loop_state.paused;
        }
        free_camera_step(&camera, loop_state.channels, h, current_terrain, viewed ? &target : nullptr);
        for (int i = 0; i < 3; i++)
            session.free_camera[i] = camera.position[i];
    }
}

namespace {

// The orbit camera's direction for the local player: behind the bike, or
// following its motion without the rigid camera.
void orbit_direction(dBodyID body, float d[3])
{
    const dReal* r = dBodyGetRotation(body);
    float a[2] = {-float(r[2]), -float(r[10])}; // minus the body's +z axis, flat
    if (config.rigid_camera.index == 1) {
        d[0] = -a[0];
        d[1] = 0;
        d[2] = -a[1];
        return;
    }
    const dReal* v = dBodyGetLinearVel(body);
    float vx = float(v[0]), vz = float(v[2]);
    float s2 = vx * vx + vz * vz;
    if (s2 >= 900) {
        d[0] = -vx;
        d[1] = 0;
        d[2] = -vz;
        return;
    }
    float b = std::clamp((std::sqrt(s2) - 10) * 0.05f, 0.0f, 1.0f);
    d[0] = -(a[0] + b * (vx - a[0]));
    d[1] = 0;
    d[2] = -(a[1] + b * (vz - a[1]));
}

// The gate a rider passes next, for the flag marshals; -1 without timing.
int32_t next_gate(const Bike* bike)
{
    const TrackTiming& t = track_timing;
    int32_t g = bike->timing.gates_passed;
    if (!t.normal_lap_count && g >= t.first_lap_count)
        return -1;
    const TimingGate* gate = sequence_gate(g);
    return gate ? int32_t(gate - t.timing_gates) : -1;
}

// What the scene shows of the session this frame.
void scene_content(const Terrain* terrain, SceneContent* content, FlaggerState* flaggers, std::vector<int32_t>* fallen)
{
    *content = SceneContent{};
    content->terrain = terrain;
    content->viewed_slot = session.viewed_slot;
    content->frame = race.frame;
    fallen->clear();
    // A demo's riders are ghosts that fade near the player, when he rides.
    bool player = false;
    for (const RiderSlot& slot : session.slots)
        player = player || (slot.bike && slot.controller == controller_local);
    int32_t leader_laps = 0;
    const TrackTiming& t = track_timing;
    for (int i = 0; i < rider_slot_count; i++) {
        const Bike* bike = session.slots[i].bike;
        // A remote rider we have not heard from for a second is not shown
        // where his last news left him (unless he is the one watched).
        if (bike && i != session.viewed_slot && network_rider_silent(i))
            bike = nullptr;
        content->riders[i].bike = bike;
        if (!bike)
            continue;
        content->riders[i].ghost = player && driven_by_demo(i);
        if (bike->crash_timer > 0) {
            int32_t gate = next_gate(bike);
            if (gate >= 0)
                fallen->push_back(gate);
        }
        int32_t g = bike->timing.gates_passed;
        if (t.normal_lap_count && g >= t.first_lap_count)
            leader_laps = std::max(leader_laps, (g - t.first_lap_count) / t.normal_lap_count + 1);
    }
    *flaggers = FlaggerState{};
    flaggers->time = float(race.frame * step_length);
    flaggers->start_second = float(std::floor(step_length * race.start_frame));
    flaggers->leader_laps = leader_laps;
    flaggers->race_laps = race.race_laps;
    flaggers->half_distance_lap = race.halfway_lap;
    flaggers->fallen_next_gates = fallen->data();
    flaggers->fallen_count = int32_t(fallen->size());
    flaggers->now_frame = race.frame;
}

} // namespace

void draw_view(int32_t width, int32_t height)
{
    Terrain* terrain = loaded_track.loaded ? current_terrain : nullptr;
    if (!terrain)
        return;
    const RiderSlot& viewed = session.slots[session.viewed_slot];
    float eye[3], target[3];
    switch (loop_state.view_mode) {
    case view_chase:
        if (!viewed.bike)
            return;
        chase_camera(viewed.bike, loop_state.start.chase_center, config.rigid_camera.index == 1, terrain, eye,
                     target);
        break;
    case view_orbit: {
        if (!viewed.bike)
            return;
        dBodyID body = viewed.bike->bodies[body_frame];
        chase_target(viewed.bike, loop_state.start.chase_center, target);
        float d[3];
        float distance = 10, lift = 5;
        if (viewed.controller == controller_local) {
            orbit_direction(body, d);
        } else {
            d[0] = std::sin(loop_state.orbit.yaw);
            d[1] = 0;
            d[2] = std::cos(loop_state.orbit.yaw);
            distance = loop_state.orbit.distance;
            lift = loop_state.orbit.height;
        }
        orbit_camera_eye(target, d, distance, lift, terrain, eye);
        break;
    }
    case view_free: {
        const FreeCamera& f = loop_state.free_camera;
        for (int k = 0; k < 3; k++)
            eye[k] = session.free_camera[k];
        target[0] = eye[0] + std::sin(f.yaw) * std::cos(f.pitch);
        target[1] = eye[1] + std::sin(f.pitch);
        target[2] = eye[2] + std::cos(f.yaw) * std::cos(f.pitch);
        break;
    }
    default:
        return;
    }
    // The frame's update of what moves but is not simulated: the flaggers
    // follow the race; then the scene draws, reading only.
    SceneContent content;
    FlaggerState flaggers;
    static std::vector<int32_t> fallen;
    scene_content(terrain, &content, &flaggers, &fallen);
    update_flaggers(flaggers);
    draw_look_at(terrain, content, eye, target, width, height);
}

int next_view_mode(int mode)
{
    // The track editor is not part of this game, so the cycle never enters
    // it.
    switch (mode) {
    case view_chase:
        return view_orbit;
    case view_orbit:
        return view_free;
    case view_free:
        return view_chase;
    default:
        return mode;
    }
}

int view_mode_for(int mode, bool track_loaded, bool track_just_appeared, bool viewed_has_bike, bool viewed_is_local)
{
    if (track_loaded && mode == view_title)
        mode = view_chase;
    if (viewed_is_local && mode != view_chase && mode != view_orbit &&
        !(mode == view_editor && !track_just_appeared))
        mode = view_chase;
    if (!viewed_has_bike)
        mode = view_free;
    if (!track_loaded)
        mode = view_title;
    return mode;
}
