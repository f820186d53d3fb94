// What the chat console's commands and messages do to the game: the
// console itself (menu/chat.h) reads the line and calls these through the
// menus' table of operations.
#pragma once
#include <string>

struct MenuOps;

// The chat console's operations.
void install_chat_ops(MenuOps* ops);

// The ".trackinfo" file of the loaded track: its folder, long name, lap
// sequence lengths and checksum, as "dir=", "longname=", "firstlap=",
// "normallap=" and "hash=" lines. Empty without a track.
std::string game_track_info();
// Writes it to "<folder>.trackinfo" in the home folder, replacing the file
// whole, and posts what happened ("No track loaded" without a track).
bool save_track_info();
