// What the chat console's commands and messages do to the game: the
// console itself (menu/chat.h) reads the line and calls these through the
// menus' table of operations.
#pragma once
#include <string>

struct MenuOps;

// The chat console's operations.
void install_chat_ops(MenuOps* ops);

// Writes the loaded track's ".trackinfo" (game_track_info, core/catalogue.h)
// to "<folder>.trackinfo" in the home folder, replacing the file
// whole, and posts what happened ("No track loaded" without a track).
bool save_track_info();
