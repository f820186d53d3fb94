// The rider description: written in full or, when that would not fit, in
// short, and split again however much of it arrived.
#include "net/packets.h"
#include "net/rider_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The seven fields in order are bike, riding gear, bike graphics, wheels, helmet, number and name.
const RiderDescription ann = {"dl250(2009)", "gear-red.png", "dl250-red.png", "wheels-alt1.png", "helmet-2.png",
                              "7", "Ann"};
// The full form joins the five look fields with '|', then puts the number and the name each on its
// own line.
const std::string ann_full = "dl250(2009)|gear-red.png|dl250-red.png|wheels-alt1.png|helmet-2.png\n7\nAnn";

// Each case compares the full form's length with `space`. At exactly `space` bytes the full form
// is used; one byte over and only bike, number and name are written. The short form is returned
// even when it is still longer than `space`, as the long name shows. Inside a field, '|' and '\n'
// become spaces, except in the name, where only '\n' is replaced.
TEST(RiderText, FullFormOrShortWhenItWouldNotFit)
{
    const struct {
        const char* what;
        RiderDescription rider;
        size_t space;
        std::string expected;
    } cases[] = {
        {"every field", ann, net_client_info_text_space, ann_full},
        {"the bike's own look: empty fields", {"dz125", "", "", "", "", "12", "Bo"}, 100, "dz125||||\n12\nBo"},
        {"nothing at all", {}, 100, "||||\n\n"},
        {"exactly the space", ann, ann_full.size(), ann_full},
        {"a byte over: short", ann, ann_full.size() - 1, "dl250(2009)\n7\nAnn"},
        {"a name too long for the info packet",
         {"dz125", "gear.png", "", "", "", "3", std::string(net_client_info_text_space, 'n')},
         net_client_info_text_space, "dz125\n3\n" + std::string(net_client_info_text_space, 'n')},
        {"separators inside fields", {"dz|125", "a|b", "", "", "", "1\n2", "Bo\nb|y"}, 100,
         "dz 125|a b|||\n1 2\nBo b|y"},
        {"separators inside fields, short", {"dz|125", "a|b", "", "", "", "1\n2", "Bo\nb|y"}, 10,
         "dz 125\n1 2\nBo b|y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rider_text(c.rider, c.space), c.expected) << c.what;
}

// Splitting never fails. Pieces that did not arrive stay empty, look fields past the fifth are
// dropped, the number keeps at most three characters, and the name ends at the next line feed.
TEST(RiderText, SplitKeepsWhatArrived)
{
    const struct {
        const char* what;
        std::string text;
        RiderDescription expected;
    } cases[] = {
        {"full", ann_full, ann},
        {"short form", "dz125\n12\nBo", {"dz125", "", "", "", "", "12", "Bo"}},
        {"trailing fields missing", "dz125|gear.png\n12\nBo", {"dz125", "gear.png", "", "", "", "12", "Bo"}},
        {"empty fields kept empty", "dz125||graphics.png||helmet.png\n1\nCy",
         {"dz125", "", "graphics.png", "", "helmet.png", "1", "Cy"}},
        {"fields past the fifth ignored", "a|b|c|d|e|f\n1\nCy", {"a", "b", "c", "d", "e", "1", "Cy"}},
        {"no line feed: no number, no name", "dz125|gear.png", {"dz125", "gear.png", "", "", "", "", ""}},
        {"one line feed: a number, no name", "dz125\n42", {"dz125", "", "", "", "", "42", ""}},
        {"number cut to three characters", "dz125\n12345\nBo", {"dz125", "", "", "", "", "123", "Bo"}},
        {"name up to the next line feed", "dz125\n7\nBo\nmore\nlines", {"dz125", "", "", "", "", "7", "Bo"}},
        {"empty lines", "\n\n", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fields are compared one by one, so a failure names the field that differs.
        const RiderDescription r = split_rider_text(c.text);
        EXPECT_EQ(r.bike, c.expected.bike);
        EXPECT_EQ(r.riding_gear, c.expected.riding_gear);
        EXPECT_EQ(r.bike_graphics, c.expected.bike_graphics);
        EXPECT_EQ(r.wheels, c.expected.wheels);
        EXPECT_EQ(r.helmet, c.expected.helmet);
        EXPECT_EQ(r.number, c.expected.number);
        EXPECT_EQ(r.name, c.expected.name);
    }
}

} // namespace
