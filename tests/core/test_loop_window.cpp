// The main loop with a real window on SDL's offscreen display: key events
// made by SDL drive the player's bike, and the screenshot key saves the
// next finished frame.
#include "base/message_log.h"
#include "bike/bike.h"
#include "bike/physics.h"
#include "core/catalogue.h"
#include "core/loop.h"
#include "core/menu_actions.h"
#include "core/session.h"
#include "data/config.h"
#include "data/home.h"
#include "koru_device/input.h"
#include "koru_device/window.h"
#include "race/race_state.h"
#include "render/frame.h"
#include "support/fixture.h"
#include "support/virtual_pad.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct LoopWindowTest : ::testing::Test {
    TestHome home;
    KoruWindow* window = nullptr;

    static void SetUpTestSuite() { setenv("SDL_VIDEODRIVER", "offscreen", 1); }
    void SetUp() override
    {
        install_release(home.data());
        // Earlier screenshots in the home folder, numbered up to 7.
        write_file(home.home("screenshot1.ppm"), "");
        write_file(home.home("screenshot007.png"), "");
        write_file(home.home("screenshots/screenshot40.png"), ""); // not in the home folder itself
        config_defaults();
        list_tracks(data_file_list(), &catalogues.tracks);
        catalogues.tracks.selected = select_track(catalogues.tracks, "dunebowl");
        physics_start();
        window = koru_open_gl_window("Dustline test", 160, 120, 24, 0, 16, 0, 0);
        ASSERT_NE(window, nullptr);
        ASSERT_NE(koru_begin_draw(window), nullptr);
        render_initial_state(false);
        ASSERT_TRUE(koru_end_draw(window));
        StartOptions start;
        start.warp = 1; // 100 steps a pass, no waiting
        loop_reset(window, start, loop_now());
        loop_resolve_input(window);
    }
    void TearDown() override
    {
        session_free();
        loop_release_input();
        koru_close_window(window);
        loop_state = {};
        menu_open(&menu, menu_closed);
    }

    SDL_Scancode scancode_of(int32_t code)
    {
        for (int s = 0; s < SDL_NUM_SCANCODES; s++)
            if (koru_key_code_for_scancode(s) == code)
                return SDL_Scancode(s);
        return SDL_SCANCODE_UNKNOWN;
    }
    void push_key(int32_t code, bool down)
    {
        SDL_Event e = {};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(window->sdl_window));
        e.key.keysym.scancode = scancode_of(code);
        ASSERT_NE(e.key.keysym.scancode, SDL_SCANCODE_UNKNOWN) << code;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    float distance_from(const dReal* start, Bike* bike)
    {
        const dReal* p = dBodyGetPosition(bike->bodies[0]);
        return float(std::hypot(p[0] - start[0], p[2] - start[2]));
    }
};

TEST_F(LoopWindowTest, HeldThrottleKeyMovesThePlayersBike)
{
    Bike* bike = session_setup(nullptr, false, false, 0, 1000, 0); // time trial: slot 0 is the player
    ASSERT_NE(bike, nullptr);
    ASSERT_NE(config.throttle_key.key_code, 0); // "x" resolved
    const dReal* p = dBodyGetPosition(bike->bodies[0]);
    const dReal start[3] = {p[0], p[1], p[2]};

    loop_pass(); // settles on the ground without throttle
    float idle = distance_from(start, bike);
    push_key(config.throttle_key.key_code, true);
    for (int pass = 0; pass < 4; pass++)
        loop_pass();
    EXPECT_FLOAT_EQ(loop_state.channels[channel_throttle], 1);
    float ridden = distance_from(start, bike);
    EXPECT_GT(ridden, idle + 3) << idle;

    push_key(config.throttle_key.key_code, false);
    loop_pass();
    EXPECT_FLOAT_EQ(loop_state.channels[channel_throttle], 0);
}

TEST_F(LoopWindowTest, ScreenshotKeySavesTheNextFrameWithTheNextNumber)
{
    session_setup(nullptr, false, false, 0, 1000, 0);
    ASSERT_NE(config.screenshot_key.key_code, 0);
    push_key(config.screenshot_key.key_code, true);
    loop_pass(); // the key is taken by this pass's steps
    loop_pass(); // and the frame drawn next is saved
    EXPECT_TRUE(file_exists(home.home("screenshot008.png")));
    EXPECT_STREQ(message_log.lines[(message_log.next + message_log_lines - 1) % message_log_lines],
                 "Saved \"screenshot008.png\"");
    push_key(config.screenshot_key.key_code, true);
    loop_pass();
    loop_pass();
    EXPECT_TRUE(file_exists(home.home("screenshot009.png")));
}

TEST_F(LoopWindowTest, KeysStartARaceFromTheMenusAndEscReopensThem)
{
    install_menu_ops();
    menu_open(&menu, menu_main);
    const int32_t enter = menu.keys[menu_key_enter], down = menu.keys[menu_key_down], esc = menu.keys[menu_key_esc];
    ASSERT_NE(enter, 0);
    ASSERT_NE(down, 0);
    ASSERT_NE(esc, 0);
    config.laps.value = 2;
    for (int32_t key : {enter, down, enter}) { // "New Race", then "Start"
        push_key(key, true);
        push_key(key, false);
        loop_pass();
    }
    EXPECT_EQ(menu.screen, menu_closed);
    // The race of the configured line-up, under way.
    for (int i = 0; i < rider_slot_count; i++) {
        EXPECT_EQ(session.slots[i].kind, config.slot[i].index) << i;
        EXPECT_EQ(session.slots[i].bike != nullptr, config.slot[i].index != kind_empty) << i;
    }
    EXPECT_EQ(session.slots[session.viewed_slot].kind, kind_human);
    EXPECT_EQ(race.extra_laps, 2);
    EXPECT_GT(race.frame, 0);

    // Esc opens the main menu, and the player's race waits behind it.
    push_key(esc, true);
    push_key(esc, false);
    loop_pass();
    EXPECT_EQ(menu.screen, menu_main);
    const int32_t frame = race.frame;
    loop_pass();
    EXPECT_EQ(race.frame, frame);
    push_key(esc, true);
    loop_pass();
    EXPECT_EQ(menu.screen, menu_closed);
    EXPECT_GT(race.frame, frame);
}

TEST_F(LoopWindowTest, TabCyclesTheCamerasAndCloseEndsTheLoop)
{
    int32_t kinds[rider_slot_count] = {kind_robot}; // watching a robot: every camera is allowed
    session_setup(kinds, false, false, 0, 1000, 0);
    loop_pass();
    EXPECT_EQ(loop_state.view_mode, view_chase);
    const int expected[] = {view_orbit, view_free, view_chase};
    for (int mode : expected) {
        koru_post_event_now(window, 9, true);
        loop_pass();
        EXPECT_EQ(loop_state.view_mode, mode);
    }
    koru_post_event_now(window, key_code_close, true);
    loop_pass();
    EXPECT_TRUE(loop_state.quit);
}

// A game controller plugged in while the game runs rides with no set-up:
// the default bindings take it at once. Its trigger opens the throttle, Y
// shifts up, Back changes the camera, Start opens the menus, the d-pad moves
// in them and B leaves them; pulled out, it lets go of everything.
TEST_F(LoopWindowTest, AControllerPluggedInRidesAndWorksTheMenus)
{
    // The offscreen window never has the focus that would let controllers in.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_NumJoysticks() > 0)
        GTEST_SKIP() << "a controller of this machine would be Controller1";
    install_menu_ops();
    Bike* bike = session_setup(nullptr, false, false, 0, 1000, 0);
    ASSERT_NE(bike, nullptr);
    EXPECT_EQ(config.throttle_pad.axis, nullptr) << "nothing plugged in yet";

    const int index = attach_virtual_pad("Dust Pad");
    ASSERT_EQ(index, 0) << SDL_GetError();
    SDL_Joystick* pad = SDL_JoystickOpen(index);
    ASSERT_NE(pad, nullptr);
    const dReal* p = dBodyGetPosition(bike->bodies[0]);
    const dReal start[3] = {p[0], p[1], p[2]};
    loop_pass(); // plugged in: the bindings find it
    ASSERT_NE(config.throttle_pad.axis, nullptr);
    ASSERT_NE(config.upshift_pad.key_code, 0);
    const float idle = distance_from(start, bike);

    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    for (int pass = 0; pass < 4; pass++)
        loop_pass();
    EXPECT_FLOAT_EQ(loop_state.channels[channel_throttle], 1);
    EXPECT_GT(distance_from(start, bike), idle + 3);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, -32768); // full left
    loop_pass();
    EXPECT_FLOAT_EQ(loop_state.channels[channel_throttle], 0);
    EXPECT_FLOAT_EQ(loop_state.channels[channel_steering], 1);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 0);

    auto press = [&](SDL_GameControllerButton button) {
        SDL_JoystickSetVirtualButton(pad, button, SDL_PRESSED);
        loop_pass();
        SDL_JoystickSetVirtualButton(pad, button, SDL_RELEASED);
    };
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_Y, SDL_PRESSED);
    loop_pass();
    EXPECT_FLOAT_EQ(loop_state.channels[channel_shift], 1);
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_Y, SDL_RELEASED);
    loop_pass();
    EXPECT_FLOAT_EQ(loop_state.channels[channel_shift], 0);

    const int camera = loop_state.view_mode;
    press(SDL_CONTROLLER_BUTTON_BACK);
    loop_pass();
    EXPECT_NE(loop_state.view_mode, camera);

    press(SDL_CONTROLLER_BUTTON_START);
    EXPECT_EQ(menu.screen, menu_main);
    const int32_t item = menu.item;
    press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    EXPECT_EQ(menu.item, item + 1);
    press(SDL_CONTROLLER_BUTTON_B);
    EXPECT_EQ(menu.screen, menu_closed);

    // Pulled out with the throttle open: the bike is let go.
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    loop_pass();
    EXPECT_FLOAT_EQ(loop_state.channels[channel_throttle], 1);
    SDL_JoystickClose(pad);
    SDL_JoystickDetachVirtual(index);
    loop_pass();
    loop_pass();
    EXPECT_FLOAT_EQ(loop_state.channels[channel_throttle], 0);
}

} // namespace

#include "core/frame_output.h"

namespace {

TEST(ScreenshotNumber, OneMoreThanTheHighestWhateverTheExtension)
{
    struct Case {
        std::vector<const char*> files;
        uint32_t expected;
    } const cases[] = {
        {{""}, 1},
        {{"screenshot.png", "screenshotx2.png", "shots/screenshot9.png", ""}, 1}, // no number right after
        {{"screenshot3.ppm", "screenshot012.png", "screenshot7", ""}, 13},
    };
    for (const Case& c : cases)
        EXPECT_EQ(first_screenshot_number(c.files.data()), c.expected);
}

TEST(VideoFrame, HeaderThenRowsFromTheTop)
{
    const unsigned char bottom_first[] = {1, 2, 3, 4, 5, 6, /* top row: */ 7, 8, 9, 10, 11, 12};
    FILE* out = tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(write_video_frame(out, bottom_first, 2, 2));
    rewind(out);
    char bytes[64] = {};
    size_t n = fread(bytes, 1, sizeof bytes, out);
    fclose(out);
    const std::string expected = std::string("P6\n2 2\n255\n") + "\x07\x08\x09\x0a\x0b\x0c\x01\x02\x03\x04\x05\x06";
    EXPECT_EQ(std::string(bytes, n), expected);
}

} // namespace

namespace {

TEST(GateChoices, TurnByTheLineUpRotationWhateverItsSign)
{
    struct Case {
        int32_t rotation;
        int32_t gate_of_first; // where the choice of gate 0 goes
    } const cases[] = {{0, 0}, {1, 1}, {-1, 39}, {41, 1}, {-81, 39}, {INT32_MIN, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        config_defaults();
        for (int i = 0; i < config_slot_count; i++)
            config.slot[i].index = i == 0 ? kind_human : kind_empty;
        rotate_gate_choices(c.rotation);
        for (int i = 0; i < config_slot_count; i++)
            EXPECT_EQ(config.slot[i].index, i == c.gate_of_first ? kind_human : kind_empty) << i;
    }
}

} // namespace
