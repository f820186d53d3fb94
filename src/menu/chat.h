// The chat console: a line of text the player types while racing. A line
// that starts with "/" or "\" is a command run here; any other line goes to
// the race server as a chat message. The console keeps the last lines typed
// (up and down bring them back) and how far the message log it shows is
// scrolled back (page up and page down).
//
// What a command does to the game (the track info file, the engine pipe,
// the demo being recorded, the chat message) goes through the menus' table
// of operations; every answer is posted to the message log.
#pragma once
#include "data/config.h"

#include <cstdint>

struct Menu;

enum {
    chat_history_size = 100,    // earlier lines kept
    chat_history_length = 119,  // characters of one kept line
    chat_scroll_most = 950,     // lines the message log scrolls back at most
    chat_view_lines = 50,       // message log lines the console shows
};
// Chat messages closer together than this are refused.
constexpr double chat_spam_seconds = 2;

struct ChatConsole {
    TextSetting line = {"> ", text_setting_capacity - 1, {}, 0, true}; // being edited
    // [0] holds the line being edited while an older one is brought back;
    // [1 .. count] the lines typed before, newest first.
    char history[chat_history_size + 1][text_setting_capacity];
    int32_t history_count;
    int32_t cursor; // into history: 0 = the line being edited
    bool chatted;   // a message went out (last_chat_time holds when)
    double last_chat_time; // wall-clock seconds
    int32_t scroll; // message log lines scrolled back, 0 .. chat_scroll_most
};

// A key while the console is open: Enter (either) submits the line, up and
// down walk the history, page up and page down scroll the message log, and
// every other key edits the line. The menu's world gives the wall clock.
void chat_key(Menu* m, int32_t code);
// Submits the line as Enter does: runs a command, or sends a chat message.
// A line that was handled (a known command, or a message sent or refused
// for want of a connection) goes into the history and the line empties; an
// unknown command and a message refused as too soon stay in the line.
void chat_submit(Menu* m);
// The message log line shown in row `row` (0 = top) of the console's
// chat_view_lines: the index back from the newest line (0 = newest), or -1
// for the row that marks a log scrolled back.
int32_t chat_view_line(const ChatConsole& chat, int32_t row);
