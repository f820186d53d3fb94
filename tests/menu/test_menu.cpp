// The menus: the setting editors every screen shares, moving through the
// screens with keys and the mouse, the list chooser's pages, and the
// screens drawn on SDL's offscreen display with their items' rectangles and
// colours.
#include "data/config.h"
#include "koru_device/window.h"
#include "menu/menu.h"
#include "menu/menu_parts.h"
#include "menu_keys.h"
#include "race/series.h"
#include "render/frame.h"
#include "render/gl_caps.h"
#include "render/hud.h"
#include "render/text.h"
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Calls {
    int races = 0, trials = 0, quits = 0, captures = 0, bike_changes = 0, rider_changes = 0;
    int series = -1;
    bool practice = false;
    BindingSetting* captured = nullptr;
};

Menu fresh_menu(Calls* calls)
{
    Menu m = menu_with_keys();
    MenuOps& ops = m.ops;
    ops.context = calls;
    ops.start_race = [](void* c) { static_cast<Calls*>(c)->races++; };
    ops.start_time_trial = [](void* c) { static_cast<Calls*>(c)->trials++; };
    ops.quit = [](void* c) { static_cast<Calls*>(c)->quits++; };
    ops.capture_binding = [](void* c, BindingSetting* b) {
        static_cast<Calls*>(c)->captures++;
        static_cast<Calls*>(c)->captured = b;
    };
    ops.bike_settings_changed = [](void* c) { static_cast<Calls*>(c)->bike_changes++; };
    ops.rider_info_changed = [](void* c) { static_cast<Calls*>(c)->rider_changes++; };
    ops.start_series = [](void* c, int32_t series, bool practice) {
        static_cast<Calls*>(c)->series = series;
        static_cast<Calls*>(c)->practice = practice;
    };
    return m;
}

// A key press in a step of its own.
int press(Menu* m, int32_t code)
{
    menu_new_step(m);
    return menu_key(m, code);
}

ItemRect slider_rect(float left, float right)
{
    return {true, left - 100, 10, right + 20, 30, left, right};
}

TEST(MenuEditors, NumericSettings)
{
    Calls calls;
    Menu m = fresh_menu(&calls);
    const ItemRect rect = slider_rect(200, 300);
    struct Case {
        const char* what;
        double value;
        int32_t code;
        int32_t cursor_x;
        double want;
        bool changed;
    } const cases[] = {
        {"right at the maximum stays", 100, right, 0, 100, false},
        {"left at the minimum stays", 0, left, 0, 0, false},
        {"right adds the step", 40, right, 0, 41, true},
        {"left takes the step off", 40, left, 0, 39, true},
        {"a click in the slider's middle", 10, mouse_left, 250, 50, true},
        {"a drag to the slider's right end", 10, menu_code_drag, 300, 100, true},
        {"a click left of the slider within reach takes the minimum", 10, mouse_left, 190, 0, true},
        {"a click right of the slider within reach takes the maximum", 10, mouse_left, 310, 100, true},
        {"a click too far left of the slider does nothing", 10, mouse_left, 170, 10, false},
        {"a drag outside the item does nothing", 10, menu_code_drag, 330, 10, false},
        {"other keys do nothing", 10, enter, 250, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NumericSetting s = {"Test", c.value, 1, 0, 100};
        m.world.cursor_x = c.cursor_x;
        m.world.cursor_y = 20;
        EXPECT_EQ(adjust_numeric(&s, c.code, &rect, m), c.changed);
        EXPECT_EQ(s.value, c.want);
    }
    // A value that is not a number, from the cursor or the keys, stores the
    // minimum; without a step the cursor's value stands as it is.
    NumericSetting broken = {"Broken", NAN, 1, 5, 100};
    EXPECT_TRUE(adjust_numeric(&broken, right, &rect, m));
    EXPECT_EQ(broken.value, 5);
    NumericSetting stepless = {"Stepless", 0, 0, 0, 1};
    EXPECT_NEAR(numeric_from_cursor(stepless, 225, 200, 300), 0.25, 1e-9);
    NumericSetting quarter = {"Quarter", 0, 0.25, 0, 1};
    EXPECT_EQ(numeric_from_cursor(quarter, 231, 200, 300), 0.25);
    EXPECT_EQ(numeric_from_cursor(quarter, 238, 200, 300), 0.5);
}

TEST(MenuEditors, ChoicesWrapAroundBothEnds)
{
    Calls calls;
    Menu m = fresh_menu(&calls);
    const char* const entries[] = {"One", "Two", "Three"};
    ChoiceSetting s = {"Test", entries, 3, 2};
    EXPECT_TRUE(cycle_choice(&s, right, nullptr, m));
    EXPECT_EQ(s.index, 0);
    EXPECT_TRUE(cycle_choice(&s, left, nullptr, m));
    EXPECT_EQ(s.index, 2);
    EXPECT_TRUE(cycle_choice(&s, enter, nullptr, m));
    EXPECT_EQ(s.index, 0);
    EXPECT_TRUE(cycle_choice(&s, menu_code_space, nullptr, m));
    EXPECT_EQ(s.index, 1);
    // A click counts only inside the item.
    ItemRect rect = {true, 0, 0, 100, 20, 0, 0};
    m.world.cursor_x = 150;
    m.world.cursor_y = 10;
    EXPECT_FALSE(cycle_choice(&s, mouse_left, &rect, m));
    m.world.cursor_x = 50;
    EXPECT_TRUE(cycle_choice(&s, mouse_left, &rect, m));
    EXPECT_EQ(s.index, 2);
    ChoiceSetting empty = {"Empty", nullptr, 0, 0};
    EXPECT_FALSE(cycle_choice(&empty, right, nullptr, m));
}

TEST(MenuEditors, Text)
{
    Calls calls;
    Menu m = fresh_menu(&calls);
    struct Case {
        const char* what;
        const char* text;
        int32_t max_length;
        int32_t caret;
        bool insert;
        std::vector<int32_t> codes;
        const char* want;
        int32_t want_caret;
    } const cases[] = {
        {"typing at the end", "ab", 5, 2, true, {'c', 'd'}, "abcd", 4},
        {"typing in the middle shifts the rest right", "ad", 5, 1, true, {'b', 'c'}, "abcd", 3},
        {"a full text takes nothing", "abcde", 5, 2, true, {'x'}, "abcde", 2},
        {"a full text takes nothing at its end", "abcde", 5, 5, true, {'x'}, "abcde", 5},
        {"writing over in the middle", "abcd", 5, 1, false, {'X'}, "aXcd", 2},
        {"writing over at the end grows the text", "ab", 5, 2, false, {'c'}, "abc", 3},
        {"writing over a full text", "abcde", 5, 4, false, {'X'}, "abcdX", 5},
        {"backspace takes the character before the caret", "abc", 5, 2, true, {menu_code_backspace}, "ac", 1},
        {"backspace at the start does nothing", "abc", 5, 0, true, {menu_code_backspace}, "abc", 0},
        {"delete takes the character at the caret", "abc", 5, 1, true, {menu_code_delete}, "ac", 1},
        {"delete at the end does nothing", "abc", 5, 3, true, {menu_code_delete}, "abc", 3},
        {"the caret moves within the text", "abc", 5, 0, true, {left, right, right, right, right}, "abc", 3},
        {"codes past 255 and control characters are not typed", "ab", 5, 2, true, {300, 9, 13, 200}, "ab", 2},
        {"a caret past the end is brought back", "ab", 5, 40, true, {'c'}, "abc", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextSetting s = {"Name", c.max_length, {}, c.caret, c.insert};
        strcpy(s.text, c.text);
        for (int32_t code : c.codes)
            edit_text(&s, code, m);
        EXPECT_STREQ(s.text, c.want);
        EXPECT_EQ(s.caret, c.want_caret);
        EXPECT_LE(strlen(s.text), size_t(c.max_length));
    }
}

struct MenuScreens : ::testing::Test {
    Calls calls;
    Menu m = fresh_menu(&calls);
    std::vector<std::string> names;
    std::vector<const char*> entries;
    int32_t chosen = 0;

    void SetUp() override { config_defaults(); }
    void list_of(int count)
    {
        names.clear();
        entries.clear();
        for (int i = 0; i < count; i++)
            names.push_back("Track " + std::to_string(i));
        for (const std::string& n : names)
            entries.push_back(n.c_str());
        m.world.tracks = {entries.data(), int32_t(entries.size()), &chosen};
    }
};

TEST_F(MenuScreens, MainMenuSelectionStopsAtBothEnds)
{
    menu_open(&m, menu_main);
    press(&m, up);
    EXPECT_EQ(m.item, 0);
    for (int i = 0; i < 12; i++)
        press(&m, down);
    EXPECT_EQ(m.item, 8); // "Quit"
    press(&m, enter);
    EXPECT_EQ(m.screen, menu_quit);
    // Any key on the quit screen quits.
    press(&m, 'y');
    EXPECT_EQ(calls.quits, 1);
}

TEST_F(MenuScreens, ThePressThatOpensAScreenDoesNotActOnIt)
{
    menu_open(&m, menu_main);
    menu_new_step(&m);
    EXPECT_EQ(menu_key(&m, enter), 1); // opens "New Race"
    EXPECT_EQ(m.screen, menu_new_race);
    EXPECT_EQ(menu_key(&m, enter), 0); // same step: "Back to Main Menu" stays
    EXPECT_EQ(m.screen, menu_new_race);
    press(&m, down);
    press(&m, enter); // "Start"
    EXPECT_EQ(m.screen, menu_closed);
    EXPECT_EQ(calls.races, 1);
}

TEST_F(MenuScreens, TrackChooserPagesThroughTheList)
{
    list_of(45);
    menu_open(&m, menu_new_race);
    press(&m, down);
    press(&m, down); // "Track"
    press(&m, right);
    EXPECT_EQ(chosen, 1);
    press(&m, left);
    press(&m, left);
    EXPECT_EQ(chosen, 44); // wraps
    press(&m, enter);
    ASSERT_EQ(m.screen, menu_list);
    EXPECT_STREQ(m.chooser_title, "Choose Track");
    EXPECT_EQ(m.chooser_page, 0);
    // Items: Cancel, Prev Page, 20 entries, Next Page.
    for (int i = 0; i < 2; i++) {
        m.item = 22;
        press(&m, enter);
    }
    EXPECT_EQ(m.chooser_page, 2);
    m.item = 22;
    press(&m, enter); // no page past the last
    EXPECT_EQ(m.chooser_page, 2);
    // The last page has 5 entries: down from the fifth goes to "Next Page".
    m.item = 6;
    press(&m, down);
    EXPECT_EQ(m.item, 22);
    press(&m, up);
    EXPECT_EQ(m.item, 6);
    press(&m, up);
    press(&m, enter); // "Track 43"
    EXPECT_EQ(chosen, 43);
    EXPECT_EQ(m.screen, menu_new_race);
    // Opening again starts at the first page; page keys turn it too; Cancel
    // changes nothing.
    m.item = 2;
    press(&m, enter);
    EXPECT_EQ(m.chooser_page, 0);
    press(&m, page_down);
    EXPECT_EQ(m.chooser_page, 1);
    press(&m, page_up);
    press(&m, page_up);
    EXPECT_EQ(m.chooser_page, 0);
    press(&m, enter); // "Cancel"
    EXPECT_EQ(m.screen, menu_new_race);
    EXPECT_EQ(chosen, 43);
}

TEST_F(MenuScreens, AnEmptyListKeepsToItsFirstPage)
{
    m.world.demos = {nullptr, 0, nullptr};
    menu_open(&m, menu_playback);
    m.item = 2; // "Prev Page"
    press(&m, enter);
    EXPECT_EQ(m.demo_page, 0);
    press(&m, down); // past the missing entries to "Next Page"
    EXPECT_EQ(m.item, 23);
    press(&m, enter);
    EXPECT_EQ(m.demo_page, 0);
}

TEST_F(MenuScreens, SettingsScreensChangeTheConfigurationAndTellTheGame)
{
    menu_open(&m, menu_bike_setup);
    m.item = 10; // "Stability"
    press(&m, left);
    EXPECT_EQ(config.stability.value, 99);
    EXPECT_EQ(calls.bike_changes, 1);
    // The whole number changed: the preset of that level is applied.
    config_defaults();
    apply_stability_preset(99);
    const double levelling = config.leveling.value;
    config_defaults();
    config.stability.value = 100;
    m.item = 10;
    press(&m, left);
    EXPECT_EQ(config.leveling.value, levelling);
    press(&m, '*');
    EXPECT_EQ(m.screen, menu_stability);

    menu_open(&m, menu_bike_setup);
    m.item = 5; // "Number"
    config.number.caret = int32_t(strlen(config.number.text));
    press(&m, menu_code_backspace);
    press(&m, '7');
    EXPECT_STREQ(config.number.text, "997");
    EXPECT_EQ(calls.rider_changes, 2);

    menu_open(&m, menu_controls);
    m.item = 1; // "Throttle"
    press(&m, menu_code_space); // space may be bound: it does not start a capture
    EXPECT_EQ(calls.captures, 0);
    press(&m, keypad_enter);
    EXPECT_EQ(calls.captures, 1);
    EXPECT_EQ(calls.captured, &config.throttle_key);

    // The game controller's bindings have a page of their own, from the
    // last item.
    MenuPage page;
    build_page(m, &page);
    m.item = page.count - 1;
    EXPECT_STREQ(page.items[m.item].label, "Game Controller");
    press(&m, keypad_enter);
    EXPECT_EQ(m.screen, menu_controller);
    build_page(m, &page);
    EXPECT_EQ(page.count, 16);
    EXPECT_EQ(page.items[15].binding, &config.reset_pad);
    m.item = 1;
    press(&m, keypad_enter);
    EXPECT_EQ(calls.captured, &config.throttle_pad);
}

// The Multiplayer screen: a recent server, chosen from the list chooser or
// cycled through, becomes the address; Connect joins it, and while
// connected the same item disconnects; Request Restart asks the server.
TEST_F(MenuScreens, MultiplayerScreenJoinsARecentServer)
{
    struct NetCalls {
        int connects = 0, disconnects = 0, restarts = 0;
    } net;
    m.ops.context = &net;
    m.ops.connect = [](void* c) { static_cast<NetCalls*>(c)->connects++; };
    m.ops.disconnect = [](void* c) { static_cast<NetCalls*>(c)->disconnects++; };
    m.ops.request_restart = [](void* c) { static_cast<NetCalls*>(c)->restarts++; };
    const char* recent[] = {"race.example.org:19800", "10.0.0.7"};
    int32_t none = -1;
    m.world.servers = {recent, 2, &none};
    menu_open(&m, menu_multiplayer);
    m.item = 2; // "Recent Servers"
    press(&m, enter);
    ASSERT_EQ(m.screen, menu_list);
    m.item = 3; // the second entry, after "Cancel" and "Prev Page"
    press(&m, enter);
    EXPECT_EQ(m.screen, menu_multiplayer);
    EXPECT_STREQ(config.server_name.text, "10.0.0.7");
    none = -1;
    m.item = 2;
    press(&m, right);
    EXPECT_STREQ(config.server_name.text, "race.example.org:19800");
    m.item = 3; // "Connect"
    press(&m, enter);
    EXPECT_EQ(net.connects, 1);
    m.world.connected = true;
    menu_open(&m, menu_multiplayer);
    m.item = 3; // "Disconnect"
    press(&m, enter);
    m.item = 4; // "Request Restart"
    press(&m, enter);
    EXPECT_EQ(net.connects, 1);
    EXPECT_EQ(net.disconnects, 1);
    EXPECT_EQ(net.restarts, 1);
    // Without a history there is no list to choose from.
    m.world.servers = {nullptr, 0, &none};
    menu_open(&m, menu_multiplayer);
    m.item = 2;
    press(&m, enter);
    EXPECT_EQ(net.disconnects, 2) << "the third item is then the connect button";
    // The password, when the game offers one, is typed before Connect.
    TextSetting password = {"Password", 127, {}, 0, true, true};
    m.world.password = &password;
    m.world.connected = false;
    menu_open(&m, menu_multiplayer);
    m.item = 2;
    for (const char c : {'p', 'w'})
        press(&m, c);
    EXPECT_STREQ(password.text, "pw");
    m.item = 3;
    press(&m, enter);
    EXPECT_EQ(net.connects, 2);
}

TEST_F(MenuScreens, SeriesTableStartsOnlyWhatIsLeft)
{
    const char* const titles[] = {"Short", "Long"};
    int32_t selected = 0;
    m.world.series = {titles, 2, &selected};
    SeriesTable table;
    table.heading = "Short Final Standings";
    m.world.series_table = &table;
    menu_open(&m, menu_series_list);
    m.item = 3; // the second title
    press(&m, enter);
    EXPECT_EQ(selected, 1);
    ASSERT_EQ(m.screen, menu_series_table);
    m.item = 1; // "Enter Next Event": nothing is left
    press(&m, enter);
    m.item = 2; // "Practice Next Event"
    press(&m, enter);
    EXPECT_EQ(calls.series, -1);
    EXPECT_EQ(m.screen, menu_series_table);
    m.world.series_can_practise = true;
    press(&m, enter);
    EXPECT_EQ(calls.series, 1);
    EXPECT_TRUE(calls.practice);
    EXPECT_EQ(m.screen, menu_closed);
}

// The screens drawn for real.
struct DrawnMenu : MenuScreens {
    TestHome home;
    KoruWindow* window = nullptr;
    const int width = 640, height = 480;

    static void SetUpTestSuite() { setenv("SDL_VIDEODRIVER", "offscreen", 1); }
    void SetUp() override
    {
        MenuScreens::SetUp();
        install_release(home.data());
        window = koru_open_gl_window("Dustline test", width, height, 24, 0, 16, 0, 0);
        ASSERT_NE(window, nullptr);
        ASSERT_NE(koru_begin_draw(window), nullptr);
        render_initial_state(false);
        probe_gl();
        load_fonts();
    }
    void TearDown() override
    {
        unload_fonts();
        koru_close_window(window);
    }
    std::vector<unsigned char> frame()
    {
        render_begin_frame(width, height);
        begin_overlays(width, height);
        draw_menu(&m);
        end_overlays();
        std::vector<unsigned char> rgb;
        EXPECT_TRUE(render_read_pixels(width, height, &rgb));
        return rgb;
    }
    // A pixel counted from the top-left corner, as the rectangles are.
    static std::vector<int> pixel(const std::vector<unsigned char>& rgb, int w, int h, float x, float y)
    {
        const size_t at = (size_t(h - 1 - int(y)) * size_t(w) + size_t(x)) * 3;
        return {rgb[at], rgb[at + 1], rgb[at + 2]};
    }
};

TEST_F(DrawnMenu, SelectedItemHasItsColoursAndTheMouseFindsItems)
{
    menu_open(&m, menu_main);
    m.item = 1;
    std::vector<unsigned char> rgb = frame();
    for (int i = 0; i < 9; i++) {
        ASSERT_TRUE(m.rects[i].drawn) << i;
        EXPECT_GT(m.rects[i].right, m.rects[i].left);
        EXPECT_GT(m.rects[i].bottom, m.rects[i].top);
        if (i > 0) {
            EXPECT_GE(m.rects[i].top, m.rects[i - 1].bottom - 1); // one under the other
        }
    }
    EXPECT_FALSE(m.rects[9].drawn);
    // Inside a box, right of its text: the box colour over the dimmed
    // frame (the sky's clear colour under the menus' grey veil).
    const float sky[3] = {50, 153, 204};
    auto expect_box = [&](const ItemRect& r, float grey, float alpha) {
        const std::vector<int> p = pixel(rgb, width, height, r.right - 8, (r.top + r.bottom) / 2);
        for (int k = 0; k < 3; k++) {
            const float veiled = sky[k] * 0.5f + 0.2f * 255 * 0.5f;
            EXPECT_NEAR(p[size_t(k)], grey * 255 * alpha + veiled * (1 - alpha), 3) << k;
        }
    };
    expect_box(m.rects[1], 0.9f, 0.8f);  // selected
    expect_box(m.rects[2], 0.5f, 0.25f); // not selected

    // The cursor over the fourth item selects it; on its edge it does not.
    const ItemRect r = m.rects[3];
    m.world.cursor_x = int32_t(r.left + 5);
    m.world.cursor_y = int32_t((r.top + r.bottom) / 2);
    menu_hover(&m);
    EXPECT_EQ(m.item, 3);
    m.item = 0;
    menu_hover(&m); // the cursor has not moved
    EXPECT_EQ(m.item, 0);
    m.world.cursor_x = int32_t(std::ceil(m.rects[5].left)) - 1;
    m.world.cursor_y = int32_t((m.rects[5].top + m.rects[5].bottom) / 2);
    menu_hover(&m);
    EXPECT_EQ(m.item, 0);
    // While a binding waits for its key or axis, the mouse (which may be
    // what is bound) does not move the selection, then or after.
    const BindingSetting waiting = {};
    m.world.capturing = &waiting;
    m.world.cursor_x = int32_t(r.left + 5);
    m.world.cursor_y = int32_t((r.top + r.bottom) / 2);
    menu_hover(&m);
    EXPECT_EQ(m.item, 0);
    m.world.capturing = nullptr;
    menu_hover(&m);
    EXPECT_EQ(m.item, 0);
    m.world.cursor_x = m.world.cursor_y = 0; // off every item
    menu_hover(&m);
    // A click on an item activates it.
    m.world.cursor_x = int32_t(r.left + 5);
    m.world.cursor_y = int32_t((r.top + r.bottom) / 2);
    menu_hover(&m);
    press(&m, mouse_left);
    EXPECT_EQ(m.screen, menu_time_trial);
}

TEST_F(DrawnMenu, ItemsNotDrawnInTheLatestFrameCannotBeClicked)
{
    list_of(25);
    menu_open(&m, menu_new_race);
    m.item = 2;
    press(&m, enter);
    ASSERT_EQ(m.screen, menu_list);
    frame();
    const ItemRect seventh = m.rects[2 + 7]; // "Track 7" on the first page
    ASSERT_TRUE(seventh.drawn);
    m.item = 22;
    press(&m, enter); // the second page has five entries
    frame();
    EXPECT_FALSE(m.rects[2 + 7].drawn);
    m.world.cursor_x = int32_t(seventh.left + 5);
    m.world.cursor_y = int32_t((seventh.top + seventh.bottom) / 2);
    menu_hover(&m);
    EXPECT_EQ(m.item, 22);
    press(&m, mouse_left); // not over the selected item: nothing
    EXPECT_EQ(m.chooser_page, 1);
    EXPECT_EQ(chosen, 0);
    EXPECT_EQ(m.screen, menu_list);
}

TEST_F(DrawnMenu, SliderFollowsTheCursor)
{
    menu_open(&m, menu_new_race);
    frame();
    const ItemRect laps = m.rects[6]; // "Laps", 0 .. 50
    ASSERT_GT(laps.slider_right, laps.slider_left);
    m.item = 6;
    m.world.cursor_x = int32_t(std::lround((laps.slider_left + laps.slider_right) / 2));
    m.world.cursor_y = int32_t((laps.top + laps.bottom) / 2);
    press(&m, mouse_left);
    EXPECT_NEAR(config.laps.value, 25, 1);
    m.world.cursor_x = int32_t(laps.slider_right) + 1;
    press(&m, menu_code_drag);
    EXPECT_EQ(config.laps.value, 50);
}

TEST_F(DrawnMenu, EveryScreenDraws)
{
    list_of(3);
    const char* const demos[] = {"race1"};
    m.world.demos = {demos, 1, nullptr};
    for (int32_t screen : {menu_main, menu_new_race, menu_playback, menu_series_list, menu_series_table,
                           menu_time_trial, menu_bike_setup, menu_suspension, menu_stability, menu_controls,
                           menu_controller, menu_graphics, menu_multiplayer, menu_quit}) {
        SCOPED_TRACE(screen);
        menu_open(&m, screen);
        frame();
        EXPECT_EQ(m.rects[0].drawn, screen != menu_quit);
    }
}

} // namespace
