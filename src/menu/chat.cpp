#include "menu/chat.h"

#include "base/launch.h"
#include "base/message_log.h"
#include "menu/menu_parts.h"
#include "race/demo.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Copies a line into a row of text_setting_capacity, cut to `most`
// characters and always terminated.
void copy_line(char* row, const char* text, size_t most)
{
    const size_t n = strnlen(text, most);
    memcpy(row, text, n);
    row[n] = '\0';
}

void set_line(ChatConsole* chat, const char* text)
{
    copy_line(chat->line.text, text, text_setting_capacity - 1);
    chat->line.caret = int32_t(strlen(chat->line.text));
}

// The line goes into the history as its newest entry (the oldest of a full
// history drops out), and the console starts a new one.
void keep_line(ChatConsole* chat)
{
    const int32_t kept = chat->history_count < chat_history_size ? chat->history_count + 1 : chat_history_size;
    for (int32_t i = kept; i > 1; i--)
        memcpy(chat->history[i], chat->history[i - 1], text_setting_capacity);
    copy_line(chat->history[1], chat->line.text, chat_history_length);
    chat->history_count = kept;
    chat->cursor = 0;
    set_line(chat, "");
}

// Brings back the history line `step` away from the cursor (1 older, -1
// newer), first keeping the line shown where the cursor stands.
void walk_history(ChatConsole* chat, int32_t step)
{
    copy_line(chat->history[chat->cursor], chat->line.text, text_setting_capacity - 1);
    int32_t cursor = chat->cursor + step;
    cursor = cursor < 0 ? 0 : cursor > chat->history_count ? chat->history_count : cursor;
    chat->cursor = cursor;
    set_line(chat, chat->history[cursor]);
}

// The word that follows a command: white space before it skipped, up to the
// next white space.
std::string first_word(const char* text)
{
    while (*text && isspace(static_cast<unsigned char>(*text)))
        text++;
    const char* end = text;
    while (*end && !isspace(static_cast<unsigned char>(*end)))
        end++;
    return std::string(text, size_t(end - text));
}

// "bbopt N": the window of billboards sorted ahead. Without a number the
// window stays as it is; it is kept within what the billboard drawing
// takes.
void set_billboard_window(const char* rest)
{
    char* end = nullptr;
    const long value = strtol(rest, &end, 10); // out of range: the nearest long, clamped below
    if (end == rest) {
        post_messagef("Billboard optimization window stays %d: bbopt takes a number",
                      int(config.billboard_optimize_lookahead));
        return;
    }
    config.billboard_optimize_lookahead =
        int32_t(value < 0 ? 0L : value > long(max_billboard_lookahead) ? long(max_billboard_lookahead) : value);
    post_messagef("Billboard optimization window is now %d", int(config.billboard_optimize_lookahead));
}

// "pipe L S G F T": as many numbers as are given, in that order.
void set_pipe(const Menu& m, const char* rest)
{
    double values[5] = {};
    int32_t given = 0;
    const char* p = rest;
    while (given < 5) {
        char* end = nullptr;
        const double v = strtod(p, &end);
        if (end == p || !std::isfinite(v))
            break;
        values[given++] = v;
        p = end;
    }
    if (m.ops.set_pipe)
        m.ops.set_pipe(m.ops.context, values, given);
}

void name_demo(const Menu& m, const char* rest)
{
    if (!m.ops.recording_demo || !m.ops.recording_demo(m.ops.context)) {
        post_message("Not currently recording a demo");
        return;
    }
    const std::string word = first_word(rest);
    std::string name;
    if (word.size() > demo_name_limit) {
        post_message("Name too long");
        return;
    }
    // The name becomes a file in the demos folder: nothing that reaches
    // out of it.
    if (!demo_pending_name(word.c_str(), &name)) {
        post_message("Bad demo name");
        return;
    }
    if (m.ops.name_demo)
        m.ops.name_demo(m.ops.context, name.c_str());
}

// The command word of a line, right after its "/" or "\": `rest` is what
// follows the word. A word is the whole run of characters up to white
// space, so "/pipes" is no "/pipe".
bool command_is(const char* text, const char* word, const char** rest)
{
    const size_t n = strlen(word);
    if (strncmp(text + 1, word, n) != 0)
        return false;
    const char after = text[1 + n];
    if (after != '\0' && !isspace(static_cast<unsigned char>(after)))
        return false;
    *rest = text + 1 + n;
    return true;
}

// Runs a command line; false for a word that is no command.
bool run_command(Menu* m, const char* text)
{
    const char* rest = nullptr;
    if (command_is(text, "savetrackinfo", &rest)) {
        if (m->ops.save_track_info)
            m->ops.save_track_info(m->ops.context);
    } else if (command_is(text, "renderstats", &rest)) {
        if (m->ops.show_render_stats)
            m->ops.show_render_stats(m->ops.context);
    } else if (command_is(text, "togglespy", &rest)) {
        config.spy = config.spy ? 0 : 1;
        post_message(config.spy ? "Spy mode ON" : "Spy mode OFF");
    } else if (command_is(text, "bbopt", &rest)) {
        set_billboard_window(rest);
    } else if (command_is(text, "pipe", &rest)) {
        set_pipe(*m, rest);
    } else if (command_is(text, "namedemo", &rest)) {
        name_demo(*m, rest);
    } else {
        return false;
    }
    return true;
}

} // namespace

void chat_submit(Menu* m)
{
    ChatConsole* chat = &m->chat;
    const char* text = chat->line.text;
    if (text[0] == '\0')
        return;
    if (text[0] == '/' || text[0] == '\\') {
        if (run_command(m, text))
            keep_line(chat);
        return;
    }
    const double now = m->world.wall_clock;
    if (chat->chatted && now - chat->last_chat_time <= chat_spam_seconds) {
        post_message("No one likes a spammer");
        return;
    }
    chat->chatted = true;
    chat->last_chat_time = now;
    if (!m->ops.send_chat || !m->ops.send_chat(m->ops.context, text))
        post_message("Not connected to server");
    keep_line(chat);
}

void chat_key(Menu* m, int32_t code)
{
    if (m->changed || code == 0)
        return;
    ChatConsole* chat = &m->chat;
    if (is_key(*m, code, menu_key_enter) || is_key(*m, code, menu_key_keypad_enter))
        chat_submit(m);
    else if (is_key(*m, code, menu_key_up))
        walk_history(chat, 1);
    else if (is_key(*m, code, menu_key_down))
        walk_history(chat, -1);
    else if (is_key(*m, code, menu_key_page_up))
        chat->scroll = chat->scroll < chat_scroll_most ? chat->scroll + 1 : chat_scroll_most;
    else if (is_key(*m, code, menu_key_page_down))
        chat->scroll = chat->scroll > 0 ? chat->scroll - 1 : 0;
    else
        edit_text(&chat->line, code, *m);
}

int32_t chat_view_line(const ChatConsole& chat, int32_t row)
{
    if (row < 0 || row >= chat_view_lines)
        return -1;
    if (chat.scroll > 0 && row == chat_view_lines - 1)
        return -1;
    return chat.scroll + (chat_view_lines - 1 - row);
}
