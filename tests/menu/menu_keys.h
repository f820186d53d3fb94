// Key codes of the menu keys in the menu tests: any distinct codes above the
// characters do.
#pragma once
#include "menu/menu.h"

enum {
    up = 4096 + 328,
    down = 4096 + 336,
    left = 4096 + 331,
    right = 4096 + 333,
    enter = 4096 + 28,
    keypad_enter = 4096 + 284,
    esc = 4096 + 1,
    page_up = 4096 + 329,
    page_down = 4096 + 337,
    mouse_left = 8192,
};

// A menu whose keys are those codes.
inline Menu menu_with_keys()
{
    Menu m{};
    m.keys[menu_key_up] = up;
    m.keys[menu_key_down] = down;
    m.keys[menu_key_left] = left;
    m.keys[menu_key_right] = right;
    m.keys[menu_key_enter] = enter;
    m.keys[menu_key_keypad_enter] = keypad_enter;
    m.keys[menu_key_esc] = esc;
    m.keys[menu_key_cursor_left] = mouse_left;
    m.keys[menu_key_page_up] = page_up;
    m.keys[menu_key_page_down] = page_down;
    return m;
}
