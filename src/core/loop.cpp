#include "core/loop.h"

#include "base/launch.h"
#include "base/message_log.h"
#include "base/stage_clock.h"
#include "base/units.h"
#include "bike/bike.h"
#include "core/demo_race.h"
#include "core/engine_sounds.h"
#include "core/frame_output.h"
#include "core/keys.h"
#include "core/menu_actions.h"
#include "core/network_session.h"
#include "core/series_race.h"
#include "core/session.h"
#include "core/simulation.h"
#include "core/startup.h"
#include "core/view.h"
#include "data/config.h"
#include "koru_device/input.h"
#include "koru/audio.h"
#include "koru/log.h"
#include "koru_device/window.h"
#include "menu/menu.h"
#include "race/race_state.h"
#include "race/timing.h"
#include "render/frame.h"
#include "render/frame_stats.h"
#include "render/hud.h"
#include "render/scene.h"
#include "render/terrain_draw.h"
#include "track/centre_line.h"
#include "track/terrain.h"
#include "track/track.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

LoopState loop_state;

namespace {

// Where the time of a pass goes, for --frame-report: off unless it turns
// it on, and then every stage's drawing is waited for (glFinish) before the
// next starts, so the time of the GL's work lands in its stage.
enum FrameStage {
    frame_scene,      // the world: ground, objects, riders, roost, sky
    frame_overlays,   // HUD, menus, messages
    frame_swap,       // the buffer swap
    frame_simulation, // the simulation steps of the pass, with the keys
    frame_other,      // pacing, the menus' cursor, sounds
    frame_stage_count
};

struct FrameClock {
    bool on;
    int64_t last_mark; // monotonic nanoseconds
    int64_t ns[frame_stage_count];
};
FrameClock frame_clock;

// Clears the stages and turns the clock on (or off).
void frame_clock_reset(bool on)
{
    frame_clock = {};
    frame_clock.on = on;
    frame_clock.last_mark = stage_clock_now();
}

// The time since the last mark goes to stage; drawing stages wait for the
// GL first.
void frame_lap(FrameStage stage)
{
    if (!frame_clock.on)
        return;
    if (stage == frame_scene || stage == frame_overlays)
        render_finish();
    const int64_t now = stage_clock_now();
    frame_clock.ns[stage] += now - frame_clock.last_mark;
    frame_clock.last_mark = now;
}

// After a step: the player's bike against the course, for the HUD's sign
// (in a race or time trial under way, never for a rider being watched).
void watch_player_course(bool local)
{
    const Bike* bike = session.slots[session.viewed_slot].bike;
    if (!local || !bike || !timing_active() || race.frame < race.start_frame) {
        loop_state.course_watch = {};
        loop_state.course_sign = course_sign_none;
        return;
    }
    const dReal* p = dBodyGetPosition(bike->bodies[body_frame]);
    const dReal* v = dBodyGetLinearVel(bike->bodies[body_frame]);
    loop_state.course_sign =
        watch_course(&loop_state.course_watch, course_line, float(p[0]), float(p[2]), float(v[0]), float(v[2]));
}

void take_events(void*, double until, bool everything)
{
    KoruWindow* window = loop_state.window;
    if (!window)
        return;
    double whole = std::floor(until);
    int32_t seconds = int32_t(whole), microseconds = int32_t((until - whole) * 1e6);
    KoruEvent event;
    while (everything ? koru_next_event(window, &event)
                      : koru_next_event_before(window, seconds, microseconds, &event))
        loop_key(event.code, event.pressed);
    // A controller plugged in takes the bindings that name it.
    if (koru_take_devices_changed(window))
        loop_resolve_input(window);
}

// The elapsed time of the pass and the frame time it hands the schedule,
// after whatever waiting the pacing asks for.
double pace_frame(double* now)
{
    const StartOptions& start = loop_state.start;
    double elapsed = *now - loop_state.last_time;
    auto wait_until = [&](double length) {
        while (elapsed < length) {
            double rest = length - elapsed;
            int s = int(rest);
            koru_sleep(s, int((rest - s) * 1e6));
            *now = loop_now();
            elapsed = *now - loop_state.last_time;
        }
    };
    if (start.lock_fps > 0)
        wait_until(1.0 / start.lock_fps);
    else if (!start.warp)
        wait_until(step_length);
    if (elapsed < loop_state.min_frame_time)
        loop_state.min_frame_time = elapsed;
    if (elapsed > loop_state.max_frame_time)
        loop_state.max_frame_time = elapsed;
    return frame_dt_for(elapsed, start.lock_fps, start.warp);
}

// Drawing, for a window that can be drawn. False when the buffer swap
// failed, which ends the loop.
bool draw_frame()
{
    KoruWindow* window = loop_state.window;
    const KoruRect* rect = koru_begin_draw(window);
    if (!rect)
        return true;
    int32_t width = rect->width, height = rect->height;
    if (!window->fullscreen_active) {
        launch.xres = width;
        launch.yres = height;
    }
    frame_lap(frame_other);
    render_begin_frame(width, height);
    // On a plain start the title stands behind the menus until they first
    // close (a started race, trial or demo closes them too).
    if (menu.screen == menu_closed)
        loop_state.title_behind_menu = false;
    const bool title = loop_state.title_behind_menu;
    if (!title)
        draw_view(width, height);
    frame_lap(frame_scene);

    // The overlays read the session and the race. They write back only the
    // frame-time extremes, which the frame-rate read-out starts over.
    begin_overlays(width, height);
    const int mode = loop_state.view_mode;
    const int32_t viewed = session.viewed_slot;
    HudContent hud = {};
    for (int i = 0; i < rider_slot_count; i++)
        hud.riders[i] = session.slots[i].bike;
    hud.terrain = loaded_track.loaded ? current_terrain : nullptr;
    hud.map_texture = loaded_track.loaded ? loaded_track.map_texture : 0;
    hud.viewed_slot = viewed;
    // In a server's race: the slot we ride and the ping line.
    hud.local_slot = network_local_slot();
    hud.connected = network_race_active();
    if (hud.connected)
        net_ping(network_session.client, race.frame, &hud.ping_ms, &hud.ping_offset_ms);
    hud.moto_name = series_moto_name();
    hud.course_sign = course_sign_text(loop_state.course_sign);
    hud.reset_seconds = int32_t(std::ceil(session.slots[viewed].reset_hold * step_length));
    if (race.time_trial) {
        hud.trial_last_lap = demo_session.trial_last_lap;
        hud.trial_best_lap = demo_session.trial_best_lap;
    }
    if (mode == view_title || title)
        draw_title_screen("");
    // A menu or the chat console stands in the HUD's place: its read-outs,
    // messages and pit board would show through the menu's own text.
    if (loop_state.start.show_hud && menu.screen == menu_closed) {
        if ((mode == view_chase || mode == view_orbit) && hud.riders[viewed] && !title)
            draw_rider_hud(hud, viewed);
        draw_general_hud(hud, viewed, &loop_state.min_frame_time, &loop_state.max_frame_time);
    }
    if (loop_state.start.record_video && !loop_state.paused && mode != view_title) {
        std::vector<unsigned char> pixels;
        if (render_read_pixels(width, height, &pixels))
            write_video_frame(stdout, pixels.data(), width, height);
    }
    if (loop_state.paused && loop_state.start.show_pause_banner)
        draw_banner("Paused", 1);
    draw_menu(&menu);
    if (loop_state.key_help)
        draw_key_help(key_help_lines());
    end_overlays();
    // The screenshot key asks; the picture is the next finished frame, read
    // before the swap while the back buffer still holds it.
    if (loop_state.screenshot_wanted) {
        loop_state.screenshot_wanted = false;
        take_screenshot(width, height, &loop_state.next_screenshot);
    }
    if (loop_state.start.gl_finish)
        render_finish();
    frame_lap(frame_overlays);
    const bool swapped = koru_end_draw(window);
    frame_lap(frame_swap);
    return swapped;
}

// Silent while paused and in the editor; behind a menu the engines of a
// race being watched go on quietly, the player's own race waits.
float engine_gain()
{
    if (loop_state.paused || loop_state.view_mode == view_editor)
        return 0;
    if (menu.screen == menu_closed)
        return 1;
    return viewed_is_local() ? 0 : 0.25f;
}

SoundListener camera_listener()
{
    SoundListener l = {};
    const float* r = scene_view.eye_rotation; // columns: right, up, backward
    for (int k = 0; k < 3; k++) {
        l.position[k] = scene_view.eye_position[k];
        l.velocity[k] = scene_view.eye_velocity[k];
        l.right[k] = r[3 * k];
    }
    return l;
}

} // namespace

void loop_show_status(const char* text)
{
    KoruWindow* window = loop_state.window;
    const KoruRect* rect = window ? koru_begin_draw(window) : nullptr;
    if (!rect)
        return;
    render_begin_frame(rect->width, rect->height);
    begin_overlays(rect->width, rect->height);
    draw_title_screen(text);
    end_overlays();
    koru_end_draw(window);
}

double loop_now()
{
    int s, us;
    koru_time(&s, &us);
    return s + us * 1e-6;
}

void loop_reset(KoruWindow* window, const StartOptions& start, double now)
{
    loop_state = LoopState{};
    loop_state.window = window;
    loop_state.start = start;
    loop_state.last_time = now;
}

void loop_step()
{
    capture_axis();
    read_axis_bindings();
    take_control_channels(&loop_state.input, loop_state.channels);
    bool menu_open = menu.screen != menu_closed;
    bool local = viewed_is_local();
    // Riding offline pauses behind a menu; a server's race goes on behind
    // it (and behind the chat console), or the server would hear nothing.
    if (menu_open && local && !online())
        return;
    if (!menu_open && loop_state.view_mode != view_title) {
        if (local && !loop_state.paused) {
            const float* c = loop_state.channels;
            // Backing up gives the attempt up, when the player wants it so.
            if (race.time_trial && config.time_trial_abort.index == 1 && c[channel_back_up] > 0.5f)
                time_trial_restart();
            RiderControls controls = {c[channel_steering], c[channel_throttle], c[channel_front_brake],
                                      c[channel_rear_brake], c[channel_shift],    c[channel_clutch],
                                      c[channel_sit_dab],    c[channel_back_up],  c[channel_lean]};
            apply_controls(session.slots[session.viewed_slot].bike, controls, &loop_state.sticky);
        } else if (!local) {
            camera_controls(float(step_length));
        }
    }
    // A rider changed in the menus goes to the server once the rider set-up
    // and the chooser opened from it are closed.
    if (loop_state.rider_info_changed && menu.screen != menu_bike_setup && menu.screen != menu_list) {
        loop_state.rider_info_changed = false;
        network_rider_changed();
    }
    // The client is serviced before every step, and holds the step back
    // until the server's race is set up and its clock known.
    if (!network_step() || loop_state.paused || !loaded_track.loaded)
        return;
    simulation_step();
    write_audio_block();
    watch_player_course(local);
}

int loop_run_frame(double frame_dt, double now)
{
    StepHooks hooks = {nullptr, take_events, [](void*) {
                           loop_step();
                           // Presses of the next step act on a screen opened in this one.
                           menu_new_step(&menu);
                       }};
    return schedule_steps(&loop_state.clocks, frame_dt, now, hooks);
}

void loop_pass()
{
    bool track = loaded_track.loaded;
    bool appeared = track && !loop_state.track_seen;
    loop_state.track_seen = track;
    const RiderSlot& viewed = session.slots[session.viewed_slot];
    loop_state.view_mode = view_mode_for(loop_state.view_mode, track, appeared, viewed.bike != nullptr,
                                         viewed_is_local());

    fill_menu_world();
    if (loop_state.window && !draw_frame()) {
        loop_state.quit = true;
        return;
    }
    if (audio_is_open())
        engine_sound_frame(engine_gain(), camera_listener());

    double now = loop_now();
    double frame_dt = pace_frame(&now);
    // In a server's race the clock runs a little slower or faster so that
    // the race stays a frame behind the server's.
    if (network_race_active()) {
        const double lead =
            (double(network_session.client.latest_server_frame) - double(race.frame) - 1) * step_length;
        frame_dt = adjust_for_server(frame_dt, lead, race.frame, race.start_frame);
    }
    loop_state.last_time = now;
    game_clock += frame_dt;
    loop_state.cursor_x = loop_state.cursor_axes[0] ? koru_axis_value(loop_state.cursor_axes[0]) : 0;
    loop_state.cursor_y = loop_state.cursor_axes[1] ? koru_axis_value(loop_state.cursor_axes[1]) : 0;
    menu.world.cursor_x = loop_state.cursor_x;
    menu.world.cursor_y = loop_state.cursor_y;
    if (menu.screen != menu_closed) {
        if (!loop_state.mouse_held) {
            menu_hover(&menu);
        } else if (loop_state.cursor_x != loop_state.drag_x || loop_state.cursor_y != loop_state.drag_y) {
            menu_key(&menu, menu_code_drag);
        }
    }
    loop_state.drag_x = loop_state.cursor_x;
    loop_state.drag_y = loop_state.cursor_y;

    frame_lap(frame_other);
    loop_run_frame(frame_dt, now);
    frame_lap(frame_simulation);

    // Warp races on and on: once the leader has done the laps, the line-up
    // moves one gate along and the next race starts as the menus set it.
    if (loop_state.start.warp && loaded_track.loaded && race.running_count > 0) {
        const Bike* leader = session.slots[race.running_order[0].slot].bike;
        if (leader && laps_completed(leader) >= race.race_laps) {
            int32_t kinds[rider_slot_count];
            for (int i = 0; i < rider_slot_count; i++)
                kinds[(i + 1) % rider_slot_count] = session.slots[i].kind;
            session_setup(kinds, false, config.record.index == 1, int32_t(config.minutes.value * 60 / step_length),
                          int32_t(config.laps.value), config.skill.index);
        }
    }

    if (loaded_track.loaded && current_terrain)
        terrain_frame_work(current_terrain);

    if (game_clock > message_log.message_expiry && message_log.visible_lines > 0) {
        message_log.visible_lines--;
        message_log.message_expiry = game_clock + 5;
    }
}

namespace {

// The timed passes start once the race has run three seconds past the
// gate's drop: the first frames build textures and display lists, and the
// field is then away up the start straight, in front of the player left
// standing at the back of the grid. Without a race, after 64 passes.
bool frame_report_warmed_up(int pass)
{
    if (race.running_count > 0)
        return race.frame >= race.start_frame + 3 * int32_t(1 / step_length);
    return pass >= 64;
}

// One JSON line: milliseconds a pass spends in each stage on average, the
// whole pass's median and mean, and the frame rate they make.
void print_frame_report(const std::vector<double>& pass_ms)
{
    std::vector<double> sorted = pass_ms;
    std::sort(sorted.begin(), sorted.end());
    const double n = double(pass_ms.empty() ? 1 : pass_ms.size());
    double total = 0;
    for (int64_t ns : frame_clock.ns)
        total += double(ns) / 1e6 / n;
    const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    int riders = 0;
    for (const RiderSlot& slot : session.slots)
        riders += slot.bike != nullptr;
    printf("{\"passes\":%lld,\"frame_ms\":%.3f,\"frame_median_ms\":%.3f,\"fps\":%.2f,\"scene_ms\":%.3f,"
           "\"overlays_ms\":%.3f,\"swap_ms\":%.3f,\"simulation_ms\":%.3f,\"other_ms\":%.3f,"
           "\"frame_over_scene\":%.3f,\"riders\":%d,\"model_triangles\":%d}\n",
           (long long)pass_ms.size(), total, median, median > 0 ? 1000 / median : 0,
           double(frame_clock.ns[frame_scene]) / 1e6 / n, double(frame_clock.ns[frame_overlays]) / 1e6 / n,
           double(frame_clock.ns[frame_swap]) / 1e6 / n, double(frame_clock.ns[frame_simulation]) / 1e6 / n,
           double(frame_clock.ns[frame_other]) / 1e6 / n,
           frame_clock.ns[frame_scene] > 0 ? total * n / (double(frame_clock.ns[frame_scene]) / 1e6) : 0,
           riders, frame_stats.model_triangles);
    fflush(stdout);
}

} // namespace

void main_loop()
{
    // With --frame-report the game times its passes after a warm-up, says
    // where their time went, and quits.
    const int report = loop_state.start.frame_report;
    std::vector<double> pass_ms;
    for (int pass = 0; !loop_state.quit && !quit_requested; pass++) {
        if (report > 0 && !frame_clock.on && frame_report_warmed_up(pass))
            frame_clock_reset(true);
        const int64_t before = stage_clock_now();
        loop_pass();
        if (!frame_clock.on)
            continue;
        pass_ms.push_back(double(stage_clock_now() - before) / 1e6);
        if (int(pass_ms.size()) == report) {
            print_frame_report(pass_ms);
            frame_clock_reset(false);
            loop_state.quit = true;
        }
    }
}
