#include "core/keys.h"

#include "base/launch.h"
#include "core/loop.h"
#include "core/session.h"
#include "core/simulation.h"
#include "core/view.h"
#include "data/config.h"
#include "koru_device/input.h"
#include "koru_device/window.h"
#include "track/track.h"

#include <vector>

const char* const menu_key_names[menu_key_count] = {
    "up",  "down",  "left",        "right",        "enter",   "keypad enter",
    "esc", "pause", "cursor-left", "cursor-right", "page up", "page down",
};

namespace {

enum { tab_key = 9 };

// Every key and axis binding of the configuration.
std::vector<BindingSetting*> all_bindings()
{
    std::vector<BindingSetting*> list;
    for (int i = 0; i < rider_binding_count; i++)
        list.push_back(rider_binding(i));
    for (BindingSetting* b : {&config.console_key, &config.pause_key, &config.step_key, &config.skip_key,
                              &config.rewind_key, &config.prev_key, &config.next_key, &config.screenshot_key})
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
        loop_state.menu_keys[k] = koru_key_code(window, menu_key_names[k], &code) ? code : 0;
    }
}

void loop_release_input()
{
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
    for (int i = 0; i < rider_binding_count; i++)
        if (rider_binding(i)->key_code == key_code)
            loop_state.input.held[i] = pressed ? 1.0f : 0.0f;
    if (key_code == loop_state.menu_keys[menu_key_cursor_left])
        loop_state.mouse_held = pressed;
    if (!pressed)
        return;
    // The window's close button ends the game: the window itself stays
    // open until shut-down closes it.
    if (key_code == key_code_close) {
        loop_state.quit = true;
        return;
    }
    // Until the menus exist, Esc ends the game as well.
    if (key_code == loop_state.menu_keys[menu_key_esc]) {
        loop_state.quit = true;
        return;
    }
    if (loop_state.view_mode == view_title)
        return;
    if (key_code == config.pause_key.key_code && !launch.server_address)
        loop_state.paused = !loop_state.paused;
    else if (key_code == config.step_key.key_code && loop_state.paused && loaded_track.loaded)
        simulation_step();
    else if (key_code == tab_key)
        loop_state.view_mode = next_view_mode(loop_state.view_mode);
    else if (key_code == config.prev_key.key_code)
        view_next_rider(-1);
    else if (key_code == config.next_key.key_code)
        view_next_rider(1);
    else if (key_code == config.screenshot_key.key_code && loop_state.view_mode != view_editor)
        loop_state.screenshot_wanted = true;
}
