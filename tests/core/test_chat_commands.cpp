// What the chat console's commands do to the game: the track info file of
// the loaded track, and the console key that opens the console.
#include "base/message_log.h"
#include "core/catalogue.h"
#include "core/chat_commands.h"
#include "core/loop.h"
#include "core/view.h"
#include "menu/menu.h"
#include "support/session_fixture.h"
#include "track/track.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string last_message()
{
    std::string line = message_log.lines[(message_log.next + message_log_lines - 1) % message_log_lines];
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

struct ChatCommandsTest : SessionTest {
    void TearDown() override
    {
        SessionTest::TearDown();
        loop_state = {};
        menu = Menu{};
    }
};

TEST_F(ChatCommandsTest, TrackInfoOfTheLoadedTrack)
{
    clear_message_log();
    EXPECT_FALSE(save_track_info());
    EXPECT_EQ(last_message(), "No track loaded");
    EXPECT_FALSE(file_exists(home.home("hill.trackinfo")));

    int32_t kinds[rider_slot_count] = {kind_robot};
    session_setup(kinds, false, false, 0, 5, 0);
    ASSERT_TRUE(loaded_track.loaded);
    write_file(home.home("hill.trackinfo"), "an older file\n");
    ASSERT_TRUE(save_track_info());
    EXPECT_EQ(last_message(), "Track info saved to hill.trackinfo");
    std::string hash;
    for (uint8_t byte : loaded_track.checksum) {
        char digits[3];
        snprintf(digits, sizeof digits, "%02x", unsigned(byte));
        hash += digits;
    }
    EXPECT_EQ(read_file(home.home("hill.trackinfo")),
              "dir=hill\nlongname=" + std::string(catalogues.tracks.names[0]) +
                  "\nfirstlap=2\nnormallap=2\nhash=" + hash + "\n");
    EXPECT_FALSE(file_exists(home.home("hill.trackinfo.tmp"))) << "replaced whole";
}

// The pipe command retunes the followed bike within the limits a pipe
// file has; values out of them change nothing and say why.
TEST_F(ChatCommandsTest, PipeValuesKeepToThePipeFilesLimits)
{
    int32_t kinds[rider_slot_count] = {kind_robot};
    session_setup(kinds, false, false, 0, 5, 0);
    MenuOps ops = {};
    install_chat_ops(&ops);
    struct Case {
        std::vector<double> values;
        const char* message;
    } const cases[] = {
        {{}, "Pipe updated"},
        {{4, 0.5, -0.5, 2, 12}, "Pipe updated"},
        {{4, 0.5, 7}, "Pipe not updated: its gain is not -1 to 1"},
        {{40}, "Pipe not updated: its length is not 0.1 to 20 ft"},
        {{4, 0.5, -0.5, 1e30, 1e30}, "Pipe not updated: its taps are not 0 to 15, first to last"},
        {{4, 0.5, -0.5, 9, 3}, "Pipe not updated: its taps are not 0 to 15, first to last"},
    };
    for (const Case& c : cases) {
        double values[5] = {};
        for (size_t i = 0; i < c.values.size(); i++)
            values[i] = c.values[i];
        clear_message_log();
        ops.set_pipe(ops.context, values, int32_t(c.values.size()));
        EXPECT_EQ(last_message(), c.message) << c.values.size();
    }
}

// The console key opens the console in a race, but not in the track
// editor, where keys are the editor's; what is typed then goes to its line.
TEST_F(ChatCommandsTest, TheConsoleKeyOpensTheConsole)
{
    int32_t kinds[rider_slot_count] = {kind_robot};
    session_setup(kinds, false, false, 0, 5, 0);
    config.console_key.key_code = 't';
    struct Case {
        int32_t view_mode;
        bool opens;
    } const cases[] = {{view_chase, true}, {view_editor, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view_mode);
        menu = Menu{};
        loop_state.view_mode = c.view_mode;
        loop_key('t', true);
        EXPECT_EQ(menu.screen, c.opens ? menu_chat : menu_closed);
    }
    loop_state.view_mode = view_chase;
    loop_key('t', true);
    loop_key('x', true); // in the step that opened it: not typed
    menu_new_step(&menu);
    loop_key('h', true);
    loop_key('i', true);
    EXPECT_STREQ(menu.chat.line.text, "hi");

    // Typing does not ride the bike: a riding key pressed while the console
    // is open is not held, and one held before it opened is let go.
    loop_state.input = {};
    config.throttle_key.key_code = 'x';
    loop_key('x', true);
    EXPECT_EQ(loop_state.input.held[0], 0.0f);
    loop_state.input.held[0] = 1;
    loop_key('x', false);
    EXPECT_EQ(loop_state.input.held[0], 0.0f);
}

} // namespace
