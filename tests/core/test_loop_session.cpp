// The main loop on a tiny track: pausing and single steps, the keys that
// drive the local rider, the view-mode rules and the stamping of key events.
#include "base/launch.h"
#include "bike/bike.h"
#include "core/loop.h"
#include "core/network_session.h"
#include "menu/menu.h"
#include "race/timing.h"
#include "koru_device/input.h"
#include "koru_device/window.h"
#include "support/session_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct LoopSessionTest : SessionTest {
    void TearDown() override
    {
        SessionTest::TearDown();
        loop_state = {};
    }
};

TEST_F(LoopSessionTest, PauseHoldsTheFrameAndTheStepKeyAdvancesOne)
{
    int32_t kinds[rider_slot_count] = {kind_robot};
    session_setup(kinds, false, false, 0, 5, 0);
    config.pause_key.key_code = 4096 + 0x45;
    config.step_key.key_code = 4096 + 0x34;
    EXPECT_EQ(loop_run_frame(0.3 < 0.125 ? 0.3 : 0.125, 1.0), 16);
    EXPECT_EQ(race.frame, 16);
    loop_key(config.pause_key.key_code, true);
    double clock_before = loop_state.clocks.sim_clock;
    loop_run_frame(0.1, 1.1);
    EXPECT_EQ(race.frame, 16);                          // paused: the race holds
    EXPECT_GT(loop_state.clocks.sim_clock, clock_before); // while the clocks run
    for (int i = 0; i < 3; i++)
        loop_key(config.step_key.key_code, true);
    EXPECT_EQ(race.frame, 19);
    loop_key(config.pause_key.key_code, true);
    loop_run_frame(step_length, 1.2);
    EXPECT_EQ(race.frame, 20);
}

TEST_F(LoopSessionTest, PauseIsRefusedWhileConnected)
{
    config.pause_key.key_code = 4096 + 0x45;
    launch.server_address = "example.org";
    loop_key(config.pause_key.key_code, true);
    launch.server_address = nullptr;
    EXPECT_FALSE(loop_state.paused);
}


// Riding offline, a menu or the chat console holds the race; a server's
// race goes on behind them, or the server would hear nothing and drop us.
TEST_F(LoopSessionTest, OnlyAnOfflineRaceWaitsBehindAMenu)
{
    int32_t kinds[rider_slot_count] = {kind_human};
    session_setup(kinds, false, false, 0, 5, 0);
    struct Case {
        const char* what;
        int32_t screen;
        const char* server;
        bool steps;
    } const cases[] = {
        {"offline, no menu", menu_closed, nullptr, true},
        {"offline, the main menu", menu_main, nullptr, false},
        {"offline, the chat console", menu_chat, nullptr, false},
        {"online, the Multiplayer screen", menu_multiplayer, "example.org", true},
        {"online, the chat console", menu_chat, "example.org", true},
    };
    double now = 1.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        launch.server_address = c.server;
        menu.screen = c.screen;
        const int32_t before = race.frame;
        now += 0.125;
        loop_run_frame(0.125, now);
        EXPECT_EQ(race.frame > before, c.steps);
    }
    launch.server_address = nullptr;
    menu = Menu{};
}

// A name or bike changed in the rider set-up reaches the server's client
// once the set-up screen and its chooser are closed, and only once.
TEST_F(LoopSessionTest, ARiderChangedInTheMenusIsSentWhenTheSetUpCloses)
{
    int32_t kinds[rider_slot_count] = {kind_human};
    session_setup(kinds, false, false, 0, 5, 0);
    const struct {
        int32_t screen;
        bool sent;
    } steps[] = {{menu_bike_setup, false}, {menu_list, false}, {menu_main, true}, {menu_closed, false}};
    loop_state.rider_info_changed = true;
    launch.server_address = "example.org"; // online, the race steps behind the menus
    double now = 1.0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.screen);
        network_session.client.rider_changed = false;
        menu.screen = step.screen;
        now += 0.125;
        loop_run_frame(0.125, now);
        EXPECT_EQ(network_session.client.rider_changed, step.sent);
    }
    launch.server_address = nullptr;
    menu = Menu{};
}

TEST_F(LoopSessionTest, KeysDriveTheLocalRidersBike)
{
    int32_t kinds[rider_slot_count] = {kind_human};
    Bike* bike = session_setup(kinds, false, false, 0, 5, 0);
    ASSERT_NE(bike, nullptr);
    config.throttle_key.key_code = 4096 + 0x2d; // "x"
    config.left_key.key_code = 4096 + 0x14b;
    loop_key(config.throttle_key.key_code, true);
    loop_key(config.left_key.key_code, true);
    loop_step();
    EXPECT_FLOAT_EQ(loop_state.channels[channel_throttle], 1);
    EXPECT_FLOAT_EQ(loop_state.channels[channel_steering], 1);
    EXPECT_GT(bike->throttle, 0);
    loop_key(config.throttle_key.key_code, false);
    loop_step();
    EXPECT_FLOAT_EQ(loop_state.channels[channel_throttle], 0);
    EXPECT_FLOAT_EQ(bike->throttle, 0);
}

TEST_F(LoopSessionTest, PreviousAndNextKeysWalkTheRunningOrderInEveryView)
{
    int32_t kinds[rider_slot_count] = {kind_robot, kind_empty, kind_robot, kind_robot};
    ASSERT_NE(session_setup(kinds, false, false, 0, 5, 0), nullptr);
    // Slot 3 leads, then 0 and 2 level on gates (the lower slot first).
    session.slots[3].bike->timing.gates_passed = 2;
    update_standings();
    config.prev_key.key_code = 4096 + 0x1a; // "["
    config.next_key.key_code = 4096 + 0x1b; // "]"
    for (int mode : {view_chase, view_orbit, view_free}) {
        SCOPED_TRACE(mode);
        loop_state.view_mode = mode;
        session.viewed_slot = 3;
        struct Press {
            int key;
            int viewed;
        } const presses[] = {
            {config.prev_key.key_code, 3}, // the leader is the first place
            {config.next_key.key_code, 0}, {config.next_key.key_code, 2},
            {config.next_key.key_code, 2}, // and the last stays the last
            {config.prev_key.key_code, 0},
        };
        for (const Press& p : presses) {
            loop_key(p.key, true);
            loop_key(p.key, false);
            EXPECT_EQ(session.viewed_slot, p.viewed);
        }
    }

    // Riding, the player stays in view unless spying.
    session.slots[2].controller = controller_local;
    session.viewed_slot = 2;
    loop_state.view_mode = view_chase;
    loop_key(config.prev_key.key_code, true);
    EXPECT_EQ(session.viewed_slot, 2);
    config.spy = 1;
    loop_key(config.prev_key.key_code, true);
    EXPECT_EQ(session.viewed_slot, 0);
    config.spy = 0;
}

TEST(ViewModes, RulesOfAPass)
{
    struct Case {
        int mode;
        bool track, just_appeared, has_bike, local;
        int expected;
    } const cases[] = {
        {view_title, true, false, true, false, view_chase},
        {view_free, true, false, true, true, view_chase},     // the local player: chase or orbit only
        {view_orbit, true, false, true, true, view_orbit},
        {view_editor, true, false, true, true, view_editor},  // the editor stays...
        {view_editor, true, true, true, true, view_chase},    // ...unless a track has just appeared
        {view_free, true, false, true, false, view_free},     // watching a robot
        {view_chase, true, false, false, false, view_free},   // nobody to follow
        {view_chase, false, false, false, false, view_title}, // no track
    };
    for (const Case& c : cases)
        EXPECT_EQ(view_mode_for(c.mode, c.track, c.just_appeared, c.has_bike, c.local), c.expected) << c.mode;
}


TEST_F(LoopSessionTest, EachStepTakesTheKeysPressedBeforeIt)
{
    int32_t kinds[rider_slot_count] = {kind_robot};
    session_setup(kinds, false, false, 0, 5, 0);
    KoruWindow window{}; // no system window: nothing to pump
    loop_state.window = &window;
    EventQueue& queue = window.events;
    config.step_key.key_code = 4096 + 0x34;
    config.pause_key.key_code = 4096 + 0x45;
    // A frame of four steps ending at wall time 10 s: its steps run at
    // 10 - 3/128, ..., 10. Pause before the second step's time, then three
    // single steps, one of them stamped after the frame (taken by its last
    // step all the same).
    double second_step = 10 - 2 * step_length;
    koru_post_event(&window, config.pause_key.key_code, true, 9, int32_t((second_step - 9) * 1e6) - 10);
    koru_post_event(&window, config.step_key.key_code, true, 9, 999000);
    koru_post_event(&window, config.step_key.key_code, true, 9, 999500);
    koru_post_event(&window, config.step_key.key_code, true, 10, 500);
    int frame_before = race.frame;
    loop_run_frame(4 * step_length, 10.0);
    // One step ran before the pause; the three step presses ran one each.
    EXPECT_EQ(race.frame - frame_before, 1 + 3);
    EXPECT_TRUE(loop_state.paused);
    EXPECT_EQ(queue.count, 0);
    loop_state.window = nullptr;
}

} // namespace
