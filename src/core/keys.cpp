#include "core/keys.h"

#include "base/launch.h"
#include "base/message_log.h"
#include "core/demo_race.h"
#include "core/loop.h"
#include "core/menu_actions.h"
#include "core/network_session.h"
#include "core/session.h"
#include "core/simulation.h"
#include "core/view.h"
#include "data/config.h"
#include "koru_device/input.h"
#include "koru_device/window.h"
#include "track/track.h"

#include <vector>

namespace {

enum { tab_key = 9 };

// Every key and axis binding of the configuration.
std::vector<BindingSetting*> all_bindings()
{
    std::vector<BindingSetting*> list;
    for (int i = 0; i < rider_binding_count; i++)
        list.push_back(rider_binding(i));
    for (BindingSetting* b : {&config.console_key, &config.pause_key, &config.step_key, &config.skip_key,
                              &config.rewind_key, &config.prev_key, &config.next_key, &config.screenshot_key,
                              &config.reset_key})
        list.push_back(b);
    return list;
}

} // namespace

void read_axis_bindings()
{
    for (int i = 0; i < rider_binding_count; i++) {
        const BindingSetting* b = rider_binding(i);
        if (b->axis)
            loop_state.input.held[i] = axis_held_value(koru_axis_value(b->axis), b->low, b->high);
    }
}

// A name that resolves to nothing leaves the binding without a key or axis.
void loop_resolve_input(KoruWindow* window)
{
    loop_state.cursor_axes[0] = koru_open_axis(window, "cursor-x");
    loop_state.cursor_axes[1] = koru_open_axis(window, "cursor-y");
    for (BindingSetting* b : all_bindings()) {
        int32_t code = 0;
        b->key_code = b->key_name && koru_key_code(window, b->key_name, &code) ? code : 0;
        if (b->axis_name && !b->axis)
            b->axis = koru_open_axis(window, b->axis_name);
    }
    for (int k = 0; k < menu_key_count; k++) {
        int32_t code = 0;
        menu.keys[k] = koru_key_code(window, menu_key_names[k], &code) ? code : 0;
    }
    int32_t code = 0;
    loop_state.help_key = koru_key_code(window, "F1", &code) ? code : 0;
}

std::vector<KeyHelpLine> key_help_lines()
{
    std::vector<KeyHelpLine> lines;
    auto add = [&](const char* what, const BindingSetting& b) {
        std::string keys = b.key_name ? b.key_name : "";
        if (b.axis_name)
            keys += std::string(keys.empty() ? "" : " or ") + b.axis_name;
        lines.push_back({what, keys.empty() ? "(not bound)" : keys});
    };
    for (int i = 0; i < rider_binding_count; i++)
        add(rider_binding(i)->label, *rider_binding(i));
    add("Pause", config.pause_key);
    add("Chat", config.console_key);
    add("Screenshot", config.screenshot_key);
    add("Reset To Track", config.reset_key);
    add("Previous Rider", config.prev_key);
    add("Next Rider", config.next_key);
    lines.push_back({"Cameras", "tab"});
    lines.push_back({"Menus", "esc"});
    return lines;
}

void loop_release_input()
{
    end_capture();
    for (AxisHandle*& axis : loop_state.cursor_axes) {
        koru_release_axis(axis);
        axis = nullptr;
    }
    for (BindingSetting* b : all_bindings()) {
        koru_release_axis(b->axis);
        b->axis = nullptr;
    }
}

void loop_key(int key_code, bool pressed)
{
    if (key_code == 0)
        return;
    // Typing a chat line does not ride the bike: while the console is open
    // a riding key is only let go.
    const bool typing = menu.screen == menu_chat;
    for (int i = 0; i < rider_binding_count; i++)
        if (rider_binding(i)->key_code == key_code && !(typing && pressed)) {
            loop_state.input.held[i] = pressed ? 1.0f : 0.0f;
            loop_state.input.tapped[i] = loop_state.input.tapped[i] || pressed;
        }
    if (key_code == menu.keys[menu_key_cursor_left])
        loop_state.mouse_held = pressed;
    if (!pressed)
        return;
    // The window's close button ends the game: the window itself stays
    // open until shut-down closes it.
    if (key_code == key_code_close) {
        loop_state.quit = true;
        return;
    }
    // F1 shows and hides the keys. Shown at the very first start, they go
    // with the first key, which then does what it does.
    if (key_code == loop_state.help_key && !loop_state.capture_target) {
        loop_state.key_help = !loop_state.key_help;
        loop_state.key_help_until_key = false;
        return;
    }
    if (loop_state.key_help_until_key)
        loop_state.key_help = loop_state.key_help_until_key = false;
    const bool esc = key_code == menu.keys[menu_key_esc];
    // A capture takes the next key. Typed characters are not keys that can
    // be held, and the one the Enter key types right after starting the
    // capture must not end it.
    if (loop_state.capture_target) {
        if (esc || key_code > 255)
            capture_key(esc ? 0 : key_code);
        return;
    }
    if (esc) {
        menu_open(&menu, menu.screen == menu_closed ? menu_main : menu_closed);
        return;
    }
    if (menu.screen != menu_closed) {
        menu_key(&menu, key_code);
        if (!loaded_track.loaded)
            loop_state.view_mode = view_title;
        return;
    }
    if (key_code == config.console_key.key_code && loop_state.view_mode != view_editor) {
        menu_open(&menu, menu_chat);
        return;
    }
    if (loop_state.view_mode == view_title)
        return;
    if (key_code == config.pause_key.key_code && !online())
        loop_state.paused = !loop_state.paused;
    else if (key_code == config.step_key.key_code && loop_state.paused && loaded_track.loaded)
        simulation_step();
    else if (key_code == tab_key)
        loop_state.view_mode = next_view_mode(loop_state.view_mode);
    else if (key_code == config.rewind_key.key_code || key_code == config.skip_key.key_code)
        seek_playback(key_code == config.rewind_key.key_code ? -1 : 1, launch.accurate_skip != 0);
    else if (key_code == config.prev_key.key_code)
        view_next_rider(-1);
    else if (key_code == config.next_key.key_code)
        view_next_rider(1);
    else if (key_code == config.screenshot_key.key_code && loop_state.view_mode != view_editor)
        loop_state.screenshot_wanted = true;
    else if (key_code == config.reset_key.key_code && viewed_is_local() && loop_state.view_mode != view_editor) {
        if (const char* refusal = reset_to_track(session.viewed_slot))
            post_message(refusal);
    }
}
