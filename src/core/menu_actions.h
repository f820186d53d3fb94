// What the menus do to the game, and what they are shown of it: the
// operations the menus call (start a race or a time trial, switch the video
// mode, capture a control) and the world they draw from, filled every frame.
#pragma once
#include <cstdint>

struct BindingSetting;

// Installs the operations on the menus.
void install_menu_ops();
// Fills what the menus show from the catalogues, the session and the
// driver; the main loop calls it before the menus use it each pass.
void fill_menu_world();

// The game joins a server (from the Multiplayer screen or the command
// line): the address becomes the one the Multiplayer screen shows and goes
// to the front of its history, and the player rides his own slot in the
// server's race once the server starts it.
void join_server(const char* address, const char* password);

// The race of the "New Race" screen with the configured line-up, then the
// line-up turned by the rotation of the command line.
void start_menu_race();

// Turns every gate choice: choice i moves to gate (i + rotation) mod 40,
// for any rotation, negative ones too.
void rotate_gate_choices(int32_t rotation);

// The capture of a control: every axis of the window is watched (those
// off centre now are left out), and the next key press or the first axis
// pushed past half-way is bound to it.
void watch_axes(BindingSetting* binding);
// Each step while capturing: binds the axis pushed furthest past half-way.
void capture_axis();
// A key press during a capture: "esc" (key code 0 here) cancels it, any
// other key is bound. Either way the capture ends.
void capture_key(int32_t key_code);
// Ends a capture without binding anything, releasing the watched axes.
void end_capture();
