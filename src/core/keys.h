// The player's keys: resolving the configured bindings and the menu keys to
// codes, and dispatching each key event to the bindings and game functions.
#pragma once
#include "menu/menu.h"
#include "render/hud.h"

#include <cstdint>

struct KoruWindow;

// Opens the cursor axes and resolves every binding of the configuration
// and the menu keys; a name that resolves to nothing leaves its binding
// without a key or axis. Release gives the axes back.
void loop_resolve_input(KoruWindow* window);
void loop_release_input();
// The held values of the rider bindings that have an axis.
void read_axis_bindings();
// A key event: every rider binding with that key takes the held value 1 or
// 0; a press then ends a control capture, opens or closes the menus with
// "esc", goes to the open menu, or does its game function (pause, single
// step, camera modes, riders, screenshot).
void loop_key(int key_code, bool pressed);
// What the keys overlay lists: the riding keys, pause, chat, screenshot,
// reset, the riders to view, the cameras and the menus, each with the key
// (or axis) bound to it now.
std::vector<KeyHelpLine> key_help_lines();
