// The chat console: the line and its history, the spam guard, chat lines
// with and without a server, every command and what it answers, and the
// message log's scroll-back.
#include "base/message_log.h"
#include "data/config.h"
#include "menu/chat.h"
#include "menu/menu.h"
#include "menu_keys.h"
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// What the console asked of the game.
struct Game {
    // This gates send_chat: only while it is true are lines recorded and accepted.
    bool connected = false;
    bool recording = false;
    std::vector<std::string> sent;
    std::string demo_name;
    int track_infos = 0, render_stats = 0, pipes = 0;
    // These hold the five values set_pipe last received. pipe_given is how many were parsed, and
    // -1 until the first call.
    double pipe[5] = {};
    int32_t pipe_given = -1;
};

// The wall clock starts at 1000 so spam-guard timing has a base. Every callback reaches this Game
// through ops.context.
Menu chat_menu(Game* game)
{
    Menu m = menu_with_keys();
    m.screen = menu_chat;
    m.world.wall_clock = 1000;
    MenuOps& ops = m.ops;
    ops.context = game;
    // The return value tells the console whether the line went out. A false return makes it post
    // "Not connected to server".
    ops.send_chat = [](void* c, const char* text) {
        Game* g = static_cast<Game*>(c);
        if (g->connected)
            g->sent.push_back(text);
        return g->connected;
    };
    ops.save_track_info = [](void* c) { static_cast<Game*>(c)->track_infos++; };
    ops.show_render_stats = [](void* c) { static_cast<Game*>(c)->render_stats++; };
    ops.set_pipe = [](void* c, const double values[5], int32_t given) {
        Game* g = static_cast<Game*>(c);
        g->pipes++;
        g->pipe_given = given;
        for (int i = 0; i < 5; i++)
            g->pipe[i] = values[i];
    };
    ops.recording_demo = [](void* c) { return static_cast<Game*>(c)->recording; };
    ops.name_demo = [](void* c, const char* name) { static_cast<Game*>(c)->demo_name = name; };
    return m;
}

// Each key gets a step of its own. The ASSERT requires the menu to report every key as handled.
void press(Menu* m, int32_t code)
{
    menu_new_step(m);
    ASSERT_EQ(menu_key(m, code), 1);
}

void type(Menu* m, const char* text)
{
    for (const char* p = text; *p; p++)
        press(m, *p);
}

void say(Menu* m, const char* text)
{
    type(m, text);
    press(m, enter);
}

// message_log.next is the slot the next line goes into, so (next + lines - 1) % lines wraps to the
// newest. For example, next 0 gives the last slot. Trailing newlines are dropped before comparing.
std::string last_message()
{
    std::string line = message_log.lines[(message_log.next + message_log_lines - 1) % message_log_lines];
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

std::string line_of(const Menu& m)
{
    return m.chat.line.text;
}

TEST(ChatConsole, ChatLinesGoToTheServerNotTooOften)
{
    TestHome home;
    clear_message_log();
    Game game;
    Menu m = chat_menu(&game);
    // Without a server the line is refused but kept in the history.
    say(&m, "hello");
    EXPECT_EQ(last_message(), "Not connected to server");
    EXPECT_EQ(line_of(m), "");
    EXPECT_EQ(m.chat.history_count, 1);
    game.connected = true;
    struct Case {
        const char* what;
        double after; // seconds after the last message sent
        const char* text;
        int32_t key;
        bool sent;
    } const cases[] = {
        {"1.9 s after the last one: too soon", 1.9, "early", enter, false},
        {"2 s after it: still too soon", 2, "too soon", enter, false},
        {"2.1 s after it", 2.1, "gg all", enter, true},
        {"at once again", 0.5, "spam", enter, false},
        {"with keypad enter", 3, "good race", keypad_enter, true},
    };
    // Timing is measured from the clock of the "hello" attempt. The cases show that a gap of 2 s
    // or less is refused and 2.1 s is accepted, and `last` moves only on an accepted send.
    double last = m.world.wall_clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m.world.wall_clock = last + c.after;
        const size_t before = game.sent.size();
        type(&m, c.text);
        press(&m, c.key);
        if (c.sent) {
            ASSERT_EQ(game.sent.size(), before + 1);
            EXPECT_EQ(game.sent.back(), c.text);
            EXPECT_EQ(line_of(m), "");
            last = m.world.wall_clock;
        } else {
            EXPECT_EQ(game.sent.size(), before);
            EXPECT_EQ(last_message(), "No one likes a spammer");
            EXPECT_EQ(line_of(m), c.text) << "a refused line stays to be sent again";
            // A refused line stays in the console, so it is cleared by hand before the next case
            // types.
            m.chat.line.text[0] = '\0';
            m.chat.line.caret = 0;
        }
    }
    // An empty line is nothing to send.
    m.world.wall_clock += 10;
    press(&m, enter);
    // Only "gg all" and "good race" went out, so the empty line added nothing even with the guard
    // long past.
    EXPECT_EQ(game.sent.size(), 2u);
}

TEST(ChatConsole, CommandsDoWhatTheySayAndUnknownOnesStay)
{
    TestHome home;
    Game game;
    Menu m = chat_menu(&game);
    // The cases run in order on shared config, each starting from the state the previous one left.
    config.spy = 0;
    config.billboard_optimize_lookahead = 8;
    struct Case {
        const char* line;
        const char* message; // the answer posted, "" for one the game posts
        int32_t window;      // the billboard window afterwards
        int32_t spy;
        bool kept; // the line went into the history
    } const cases[] = {
        {"/togglespy", "Spy mode ON", 8, 1, true},
        {"\\togglespy", "Spy mode OFF", 8, 0, true},
        {"/bbopt 20", "Billboard optimization window is now 20", 20, 0, true},
        {"/bbopt", "Billboard optimization window stays 20: bbopt takes a number", 20, 0, true},
        {"/bbopt many", "Billboard optimization window stays 20: bbopt takes a number", 20, 0, true},
        {"/bbopt -5", "Billboard optimization window is now 0", 0, 0, true},
        {"/bbopt 99999999999999999999999", "Billboard optimization window is now 1024", max_billboard_lookahead, 0,
         true},
        {"/TOGGLESPY", nullptr, max_billboard_lookahead, 0, false},
        {"/togglespyx", nullptr, max_billboard_lookahead, 0, false},
        {"/nosuchcommand 1 2", nullptr, max_billboard_lookahead, 0, false},
    };
    // The log is cleared for each case, so next staying 0 later proves nothing was posted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        clear_message_log();
        const int32_t before = m.chat.history_count;
        say(&m, c.line);
        // "/bbopt -5" clamps to 0 and the overlong number clamps to max_billboard_lookahead. A
        // missing or non-numeric argument keeps the old value.
        EXPECT_EQ(config.billboard_optimize_lookahead, c.window);
        EXPECT_EQ(config.spy, c.spy);
        if (c.kept) {
            EXPECT_EQ(last_message(), c.message);
            EXPECT_EQ(m.chat.history_count, before + 1);
            // History slot 1 holds the newest entry.
            EXPECT_STREQ(m.chat.history[1], c.line);
            EXPECT_EQ(line_of(m), "");
        } else {
            EXPECT_EQ(message_log.next, 0) << "nothing is said";
            EXPECT_EQ(m.chat.history_count, before);
            // The command names are matched exactly and by case: "/TOGGLESPY" and "/togglespyx"
            // are both unknown.
            EXPECT_EQ(line_of(m), c.line) << "an unknown command stays in the line";
            m.chat.line.text[0] = '\0';
            m.chat.line.caret = 0;
        }
    }
    say(&m, "/savetrackinfo");
    say(&m, "/renderstats");
    EXPECT_EQ(game.track_infos, 1);
    EXPECT_EQ(game.render_stats, 1);
    // These commands only call their ops, and send_chat never sees a line that starts with a
    // command sign.
    EXPECT_TRUE(game.sent.empty()) << "commands never go to the server";
}

TEST(ChatConsole, PipeAndDemoName)
{
    TestHome home;
    Game game;
    Menu m = chat_menu(&game);
    struct PipeCase {
        const char* line;
        int32_t given;
        double first;
    } const pipes[] = {
        {"/pipe", 0, 0},
        {"/pipe 3.5", 1, 3.5},
        {"/pipe 4 0.5 -0.5 1 12", 5, 4},
        {"/pipe 4 0.5 -0.5 1 12 99", 5, 4},
        {"/pipe 2 x 7", 1, 2},
    };
    // Each /pipe line calls set_pipe. given counts the numbers read, up to five, stopping at the
    // first non-number: "2 x 7" gives 1. So after five lines pipes is 5.
    for (const PipeCase& c : pipes) {
        SCOPED_TRACE(c.line);
        say(&m, c.line);
        EXPECT_EQ(game.pipe_given, c.given);
        if (c.given > 0) {
            EXPECT_EQ(game.pipe[0], c.first);
        }
    }
    EXPECT_EQ(game.pipes, 5);

    struct DemoCase {
        bool recording;
        std::string line;
        const char* message; // posted by the console, null when the game names it
        const char* name;    // what the game was asked to name the demo
    } const demos[] = {
        {false, "/namedemo race1", "Not currently recording a demo", ""},
        {true, "/namedemo race1", nullptr, "race1.dldemo"},
        {true, "/namedemo   final.dldemo  and more", nullptr, "final.dldemo"},
        {true, "/namedemo ../config", "Bad demo name", ""},
        {true, "/namedemo", "Bad demo name", ""},
    };
    // Naming adds ".dldemo" when it is missing and takes only the first word after the command. A
    // name with "../", an empty name, or naming while not recording is refused with a message.
    for (const DemoCase& c : demos) {
        SCOPED_TRACE(c.line);
        clear_message_log();
        game.recording = c.recording;
        game.demo_name.clear();
        say(&m, c.line.c_str());
        if (c.message) {
            EXPECT_EQ(last_message(), c.message);
        }
        EXPECT_EQ(game.demo_name, c.name);
        // The line is cleared in every case, refused or not.
        EXPECT_EQ(line_of(m), "");
    }
}

TEST(ChatConsole, HistoryWalksBackAndForthAndKeepsTheLastHundred)
{
    TestHome home;
    Game game;
    Menu m = chat_menu(&game);
    say(&m, "/togglespy");
    say(&m, "/bbopt 3");
    type(&m, "half typed");
    // Up brings back the newest line, up again the one before it, and at the
    // oldest it stays; down walks forward to the line being typed.
    const struct {
        int32_t key;
        const char* line;
    } walk[] = {
        {up, "/bbopt 3"}, {up, "/togglespy"}, {up, "/togglespy"}, {down, "/bbopt 3"}, {down, "half typed"},
        {down, "half typed"},
    };
    for (const auto& w : walk) {
        press(&m, w.key);
        EXPECT_EQ(line_of(m), w.line);
    }
    // A history line edited and left is kept as edited.
    press(&m, up);
    type(&m, "0");
    press(&m, down);
    press(&m, up);
    // The "0" typed onto the recalled "/bbopt 3" survived leaving and coming back.
    EXPECT_EQ(line_of(m), "/bbopt 30");
    press(&m, down);

    // A hundred lines at most, the oldest dropping out; a line longer than a
    // history line is cut, and terminated.
    m.chat = ChatConsole{};
    m.world.wall_clock = 0;
    for (int i = 0; i < chat_history_size + 5; i++) {
        m.world.wall_clock += 10;
        say(&m, ("line " + std::to_string(i)).c_str());
    }
    EXPECT_EQ(m.chat.history_count, chat_history_size);
    EXPECT_STREQ(m.chat.history[1], "line 104");
    EXPECT_STREQ(m.chat.history[chat_history_size], "line 5");
    m.world.wall_clock += 10;
    const std::string long_line(text_setting_capacity - 1, 'x');
    say(&m, long_line.c_str());
    // The long line is stored cut to chat_history_length characters and terminated.
    EXPECT_EQ(strlen(m.chat.history[1]), size_t(chat_history_length));
    for (int i = 0; i < 200; i++)
        press(&m, up);
    EXPECT_EQ(line_of(m), "line 6") << "the oldest kept";
}

TEST(ChatConsole, MessageLogScrollsBackAndSaysSo)
{
    TestHome home;
    Game game;
    Menu m = chat_menu(&game);
    // Unscrolled, the rows run from the 50th newest line down to the newest.
    EXPECT_EQ(chat_view_line(m.chat, 0), chat_view_lines - 1);
    EXPECT_EQ(chat_view_line(m.chat, chat_view_lines - 1), 0);
    press(&m, page_down);
    // Page down at scroll 0 stays at 0, so scroll never goes below it.
    EXPECT_EQ(m.chat.scroll, 0);
    for (int i = 0; i < 3; i++)
        press(&m, page_up);
    EXPECT_EQ(m.chat.scroll, 3);
    EXPECT_EQ(chat_view_line(m.chat, 0), chat_view_lines - 1 + 3);
    EXPECT_EQ(chat_view_line(m.chat, chat_view_lines - 2), 4);
    EXPECT_EQ(chat_view_line(m.chat, chat_view_lines - 1), -1) << "the bottom row marks a log scrolled back";
    for (int i = 0; i < chat_scroll_most + 10; i++)
        press(&m, page_up);
    // Scrolling stops at chat_scroll_most, however many page-up presses follow.
    EXPECT_EQ(m.chat.scroll, chat_scroll_most);
    // Keys that are not the console's edit the line: left and right move
    // the caret, typing inserts.
    type(&m, "ac");
    press(&m, left);
    type(&m, "b");
    // "ac" with the caret moved left once puts "b" between them, giving "abc".
    EXPECT_EQ(line_of(m), "abc");
}

} // namespace
