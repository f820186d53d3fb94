/*
 * Tests the tileinfo and texturelist readers, which turn track text into a Terrain's materials,
 * and the two curves read from them: friction against slip speed and rolling resistance against
 * speed and sinkage. Each test parses text through the fixture, which names the stream as a track
 * load would, so every warning in the message log ends with the line and the file name without its
 * leading '@'. The log is cleared before each test, and before each case where a test loops over
 * inputs, so a case sees only its own warnings. Tests also cover range clamping, the 256-material
 * limit and the transition codes taken from texture names.
 */
#include "track/material.h"
#include "track/terrain.h"
#include "track_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The least speed a curve point keeps; a speed of 0 or below is raised to it, as
// CurvePointsAreClamped shows.
constexpr float min_speed = 1.0f / 1048576.0f;

// A warning as posted for a line of the test's tileinfo.
std::string at(const std::string& warning, int line, const char* file = "t/tileinfo")
{
    return warning + " (line " + std::to_string(line) + " of '" + file + "')\n";
}

class MaterialTest : public ::testing::Test {
protected:
    // A fresh terrain for each test; cases inside a test reset it with Terrain{} so materials and
    // counts start at zero.
    std::unique_ptr<Terrain> terrain = new_terrain();

    void SetUp() override { clear_message_log(); }

    // Read under the data name a track load gives the file.
    void tileinfo(const std::string& text)
    {
        // An ASSERT here returns only from this helper, not from the test, so a null stream makes
        // the test skip the parse and fail on its later checks.
        DataStream* stream = text_stream(text);
        ASSERT_NE(stream, nullptr);
        // Set before parsing, since the warnings take their file name from the stream's data name.
        data_set_name(stream, "@t/tileinfo");
        parse_tileinfo(terrain.get(), stream);
        data_close(stream);
    }
    void texturelist(const std::string& text)
    {
        DataStream* stream = text_stream(text);
        ASSERT_NE(stream, nullptr);
        data_set_name(stream, "@t/texturelist");
        parse_texturelist(terrain.get(), stream);
        data_close(stream);
    }
    // Reads without bounds checks, so callers check material_count first.
    const TileMaterial& material(int k) const { return terrain->materials[k]; }
};

TEST_F(MaterialTest, DefaultsHoldUntilTheFileSetsThem)
{
    tileinfo("addtile\n");
    ASSERT_EQ(terrain->material_count, 1);
    const TileMaterial& m = material(0);
    // Only the first point of each default curve has a speed (1); the rest stay at 0.
    for (int k = 0; k < 8; k++) {
        EXPECT_FLOAT_EQ(m.friction[k], 1);
        EXPECT_FLOAT_EQ(m.friction_speed[k], k == 0 ? 1 : 0);
        EXPECT_FLOAT_EQ(m.roll_resist[k][0], 5);
        EXPECT_FLOAT_EQ(m.roll_resist[k][1], 15);
        EXPECT_FLOAT_EQ(m.roll_speed[k], k == 0 ? 1 : 0);
    }
    EXPECT_EQ(m.texture, 0u);
    for (const RoostType& r : m.roost) {
        EXPECT_EQ(r.kind, roost_none);
        EXPECT_FLOAT_EQ(r.count, 10);
        EXPECT_FLOAT_EQ(r.dig, 1);
        EXPECT_FLOAT_EQ(r.slip_threshold, 4);
        EXPECT_FLOAT_EQ(r.slow_angle, 1.5707964f);
        EXPECT_FLOAT_EQ(r.fast_angle, 0.19634955f);
        EXPECT_FLOAT_EQ(r.slow_speed, 0);
        EXPECT_FLOAT_EQ(r.fast_speed, 64);
        EXPECT_FLOAT_EQ(r.size, 0.25f);
        EXPECT_FLOAT_EQ(r.grow, 4);
        EXPECT_FLOAT_EQ(r.drag, 0.5f);
        EXPECT_FLOAT_EQ(r.vscale, 1);
        EXPECT_FLOAT_EQ(r.randomize, 15);
        EXPECT_EQ(std::vector<int>(r.colour, r.colour + 4), (std::vector<int>{255, 255, 255, 255}));
        EXPECT_EQ(std::vector<int>(r.fade, r.fade + 4), (std::vector<int>{0, 0, 0, -2}));
    }
    // No friction line: grip 1 at every slip speed.
    for (float s : {0.0f, 0.5f, 1.0f, 7.0f, 1000.0f})
        EXPECT_FLOAT_EQ(material_friction(&m, s), 1) << s;
    // Sinkage 0 gives the low force and sinkage 1 the high one, here the defaults 5 and 15.
    EXPECT_FLOAT_EQ(material_roll_resist(&m, 3, 0), 5);
    EXPECT_FLOAT_EQ(material_roll_resist(&m, 3, 1), 15);
    EXPECT_TRUE(posted_messages().empty());
}

TEST_F(MaterialTest, EveryKeywordAndRoostParameter)
{
    // Leading blanks, tabs, blank lines and a \r before the newline are all accepted around
    // keywords.
    tileinfo("  texture @tracks/t/mud.png\r\n"
             "\n"
             "friction 1.2 10\n"
             "\tfriction 0.8 20\n"
             "roll_resist 4 8 10\n"
             "roll_resist 2 6 20\n"
             "roost texture=@spray.png count=2.5 dig=0 slip_threshold=3 slow_angle=1 fast_angle=0.25"
             " slow_speed=2 fast_speed=40 size=0.5 grow=2 drag=0.25 vscale=1.5 randomize=7"
             " r=10 g=20 b=30 a=40 fade_r=128 fade_g=-256 fade_b=384.9 fade_a=-100\n"
             "roost splash=1\n"
             "roost splash=0 count=1\n"
             "addtile\n"
             "texture @grass.png\n"
             "addtile\n");
    EXPECT_TRUE(posted_messages().empty());
    ASSERT_EQ(terrain->material_count, 2);
    const TileMaterial& m = material(0);
    // Two friction points fill indexes 0 and 1; index 2 keeps speed 0.
    EXPECT_FLOAT_EQ(m.friction[0], 1.2f);
    EXPECT_FLOAT_EQ(m.friction_speed[0], 10);
    EXPECT_FLOAT_EQ(m.friction[1], 0.8f);
    EXPECT_FLOAT_EQ(m.friction_speed[1], 20);
    EXPECT_FLOAT_EQ(m.friction_speed[2], 0);
    EXPECT_FLOAT_EQ(m.roll_resist[1][0], 2);
    EXPECT_FLOAT_EQ(m.roll_resist[1][1], 6);
    EXPECT_FLOAT_EQ(m.roll_speed[1], 20);

    const RoostType& r = m.roost[0];
    EXPECT_EQ(r.kind, roost_roost);
    EXPECT_FLOAT_EQ(r.count, 2.5f);
    EXPECT_FLOAT_EQ(r.dig, 0);
    EXPECT_FLOAT_EQ(r.slip_threshold, 3);
    EXPECT_FLOAT_EQ(r.slow_angle, 1);
    EXPECT_FLOAT_EQ(r.fast_angle, 0.25f);
    EXPECT_FLOAT_EQ(r.slow_speed, 2);
    EXPECT_FLOAT_EQ(r.fast_speed, 40);
    EXPECT_FLOAT_EQ(r.size, 0.5f);
    EXPECT_FLOAT_EQ(r.grow, 2);
    EXPECT_FLOAT_EQ(r.drag, 0.25f);
    EXPECT_FLOAT_EQ(r.vscale, 1.5f);
    EXPECT_FLOAT_EQ(r.randomize, 7);
    EXPECT_EQ(std::vector<int>(r.colour, r.colour + 4), (std::vector<int>{10, 20, 30, 40}));
    // Per second in the file, per 1/128 s step in memory, truncated to zero.
    EXPECT_EQ(std::vector<int>(r.fade, r.fade + 4), (std::vector<int>{1, -2, 3, 0}));

    // splash=1 makes a splash that keeps the default count 10; splash=0 with count=1 stays a plain
    // roost.
    EXPECT_EQ(m.roost[1].kind, roost_splash);
    EXPECT_FLOAT_EQ(m.roost[1].count, 10);
    EXPECT_EQ(m.roost[2].kind, roost_roost);
    EXPECT_FLOAT_EQ(m.roost[2].count, 1);
    // Only three roost lines were given, so the fourth slot keeps its default kind.
    EXPECT_EQ(m.roost[3].kind, roost_none);

    // The second material starts over from the defaults.
    EXPECT_FLOAT_EQ(material(1).friction_speed[1], 0);
    EXPECT_EQ(material(1).roost[0].kind, roost_none);
}

struct CurveCase {
    float speed;
    float value;
};

TEST_F(MaterialTest, FrictionIsInterpolatedInSquaredSpeed)
{
    // The same two points in rising and in falling order.
    for (const char* text : {"friction 1.2 10\nfriction 0.8 20\naddtile\n", "friction 0.8 20\nfriction 1.2 10\naddtile\n"}) {
        SCOPED_TRACE(text);
        *terrain = Terrain{};
        tileinfo(text);
        const TileMaterial& m = material(0);
        EXPECT_FLOAT_EQ(m.friction_speed[0], 10);
        // Below the first point and above the last the value is flat, and a negative speed acts
        // like its positive. Between the points it blends in speed squared: 250 is halfway from
        // 100 to 400, which gives 1.0, and 175 is a quarter of the way, which gives 1.1.
        const CurveCase cases[] = {
            {0, 1.2f}, {5, 1.2f}, {-5, 1.2f}, {10, 1.2f}, {std::sqrt(250.0f), 1.0f},
            {std::sqrt(175.0f), 1.1f}, {20, 0.8f}, {25, 0.8f}, {1e30f, 0.8f},
        };
        for (const CurveCase& c : cases)
            EXPECT_NEAR(material_friction(&m, c.speed), c.value, 1e-5f) << c.speed;
    }
}

TEST_F(MaterialTest, FrictionPointsOfEqualSpeedKeepTheirOrder)
{
    // Sorting by speed keeps the file order among equal speeds, so 0.9 at 10 stays before 0.5 at
    // 10, and 0.3 at 30 comes last.
    tileinfo("friction 0.3 30\nfriction 0.9 10\nfriction 0.5 10\naddtile\n");
    const TileMaterial& m = material(0);
    EXPECT_FLOAT_EQ(m.friction[0], 0.9f);
    EXPECT_FLOAT_EQ(m.friction[1], 0.5f);
    EXPECT_FLOAT_EQ(m.friction[2], 0.3f);
    // The first of the equal points ends the flat start, the last one begins
    // the ramp to the next point.
    EXPECT_FLOAT_EQ(material_friction(&m, 9), 0.9f);
    EXPECT_FLOAT_EQ(material_friction(&m, 10), 0.5f);
    // 500 is halfway between 100 and 900 in speed squared, so the value is halfway from 0.5 to
    // 0.3, which gives 0.4.
    EXPECT_NEAR(material_friction(&m, std::sqrt(500.0f)), 0.4f, 1e-6f);
}

TEST_F(MaterialTest, RollingResistanceIsInterpolatedInSpeedAndSinkage)
{
    // Each line gives low force, high force and speed; sorted, this is (4,8) at 10 and (2,6) at
    // 20.
    tileinfo("roll_resist 2 6 20\nroll_resist 4 8 10\naddtile\n");
    const TileMaterial& m = material(0);
    struct Case {
        float speed, sinkage, force;
    };
    // Unlike friction, rolling resistance blends linearly in speed: at 15 the low force is 3 and
    // the high force 7, so sinkage 0.25 gives 3 + 0.25 * 4 = 4. Below 10 and above 20 the curve is
    // flat.
    const Case cases[] = {
        {0, 0, 4}, {5, 1, 8}, {10, 0.5f, 6}, {15, 0, 3}, {15, 1, 7}, {15, 0.25f, 4}, {20, 0, 2}, {40, 1, 6},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(material_roll_resist(&m, c.speed, c.sinkage), c.force) << c.speed << " " << c.sinkage;
}

TEST_F(MaterialTest, CurvePointsAreClamped)
{
    // Negative forces become 0 and speeds of 0 or below become the least speed; the warnings these
    // lines post are not checked here.
    tileinfo("friction -1 0\nroll_resist -1 -2 -3\naddtile\n");
    const TileMaterial& m = material(0);
    EXPECT_FLOAT_EQ(m.friction[0], 0);
    EXPECT_FLOAT_EQ(m.friction_speed[0], min_speed);
    EXPECT_FLOAT_EQ(m.roll_resist[0][0], 0);
    EXPECT_FLOAT_EQ(m.roll_resist[0][1], 0);
    EXPECT_FLOAT_EQ(m.roll_speed[0], min_speed);
    EXPECT_FLOAT_EQ(material_friction(&m, 0), 0);
}

TEST_F(MaterialTest, TooManyPointsAndRoostsAreIgnored)
{
    std::string text;
    for (int k = 1; k <= 9; k++)
        text += "friction 1 " + std::to_string(k) + "\nroll_resist 1 2 " + std::to_string(k) + "\n";
    for (int k = 1; k <= 5; k++)
        text += "roost count=" + std::to_string(k) + "\n";
    tileinfo(text + "addtile\n");
    EXPECT_EQ(posted_messages(), (std::vector<std::string>{
                                     at("tileinfo warning: too many friction points", 17),
                                     at("tileinfo warning: too many roll_resist points", 18),
                                     at("tileinfo warning: too many roost types", 23),
                                 }));
    const TileMaterial& m = material(0);
    // Curves keep eight points and materials keep four roost types; the extra lines are dropped
    // after their warning.
    EXPECT_FLOAT_EQ(m.friction_speed[7], 8);
    EXPECT_FLOAT_EQ(m.roll_speed[7], 8);
    EXPECT_FLOAT_EQ(m.roost[3].count, 4);
}

TEST_F(MaterialTest, BadLinesAreWarnedAndSkipped)
{
    // Friction needs two numbers and roll_resist three, keywords are case-sensitive, and any roost
    // value that does not read warns on its own.
    tileinfo("friction 1\n"
             "friction\n"
             "roll_resist 1 2\n"
             "roll_resist x 2 3\n"
             "frictions 1 2\n"
             "Texture @dirt.png\n"
             "roost count= dig=x slip_threshold=. slow_angle= fast_angle= slow_speed= fast_speed= size= grow="
             " drag= vscale= randomize= r= g= b= a= fade_r= fade_g= fade_b= fade_a= splash=no\n"
             "roost bogus=1 \"quoted word\"=2 a\"b c\"d=3 an_extremely_long_roost_parameter_name_that_goes_on=1\n"
             "addtile\n");
    std::vector<std::string> expected = {
        at("tileinfo warning: bad friction parameters", 1),
        at("tileinfo warning: bad friction parameters", 2),
        at("tileinfo warning: bad roll_resist parameters", 3),
        at("tileinfo warning: bad roll_resist parameters", 4),
        at("tileinfo warning: Unknown identifier 'frictions'", 5),
        at("tileinfo warning: Unknown identifier 'Texture'", 6),
    };
    // Roost warnings come in the order the parameters appear on the line.
    for (const char* name : {"count", "dig", "slip_threshold", "slow_angle", "fast_angle", "slow_speed", "fast_speed",
                             "size", "grow", "drag", "vscale", "randomize", "r", "g", "b", "a", "fade_r", "fade_g",
                             "fade_b", "fade_a"})
        expected.push_back(at(std::string("tileinfo warning: bad ") + name, 7));
    expected.push_back(at("tileinfo warning: unknown roost parameter 'bogus=1'", 8));
    // Quotes are removed from a word before it is shown, and a long word is cut to its first 40
    // characters.
    expected.push_back(at("tileinfo warning: unknown roost parameter 'quoted word=2'", 8));
    expected.push_back(at("tileinfo warning: unknown roost parameter 'ab cd=3'", 8));
    expected.push_back(at("tileinfo warning: unknown roost parameter 'an_extremely_long_roost_parameter_name_t'", 8));
    EXPECT_EQ(posted_messages(), expected);

    ASSERT_EQ(terrain->material_count, 1);
    const TileMaterial& m = material(0);
    EXPECT_FLOAT_EQ(m.friction_speed[0], 1); // no point was taken
    EXPECT_FLOAT_EQ(m.roll_speed[0], 1);
    // A parameter whose value does not read still takes 0.
    const RoostType& r = m.roost[0];
    // A roost line still adds a roost type even when all its words are bad or unknown.
    EXPECT_EQ(r.kind, roost_roost);
    EXPECT_FLOAT_EQ(r.count, 0);
    EXPECT_FLOAT_EQ(r.randomize, 0);
    EXPECT_EQ(r.colour[3], 0);
    EXPECT_EQ(r.fade[3], 0);
    EXPECT_EQ(m.roost[1].kind, roost_roost);
}

TEST_F(MaterialTest, QuotedRoostWordsKeepTheirBlanks)
{
    // A quoted value keeps its blank, a whole word may be quoted, and a tab or backspace separates
    // words.
    tileinfo("roost texture=\"@my roost.png\" count=3\n"
             "roost \"count=4\"\tdig=\"2\"\baddtile\n"
             "addtile\n");
    // "addtile" behind a backspace is a roost word, not a keyword.
    EXPECT_EQ(posted_messages(),
              std::vector<std::string>{at("tileinfo warning: unknown roost parameter 'addtile'", 2)});
    EXPECT_FLOAT_EQ(material(0).roost[0].count, 3);
    EXPECT_FLOAT_EQ(material(0).roost[1].count, 4);
    EXPECT_FLOAT_EQ(material(0).roost[1].dig, 2);
    // Only the last line's addtile counts as the keyword, so one material is made.
    EXPECT_EQ(terrain->material_count, 1);
}

struct ByteCase {
    const char* param;
    int value;
    const char* warning; // null: none
};

TEST_F(MaterialTest, ColourAndFadeAreHeldToTheirBytes)
{
    // Colour values are truncated, and 255.5 still gives 255 with no warning. Fade values are
    // clamped to -16384..16383 and then divided by 128 and truncated, so 16384 gives 16383 and
    // then 127, while -1e9 gives -16384 and then -128. A value that is not finite is refused and
    // keeps the default colour 255.
    const ByteCase cases[] = {
        {"r=12.9", 12, nullptr},
        {"r=255.5", 255, nullptr},
        {"r=300", 255, "tileinfo warning: r 300 is outside 0..255, taken as 255"},
        {"r=-1", 0, "tileinfo warning: r -1 is outside 0..255, taken as 0"},
        {"r=1e300", 255, "tileinfo warning: r 1e+300 is outside 0..255, taken as 255"},
        {"r=inf", 255, "tileinfo warning: r is not a finite number"},
        {"r=nan", 255, "tileinfo warning: r is not a finite number"},
        {"fade_a=-256", -2, nullptr},
        {"fade_a=-100", 0, nullptr},
        {"fade_a=-383", -2, nullptr},
        {"fade_a=16256", 127, nullptr},
        {"fade_a=-16384", -128, nullptr},
        {"fade_a=16384", 127, "tileinfo warning: fade_a 16384 is outside -16384..16383, taken as 16383"},
        {"fade_a=32768", 127, "tileinfo warning: fade_a 32768 is outside -16384..16383, taken as 16383"},
        {"fade_a=-1e9", -128, "tileinfo warning: fade_a -1e+09 is outside -16384..16383, taken as -16384"},
    };
    for (const ByteCase& c : cases) {
        SCOPED_TRACE(c.param);
        *terrain = Terrain{};
        clear_message_log();
        tileinfo(std::string("roost ") + c.param + "\naddtile\n");
        const RoostType& r = material(0).roost[0];
        // Roost colour cases start with 'r' and are checked in colour[0]; fade cases are checked
        // in fade[3].
        int stored = c.param[0] == 'r' ? int(r.colour[0]) : int(r.fade[3]);
        EXPECT_EQ(stored, c.value);
        std::vector<std::string> expected;
        if (c.warning)
            expected.push_back(at(c.warning, 1));
        EXPECT_EQ(posted_messages(), expected);
    }
}

// Every number of a material reaches the tyres or the roost: each is held to
// a range, a finite value beyond it clamped and anything else refused, with
// the file and line named. A huge rolling resistance once stopped the physics
// solver dead within seconds of racing.
TEST_F(MaterialTest, NumbersOutsideTheirRangeAreClampedOrRefused)
{
    struct Case {
        const char* what;
        const char* line; // of a tileinfo, before its "addtile"
        std::vector<const char*> warnings;
        // A pointer to a roost member to check after the parse, or null when only the warnings and
        // curve ranges matter.
        float RoostType::*roost; // a roost value to check, or null
        float value;
    };
    // Placeholder value for cases that check no roost member.
    const float none = -12345;
    // A speed of 0 gives no warning, and grow has no range, so -5 is kept. A refused size or drag
    // keeps its default, 0.25 or 0.5, and fast_angle is clamped to pi.
    const Case cases[] = {
        {"a rolling resistance that stopped the physics", "roll_resist 1e8 1e8 1.0",
         {"tileinfo warning: roll_resist low force 1e+08 is outside 0..1000, taken as 1000",
          "tileinfo warning: roll_resist high force 1e+08 is outside 0..1000, taken as 1000"},
         nullptr, none},
        {"the high force alone", "roll_resist 10 1e7 1.0",
         {"tileinfo warning: roll_resist high force 1e+07 is outside 0..1000, taken as 1000"}, nullptr, none},
        {"beyond a float", "roll_resist 1e39 20 1.0",
         {"tileinfo warning: roll_resist low force is not a finite number"},
         nullptr, none},
        {"a negative speed", "roll_resist 10 20 -5",
         {"tileinfo warning: roll_resist speed -5 is outside 0..1000, taken as 0"}, nullptr, none},
        {"a grip no tyre has", "friction 40 10",
         {"tileinfo warning: friction coefficient 40 is outside 0..3, taken as 3"},
         nullptr, none},
        {"a negative grip", "friction -1 0", {"tileinfo warning: friction coefficient -1 is outside 0..3, taken as 0"},
         nullptr, none},
        {"a slip speed beyond any bike", "friction 1 1e6",
         {"tileinfo warning: friction speed 1e+06 is outside 0..1000, taken as 1000"}, nullptr, none},
        {"a speed of 0 is the least speed, as always", "friction 1 0", {}, nullptr, none},
        {"a roost count", "roost count=1e9", {"tileinfo warning: count 1e+09 is outside 0..100, taken as 100"},
         &RoostType::count, 100},
        {"a roost dig", "roost dig=-3", {"tileinfo warning: dig -3 is outside 0..10, taken as 0"}, &RoostType::dig, 0},
        {"a roost angle", "roost fast_angle=7",
         {"tileinfo warning: fast_angle 7 is outside 0..3.14159, taken as 3.14159"},
         &RoostType::fast_angle, 3.14159265f},
        {"a roost size", "roost size=inf", {"tileinfo warning: size is not a finite number"}, &RoostType::size,
         0.25f},
        {"a roost growing", "roost grow=-5", {}, &RoostType::grow, -5},
        {"a roost drag", "roost drag=nan", {"tileinfo warning: drag is not a finite number"}, &RoostType::drag,
         0.5f},
        {"a roost spread", "roost randomize=1e5",
         {"tileinfo warning: randomize 100000 is outside 0..1000, taken as 1000"},
         &RoostType::randomize, 1000},
        {"a roost splash", "roost splash=nan", {"tileinfo warning: splash is not a finite number"}, nullptr,
         none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *terrain = Terrain{};
        clear_message_log();
        tileinfo(std::string(c.line) + "\naddtile\n");
        ASSERT_EQ(terrain->material_count, 1);
        std::vector<std::string> expected;
        for (const char* warning : c.warnings)
            expected.push_back(at(warning, 1));
        EXPECT_EQ(posted_messages(), expected);
        const TileMaterial& m = material(0);
        if (c.roost) {
            EXPECT_FLOAT_EQ(m.roost[0].*c.roost, c.value);
        }
        // Whatever the file says, the curves stay within their ranges.
        for (int k = 0; k < 8; k++) {
            EXPECT_TRUE(m.friction[k] >= 0 && m.friction[k] <= 3) << k;
            EXPECT_TRUE(m.friction_speed[k] >= 0 && m.friction_speed[k] <= 1000) << k;
            EXPECT_TRUE(m.roll_resist[k][0] >= 0 && m.roll_resist[k][0] <= 1000) << k;
            EXPECT_TRUE(m.roll_resist[k][1] >= 0 && m.roll_resist[k][1] <= 1000) << k;
            EXPECT_TRUE(m.roll_speed[k] >= 0 && m.roll_speed[k] <= 1000) << k;
        }
        // At speed 5 neither curve may give inf or nan, whatever the line said.
        EXPECT_TRUE(std::isfinite(material_roll_resist(&m, 5, 1)));
        EXPECT_TRUE(std::isfinite(material_friction(&m, 5)));
    }
    // A refused number leaves its point out: the default curve stays.
    *terrain = Terrain{};
    // One refused number drops the whole point, not just that number.
    tileinfo("roll_resist 1e39 20 1.0\naddtile\n");
    EXPECT_FLOAT_EQ(material(0).roll_resist[0][0], 5);
    EXPECT_FLOAT_EQ(material(0).roll_speed[0], 1);
}

TEST_F(MaterialTest, TexturelistNumbersAreHeldToTheirRanges)
{
    // Each line gives friction, low force and high force before the name; a name alone takes the
    // defaults.
    texturelist("0.8 4 12 grass.png\n"
                "1 5 1e30 sand.png\n"
                "-2 -5 15 rock.png\n"
                "1 1e999 15 mud.png\n");
    // Texturelist warnings word their values differently from tileinfo ones, but clamp to the same
    // ranges.
    EXPECT_EQ(posted_messages(),
              (std::vector<std::string>{
                  at("texturelist warning: high rolling resistance 1e+30 is outside 0..1000, taken as 1000", 2,
                     "t/texturelist"),
                  at("texturelist warning: friction -2 is outside 0..3, taken as 0", 3, "t/texturelist"),
                  at("texturelist warning: low rolling resistance -5 is outside 0..1000, taken as 0", 3,
                     "t/texturelist"),
                  at("texturelist warning: low rolling resistance is not a finite number", 4, "t/texturelist"),
              }));
    ASSERT_EQ(terrain->material_count, 4);
    // A texturelist curve is flat: all eight points hold the same value.
    EXPECT_FLOAT_EQ(material(0).roll_resist[7][1], 12);
    EXPECT_FLOAT_EQ(material(1).roll_resist[0][1], 1000);
    EXPECT_FLOAT_EQ(material(2).friction[3], 0);
    EXPECT_FLOAT_EQ(material(2).roll_resist[3][0], 0);
    // A line with a refused number still adds its material, with that value left at the default.
    EXPECT_FLOAT_EQ(material(3).roll_resist[0][0], 5); // refused: the default
}

TEST_F(MaterialTest, ReadingStopsAtTheLastMaterial)
{
    std::string text;
    for (int k = 0; k < 300; k++)
        text += "friction 1 " + std::to_string(k + 1) + "\naddtile\n";
    // The trailing "bogus" line gets no warning of its own, because reading has stopped.
    tileinfo(text + "bogus\n");
    EXPECT_EQ(terrain->material_count, 256);
    EXPECT_FLOAT_EQ(material(255).friction_speed[0], 256);
    // What follows is left out, with a word; the rest is not read.
    const char* const left_out = "tileinfo warning: more than 256 materials; the rest of the file is left out";
    EXPECT_EQ(posted_messages(), std::vector<std::string>{at(left_out, 513)});
    // Blank lines after the last material say nothing more.
    *terrain = Terrain{};
    clear_message_log();
    // Cuts the text right after the 256th addtile, so only blank lines follow.
    text.resize(text.find("friction 1 257"));
    tileinfo(text + "\n \t\r\n");
    EXPECT_EQ(terrain->material_count, 256);
    EXPECT_TRUE(posted_messages().empty());
}

TEST_F(MaterialTest, UnfinishedMaterialIsDropped)
{
    // Lines after the last addtile make no material and change none before it.
    tileinfo("addtile\nfriction 0.5 3\ntexture @x.png\n");
    EXPECT_EQ(terrain->material_count, 1);
    EXPECT_FLOAT_EQ(material(0).friction_speed[0], 1);
}

TEST_F(MaterialTest, EmptyFileDefinesNothing)
{
    tileinfo("");
    // Empty or blank-only input adds no material and posts no warning.
    EXPECT_EQ(terrain->material_count, 0);
    texturelist("\n \r\n\t\n");
    EXPECT_EQ(terrain->material_count, 0);
}

TEST_F(MaterialTest, TexturelistGivesFlatCurvesAndTheDefaultRoost)
{
    // "3dirt.png" is not read as a number, so it is taken as a name with the default curves.
    texturelist("dirt.png\n"
                "\n"
                "  0.8 4 12   grass.png\n"
                "1.1 3 9 rock.png\r\n"
                "3dirt.png\n");
    ASSERT_EQ(terrain->material_count, 4);
    struct Case {
        int k;
        float friction, low, high;
    };
    const Case cases[] = {{0, 1, 5, 15}, {1, 0.8f, 4, 12}, {2, 1.1f, 3, 9}, {3, 1, 5, 15}};
    for (const Case& c : cases) {
        const TileMaterial& m = material(c.k);
        for (int p = 0; p < 8; p++) {
            EXPECT_FLOAT_EQ(m.friction[p], c.friction) << c.k;
            EXPECT_FLOAT_EQ(m.friction_speed[p], p == 0 ? 1 : 0) << c.k;
            EXPECT_FLOAT_EQ(m.roll_resist[p][0], c.low) << c.k;
            EXPECT_FLOAT_EQ(m.roll_resist[p][1], c.high) << c.k;
            EXPECT_FLOAT_EQ(m.roll_speed[p], p == 0 ? 1 : 0) << c.k;
        }
        EXPECT_EQ(m.roost[0].kind, roost_roost);
        EXPECT_FLOAT_EQ(m.roost[0].count, 10);
        for (int r = 1; r < 4; r++)
            EXPECT_EQ(m.roost[r].kind, roost_none);
        // Only point 0 of a flat curve has a speed, so a speed of 50 still gives its single value.
        EXPECT_FLOAT_EQ(material_friction(&m, 50), c.friction);
    }
    EXPECT_TRUE(posted_messages().empty());
}

TEST_F(MaterialTest, TexturelistStopsAtTheLastMaterial)
{
    std::string text;
    for (int k = 0; k < 300; k++)
        text += "t" + std::to_string(k) + ".png\n";
    texturelist(text);
    EXPECT_EQ(terrain->material_count, 256);
    const char* const left_out = "texturelist warning: more than 256 materials; the rest of the file is left out";
    EXPECT_EQ(posted_messages(), std::vector<std::string>{at(left_out, 257, "t/texturelist")});
}

struct TransitionCase {
    std::vector<std::string> names;
    std::vector<int32_t> codes;
    const char* what;
};

// First material in bits 16 and up, second in bits 8 to 15 and the mask in the low byte:
// code(0,1,6) is 0x106.
int32_t code(int a, int b, int mask)
{
    return (a << 16) | (b << 8) | mask;
}

TEST_F(MaterialTest, TransitionCodesComeFromTheTextureNames)
{
    const int32_t none = int32_t(0xFFFFFF00u);
    // A name splits at '-': a first part that names an earlier material, followed by a second
    // material and a binary mask, makes a transition; for example "0110" gives mask 6. A first
    // part that names no material makes the texture its own material. A known first part followed
    // by a missing mask or a bad -alt gives none. The leading '@' and folders are ignored, and the
    // first material with a matching stem wins.
    const TransitionCase cases[] = {
        {{"dirt.png", "grass.png", "dirt-grass-0110.png", "dirt-alt2.png", "dirt-grass.png"},
         {code(0, 0, 0), code(1, 1, 0), code(0, 1, 6), code(0, 0, 0), none},
         "transition, variant and a second part that names nothing"},
        {{"@dirt.png", "@grass.png", "@grass-dirt-1001-x.png", "@dirt-grass-01x1.png", "@dirt-altx.png"},
         {code(0, 0, 0), code(1, 1, 0), code(1, 0, 9), code(0, 1, 0), none},
         "leading @, text after the mask, a mask that is no binary number, -alt without a digit"},
        {{"@tracks/t/dirt.png", "@tracks/t/grass.png", "@other/dirt-grass-1111.png", "@x/grass-alt7b.png"},
         {code(0, 0, 0), code(1, 1, 0), code(0, 1, 15), code(1, 1, 0)},
         "names in folders"},
        {{"sand.png", "rock-sand-0001.png", "sand-rock.png", "mud-x.png"},
         {code(0, 0, 0), code(1, 1, 0), none, code(3, 3, 0)},
         "a first part that names no material"},
        {{"dirt.png", "dirt.tga", "grass.png", "dirt-grass-0011.png"},
         {code(0, 0, 0), code(1, 1, 0), code(2, 2, 0), code(0, 2, 3)},
         "the first matching material wins"},
        {{"dirt.png", "grass.png", "dirt-grass-01"}, {code(0, 0, 0), code(1, 1, 0), code(0, 1, 0)},
         "a mask cut short by the end of the name"},
    };
    for (const TransitionCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        for (const std::string& name : c.names)
            text += "texture " + name + "\naddtile\n";
        *terrain = Terrain{};
        tileinfo(text);
        ASSERT_EQ(terrain->material_count, int(c.names.size()));
        for (size_t k = 0; k < c.names.size(); k++)
            EXPECT_EQ(material(int(k)).transition, c.codes[k]) << c.names[k];
    }
}

TEST_F(MaterialTest, TexturelistNamesGiveTransitionsToo)
{
    texturelist("dirt.png\ngrass.png\n1 5 15 dirt-grass-1000.png\n");
    // "1000" read as binary is 8.
    EXPECT_EQ(material(2).transition, code(0, 1, 8));
    // A material without a texture has an empty name and is its own.
    *terrain = Terrain{};
    // Material 0 has no texture and an empty name, so "grass" names no earlier material and
    // material 1 is its own.
    tileinfo("addtile\ntexture grass-alt1.png\naddtile\n");
    EXPECT_EQ(material(0).transition, code(0, 0, 0));
    EXPECT_EQ(material(1).transition, code(1, 1, 0));
}

} // namespace
