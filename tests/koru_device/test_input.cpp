/*
 * Exercises the window-level input layer: the per-window event queue behind koru_post_event and
 * koru_next_event, key names and codes in both directions, interned strings, aliases, device
 * naming and ids, device buttons and axis handles, and the SDL roll call with virtual controllers.
 * InputFixture registers Fake devices through a table of counting callbacks, so a test can see how
 * often the layer enabled, opened, closed, polled or destroyed a device, and it can feed events in
 * through poll. Keyboard codes here are 4096 plus a set-one scan code, with some keys such as
 * Right Ctrl (29 + 256) sitting 256 higher. Mouse buttons start at 8192, and a device button's
 * code is the device id plus its number. RollCallFixture brings up SDL video and joystick with two
 * virtual pads, and ControllerFixture repeats that with pads SDL treats as game controllers.
 */
#include "koru_device/input.h"
#include "koru/log.h"
#include "koru_device/window.h"
#include "support/fixture.h"
#include "support/virtual_pad.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One event that a Fake's poll will post, with the same fields koru_post_event takes.
struct Posted {
    int32_t code;
    bool pressed;
    int32_t seconds, microseconds;
};

// A device whose every operation is counted; poll posts what the test
// queued for it, and axes report the motion the test put there.
struct Fake {
    // Counters that the fake_ops callbacks bump, so tests can check how many times the layer
    // called each operation.
    int enables = 0, opens = 0, closes = 0, polls = 0, destroys = 0;
    // What the enable and open callbacks return; setting one to false makes the device refuse that
    // step.
    bool enable_result = true, open_result = true;
    // When true, reading an axis zeroes it, so each read gives the motion since the previous read.
    bool relative = true;
    // Values the axis callback returns, indexed by axis number. There are four slots, and the
    // devices added here have at most two axes.
    int32_t axes[4] = {};
    // Events that the next poll posts into the window.
    std::vector<Posted> to_post;
    // An optional list shared by several fakes. Destroy appends the device's name to it, so a test
    // can check the order in which devices were destroyed.
    std::vector<std::string>* destroyed = nullptr;
};

// Recovers the Fake that add passed to koru_add_device, read back from the device's driver field.
Fake* fake(InputDevice* d)
{
    return static_cast<Fake*>(d->driver);
}

// The initializers are positional, so their order must match the member order of InputDeviceOps.
// Each callback records its call in the Fake before doing anything else.
const InputDeviceOps fake_ops = {
    [](InputDevice* d) {
        fake(d)->enables++;
        return fake(d)->enable_result;
    },
    [](InputDevice* d) {
        fake(d)->opens++;
        return fake(d)->open_result;
    },
    [](InputDevice* d) { fake(d)->closes++; },
    [](InputDevice* d, int32_t index) {
        // Reads the stored value. For a relative fake the slot is then cleared, so storing 17
        // gives a read of 17 and then a read of 0.
        int32_t value = fake(d)->axes[index];
        if (fake(d)->relative)
            fake(d)->axes[index] = 0;
        return value;
    },
    [](InputDevice* d) {
        Fake* f = fake(d);
        f->polls++;
        // Posting takes the event lock, so this also shows that polls run
        // outside it.
        for (const Posted& p : f->to_post)
            koru_post_event(d->window, p.code, p.pressed, p.seconds, p.microseconds);
        // Cleared after posting, so a later poll posts nothing unless the test queues more.
        f->to_post.clear();
    },
    [](InputDevice* d) {
        // Counts the call and, if a list is attached, records the device name in destroy order.
        fake(d)->destroys++;
        if (fake(d)->destroyed)
            fake(d)->destroyed->push_back(d->name);
    },
};

// Gives each test a fresh zeroed window and owns the Fakes, which must outlive the devices that
// point at them.
struct InputFixture : ::testing::Test {
    KoruWindow* window = new KoruWindow{};
    std::vector<Fake*> fakes;

    // Registers a fake device with the given button and axis counts and returns the layer's record
    // of it, which tests check against null.
    InputDevice* add(const char* instance_name, int32_t buttons, int32_t axes)
    {
        Fake* f = new Fake;
        fakes.push_back(f);
        return koru_add_device(window, instance_name, buttons, axes, &fake_ops, f);
    }
    // Takes every event the window has through koru_next_event, which can also poll bound devices
    // when nothing is due. It returns the codes in the order taken.
    std::vector<int32_t> drain()
    {
        std::vector<int32_t> codes;
        KoruEvent e;
        while (koru_next_event(window, &e))
            codes.push_back(e.code);
        return codes;
    }
    // Devices are closed first because their close and destroy callbacks still reach the Fakes.
    // The window and then the Fakes are freed afterwards.
    void TearDown() override
    {
        koru_close_devices(window);
        delete window;
        for (Fake* f : fakes)
            delete f;
    }
};

// ---------------------------------------------------------------------------
// Events

TEST_F(InputFixture, EventsComeOutInTimeOrder)
{
    // One scenario: the events posted, in order, and the codes expected to come out.
    struct Case {
        const char* what;
        std::vector<Posted> posted;
        std::vector<int32_t> taken;
    } const cases[] = {
        {"later arrivals with earlier times go first",
         {{5, true, 0, 5}, {3, true, 0, 3}, {4, true, 0, 4}},
         {3, 4, 5}},
        {"equal times keep arrival order",
         {{7, true, 2, 0}, {8, true, 2, 0}, {6, true, 1, 0}, {9, true, 2, 0}},
         {6, 7, 8, 9}},
        {"microseconds order within a second", {{2, true, 1, 500000}, {1, true, 1, 1000}}, {1, 2}},
        {"the seconds counter wrapping", {{2, true, INT32_MIN, 0}, {1, true, INT32_MAX, 0}}, {1, 2}},
    };
    // Each case is drained before the next one posts, so every case starts on an empty queue in
    // the shared window.
    for (const Case& c : cases) {
        for (const Posted& p : c.posted)
            koru_post_event(window, p.code, p.pressed, p.seconds, p.microseconds);
        EXPECT_EQ(drain(), c.taken) << c.what;
    }
}

TEST_F(InputFixture, TakenEventsKeepPressedFlagAndTime)
{
    // 4096 + 30 is the keyboard code for scan code 30, which is "A" in the name table below. The
    // press and the release share a second and differ only in microseconds.
    koru_post_event(window, 4096 + 30, true, 10, 1000);
    koru_post_event(window, 4096 + 30, false, 10, 2000);
    KoruEvent e;
    ASSERT_TRUE(koru_next_event(window, &e));
    EXPECT_EQ(e.code, 4096 + 30);
    EXPECT_TRUE(e.pressed);
    EXPECT_EQ(e.seconds, 10);
    EXPECT_EQ(e.microseconds, 1000);
    ASSERT_TRUE(koru_next_event(window, &e));
    EXPECT_EQ(e.code, 4096 + 30);
    EXPECT_FALSE(e.pressed);
    EXPECT_FALSE(koru_next_event(window, &e));
}

TEST_F(InputFixture, PostNowStampsTheClock)
{
    // Two clock readings bracket the post, so the event's stamp must fall between them under
    // compare_event_times, inclusive at both ends.
    int before_s, before_us, after_s, after_us;
    koru_time(&before_s, &before_us);
    koru_post_event_now(window, key_code_close, true);
    koru_time(&after_s, &after_us);
    KoruEvent e;
    ASSERT_TRUE(koru_next_event(window, &e));
    EXPECT_EQ(e.code, key_code_close);
    EXPECT_GE(compare_event_times(e.seconds, e.microseconds, before_s, before_us), 0);
    EXPECT_LE(compare_event_times(e.seconds, e.microseconds, after_s, after_us), 0);
}

TEST_F(InputFixture, TakeBeforeAnEarlierLimitLeavesTheQueueAlone)
{
    koru_post_event(window, 1, true, 5, 0);
    koru_post_event(window, 2, true, 6, 0);
    KoruEvent e;
    // A limit of 4 s 999999 us is earlier than the first event at 5 s, so nothing is taken and
    // both events stay queued.
    EXPECT_FALSE(koru_next_event_before(window, 4, 999999, &e));
    EXPECT_EQ(window->events.count, 2);
    ASSERT_TRUE(koru_next_event_before(window, 5, 0, &e)); // not later than the limit
    EXPECT_EQ(e.code, 1);
    // The remaining event, at 6 s, is past a limit of 5 s 999999 us.
    EXPECT_FALSE(koru_next_event_before(window, 5, 999999, &e));
    EXPECT_EQ(drain(), std::vector<int32_t>{2});
}

TEST_F(InputFixture, EventsBeyondTheQueueAreLost)
{
    // All 257 events share one time, so arrival order decides the order out. The 257th event (code
    // 256) is dropped because 256 are already queued.
    for (int32_t i = 0; i < 257; i++)
        koru_post_event(window, i, true, 1, 0);
    std::vector<int32_t> first(256);
    for (int32_t i = 0; i < 256; i++)
        first[i] = i;
    EXPECT_EQ(drain(), first);
}

TEST_F(InputFixture, DevicesWithBoundButtonsArePolledWhenNothingIsDue)
{
    // Both devices queue an event, but only Bound has buttons_in_use set, so only Bound may be
    // polled.
    InputDevice* bound = add("Bound", 8, 0);
    InputDevice* idle = add("Idle", 8, 0);
    bound->buttons_in_use = true;
    fake(bound)->to_post = {{bound->id + 1, true, 3, 0}};
    fake(idle)->to_post = {{idle->id + 1, true, 3, 0}};

    // With 'a' already due, taking it does not poll any device.
    koru_post_event(window, 'a', true, 1, 0);
    KoruEvent e;
    ASSERT_TRUE(koru_next_event(window, &e));
    EXPECT_EQ(e.code, 'a');
    EXPECT_EQ(fake(bound)->polls, 0); // something was due

    // A poll's event later than the limit stays queued.
    EXPECT_FALSE(koru_next_event_before(window, 2, 0, &e));
    // The single poll posts Bound's event at 3 s. The 2 s limit leaves it queued, so only the
    // plain take below returns it.
    EXPECT_EQ(fake(bound)->polls, 1);
    ASSERT_TRUE(koru_next_event(window, &e));
    EXPECT_EQ(e.code, bound->id + 1);
    // Idle is never polled, even while the queue is empty.
    EXPECT_EQ(fake(idle)->polls, 0);
    // Bound's to_post list was cleared by its one poll, so polling again posts nothing and the
    // take finds no event.
    EXPECT_FALSE(koru_next_event(window, &e));
}

// ---------------------------------------------------------------------------
// Names

struct NameCase {
    const char* name;
    int32_t scan_code;
};

// The keyboard names with the scan codes of the keys they name.
const NameCase scan_code_names[] = {
    {"Esc", 1},          {"0", 11},           {"1", 2},            {"2", 3},            {"3", 4},
    {"4", 5},            {"5", 6},            {"6", 7},            {"7", 8},            {"8", 9},
    {"9", 10},           {"A", 30},           {"B", 48},           {"C", 46},           {"D", 32},
    {"E", 18},           {"F", 33},           {"G", 34},           {"H", 35},           {"I", 23},
    {"J", 36},           {"K", 37},           {"L", 38},           {"M", 50},           {"N", 49},
    {"O", 24},           {"P", 25},           {"Q", 16},           {"R", 19},           {"S", 31},
    {"T", 20},           {"U", 22},           {"V", 47},           {"W", 17},           {"X", 45},
    {"Y", 21},           {"Z", 44},           {"-", 12},           {"=", 13},           {"[", 26},
    {"]", 27},           {";", 39},           {"'", 40},           {"`", 41},           {"\\", 43},
    {",", 51},           {".", 52},           {"/", 53},           {"Backspace", 14},   {"Tab", 15},
    {"Enter", 28},       {"Left Ctrl", 29},   {"Left Shift", 42},  {"Right Shift", 54}, {"Space", 57},
    {" ", 57},           {"Caps Lock", 58},   {"Right Ctrl", 285}, {"Insert", 338},     {"Delete", 339},
    {"Home", 327},       {"End", 335},        {"Page Up", 329},    {"Page Down", 337},  {"Up", 328},
    {"Down", 336},       {"Left", 331},       {"Right", 333},      {"F1", 59},          {"F2", 60},
    {"F3", 61},          {"F4", 62},          {"F5", 63},          {"F6", 64},          {"F7", 65},
    {"F8", 66},          {"F9", 67},          {"F10", 68},         {"F11", 87},         {"F12", 88},
    {"Pause", 69},       {"Num Lock", 325},   {"Keypad /", 309},   {"Keypad *", 55},    {"Keypad -", 74},
    {"Keypad 7", 71},    {"Keypad 8", 72},    {"Keypad 9", 73},    {"Keypad +", 78},    {"Keypad 4", 75},
    {"Keypad 5", 76},    {"Keypad 6", 77},    {"Keypad 1", 79},    {"Keypad 2", 80},    {"Keypad 3", 81},
    {"Keypad Enter", 284}, {"Keypad 0", 82},  {"Keypad .", 83},
};

TEST_F(InputFixture, EveryKeyNameResolvesBothWays)
{
    // Each name must resolve to 4096 plus its scan code and then name that code back.
    for (const NameCase& c : scan_code_names) {
        int32_t code = -1;
        ASSERT_TRUE(koru_key_code(window, c.name, &code)) << "'" << c.name << "'";
        EXPECT_EQ(code, 4096 + c.scan_code) << "'" << c.name << "'";
        const char* shown = koru_key_name(window, code);
        ASSERT_NE(shown, nullptr);
        // Both "Space" and " " give scan code 57, and naming that code gives "Space", so " "
        // cannot name itself back.
        EXPECT_STREQ(shown, c.scan_code == 57 ? "Space" : c.name);
    }
    // Codes outside the keyboard range: Close has a code of its own, and the three mouse buttons
    // take 8192 upward.
    const struct {
        const char* name;
        int32_t code;
    } specials[] = {{"Close", 57005}, {"Mouse Left", 8192}, {"Mouse Middle", 8193}, {"Mouse Right", 8194}};
    for (const auto& s : specials) {
        int32_t code = -1;
        ASSERT_TRUE(koru_key_code(window, s.name, &code)) << s.name;
        EXPECT_EQ(code, s.code);
        EXPECT_STREQ(koru_key_name(window, s.code), s.name);
    }
}

TEST_F(InputFixture, LooseAndNumericNames)
{
    struct Case {
        const char* name;
        int32_t code; // 0: fails
    } const cases[] = {
        {"keypad enter", 4380},
        {"esc", 4097},
        {"page_up", 4096 + 329},
        {"PAGE UP", 4096 + 329},
        {"page up", 4096 + 329},
        {"right ctrl", 4381},
        {"z", 4140},
        {"left\tshift", 4138},
        {"mouse_left", 8192},
        {"CLOSE", 57005},
        {"Space", 4153},
        {" ", 4153},
        {"0x1d", 4125},
        {"0x0", 4096},
        {"0x1ff", 4607},
        {"0x5B", 4096 + 0x5b},
        {"0x200", 0},
        {"0x1000000000", 0},
        {"0x", 0},
        {"0x1g", 0},
        {"0x-1", 0},
        {"0X1d", 0},
        {"", 0},
        {"Left Alt", 0},
        {"pageup", 0},
        {"page  up", 0},
        {"Keypad Enter ", 0},
    };
    // Case does not matter, and an underscore or a single tab may stand for a space. A doubled
    // space, a trailing space or a joined word fails. "0x" with hex digits in either case gives
    // 4096 plus the value, up to 0x1ff. Values above that, no digits, a bad digit, a sign or an
    // uppercase X all fail.
    for (const Case& c : cases) {
        int32_t code = 0;
        EXPECT_EQ(koru_key_code(window, c.name, &code), c.code != 0) << "'" << c.name << "'";
        if (c.code) {
            EXPECT_EQ(code, c.code) << "'" << c.name << "'";
        }
    }
    int32_t code;
    // A null name is refused rather than matched.
    EXPECT_FALSE(koru_key_code(window, nullptr, &code));
}

TEST_F(InputFixture, NamesOfCodes)
{
    struct Case {
        int32_t code;
        const char* name; // none when null
    } const cases[] = {
        {4096 + 57, "Space"},    {4096 + 0x5b, "0x5b"}, {4096 + 0, "0x0"},   {4096 + 56, "0x38"},
        {4096 + 511, "0x1ff"},   {4096 + 284, "Keypad Enter"},              {57005, "Close"},
        {65, nullptr},           {0, nullptr},          {255, nullptr},      {8195, nullptr},
        {65536 + 3, nullptr},    {-1, nullptr},
    };
    // Keyboard codes with a table name get that name, and other codes in the 4096 range come back
    // as lowercase hex of the code minus 4096: 4096 + 56 shows as "0x38". Codes such as 0, 65,
    // 255, 8195, 65539 and -1 have no name.
    for (const Case& c : cases) {
        const char* name = koru_key_name(window, c.code);
        if (c.name) {
            EXPECT_STREQ(name, c.name) << c.code;
        } else {
            EXPECT_EQ(name, nullptr) << c.code;
        }
    }
    // Names are handed out from the store, so they compare by pointer.
    EXPECT_EQ(koru_key_name(window, 4096 + 0x5b), koru_intern("0x5b"));
}

TEST(KeyCodes, SdlScancodesGiveSetOneCodes)
{
    struct Case {
        int scancode;
        int32_t code;
    } const cases[] = {
        {SDL_SCANCODE_A, 4096 + 30},
        {SDL_SCANCODE_M, 4096 + 50},
        {SDL_SCANCODE_N, 4096 + 49},
        {SDL_SCANCODE_ESCAPE, 4097},
        {SDL_SCANCODE_SPACE, 4153},
        {SDL_SCANCODE_LCTRL, 4096 + 29},
        {SDL_SCANCODE_RCTRL, 4096 + 29 + 256},
        {SDL_SCANCODE_LALT, 4096 + 56},
        {SDL_SCANCODE_RALT, 4096 + 56 + 256},
        {SDL_SCANCODE_LGUI, 4096 + 0x5b + 256},
        {SDL_SCANCODE_RGUI, 4096 + 0x5c + 256},
        {SDL_SCANCODE_APPLICATION, 4096 + 0x5d + 256},
        {SDL_SCANCODE_PRINTSCREEN, 4096 + 0x37 + 256},
        {SDL_SCANCODE_SCROLLLOCK, 4096 + 70},
        {SDL_SCANCODE_PAUSE, 4096 + 69},
        {SDL_SCANCODE_NUMLOCKCLEAR, 4096 + 325},
        {SDL_SCANCODE_NONUSBACKSLASH, 4096 + 86},
        {SDL_SCANCODE_KP_ENTER, 4380},
        {SDL_SCANCODE_KP_DIVIDE, 4096 + 309},
        {SDL_SCANCODE_KP_MULTIPLY, 4096 + 55},
        {SDL_SCANCODE_UP, 4096 + 328},
        {SDL_SCANCODE_PAGEDOWN, 4096 + 337},
        {SDL_SCANCODE_F11, 4096 + 87},
        {SDL_SCANCODE_UNKNOWN, 0},
        {SDL_SCANCODE_VOLUMEUP, 0},
        {-1, 0},
        {SDL_NUM_SCANCODES, 0},
    };
    // Codes follow key position, not the alphabet: M is 50 and N is 49. Right-hand modifiers and
    // the GUI, menu and print-screen keys sit 256 above their base. Keys with no code, including
    // unknown and volume keys, and out-of-range values such as -1 or SDL_NUM_SCANCODES, give 0.
    for (const Case& c : cases)
        EXPECT_EQ(koru_key_code_for_scancode(c.scancode), c.code) << c.scancode;
}

TEST(KeyCodes, LetterAndDigitKeysAreShownByTheirOwnNames)
{
    for (int i = 0; i < 26; i++) {
        // A null window is passed, so naming keyboard codes does not need a window.
        const char* name = koru_key_name(nullptr, koru_key_code_for_scancode(SDL_SCANCODE_A + i));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name), std::string(1, char('A' + i)));
    }
    // Digits 1 to 9 are consecutive SDL scancodes, while 0 comes after 9 and is checked on its
    // own.
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(std::string(koru_key_name(nullptr, koru_key_code_for_scancode(SDL_SCANCODE_1 + i))),
                  std::string(1, char('1' + i)));
    EXPECT_STREQ(koru_key_name(nullptr, koru_key_code_for_scancode(SDL_SCANCODE_0)), "0");
}

TEST(Intern, EqualTextsShareOneCopy)
{
    std::vector<std::string> texts;
    // 7919 shares no factor with 600, so (i * 7919) % 600 visits each value below 600 once in a
    // scrambled order, giving 600 distinct texts.
    for (int i = 0; i < 600; i++)
        texts.push_back("intern-test-" + std::to_string((i * 7919) % 600));
    std::vector<const char*> first;
    for (const std::string& t : texts)
        first.push_back(koru_intern(t.c_str()));
    for (size_t i = 0; i < texts.size(); i++) {
        std::string again = texts[i]; // a different buffer with the same text
        EXPECT_EQ(koru_intern(again.c_str()), first[i]);
        EXPECT_STREQ(first[i], texts[i].c_str());
    }
    EXPECT_NE(koru_intern("intern-test-a"), koru_intern("intern-test-b"));
    // A null text interns to null.
    EXPECT_EQ(koru_intern(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Aliases

struct AliasFixture : InputFixture {
    // log() reads the file that home.log_file() names, which is where the layer's messages are
    // checked.
    TestHome home;
    std::string log() { return read_file(home.log_file()); }
    // Aliases last for the run, so every run of a test takes names of its own.
    std::string fresh(const char* base)
    {
        // The counter is static, so it keeps rising across tests and across repeated runs of one
        // test, and each alias name is new.
        static int runs = 0;
        return std::string(base) + "-" + std::to_string(++runs);
    }
};

TEST_F(AliasFixture, AliasResolvesOneLevelAndTheFirstStays)
{
    std::string jump = fresh("alias-test-jump"), hop = fresh("alias-test-hop");
    int32_t code = 0;
    ASSERT_TRUE(koru_alias(jump.c_str(), "Space"));
    ASSERT_TRUE(koru_key_code(window, jump.c_str(), &code));
    EXPECT_EQ(code, 4153);

    // Redefining an alias fails, leaves the first target in place and writes the quoted message to
    // the log.
    EXPECT_FALSE(koru_alias(jump.c_str(), "Esc"));
    EXPECT_NE(log().find("Second alias for '" + jump + "' ('Esc') ignored\n"), std::string::npos);
    ASSERT_TRUE(koru_key_code(window, jump.c_str(), &code));
    EXPECT_EQ(code, 4153);

    // An alias of an alias is not followed.
    ASSERT_TRUE(koru_alias(hop.c_str(), jump.c_str()));
    EXPECT_FALSE(koru_key_code(window, hop.c_str(), &code));

    // Names are matched exactly.
    std::string shouted = jump;
    for (char& c : shouted)
        c = char(toupper(c));
    EXPECT_FALSE(koru_key_code(window, shouted.c_str(), &code));
    // A null name or a null target is refused.
    EXPECT_FALSE(koru_alias(nullptr, "Space"));
    EXPECT_FALSE(koru_alias(fresh("alias-test-none").c_str(), nullptr));
}

TEST_F(AliasFixture, AliasesNameAxesAndButtons)
{
    std::string steer_name = fresh("alias-test-steer"), fire_name = fresh("alias-test-fire");
    InputDevice* d = add("Alias Pad", 4, 2);
    // An alias may target a device axis or button in its full form. The device's name is
    // "AliasPad" because the instance name's space is dropped.
    ASSERT_TRUE(koru_alias(steer_name.c_str(), "AliasPad.axis[1]"));
    ASSERT_TRUE(koru_alias(fire_name.c_str(), "AliasPad.key[2]"));
    AxisHandle* steer = koru_open_axis(window, steer_name.c_str());
    ASSERT_NE(steer, nullptr);
    EXPECT_EQ(steer->device, d);
    EXPECT_EQ(steer->index, 1);
    koru_release_axis(steer);
    int32_t code = 0;
    ASSERT_TRUE(koru_key_code(window, fire_name.c_str(), &code));
    // The aliased button resolves like the direct form: the device id plus button 2.
    EXPECT_EQ(code, d->id + 2);
}

// ---------------------------------------------------------------------------
// Devices

TEST(DeviceNames, SpacesAndDotsGo)
{
    struct Case {
        const char* instance;
        const char* name;
    } const cases[] = {
        {"Joystick 1", "Joystick1"},
        {"Logitech Dual Action.", "LogitechDualAction"},
        {"Mouse", "Mouse"},
        {" . ", ""},
        {"Tab\tStays", "Tab\tStays"},
    };
    // Spaces and dots are dropped from the instance name, while other characters, a tab included,
    // are kept.
    for (const Case& c : cases) {
        char name[64];
        koru_device_name_for(nullptr, c.instance, name, sizeof name);
        EXPECT_STREQ(name, c.name) << c.instance;
    }
    // The name is cut to fit the buffer with room for the terminator, so a 6-byte buffer holds
    // five characters.
    char small[6];
    koru_device_name_for(nullptr, "Joystick 1", small, sizeof small);
    EXPECT_STREQ(small, "Joyst");
}

TEST(DeviceIds, FromTheCharactersOfTheName)
{
    struct Case {
        const char* name;
        int32_t id;
    } const cases[] = {
        {"Joystick1", 0x37cb0000},
        {"Joystick1#2", 0x5afd0000},
        {"Mouse", 0x63270000},
        {"cursor", 0x5b440000},
        {"ab", 0x62610000},
        {"\xff\xfe", 0x7dff0000}, // negative sums still give a positive id
        {"", 65536},              // 0 is never an id
    };
    // Ids come from sums of the name's characters and fill the upper two bytes: "ab" puts 'b'
    // (0x62) in the top byte and 'a' (0x61) below it. An empty name gets 65536, since 0 is never
    // an id.
    for (const Case& c : cases)
        EXPECT_EQ(koru_device_id_for(nullptr, c.name), c.id) << c.name;
}

TEST_F(InputFixture, EqualInstanceNamesGetNumberedNamesAndOwnIds)
{
    InputDevice* first = add("Joystick 1", 4, 2);
    // Repeated instance names get "#2" and "#3" suffixes, and each device gets its own id.
    InputDevice* second = add("Joystick 1", 4, 2);
    InputDevice* third = add("Joystick 1", 4, 2);
    ASSERT_TRUE(first && second && third);
    EXPECT_STREQ(first->name, "Joystick1");
    EXPECT_STREQ(second->name, "Joystick1#2");
    EXPECT_STREQ(third->name, "Joystick1#3");
    EXPECT_EQ(first->id, 0x37cb0000);
    EXPECT_NE(first->id, second->id);
    EXPECT_NE(second->id, third->id);
    EXPECT_EQ(window->devices, third); // newest first
    EXPECT_EQ(third->next, second);
    EXPECT_EQ(second->next, first);
}

TEST_F(InputFixture, TakenIdsMoveOnAndSkipZero)
{
    // Even characters sum to 255 and odd ones to 127: the highest id.
    const char top[] = {127, 100, 127, 27, 1, 0};
    InputDevice* d = add(top, 1, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->id, 0x7fff0000);
    // With 0x7fff0000 taken, asking again for the same name moves past it to 65536, skipping 0.
    // Once the empty-named device holds 65536, the next free id is 2 * 65536.
    EXPECT_EQ(koru_device_id_for(window, top), 65536);
    InputDevice* low = add("", 1, 0);
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(low->id, 65536);
    EXPECT_EQ(koru_device_id_for(window, top), 2 * 65536);
}

TEST_F(InputFixture, DeviceButtons)
{
    // The pad claims 400 buttons, yet button names above 255 are refused below. Small has 4
    // buttons and refuses button 4.
    InputDevice* pad = add("Joystick 1", 400, 2);
    InputDevice* small = add("Small", 4, 0);
    struct Case {
        const char* name;
        InputDevice* device; // none: fails
        int32_t button;
    } const cases[] = {
        {"Joystick1.key[3]", pad, 3},
        {"Joystick1 button 3", pad, 3},
        {"Joystick1 button 0", pad, 0},
        {"Joystick1 button 255", pad, 255},
        {"Joystick1 button 256", nullptr, 0},
        {"Joystick1 button 300", nullptr, 0},
        {"Joystick1 button 99999999999", nullptr, 0},
        {"Joystick1.key[-1]", nullptr, 0},
        {"Joystick1.key[3]x", nullptr, 0},
        {"Joystick1.key[3", nullptr, 0},
        {"Joystick1 button", nullptr, 0},
        {"joystick1.key[3]", nullptr, 0},
        {"Joystick 1.key[3]", nullptr, 0},
        {"Nobody.key[0]", nullptr, 0},
        {"Small.key[3]", small, 3},
        {"Small button 4", nullptr, 0},
    };
    // Both the ".key[n]" form and the " button n" form resolve. The device name must be exact, so
    // the lowercased name and the instance name with its space fail, as do extra, missing or
    // unclosed parts.
    for (const Case& c : cases) {
        int32_t code = 0;
        EXPECT_EQ(koru_key_code(window, c.name, &code), c.device != nullptr) << c.name;
        if (c.device) {
            EXPECT_EQ(code, c.device->id + c.button) << c.name;
        }
    }
    // Four cases resolve to the pad, and each lookup asked the device to enable its buttons, hence
    // four enable calls and buttons_in_use set.
    EXPECT_TRUE(pad->buttons_in_use);
    EXPECT_EQ(fake(pad)->enables, 4);
    // Button codes name back in the " button n" form as interned strings, so the name also matches
    // koru_intern by pointer.
    EXPECT_STREQ(koru_key_name(window, pad->id + 3), "Joystick1 button 3");
    EXPECT_EQ(koru_key_name(window, pad->id + 3), koru_intern("Joystick1 button 3"));
    EXPECT_STREQ(koru_key_name(window, small->id), "Small button 0");
    EXPECT_EQ(koru_key_name(window, 'a'), nullptr); // characters have no names
}

TEST_F(InputFixture, ButtonsStayUnusedWhenTheDeviceRefuses)
{
    InputDevice* pad = add("Stubborn", 4, 0);
    fake(pad)->enable_result = false;
    int32_t code = 0;
    // The name still resolves when enable returns false. Only buttons_in_use stays unset, which
    // keeps the device out of polling.
    ASSERT_TRUE(koru_key_code(window, "Stubborn button 1", &code));
    EXPECT_EQ(code, pad->id + 1);
    EXPECT_FALSE(pad->buttons_in_use);
}

TEST_F(InputFixture, AxisHandlesOpenTheDeviceOnce)
{
    InputDevice* stick = add("Stick", 0, 2);
    AxisHandle* a = koru_open_axis(window, "Stick.axis[0]");
    AxisHandle* b = koru_open_axis(window, "Stick axis 0");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->device, stick);
    EXPECT_EQ(b->index, 0);
    // Both handles share one open of the device. open_axes counts the handles, and close runs only
    // when that count falls back to 0.
    EXPECT_EQ(fake(stick)->opens, 1);
    EXPECT_EQ(stick->open_axes, 2);

    koru_release_axis(a);
    EXPECT_EQ(fake(stick)->closes, 0); // still open for b
    EXPECT_EQ(stick->open_axes, 1);
    koru_release_axis(b);
    EXPECT_EQ(fake(stick)->closes, 1);
    EXPECT_EQ(stick->open_axes, 0);

    // After a full release, opening again calls the device's open anew.
    AxisHandle* again = koru_open_axis(window, "Stick.axis[1]");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(fake(stick)->opens, 2);
    koru_release_axis(again);
    // Releasing null is accepted.
    koru_release_axis(nullptr);
}

TEST_F(InputFixture, AxisNamesThatOpenNothing)
{
    InputDevice* stick = add("Stick", 0, 2);
    // Out-of-range or negative indexes, malformed brackets, a lowercased device name, an unknown
    // device, a bare name, an empty string and a key form all fail without opening the device.
    for (const char* name : {"Stick.axis[2]", "Stick axis 2", "Stick.axis[-1]", "Stick axis -1", "Stick.axis[0",
                             "Stick.axis[0]]", "stick.axis[0]", "Other.axis[0]", "Stick", "", "Stick.key[0]"})
        EXPECT_EQ(koru_open_axis(window, name), nullptr) << name;
    EXPECT_EQ(koru_open_axis(window, nullptr), nullptr);
    EXPECT_EQ(fake(stick)->opens, 0);

    fake(stick)->open_result = false;
    // When the device's open fails, no handle is given and open_axes stays 0.
    EXPECT_EQ(koru_open_axis(window, "Stick.axis[0]"), nullptr);
    EXPECT_EQ(stick->open_axes, 0);
}

TEST_F(InputFixture, RelativeAxesGiveTheMotionSinceTheLastRead)
{
    InputDevice* mouse = add("Rodent", 0, 2);
    AxisHandle* x = koru_open_axis(window, "Rodent.axis[0]");
    AxisHandle* y = koru_open_axis(window, "Rodent.axis[1]");
    ASSERT_TRUE(x && y);
    fake(mouse)->axes[0] = 17;
    fake(mouse)->axes[1] = -4;
    EXPECT_EQ(koru_axis_value(x), 17);
    // The second read is 0 because the relative fake cleared the slot on the first read.
    EXPECT_EQ(koru_axis_value(x), 0);
    EXPECT_EQ(koru_axis_value(y), -4);
    // A null handle reads 0.
    EXPECT_EQ(koru_axis_value(nullptr), 0);
    koru_release_axis(x);
    koru_release_axis(y);
}

TEST_F(InputFixture, ClosingEndsEveryDevice)
{
    std::vector<std::string> destroyed;
    InputDevice* first = add("First", 0, 2);
    InputDevice* second = add("Second", 0, 2);
    Fake* f1 = fake(first);
    Fake* f2 = fake(second);
    f1->destroyed = f2->destroyed = &destroyed;
    AxisHandle* held = koru_open_axis(window, "First.axis[1]");
    ASSERT_NE(held, nullptr);
    // Closing goes newest first. It calls close only for a device with open axes and destroy for
    // every device, then empties the list.
    koru_close_devices(window);
    EXPECT_EQ(window->devices, nullptr);
    EXPECT_EQ(f1->closes, 1);
    EXPECT_EQ(f2->closes, 0); // never opened
    EXPECT_EQ(destroyed, (std::vector<std::string>{"Second", "First"}));
    free(held); // its device is gone; the storage is all that is left
}

TEST_F(InputFixture, AxisNamesOfAWindowWithoutDevices)
{
    // With no devices the list is still an array, ended by a null entry.
    const char* const* names = koru_axis_names(window);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names[0], nullptr);
}

// ---------------------------------------------------------------------------
// The roll call over SDL, with virtual controllers and the offscreen display.
// Both controllers are the same product, whose name is not the device name:
// joysticks SDL's controller database does not know (read raw), or, in the
// fixture after this one, game controllers it knows.

struct RollCallFixture : ::testing::Test {
    // Gives the fixture a log file, where the roll call writes its messages.
    TestHome home;
    KoruWindow* window = new KoruWindow{};
    SDL_Window* screen = nullptr;
    // SDL device indexes of the two virtual pads, or -1 until attached, so TearDown detaches only
    // the pads that were attached.
    int pads[2] = {-1, -1};
    SDL_Joystick* handles[2] = {};
    // The kind and counts passed to attach_virtual_pad. ControllerFixture changes them in its
    // constructor, before SetUp runs.
    SDL_JoystickType kind = SDL_JOYSTICK_TYPE_FLIGHT_STICK;
    int axes = 2, buttons = 4;

    void SetUp() override
    {
        // The offscreen driver is chosen only if video is not yet initialized, since SDL reads
        // that variable when video starts.
        if (!SDL_WasInit(SDL_INIT_VIDEO))
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
        // No window of the test has the keyboard focus, which would otherwise
        // keep controller changes away.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK), 0) << SDL_GetError();
        // A hidden window, used by the mouse test to place the pointer, which also checks that it
        // was created.
        screen = SDL_CreateWindow("input", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
        for (int i = 0; i < 2; i++) {
            pads[i] = attach_virtual_pad("Dust Pad", kind, axes, buttons);
            ASSERT_GE(pads[i], 0) << SDL_GetError();
        }
        for (int i = 0; i < 2; i++) {
            // The test keeps its own handles so it can set the virtual buttons and axes.
            handles[i] = SDL_JoystickOpen(pads[i]);
            ASSERT_NE(handles[i], nullptr) << SDL_GetError();
        }
    }
    void TearDown() override
    {
        koru_close_devices(window);
        delete window;
        for (SDL_Joystick* j : handles)
            if (j)
                SDL_JoystickClose(j);
        // The layer's devices are closed first, then the SDL handles, then the pads, which are
        // detached in the reverse order of attaching.
        for (int i = 1; i >= 0; i--)
            if (pads[i] >= 0)
                SDL_JoystickDetachVirtual(pads[i]);
        if (screen)
            SDL_DestroyWindow(screen);
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK);
    }
    // Finds a device by its exact name in the window's list, or returns null.
    InputDevice* device(const char* name)
    {
        for (InputDevice* d = window->devices; d; d = d->next)
            if (strcmp(d->name, name) == 0)
                return d;
        return nullptr;
    }
    std::string log() { return read_file(home.log_file()); }
    // Controllers of the machine itself may come before the virtual ones
    // and take the first numbers.
    std::string pad_name(int i) { return "Joystick" + std::to_string(pads[i] + 1); }
    // True when the virtual pads took SDL indexes 0 and 1. The alias tests need this because the
    // aliases reach only the first two controllers.
    bool pads_come_first() { return pads[0] == 0 && pads[1] == 1; }
};

TEST_F(RollCallFixture, FindsTheMouseTheControllersAndTheCursor)
{
    koru_open_devices(window);
    std::vector<std::string> names;
    for (InputDevice* d = window->devices; d; d = d->next)
        names.push_back(d->name);
    // The list holds at least the cursor, the two pads and the mouse. The cursor is newest and the
    // mouse oldest.
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names.front(), "cursor");
    EXPECT_EQ(names.back(), "Mouse");
    // Named by their place in the roll call, not by the product.
    InputDevice* first = device(pad_name(0).c_str());
    InputDevice* second = device(pad_name(1).c_str());
    ASSERT_TRUE(first && second);
    // Pad names are "Joystick" plus the SDL index plus one, so consecutive indexes give
    // consecutive numbers.
    EXPECT_EQ(pad_name(1), "Joystick" + std::to_string(pads[0] + 2));
    EXPECT_EQ(second->next, first); // attached later, so listed first
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(first->button_count, 4);
    EXPECT_EQ(first->axis_count, 2);
    EXPECT_EQ(device("cursor")->button_count, 0);
    EXPECT_EQ(device("cursor")->axis_count, 2);
    EXPECT_EQ(device("Mouse")->button_count, 3);

    std::vector<std::string> axes;
    const char* const* listed = koru_axis_names(window);
    for (; *listed; listed++)
        axes.push_back(*listed);
    std::vector<std::string> expected = {pad_name(0) + " axis 0", pad_name(0) + " axis 1", pad_name(1) + " axis 0",
                                         pad_name(1) + " axis 1"};
    ASSERT_GE(axes.size(), expected.size());
    // Only the last four listed axes are compared, since controllers of the machine may be listed
    // first. The entries are interned, so the first expected name matches by pointer.
    EXPECT_EQ(std::vector<std::string>(axes.end() - 4, axes.end()), expected);
    EXPECT_EQ(koru_intern(expected[0].c_str()), koru_axis_names(window)[axes.size() - 4]);

    std::string text = log();
    const std::string instance = "Joystick " + std::to_string(pads[1] + 1);
    // The log gives the instance name with the product in parentheses, the counts and the axis
    // kinds, and names each added axis after its device, all between the start and end lines.
    for (const std::string& line : {std::string("DirectInput roll call...\n"), instance + " (Dust Pad)\n",
                                    std::string("2 axes, 4 keys\n"), std::string("axis 0 is absolute\n"),
                                    "Adding axis \"" + pad_name(1) + " axis 1\"\n",
                                    std::string("End of DirectInput roll call\n")})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_LT(text.find("roll call..."), text.find("End of DirectInput roll call"));

    koru_close_devices(window);
    EXPECT_EQ(window->devices, nullptr);
    text = log();
    // Closing logs one line per device. The mouse's line comes after the pads' lines, following
    // the list's newest-first order.
    for (const std::string& line : {"Killing " + pad_name(1) + "\n", "Killing " + pad_name(0) + "\n",
                                    std::string("Killing Mouse\n")})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_LT(text.find("Killing " + pad_name(0) + "\n"), text.find("Killing Mouse\n"));
}

// Whatever the product, the aliases reach the mouse and the first two
// controllers of the roll call.
TEST_F(RollCallFixture, AliasTableNamesTheMouseAndTheFirstTwoControllers)
{
    if (!pads_come_first())
        GTEST_SKIP() << "a controller of this machine is the first one";
    koru_open_devices(window);
    struct Case {
        const char* alias;
        const char* device;
        bool axis; // else a button
        int32_t number;
    } const cases[] = {
        {"mouse-x", "Mouse", true, 0},          {"mouse-y", "Mouse", true, 1},
        {"mouse-left", "Mouse", false, 0},      {"mouse-right", "Mouse", false, 1},
        {"mouse-middle", "Mouse", false, 2},    {"joystick-a-x", "Joystick1", true, 0},
        {"joystick-a-y", "Joystick1", true, 1}, {"joystick-a-1", "Joystick1", false, 0},
        {"joystick-a-2", "Joystick1", false, 1}, {"joystick-b-x", "Joystick2", true, 0},
        {"joystick-b-y", "Joystick2", true, 1}, {"joystick-b-1", "Joystick2", false, 0},
        {"joystick-b-2", "Joystick2", false, 1},
    };
    // Axis aliases are checked by opening a handle, and button aliases by the code they give.
    // Mouse buttons 0 to 2 are left, right and middle.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alias);
        InputDevice* d = device(c.device);
        ASSERT_NE(d, nullptr);
        if (c.axis) {
            AxisHandle* h = koru_open_axis(window, c.alias);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->device, d);
            EXPECT_EQ(h->index, c.number);
            koru_release_axis(h);
        } else {
            int32_t code = 0;
            ASSERT_TRUE(koru_key_code(window, c.alias, &code));
            EXPECT_EQ(code, d->id + c.number);
        }
    }
    // "a" is the controller SDL lists first, "b" the second.
    AxisHandle* a = koru_open_axis(window, "joystick-a-y");
    AxisHandle* b = koru_open_axis(window, "joystick-b-y");
    ASSERT_TRUE(a && b);
    // Setting different values on the two pads shows that each alias reads its own controller.
    SDL_JoystickSetVirtualAxis(handles[0], 1, 1000);
    SDL_JoystickSetVirtualAxis(handles[1], 1, -2000);
    EXPECT_EQ(koru_axis_value(a), 1000);
    EXPECT_EQ(koru_axis_value(b), -2000);
    koru_release_axis(a);
    koru_release_axis(b);
}

TEST_F(RollCallFixture, BoundControllerButtonsBecomeEvents)
{
    if (!pads_come_first())
        GTEST_SKIP() << "a controller of this machine is the first one";
    koru_open_devices(window);
    InputDevice* first = device("Joystick1");
    ASSERT_NE(first, nullptr);
    int32_t code = 0;
    ASSERT_TRUE(koru_key_code(window, "joystick-a-1", &code));
    EXPECT_EQ(code, first->id + 0);
    EXPECT_TRUE(first->buttons_in_use);

    KoruEvent e;
    // No button is pressed yet, so the take comes back empty.
    EXPECT_FALSE(koru_next_event(window, &e));
    SDL_JoystickSetVirtualButton(handles[0], 0, SDL_PRESSED);
    SDL_JoystickSetVirtualButton(handles[1], 1, SDL_PRESSED); // not bound
    // The take polls the bound first controller, which posts its button change.
    ASSERT_TRUE(koru_next_event(window, &e));
    EXPECT_EQ(e.code, first->id);
    EXPECT_TRUE(e.pressed);
    // The unbound second pad's press produced no event.
    EXPECT_FALSE(koru_next_event(window, &e));

    SDL_JoystickSetVirtualButton(handles[0], 0, SDL_RELEASED);
    ASSERT_TRUE(koru_next_event(window, &e));
    EXPECT_EQ(e.code, first->id);
    EXPECT_FALSE(e.pressed);
    // The release keeps the same code, and that code names back in the " button n" form.
    EXPECT_STREQ(koru_key_name(window, e.code), "Joystick1 button 0");
}

TEST_F(RollCallFixture, ControllerAxesReadTheirPosition)
{
    koru_open_devices(window);
    AxisHandle* x = koru_open_axis(window, (pad_name(0) + ".axis[0]").c_str());
    AxisHandle* other = koru_open_axis(window, (pad_name(1) + " axis 1").c_str());
    ASSERT_TRUE(x && other);
    struct Case {
        int16_t set;
        int32_t read;
    } const cases[] = {{12345, 12345}, {32767, 32767}, {-32768, -32767}, {0, 0}};
    for (const Case& c : cases) {
        SDL_JoystickSetVirtualAxis(handles[0], 0, c.set);
        // The other pad's axis is set on every round to show that reads do not cross between pads.
        SDL_JoystickSetVirtualAxis(handles[1], 1, -100);
        EXPECT_EQ(koru_axis_value(x), c.read) << c.set;
        EXPECT_EQ(koru_axis_value(x), c.read) << "absolute axes keep their value";
        EXPECT_EQ(koru_axis_value(other), -100);
    }
    koru_release_axis(x);
    koru_release_axis(other);
}

// SDL can only be handed real pointer motion, so the mouse's motion is left
// to the relative fake above; its axes and the cursor's are checked here.
TEST_F(RollCallFixture, MouseAxesAndCursorPosition)
{
    ASSERT_NE(screen, nullptr) << SDL_GetError();
    koru_open_devices(window);
    InputDevice* mouse = device("Mouse");
    ASSERT_NE(mouse, nullptr);
    AxisHandle* mx = koru_open_axis(window, "mouse-x");
    AxisHandle* my = koru_open_axis(window, "mouse-y");
    AxisHandle* cx = koru_open_axis(window, "cursor-x");
    AxisHandle* cy = koru_open_axis(window, "cursor-y");
    ASSERT_TRUE(mx && my && cx && cy);
    EXPECT_EQ(mx->device, mouse);
    EXPECT_EQ(my->index, 1);
    // The mouse has two axes, so index 2 opens nothing.
    EXPECT_EQ(koru_open_axis(window, "Mouse.axis[2]"), nullptr);
    int32_t code = 0;
    ASSERT_TRUE(koru_key_code(window, "mouse-middle", &code));
    EXPECT_EQ(code, mouse->id + 2);

    // Placing the pointer inside the hidden window sets what the cursor axes read back: 30 and 15.
    SDL_WarpMouseInWindow(screen, 30, 15);
    EXPECT_EQ(koru_axis_value(cx), 30);
    EXPECT_EQ(koru_axis_value(cy), 15);
    // Nothing in the mouse's relative axes or the absolute list.
    for (const char* const* name = koru_axis_names(window); *name; name++)
        EXPECT_EQ(std::string(*name).find("Mouse"), std::string::npos) << *name;
    for (AxisHandle* h : {mx, my, cx, cy})
        koru_release_axis(h);
}

// Game controllers SDL's database knows: read through the standard layout,
// their buttons and axes named as a player knows them.
struct ControllerFixture : RollCallFixture {
    // Set in the constructor so that SetUp attaches game-controller pads with the full axis and
    // button counts of the standard layout.
    ControllerFixture()
    {
        kind = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        axes = SDL_CONTROLLER_AXIS_MAX;
        buttons = SDL_CONTROLLER_BUTTON_MAX;
    }
    // Attaches one more pad with a different product name, which the plug-in log line shows.
    int attach() { return attach_virtual_pad("Dust Pad Pro"); }
};

TEST_F(ControllerFixture, PartsAreNamedByTheStandardLayout)
{
    if (!pads_come_first())
        GTEST_SKIP() << "a controller of this machine is the first one";
    koru_open_devices(window);
    InputDevice* first = device("Controller1");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(device("Controller2"), nullptr);
    // Pads SDL knows as game controllers are named "Controller" plus a number instead of
    // "Joystick".
    EXPECT_EQ(device("Joystick1"), nullptr);
    EXPECT_EQ(first->button_count, SDL_CONTROLLER_BUTTON_MAX);
    EXPECT_EQ(first->axis_count, SDL_CONTROLLER_AXIS_MAX);
    EXPECT_NE(log().find("Controller 1 (Dust Pad)\n"), std::string::npos);

    // Buttons: by name (any case) or by number, named back by name.
    struct Button {
        const char* name;
        int32_t button; // -1: resolves to nothing
    } const named[] = {
        {"Controller1 A", SDL_CONTROLLER_BUTTON_A},
        {"Controller1 Y", SDL_CONTROLLER_BUTTON_Y},
        {"controller1 left shoulder", -1}, // the device name is exact
        {"Controller1 left shoulder", SDL_CONTROLLER_BUTTON_LEFTSHOULDER},
        {"Controller1 D-pad Up", SDL_CONTROLLER_BUTTON_DPAD_UP},
        {"Controller1 button 3", SDL_CONTROLLER_BUTTON_Y},
        {"Controller1.key[6]", SDL_CONTROLLER_BUTTON_START},
        {"Controller1 Z", -1},
        {"Controller1  A", -1},
        {"Controller1", -1},
        {"Controller3 A", -1},
    };
    // Part names ignore case after the exact device name. A doubled space, an unknown part or an
    // unknown device fails. Numbered forms give the SDL button index, so button 3 is Y.
    for (const Button& c : named) {
        SCOPED_TRACE(c.name);
        int32_t code = 0;
        ASSERT_EQ(koru_key_code(window, c.name, &code), c.button >= 0);
        if (c.button < 0)
            continue;
        EXPECT_EQ(code, first->id + c.button);
    }
    EXPECT_STREQ(koru_key_name(window, first->id + SDL_CONTROLLER_BUTTON_Y), "Controller1 Y");
    EXPECT_STREQ(koru_key_name(window, first->id + SDL_CONTROLLER_BUTTON_DPAD_UP), "Controller1 D-pad Up");

    // Axes: the list names them, and a pressed trigger reads its travel.
    std::vector<std::string> listed;
    for (const char* const* a = koru_axis_names(window); *a; a++)
        listed.push_back(*a);
    EXPECT_NE(std::find(listed.begin(), listed.end(), "Controller1 Right Trigger"), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), "Controller2 Left Stick X"), listed.end());
    AxisHandle* trigger = koru_open_axis(window, "Controller1 right trigger");
    AxisHandle* stick = koru_open_axis(window, "Controller1 axis 0");
    ASSERT_TRUE(trigger && stick);
    EXPECT_EQ(trigger->index, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    // The trigger reads 0 before it is pressed.
    EXPECT_EQ(koru_axis_value(trigger), 0);
    SDL_JoystickSetVirtualAxis(handles[0], SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    SDL_JoystickSetVirtualAxis(handles[0], SDL_CONTROLLER_AXIS_LEFTX, -32768);
    EXPECT_EQ(koru_axis_value(trigger), 32767);
    // -32768 on the stick reads -32767, as it does for raw joysticks.
    EXPECT_EQ(koru_axis_value(stick), -32767);
    // A trailing character makes the part name unknown.
    EXPECT_EQ(koru_open_axis(window, "Controller1 Right Trigger2"), nullptr);
    koru_release_axis(trigger);
    koru_release_axis(stick);
}

// Plugged in while the window is open, a controller joins; pulled out, it
// lets go of its buttons and its axes read 0, and plugged in again it is the
// same device, with its bindings and handles.
TEST_F(ControllerFixture, PluggedInPulledOutAndPluggedInAgain)
{
    if (!pads_come_first())
        GTEST_SKIP() << "a controller of this machine is the first one";
    koru_open_devices(window);
    // Nothing has changed since the roll call, so the flag is clear.
    EXPECT_FALSE(koru_take_devices_changed(window));
    // Devices present at the roll call are announced again: nothing changes.
    koru_device_added(window, pads[0]);
    EXPECT_FALSE(koru_take_devices_changed(window));

    int index = attach();
    ASSERT_GE(index, 0) << SDL_GetError();
    int32_t code = 0;
    // The pad is attached but not yet announced, so it has no name.
    EXPECT_FALSE(koru_key_code(window, "Controller3 A", &code));
    koru_device_added(window, index);
    // Taking the flag clears it, so the second take is false.
    EXPECT_TRUE(koru_take_devices_changed(window));
    EXPECT_FALSE(koru_take_devices_changed(window));
    InputDevice* third = device("Controller3");
    ASSERT_NE(third, nullptr);
    ASSERT_TRUE(koru_key_code(window, "Controller3 A", &code));
    AxisHandle* trigger = koru_open_axis(window, "Controller3 Left Trigger");
    ASSERT_NE(trigger, nullptr);

    SDL_Joystick* pad = SDL_JoystickOpen(index);
    ASSERT_NE(pad, nullptr);
    const SDL_JoystickID instance = SDL_JoystickInstanceID(pad);
    KoruEvent e;
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    // The lookup of "Controller3 A" above bound the button, so the take polls the new pad and
    // returns the press.
    ASSERT_TRUE(koru_next_event(window, &e));
    EXPECT_EQ(e.code, code);
    EXPECT_TRUE(e.pressed);
    EXPECT_EQ(koru_axis_value(trigger), 32767);

    // Pulled out with A held and the trigger pressed.
    SDL_JoystickClose(pad);
    SDL_JoystickDetachVirtual(index);
    // Removal by instance id releases each held bound button and zeroes the axes, and the record
    // stays in the list under the same name.
    koru_device_removed(window, instance);
    EXPECT_TRUE(koru_take_devices_changed(window));
    ASSERT_TRUE(koru_next_event(window, &e));
    EXPECT_EQ(e.code, code);
    EXPECT_FALSE(e.pressed);
    EXPECT_EQ(koru_axis_value(trigger), 0);
    EXPECT_EQ(device("Controller3"), third);
    EXPECT_NE(log().find("Controller3 pulled out\n"), std::string::npos);
    koru_device_removed(window, instance); // told twice: nothing more
    EXPECT_FALSE(koru_take_devices_changed(window));

    // Plugged in again: the same record takes it.
    index = attach();
    ASSERT_GE(index, 0);
    koru_device_added(window, index);
    // The returning pad reuses the Controller3 record rather than adding Controller4, and the open
    // trigger handle reads from it again.
    EXPECT_TRUE(koru_take_devices_changed(window));
    EXPECT_EQ(device("Controller3"), third);
    EXPECT_EQ(device("Controller4"), nullptr);
    EXPECT_NE(log().find("Controller3 plugged in again (Dust Pad Pro)\n"), std::string::npos);
    pad = SDL_JoystickOpen(index);
    ASSERT_NE(pad, nullptr);
    // The trigger reads 0 until the new pad's axis is set.
    EXPECT_EQ(koru_axis_value(trigger), 0);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    EXPECT_EQ(koru_axis_value(trigger), 32767);
    koru_release_axis(trigger);
    // The test closes the devices and detaches this pad itself, because TearDown detaches only the
    // first two pads.
    koru_close_devices(window);
    SDL_JoystickClose(pad);
    SDL_JoystickDetachVirtual(index);
}

} // namespace
