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

#include <cstring>
#include <vector>

namespace {

enum { tab_key = 9 };

// Every key and axis binding of the configuration.
std::vector<BindingSetting*> all_bindings()
{
    std::vector<BindingSetting*> list;
    for (int i = 0; i < rider_binding_count; i++) {
        list.push_back(rider_binding(i));
        list.push_back(rider_pad_binding(i));
    }
    for (BindingSetting* b : {&config.console_key, &config.pause_key, &config.step_key, &config.skip_key,
                              &config.rewind_key, &config.prev_key, &config.next_key, &config.screenshot_key,
                              &config.reset_key, &config.camera_pad, &config.menu_pad, &config.reset_pad})
        list.push_back(b);
    return list;
}

// A game controller's button as the key it stands for: its camera and menu
// buttons always; in the menus its d-pad moves, A chooses and B goes back,
// on any controller.
int32_t pad_as_key(int32_t key_code)
{
    if (key_code == config.camera_pad.key_code)
        return tab_key;
    if (key_code == config.menu_pad.key_code)
        return menu.keys[menu_key_esc];
    if (menu.screen == menu_closed || key_code < 65536 || !loop_state.window)
        return key_code;
    const char* name = koru_key_name(loop_state.window, key_code);
    const char* part = name && strncmp(name, "Controller", 10) == 0 ? strchr(name, ' ') : nullptr;
    if (!part)
        return key_code;
    const struct {
        const char* button;
        MenuKey key;
    } menu_buttons[] = {
        {" D-pad Up", menu_key_up},       {" D-pad Down", menu_key_down}, {" D-pad Left", menu_key_left},
        {" D-pad Right", menu_key_right}, {" A", menu_key_enter},         {" B", menu_key_esc},
    };
    for (const auto& b : menu_buttons)
        if (strcmp(part, b.button) == 0)
            return menu.keys[b.key];
    return key_code;
}

} // namespace

void read_axis_bindings()
{
    for (int i = 0; i < rider_binding_count; i++) {
        const BindingSetting* b = rider_binding(i);
        if (b->axis)
            loop_state.input.held[i] = axis_held_value(koru_axis_value(b->axis), b->low, b->high);
        const BindingSetting* pad = rider_pad_binding(i);
        if (pad->axis)
            loop_state.input.pad[i] = axis_held_value(koru_axis_value(pad->axis), pad->low, pad->high);
    }
}

// A name that resolves to nothing leaves the binding without a key or axis.
void loop_resolve_input(KoruWindow* window)
{
    for (AxisHandle* axis : loop_state.cursor_axes)
        koru_release_axis(axis);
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
    auto also = [](std::string* keys, const char* name) {
        if (name)
            *keys += std::string(keys->empty() ? "" : " or ") + name;
    };
    auto bound = [&](const BindingSetting& b) {
        std::string keys;
        also(&keys, b.key_name);
        also(&keys, b.axis_name);
        return keys;
    };
    // Each line: the keyboard's key or axis, then the controller's binding
    // while a controller that has it is plugged in.
    auto add = [&](const char* what, std::string keys, const BindingSetting* pad) {
        if (pad && pad->key_code)
            also(&keys, pad->key_name);
        if (pad && pad->axis)
            also(&keys, pad->axis_name);
        lines.push_back({what, keys.empty() ? "(not bound)" : keys});
    };
    for (int i = 0; i < rider_binding_count; i++)
        add(rider_binding(i)->label, bound(*rider_binding(i)), rider_pad_binding(i));
    add("Pause", bound(config.pause_key), nullptr);
    add("Chat", bound(config.console_key), nullptr);
    add("Screenshot", bound(config.screenshot_key), nullptr);
    add("Reset To Track", bound(config.reset_key), &config.reset_pad);
    add("Previous Rider", bound(config.prev_key), nullptr);
    add("Next Rider", bound(config.next_key), nullptr);
    add("Cameras", "tab", &config.camera_pad);
    add("Menus", "esc", &config.menu_pad);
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
    for (int i = 0; i < rider_binding_count; i++) {
        float* held = rider_binding(i)->key_code == key_code       ? &loop_state.input.held[i]
                      : rider_pad_binding(i)->key_code == key_code ? &loop_state.input.pad[i]
                                                                   : nullptr;
        if (held && !(typing && pressed)) {
            *held = pressed ? 1.0f : 0.0f;
            loop_state.input.tapped[i] = loop_state.input.tapped[i] || pressed;
        }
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
    key_code = pad_as_key(key_code);
    if (key_code == 0)
        return;
    if (key_code == menu.keys[menu_key_esc]) {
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
    else if ((key_code == config.reset_key.key_code || key_code == config.reset_pad.key_code) && viewed_is_local() &&
             loop_state.view_mode != view_editor) {
        if (const char* refusal = reset_to_track(session.viewed_slot))
            post_message(refusal);
    }
}
