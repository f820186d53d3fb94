// The keys overlay: what it lists, F1 showing and hiding it, and its
// first showing going with the first key.
#include "base/alloc.h"
#include "core/keys.h"
#include "core/loop.h"
#include "data/config.h"
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct KeyHelpTest : ::testing::Test {
    TestHome home;
    void SetUp() override
    {
        config_defaults();
        loop_state = {};
        menu_open(&menu, menu_closed);
    }
    void TearDown() override
    {
        loop_state = {};
        config_defaults();
    }
    static std::string keys_of(const char* what)
    {
        for (const KeyHelpLine& line : key_help_lines())
            if (line.what == what)
                return line.keys;
        return "(no line)";
    }
};

TEST_F(KeyHelpTest, ListsTheKeysBoundNow)
{
    EXPECT_EQ(keys_of("Throttle"), "x");
    EXPECT_EQ(keys_of("Chat"), "t");
    EXPECT_EQ(keys_of("Menus"), "esc");
    // Rebound, unbound, or on a stick.
    config.throttle_key.key_name = intern_string("q");
    config.front_brake_key.key_name = nullptr;
    config.left_key.axis_name = intern_string("joystick-x");
    EXPECT_EQ(keys_of("Throttle"), "q");
    EXPECT_EQ(keys_of("Front Brake"), "(not bound)");
    EXPECT_EQ(keys_of("Left"), "left or joystick-x");
}

TEST_F(KeyHelpTest, F1ShowsAndHidesTheKeysAndTheFirstShowingGoesWithAKey)
{
    loop_state.help_key = 4096 + 59;
    const int32_t f1 = loop_state.help_key, other = 4096 + 48; // "b"
    const struct {
        int32_t key;
        bool pressed;
        bool shown;
    } steps[] = {
        {f1, true, true}, {f1, false, true}, {other, true, true}, // shown by F1, it stays
        {f1, true, false}, {other, true, false},
    };
    for (const auto& s : steps) {
        loop_key(s.key, s.pressed);
        EXPECT_EQ(loop_state.key_help, s.shown) << s.key << (s.pressed ? " pressed" : " let go");
    }
    // The very first start shows them until the first key.
    loop_state.key_help = loop_state.key_help_until_key = true;
    loop_key(other, false);
    EXPECT_TRUE(loop_state.key_help) << "letting go of a key is no key";
    loop_key(other, true);
    EXPECT_FALSE(loop_state.key_help);
}

} // namespace
