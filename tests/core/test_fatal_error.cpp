// Running out of memory with the game's window open: the window goes before
// the message box opens, so the box never hides behind a full-screen game.
#include "base/alloc.h"
#include "core/startup.h"
#include "koru/log.h"
#include "koru_device/window.h"
#include "support/fixture.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

uint32_t game_window_id;

// Stands in for the desktop's box and says whether the game's window was
// still there when the box opened.
bool report_box(const char* title, const char* text)
{
    bool open = SDL_GetWindowFromID(game_window_id) != nullptr;
    fprintf(stderr, "%s: %s [window %s]\n", title, text, open ? "still open" : "gone");
    return true;
}

KoruWindow* open_fullscreen_window()
{
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    KoruWindow* window = koru_open_gl_window("Dustline", 0, 0, 16 | koru_fullscreen, 0, 16, 0, 0);
    if (!window) {
        fprintf(stderr, "no window\n");
        exit(2);
    }
    game_window_id = SDL_GetWindowID(static_cast<SDL_Window*>(window->sdl_window));
    koru_set_message_box(report_box);
    return window;
}

struct FatalError : ::testing::Test {
    TestHome home;
    // The child runs this test again from the start instead of inheriting
    // the SDL state of a fork.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FatalError, FullScreenWindowIsGoneBeforeTheMessage)
{
    EXPECT_EXIT(
        {
            set_fatal_window(open_fullscreen_window());
            die_out_of_memory();
        },
        ::testing::ExitedWithCode(1), "Error: Out of virtual memory \\[window gone\\]");
}

// Shut-down closes the window itself; a failure after that must not touch
// the freed record.
TEST_F(FatalError, WindowClosedByShutDownIsLeftAlone)
{
    EXPECT_EXIT(
        {
            KoruWindow* window = open_fullscreen_window();
            set_fatal_window(window);
            set_fatal_window(nullptr);
            koru_close_window(window);
            die_out_of_memory();
        },
        ::testing::ExitedWithCode(1), "Error: Out of virtual memory \\[window gone\\]");
}

} // namespace
