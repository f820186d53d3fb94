/*
 * Tests parse_command_line directly, with no process started: parse() puts the program name in
 * front of each argument list, parses it into fresh LaunchSettings and StartOptions records and
 * collects whatever the parser writes into an in-memory stream. The accepted-options table checks
 * that each option reaches its field, in both the --name=value and the --name value forms. The
 * failures table checks the failed outcome and the exact text written. The last two tests check
 * that help, version and open-home stop parsing at once, so later arguments are never read.
 */
#include "base/launch.h"
#include "core/cmdline.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// One parse's outcome, everything the parser wrote to its messages stream, and the two records it
// filled.
struct Parsed {
    CommandLineOutcome outcome;
    std::string messages;
    LaunchSettings launch;
    StartOptions start;
};

// Takes the arguments by value so it can prepend argv[0] and hand out writable char pointers into
// its own strings; the vector is not resized after argv is built, so those pointers stay valid
// through the parse.
Parsed parse(std::vector<std::string> arguments)
{
    // As in a real run, argv[0] is the program's name, so each case's own arguments start at
    // argv[1].
    arguments.insert(arguments.begin(), "dustline");
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    // argv ends in a null pointer as main's does; the count passed excludes it.
    argv.push_back(nullptr);
    Parsed p;
    char* text = nullptr;
    size_t size = 0;
    // open_memstream gives a FILE that writes into a growing malloc'd buffer, whose address and
    // length land in text and size when the stream is flushed or closed.
    FILE* messages = open_memstream(&text, &size);
    p.outcome = parse_command_line(int(arguments.size()), argv.data(), &p.launch, &p.start, messages);
    // Closing sets text to a null-terminated buffer even when nothing was written, which makes the
    // copy on the next line valid; the buffer is the caller's to free.
    fclose(messages);
    p.messages = text;
    free(text);
    return p;
}

using Check = std::function<void(const Parsed&)>;

// Each case pairs arguments with a check that gets the whole Parsed, so it can look at either
// record or at the messages.
struct Case {
    std::vector<std::string> arguments;
    Check check;
};

TEST(CommandLine, OptionsAndTheirValues)
{
    const Case cases[] = {
        {{"--fugly"}, [](auto& p) { EXPECT_EQ(p.launch.flat_shading, 1); }},
        {{"--nosound", "--warp", "--record-video", "--glfinish"},
         [](auto& p) {
             EXPECT_EQ(p.start.no_sound, 1);
             EXPECT_EQ(p.start.warp, 1);
             EXPECT_EQ(p.start.record_video, 1);
             EXPECT_EQ(p.start.gl_finish, 1);
         }},
        {{"--novertexarrays", "--nolearn", "--practice", "--editor", "--accurate-skip"},
         [](auto& p) {
             EXPECT_EQ(p.launch.no_vertex_arrays, 1);
             // --nolearn clears a flag rather than setting one.
             EXPECT_EQ(p.launch.learning_enabled, 0);
             EXPECT_EQ(p.launch.practice_mode, 1);
             EXPECT_EQ(p.launch.editor_enabled, 1);
             EXPECT_EQ(p.launch.accurate_skip, 1);
         }},
        {{"--debug"}, [](auto& p) { EXPECT_EQ(p.launch.debug_level, 1); }},
        {{"--super-debug"}, [](auto& p) { EXPECT_EQ(p.launch.debug_level, 2); }},
        {{"--hidden-pause", "--hidden-hud"},
         [](auto& p) {
             // The hidden options turn their show flags off.
             EXPECT_EQ(p.start.show_pause_banner, 0);
             EXPECT_EQ(p.start.show_hud, 0);
         }},
        {{"--width=800"}, [](auto& p) { EXPECT_EQ(p.launch.xres, 800); }},
        {{"--width", "800"}, [](auto& p) { EXPECT_EQ(p.launch.xres, 800); }},
        {{"--ground-texture-detail=3"}, [](auto& p) { EXPECT_EQ(p.launch.ground_texture_skip_levels, 3); }},
        {{"--texture-detail", "4"}, [](auto& p) { EXPECT_EQ(p.launch.texture_skip_levels, 4); }}, // the ends of a range
        {{"--roostfrequency=0"}, [](auto& p) { EXPECT_EQ(p.launch.roost_frequency, 0); }},
        {{"--width", " 800 "}, [](auto& p) { EXPECT_EQ(p.launch.xres, 800); }},
        {{"--lod-scale=1e-6"}, [](auto& p) { EXPECT_FLOAT_EQ(p.launch.lod_scale, 0.000001f); }},
        {{"--erode", "0.25"}, [](auto& p) { EXPECT_FLOAT_EQ(p.launch.erode_rate, 0.25f); }},
        {{"--detail=0.01"}, [](auto& p) { EXPECT_FLOAT_EQ(p.launch.terrain_detail, 0.01f); }},
        {{"--max-detail-distance=100"},
         [](auto& p) {
             // One value sets two fields: with 100 the outer distance is expected to be 105.
             EXPECT_FLOAT_EQ(p.launch.max_detail_distance, 100);
             EXPECT_FLOAT_EQ(p.launch.max_detail_distance_outer, 105);
         }},
        {{"--lod-bias=-3.5"}, [](auto& p) { EXPECT_FLOAT_EQ(p.launch.lod_bias, -3.5f); }},
        {{"--lock-fps=30"}, [](auto& p) { EXPECT_FLOAT_EQ(p.start.lock_fps, 30); }},
        {{"--frame-report", "300"}, [](auto& p) { EXPECT_EQ(p.start.frame_report, 300); }},
        {{"--fake-lag=250"}, [](auto& p) { EXPECT_NEAR(p.launch.fake_lag, 0.25, 1e-9); }},
        {{"--rotate-lineup=3"}, [](auto& p) { EXPECT_EQ(p.launch.rotate_lineup, 3); }},
        {{"--depth=32", "--draw-fps", "1", "--draw-time=1", "--draw-ping=0", "--draw-render-stats=1"},
         [](auto& p) {
             EXPECT_EQ(p.launch.colour_depth, 32);
             EXPECT_EQ(p.launch.draw_fps, 1);
             EXPECT_EQ(p.launch.draw_time, 1);
             EXPECT_EQ(p.launch.draw_ping, 0);
             EXPECT_EQ(p.launch.draw_render_stats, 1);
         }},
        {{"--record-audio", "out.raw"}, [](auto& p) { EXPECT_STREQ(p.start.record_audio_file, "out.raw"); }},
        {{"--track=hill", "--password", "pw"},
         [](auto& p) {
             // The track is given with = and the password as a separate argument; both reach their
             // string fields.
             EXPECT_STREQ(p.launch.track_name, "hill");
             EXPECT_STREQ(p.launch.server_password, "pw");
         }},
        {{"--connect", "dustline:race.example.org"},
         [](auto& p) { EXPECT_STREQ(p.launch.server_address, "race.example.org"); }},
        {{"--connect=10.0.0.1:19800"}, [](auto& p) { EXPECT_STREQ(p.launch.server_address, "10.0.0.1:19800"); }},
        {{"--chase-center=1,2.5,-3"},
         [](auto& p) {
             // The three comma-separated numbers fill the chase centre in order, negatives and
             // fractions included.
             EXPECT_FLOAT_EQ(p.start.chase_center[0], 1);
             EXPECT_FLOAT_EQ(p.start.chase_center[1], 2.5f);
             EXPECT_FLOAT_EQ(p.start.chase_center[2], -3);
         }},
        {{"--bikes", "8", "--fugly"},
         [](auto& p) {
             // --bikes writes a notice but the outcome stays go on. Because the --fugly after it
             // still applies, the 8 was taken as --bikes' value and not as a demo file.
             EXPECT_EQ(p.messages, "--bikes doesn't do anything anymore\n");
             EXPECT_EQ(p.launch.flat_shading, 1);
         }},
        {{"race.dldemo"}, [](auto& p) { EXPECT_STREQ(p.launch.demo_file, "race.dldemo"); }},
        {{"--", "--fugly"},
         [](auto& p) {
             // After --, a dashed argument is the demo file and not an option, so flat shading
             // keeps its default of 0.
             EXPECT_STREQ(p.launch.demo_file, "--fugly");
             EXPECT_EQ(p.launch.flat_shading, 0);
         }},
        {{"--"}, [](auto& p) { EXPECT_EQ(p.launch.demo_file, nullptr); }},
        {{}, [](auto& p) { EXPECT_EQ(p.launch.xres, 640); }},
    };
    // Each case parses from scratch, so nothing carries over between cases. The trace line labels
    // any failure with the arguments joined by spaces.
    for (const Case& c : cases) {
        Parsed p = parse(c.arguments);
        std::string line;
        for (const std::string& a : c.arguments)
            line += a + " ";
        SCOPED_TRACE(line);
        // Go on is expected even when something was printed (the --bikes case); the messages are
        // shown if the outcome is wrong.
        EXPECT_EQ(p.outcome, command_line_go_on) << p.messages;
        c.check(p);
    }
}

// Each bad argument must fail the parse with one exact line. That line quotes the rejected text
// when a value was given, and uses the shorter "needs" wording when the value is missing.
TEST(CommandLine, Failures)
{
    struct Failure {
        std::vector<std::string> arguments;
        const char* message;
    } const cases[] = {
        {{"--fugly=1"}, "dustline: unknown option '--fugly=1' (dustline --help lists them)\n"},
        {{"-x"}, "dustline: unknown option '-x' (dustline --help lists them)\n"},
        {{"--width=800", "--unknown"}, "dustline: unknown option '--unknown' (dustline --help lists them)\n"},
        {{"a.dldemo", "b.dldemo"}, "dustline: one demo file at most, not 'b.dldemo' as well\n"},
        {{"--", "a", "-b"}, "dustline: one demo file at most, not '-b' as well\n"},
        // Numbers that do not parse whole, or lie outside the range.
        {{"--width", "abc"}, "dustline: --width takes a whole number from 1 to 16384, not 'abc'\n"},
        {{"--width=-5"}, "dustline: --width takes a whole number from 1 to 16384, not '-5'\n"},
        {{"--height=600x"}, "dustline: --height takes a whole number from 1 to 16384, not '600x'\n"},
        {{"--height"}, "dustline: --height needs a whole number from 1 to 16384\n"},
        {{"--width=99999999999"}, "dustline: --width takes a whole number from 1 to 16384, not '99999999999'\n"},
        {{"--texture-detail", "99"}, "dustline: --texture-detail takes a whole number from 0 to 4, not '99'\n"},
        {{"--texture-detail=2.5"}, "dustline: --texture-detail takes a whole number from 0 to 4, not '2.5'\n"},
        {{"--ground-texture-detail", "x"},
         "dustline: --ground-texture-detail takes a whole number from 0 to 4, not 'x'\n"},
        {{"--roostfrequency="}, "dustline: --roostfrequency takes a whole number from 0 to 1000, not ''\n"},
        {{"--erode=2.5"}, "dustline: --erode takes a number from 0 to 1, not '2.5'\n"},
        {{"--erode=nan"}, "dustline: --erode takes a number from 0 to 1, not 'nan'\n"},
        {{"--detail"}, "dustline: --detail needs a number from 0 to 1\n"},
        {{"--max-detail-distance=far"}, "dustline: --max-detail-distance takes a number from 0 to 10000, not 'far'\n"},
        {{"--lod-scale=0"}, "dustline: --lod-scale takes a number from 1e-06 to 1e+06, not '0'\n"},
        {{"--lod-bias=inf"}, "dustline: --lod-bias takes a number from -1000 to 1000, not 'inf'\n"},
        {{"--lock-fps=x"}, "dustline: --lock-fps takes a number from 0 to 1000, not 'x'\n"},
        {{"--frame-report=0"}, "dustline: --frame-report takes a whole number from 1 to 1e+06, not '0'\n"},
        {{"--fake-lag=2500"}, "dustline: --fake-lag takes a number from 0 to 1000, not '2500'\n"},
        {{"--fake-loss=150"}, "dustline: --fake-loss takes a whole number from 0 to 100, not '150'\n"},
        {{"--rotate-lineup=x"}, "dustline: --rotate-lineup takes a whole number from -1000 to 1000, not 'x'\n"},
        {{"--depth=deep"}, "dustline: --depth takes a whole number from 0 to 32, not 'deep'\n"},
        {{"--draw-fps=2"}, "dustline: --draw-fps takes a whole number from 0 to 1, not '2'\n"},
        {{"--chase-center=1,2"}, "dustline: --chase-center takes three numbers X,Y,Z, not '1,2'\n"},
        {{"--chase-center=1,2,3,4"}, "dustline: --chase-center takes three numbers X,Y,Z, not '1,2,3,4'\n"},
        {{"--chase-center"}, "dustline: --chase-center needs three numbers X,Y,Z\n"},
        {{"--record-audio"}, "dustline: --record-audio needs a value\n"},
    };
    for (const Failure& c : cases) {
        Parsed p = parse(c.arguments);
        // The expected message is shown as context if the outcome is not failed.
        EXPECT_EQ(p.outcome, command_line_failed) << c.message;
        // The whole stream is compared, so the parser wrote exactly this line and nothing else:
        // with --width=800 --unknown, only the unknown option is reported.
        EXPECT_EQ(p.messages, c.message);
    }
}

// The first of --help or --version decides the outcome. In the second case --bogus comes after
// --help and produces no error, because it is never read.
TEST(CommandLine, HelpAndVersionEndParsingAtOnce)
{
    const struct {
        std::vector<std::string> arguments;
        CommandLineOutcome outcome;
    } cases[] = {
        {{"--help"}, command_line_help},
        {{"--width=800", "--help", "--bogus"}, command_line_help},
        {{"--version"}, command_line_version},
        {{"--version", "--help"}, command_line_version},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.arguments);
        EXPECT_EQ(p.outcome, c.outcome) << c.arguments[0];
        // In these cases the parser writes nothing to the messages stream.
        EXPECT_EQ(p.messages, "");
    }
}

// Options before --open-home still take effect (the width becomes 800), while the malformed
// --fugly=1 after it is never read, so nothing is printed.
TEST(CommandLine, OpenHomeEndsParsingAtOnce)
{
    Parsed p = parse({"--width=800", "--open-home", "--fugly=1"});
    EXPECT_EQ(p.outcome, command_line_open_home);
    EXPECT_EQ(p.launch.xres, 800);
    EXPECT_EQ(p.messages, "");
}

} // namespace
