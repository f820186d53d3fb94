// The player's keys: resolving the configured bindings and the menu keys to
// codes, and dispatching each key event to the bindings and game functions.
#pragma once
#include <cstdint>

struct KoruWindow;

// The menu keys, resolved from their names at start-up.
enum MenuKey {
    menu_key_up,
    menu_key_down,
    menu_key_left,
    menu_key_right,
    menu_key_enter,
    menu_key_keypad_enter,
    menu_key_esc,
    menu_key_pause,
    menu_key_cursor_left,
    menu_key_cursor_right,
    menu_key_page_up,
    menu_key_page_down,
    menu_key_count
};
extern const char* const menu_key_names[menu_key_count];

// Opens the cursor axes and resolves every binding of the configuration
// and the menu keys; a name that resolves to nothing leaves its binding
// without a key or axis. Release gives the axes back.
void loop_resolve_input(KoruWindow* window);
void loop_release_input();
// The held values of the rider bindings that have an axis.
void read_axis_bindings();
// A key event: every rider binding with that key takes the held value 1 or
// 0; then the game functions (pause, single step, camera modes, screenshot).
void loop_key(int key_code, bool pressed);
