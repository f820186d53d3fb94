/*
 * Carries out what the menus ask of the game and fills the world they draw from. install_menu_ops
 * puts capture-less lambdas into menu.ops that call the helpers here; each of them that starts a
 * race, time trial, series or demo first calls leave_server. A control capture runs in order:
 * watch_axes opens the window's centred axes, then capture_axis each step or capture_key on a
 * press binds one, and done_watching releases the rest. fill_menu_world rebuilds file-scope
 * vectors and a table each pass, and the world keeps pointers into them that stay valid until the
 * next fill clears them.
 */
#include "core/menu_actions.h"

#include "base/launch.h"
#include "base/message_log.h"
#include "base/units.h"
#include "bike/bike.h"
#include "bike/bike_setup.h"
#include "core/catalogue.h"
#include "core/chat_commands.h"
#include "core/demo_race.h"
#include "core/loop.h"
#include "core/network_session.h"
#include "core/series_race.h"
#include "core/session.h"
#include "core/startup.h"
#include "core/view.h"
#include "data/config.h"
#include "data/home.h"
#include "koru/log.h"
#include "koru_device/input.h"
#include "koru_device/window.h"
#include "menu/menu.h"
#include "race/series.h"
#include "render/gl_caps.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// What the series screens show, made afresh each pass: the titles, and the
// table only while it is on screen.
std::vector<const char*> series_titles;
// Held at file scope so that w.series_table can still point at it after fill_menu_world returns.
SeriesTable shown_table;
// The riders of the server's race, for the Multiplayer screen.
std::vector<MultiplayerRow> server_rows;
// Pointers into the text of config.server_name_hist, refilled on every fill.
std::vector<const char*> server_names;
// The password the Multiplayer screen gives the server: --password until
// the player types another. Never written to the configuration.
TextSetting server_password = {"Password", text_setting_capacity - 1, {}, 0, true, true};

// A race, time trial or demo of the player's own ends his connection to
// a server at once.
void leave_server()
{
    write_last_frames();
    net_leave(&network_session.client, network_session.ops);
}

// The address typed on the Multiplayer screen goes to the front of the
// server history (once), and the game joins it: the player rides his own
// slot in the server's race once the server starts it.
void connect_to_server()
{
    const char* address = config.server_name.text;
    // An empty address only posts a message, and the menus stay open.
    if (address[0] == '\0') {
        post_message("Type the server's address first");
        return;
    }
    // An empty password field is passed on as null, not as an empty string.
    join_server(address, server_password.text[0] ? server_password.text : nullptr);
    menu_open(&menu, menu_closed);
}

void start_time_trial()
{
    leave_server();
    session_setup(nullptr, false, false, 0, 1000, config.skill.index);
}

// A demo of the list: alone ("Playback Only"), or raced against by the
// player from his configured gate ("Race Against"), recorded as configured.
void play_demo(int32_t demo)
{
    const DemoCatalogue& demos = catalogues.demos;
    // An index outside the list does nothing, so it also keeps any server connection.
    if (demo < 0 || size_t(demo) >= demos.files.size())
        return;
    leave_server();
    demo_session.wanted = std::string("@") + demos.files[size_t(demo)];
    int32_t kinds[rider_slot_count] = {};
    bool record = false;
    if (config.playback_mode.index == 1) {
        int player = 0;
        // Walking down from the last slot leaves player at the lowest human slot: humans at 3 and
        // 7 give 3, and no human at all gives slot 0.
        for (int i = rider_slot_count - 1; i >= 0; i--)
            if (config.slot[i].index == kind_human)
                player = i;
        kinds[player] = kind_human;
        // Only "Race Against" can record; "Playback Only" always passes false.
        record = config.record.index == 1;
    }
    session_setup(kinds, true, record, 0, 10, config.skill.index);
}

void switch_video_mode(int32_t mode)
{
    // Without a window the mode is not looked up or set.
    if (!loop_state.window)
        return;
    int32_t width = 0, height = 0, flags = 0;
    video_mode_display(mode, &width, &height, &flags);
    koru_set_display(loop_state.window, width, height, flags);
}

void bike_settings_changed()
{
    Bike* bike = session.slots[session.viewed_slot].bike;
    // Settings apply only when the viewed slot has a bike and is ridden locally.
    if (bike && viewed_is_local())
        apply_settings(bike);
}

void release_watched_axes()
{
    for (AxisHandle* axis : loop_state.watched_axes)
        koru_release_axis(axis);
    loop_state.watched_axes.clear();
    loop_state.watched_names.clear();
}

void done_watching()
{
    release_watched_axes();
    loop_state.capture_target = nullptr;
    if (launch.debug_level)
        koru_log("Done watching pots\n");
}

} // namespace

void rotate_gate_choices(int32_t rotation)
{
    int32_t turned[config_slot_count];
    // A rotation of any sign and size lands on a gate: the remainder is
    // taken non-negative.
    const int32_t r = ((rotation % config_slot_count) + config_slot_count) % config_slot_count;
    for (int32_t i = 0; i < config_slot_count; i++)
        turned[(i + r) % config_slot_count] = config.slot[i].index;
    for (int32_t i = 0; i < config_slot_count; i++)
        config.slot[i].index = turned[i];
}

void join_server(const char* address, const char* password)
{
    // The copy is skipped when the address is the field itself, since snprintf must not read from
    // the buffer it writes.
    if (address != config.server_name.text)
        snprintf(config.server_name.text, sizeof config.server_name.text, "%s", address);
    remember_server(address);
    network_start(kind_human, config.skill.index, config.record.index == 1, launch.fake_lag, launch.fake_loss,
                  uint32_t(std::time(nullptr)));
    network_connect(address, password);
}

void start_menu_race()
{
    leave_server();
    int32_t kinds[rider_slot_count];
    for (int i = 0; i < rider_slot_count; i++)
        kinds[i] = config.slot[i].index;
    // Minutes become a step count, truncated by the cast: 5 minutes with 0.01 s steps gives 300 /
    // 0.01 = 30000.
    const int32_t limit = int32_t(config.minutes.value * 60 / step_length);
    session_setup(kinds, false, config.record.index == 1, limit, int32_t(config.laps.value), config.skill.index);
    // The rotation comes after session_setup, so this race uses the line-up as configured and the
    // next one sees it turned.
    rotate_gate_choices(launch.rotate_lineup);
}

void watch_axes(BindingSetting* binding)
{
    // Axes left from an earlier capture are released first, so a second capture does not keep them
    // open.
    release_watched_axes();
    loop_state.capture_target = binding;
    KoruWindow* window = loop_state.window;
    if (launch.debug_level)
        koru_log("Watching pots\n");
    const char* const* names = window ? koru_axis_names(window) : nullptr;
    // The names form a null-terminated list; with no window nothing is watched.
    for (const char* const* name = names; name && *name; name++) {
        AxisHandle* axis = koru_open_axis(window, *name);
        // 0x4000 is 16384, half of the 32768 scale capture_axis divides by, so an axis more than
        // half-way off centre at the start is dropped.
        if (axis && std::abs(koru_axis_value(axis)) > 0x4000) {
            koru_release_axis(axis);
            if (launch.debug_level)
                koru_log("\t%s Ignored (not centered)\n", *name);
            continue;
        }
        if (launch.debug_level)
            koru_log("\t%s %s\n", *name, axis ? "Ok" : "Failed");
        if (axis) {
            loop_state.watched_axes.push_back(axis);
            loop_state.watched_names.push_back(*name);
        }
    }
}

void capture_axis()
{
    BindingSetting* binding = loop_state.capture_target;
    if (!binding)
        return;
    int best = -1;
    float best_value = 0;
    for (size_t i = 0; i < loop_state.watched_axes.size(); i++) {
        // Scaled to about -1..1 so the half-way test below is 0.5.
        const float v = float(koru_axis_value(loop_state.watched_axes[i])) / 32768;
        if (std::fabs(v) > std::fabs(best_value)) {
            best_value = v;
            best = int(i);
        }
    }
    // Written as a negated comparison so that a NaN value also binds nothing; at most half-way
    // keeps the capture running.
    if (best < 0 || !(std::fabs(best_value) > 0.5f))
        return;
    // The winner stays open as the binding's axis; the others go.
    AxisHandle* axis = loop_state.watched_axes[size_t(best)];
    const char* name = loop_state.watched_names[size_t(best)];
    loop_state.watched_axes.erase(loop_state.watched_axes.begin() + best);
    loop_state.watched_names.erase(loop_state.watched_names.begin() + best);
    // The binding's previous axis is released before it is replaced, and the key fields are
    // cleared so only the axis drives it.
    koru_release_axis(binding->axis);
    binding->key_name = nullptr;
    binding->key_code = 0;
    binding->axis_name = name;
    binding->axis = axis;
    // The sign keeps the direction pushed: an axis pushed negative gets low -0.0625 and high
    // -0.9375.
    const float sign = best_value < 0 ? -1.0f : 1.0f;
    binding->low = 0.0625f * sign;
    binding->high = 0.9375f * sign;
    // Releases the axes that lost and clears capture_target, so later steps stop testing.
    done_watching();
}

void capture_key(int32_t key_code)
{
    BindingSetting* binding = loop_state.capture_target;
    // A key code of 0, or no window to name the key, binds nothing, but the capture still ends
    // below.
    if (binding && key_code != 0) {
        const char* name = loop_state.window ? koru_key_name(loop_state.window, key_code) : nullptr;
        if (name) {
            koru_release_axis(binding->axis);
            binding->axis = nullptr;
            binding->axis_name = nullptr;
            binding->key_name = name;
            binding->key_code = key_code;
        }
    }
    done_watching();
}

void end_capture()
{
    release_watched_axes();
    loop_state.capture_target = nullptr;
}

void install_menu_ops()
{
    if (launch.server_password) {
        // strnlen caps the copy at capacity - 1, leaving room for the terminator, and the caret is
        // placed after the last character.
        const size_t n = strnlen(launch.server_password, text_setting_capacity - 1);
        memcpy(server_password.text, launch.server_password, n);
        server_password.text[n] = '\0';
        server_password.caret = int32_t(n);
    }
    // Zero-initialised, so every operation not set below stays null.
    MenuOps ops = {};
    // Lambdas without captures convert to plain function pointers; the void* argument is ignored
    // by each of them.
    ops.start_race = [](void*) { start_menu_race(); };
    ops.start_time_trial = [](void*) { start_time_trial(); };
    ops.start_series = [](void*, int32_t series, bool practice) {
        leave_server();
        start_series_moto(series, practice);
    };
    ops.reset_series = [](void*, int32_t series) { restart_series(&series_state, series); };
    ops.play_demo = [](void*, int32_t demo) { play_demo(demo); };
    ops.switch_video_mode = [](void*, int32_t mode) { switch_video_mode(mode); };
    ops.capture_binding = [](void*, BindingSetting* binding) { watch_axes(binding); };
    ops.bike_settings_changed = [](void*) { bike_settings_changed(); };
    // Other riders hear of the change once there is a network game.
    ops.rider_info_changed = [](void*) { loop_state.rider_info_changed = true; };
    // The density takes effect at once, copied into the launch options as a whole number.
    ops.roost_density_changed = [](void*) { launch.roost_frequency = int32_t(config.roost_density.value); };
    ops.connect = [](void*) { connect_to_server(); };
    ops.disconnect = [](void*) { net_disconnect(&network_session.client, network_session.ops); };
    ops.request_restart = [](void*) {
        if (!net_request_restart(&network_session.client, network_session.ops))
            post_message("Not connected to server");
    };
    ops.quit = [](void*) { loop_state.quit = true; };
    install_chat_ops(&ops);
    // The finished set, chat operations included, is copied into the menus in one assignment.
    menu.ops = ops;
}

void fill_menu_world()
{
    MenuWorld& w = menu.world;
    // The demo list is read again whenever its screen opens: races recorded
    // since start-up are on it.
    static int32_t last_screen = menu_closed;
    if (menu.screen == menu_playback && last_screen != menu_playback) {
        data_rescan();
        list_demos(data_file_list(), &catalogues.demos);
    }
    last_screen = menu.screen;
    w.game_clock = game_clock;
    w.wall_clock = loop_now();
    w.cursor_x = loop_state.cursor_x;
    w.cursor_y = loop_state.cursor_y;
    TrackCatalogue& tracks = catalogues.tracks;
    w.tracks = {tracks.names.data(), int32_t(tracks.names.size()), &tracks.selected};
    w.demos = {catalogues.demos.names.data(), int32_t(catalogues.demos.names.size()), nullptr};
    series_titles.clear();
    for (const Series& series : series_state.list)
        series_titles.push_back(series.title.c_str());
    w.series = {series_titles.data(), int32_t(series_titles.size()), &series_state.selected};
    const int32_t selected = series_state.selected;
    // The table is built only while its screen shows and the selected index is within the list;
    // otherwise the world gets null and both moto flags are false.
    const bool table = menu.screen == menu_series_table && selected >= 0 && selected < int32_t(series_state.list.size());
    if (table)
        shown_table = series_table(series_state.list[size_t(selected)], config.number.text);
    w.series_table = table ? &shown_table : nullptr;
    w.series_can_enter = table && can_enter_next_moto(series_state, selected);
    w.series_can_practise = table && can_practise_next_moto(series_state, selected);
    const Bike* viewed = session.slots[session.viewed_slot].bike;
    w.viewed_model = viewed ? &viewed->model : nullptr;
    // True exactly while a capture target is set.
    w.capturing = loop_state.capture_target;
    w.connected = net_connected(network_session.client);
    // The history's entry that is the server typed shows as chosen.
    static int32_t server_chosen;
    // Static so the world can keep pointing at it; reset each pass, so a typed address missing
    // from the history leaves nothing chosen.
    server_chosen = -1;
    server_names.clear();
    for (const TextSetting& entry : config.server_name_hist)
        if (entry.text[0] != '\0') {
            if (strcmp(entry.text, config.server_name.text) == 0)
                server_chosen = int32_t(server_names.size());
            server_names.push_back(entry.text);
        }
    w.servers = {server_names.data(), int32_t(server_names.size()), &server_chosen};
    w.password = &server_password;
    server_rows.clear();
    for (int32_t slot = 0; slot < net_slot_count; slot++) {
        const ClientRider& rider = network_session.client.riders[size_t(slot)];
        if (rider.code == net_rider_none)
            continue;
        // The local rider uses the client's own ping; it becomes whole milliseconds as ping ×
        // step_length × 1000, so 3 with 0.01 s steps shows 30.
        const int32_t ping = rider.code == net_rider_local ? network_session.client.ping : rider.ping;
        server_rows.push_back({slot, int32_t(std::lround(ping * step_length * 1000)),
                               rider.description.bike.c_str(), rider.description.name.c_str()});
    }
    w.riders = server_rows.data();
    w.rider_count = int32_t(server_rows.size());
    w.gl_vendor = gl_caps.vendor;
    w.gl_renderer = gl_caps.renderer;
    w.gl_version = gl_caps.version;
    w.have_mipmaps = gl_caps.detected_auto_mipmap;
    w.have_fbo = gl_caps.detected_fbo;
    w.have_shaders = gl_caps.detected_shader;
}
