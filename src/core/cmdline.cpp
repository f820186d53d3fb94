/*
 * Turns the program's arguments into launch settings and start options by walking them with a
 * cursor and trying each entry of one option table, in table order, against the current argument.
 * Each entry says how its value is read and carries a lambda that stores it, run only once the
 * value has parsed whole and in range. The first bad value, unknown option or second demo file
 * writes one line to the message stream and ends parsing. The same table produces the usage text,
 * so an entry added there appears in both.
 */
#include "core/cmdline.h"

#include "base/alloc.h"
#include "base/launch.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// remaining and next always move together through consume; remaining counts the arguments left and
// next points at the first of them. options_ended, once set by a lone "--", is never cleared, so
// no later argument is taken as an option.
struct ArgumentCursor {
    int remaining;
    char** next;
    bool options_ended;
};

void consume(ArgumentCursor* cursor)
{
    cursor->remaining--;
    cursor->next++;
}

// An option with a value: "--name value" or "--name=value". A lone "--" is
// consumed here and ends the options for good.
bool match_option(ArgumentCursor* cursor, const char* name, const char** value)
{
    if (cursor->remaining <= 0 || cursor->options_ended)
        return false;
    const char* argument = *cursor->next;
    if (strcmp(argument, "--") == 0) {
        cursor->options_ended = true;
        consume(cursor);
        return false;
    }
    size_t n = strlen(name);
    // An exact match takes the next argument as the value even when it begins with "-": "--track
    // --warp" names the track "--warp". With nothing after it, the value stays null so the caller
    // can report it missing.
    if (strcmp(argument, name) == 0) {
        consume(cursor);
        *value = nullptr;
        if (cursor->remaining > 0) {
            *value = *cursor->next;
            consume(cursor);
        }
        return true;
    }
    // Character n must be '=', so "--width" matches "--width=800" with value "800" but not
    // "--widths=800".
    if (strncmp(argument, name, n) == 0 && argument[n] == '=') {
        consume(cursor);
        *value = argument + n + 1;
        return true;
    }
    return false;
}

bool match_flag(ArgumentCursor* cursor, const char* name)
{
    // A flag matches only its exact name: "--warp=1" matches no entry and is then reported as an
    // unknown option.
    if (cursor->remaining <= 0 || cursor->options_ended || strcmp(*cursor->next, name) != 0)
        return false;
    consume(cursor);
    return true;
}

// A whole number and nothing else (spaces around it aside).
bool read_int(const char* value, int* out)
{
    if (!value || !*value)
        return false;
    char* end = nullptr;
    // Cleared so that an ERANGE seen below can only come from this strtol.
    errno = 0;
    const long v = strtol(value, &end, 10);
    // strtol already skips leading spaces; trailing ones are skipped here, so " 12 " reads 12
    // while "12x" or "1.5" leaves *end on a character and fails.
    while (*end == ' ')
        end++;
    // The int bounds matter where long is wider than int: "3000000000" fits a 64-bit long but is
    // refused here.
    if (end == value || *end || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    *out = int(v);
    return true;
}

bool read_float(const char* value, float* out)
{
    if (!value || !*value)
        return false;
    char* end = nullptr;
    const float v = strtof(value, &end);
    while (*end == ' ')
        end++;
    // "nan" and "inf" parse but are refused by isfinite, and so is an overflow, which strtof
    // returns as infinity; errno is therefore not needed.
    if (end == value || *end || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

// How an option reads its value: numbers must parse whole and lie in the
// option's range, or the command line is refused naming both.
enum OptionKind {
    flag_option,    // no value
    int_option,     // a whole number from low to high
    float_option,   // a number from low to high
    text_option,    // any text
    chase_option,   // "%f,%f,%f"
    ignored_option, // takes a value and says it does nothing
    // These three take no value and are never applied: each ends parsing with its own outcome.
    open_home_option,
    help_option,
    version_option,
};

// Only the field of the option's kind is filled: i for int_option, f for float_option, while text
// always holds the argument as written.
struct OptionValue {
    const char* text; // null when the option was last on the line
    int i;
    float f;
};

struct Option {
    const char* name;
    OptionKind kind;
    const char* help; // what it does, for --help
    // Null for the entries that try_option handles without calling it: help, version, open-home,
    // ignored and chase.
    void (*apply)(LaunchSettings* l, StartOptions* s, const OptionValue& v);
    double low = 0, high = 0; // the numbers allowed
};

// The lambdas capture nothing, so each converts to the apply function pointer; the macro only
// spells out the signature.
#define APPLY [](LaunchSettings * l, StartOptions * s, const OptionValue& v)

constexpr int max_window_side = 16384; // as the configuration allows

// In the order they are tried for each argument.
const Option options[] = {
    {"--help", help_option, "print this and exit", nullptr},
    {"--version", version_option, "print the version and exit", nullptr},
    {"--fugly", flag_option, "flat shading (a drawing fall-back)", APPLY { l->flat_shading = 1; }},
    {"--nosound", flag_option, "no audio output", APPLY { s->no_sound = 1; }},
    {"--novertexarrays", flag_option, "no vertex arrays (a drawing fall-back)", APPLY { l->no_vertex_arrays = 1; }},
    {"--nolearn", flag_option, "robots do not learn from this run", APPLY { l->learning_enabled = 0; }},
    {"--debug", flag_option, "more detail in the log", APPLY { l->debug_level = 1; }},
    {"--super-debug", flag_option, "even more detail in the log", APPLY { l->debug_level = 2; }},
    {"--practice", flag_option, "practice mode", APPLY { l->practice_mode = 1; }},
    {"--warp", flag_option, "run as fast as possible", APPLY { s->warp = 1; }},
    {"--texture-detail", int_option, "mip levels of model textures dropped",
     APPLY { l->texture_skip_levels = v.i; }, 0, 4},
    {"--ground-texture-detail", int_option, "mip levels of ground textures dropped",
     APPLY { l->ground_texture_skip_levels = v.i; }, 0, 4},
    {"--roostfrequency", int_option, "roost particles", APPLY { l->roost_frequency = v.i; }, 0, 1000},
    {"--erode", float_option, "ground wear rate", APPLY { l->erode_rate = v.f; }, 0, 1},
    {"--detail", float_option, "terrain level of detail", APPLY { l->terrain_detail = v.f; }, 0, 1},
    {"--max-detail-distance", float_option, "terrain detail distance, ft",
     APPLY {
         l->max_detail_distance = v.f;
         l->max_detail_distance_outer = v.f + 5;
     },
     0, 10000},
    {"--lod-scale", float_option, "model level of detail scale", APPLY { l->lod_scale = v.f; }, 0.000001, 1000000},
    {"--lod-bias", float_option, "model level of detail bias", APPLY { l->lod_bias = v.f; }, -1000, 1000},
    {"--lock-fps", float_option, "fixed frame rate (for recording; 0 off)", APPLY { s->lock_fps = v.f; }, 0, 1000},
    {"--fake-lag", float_option, "simulated network lag, ms", APPLY { l->fake_lag = v.f * 0.001; }, 0, 1000},
    {"--fake-loss", int_option, "simulated network loss, percent", APPLY { l->fake_loss = v.i; }, 0, 100},
    {"--record-audio", text_option, "record the sound to a file instead of playing it",
     APPLY { s->record_audio_file = intern_string(v.text); }},
    {"--record-video", flag_option, "raw video frames to standard output", APPLY { s->record_video = 1; }},
    {"--rotate-lineup", int_option, "multiplayer line-up rotation", APPLY { l->rotate_lineup = v.i; }, -1000, 1000},
    {"--editor", flag_option, "track editor", APPLY { l->editor_enabled = 1; }},
    {"--hidden-pause", flag_option, "hide the pause banner", APPLY { s->show_pause_banner = 0; }},
    {"--hidden-hud", flag_option, "hide the HUD", APPLY { s->show_hud = 0; }},
    {"--bikes", ignored_option, "", nullptr},
    {"--width", int_option, "window width", APPLY { l->xres = v.i; }, 1, max_window_side},
    {"--height", int_option, "window height", APPLY { l->yres = v.i; }, 1, max_window_side},
    {"--depth", int_option, "colour depth", APPLY { l->colour_depth = v.i; }, 0, 32},
    {"--draw-fps", int_option, "frame rate read-out", APPLY { l->draw_fps = v.i; }, 0, 1},
    {"--draw-time", int_option, "clock read-out", APPLY { l->draw_time = v.i; }, 0, 1},
    {"--draw-ping", int_option, "ping line in a server's race", APPLY { l->draw_ping = v.i; }, 0, 1},
    {"--draw-render-stats", int_option, "drawing statistics", APPLY { l->draw_render_stats = v.i; }, 0, 1},
    {"--accurate-skip", flag_option, "demo skipping replays every step", APPLY { l->accurate_skip = 1; }},
    {"--track", text_option, "start on the track in this folder", APPLY { l->track_name = intern_string(v.text); }},
    {"--connect", text_option, "join a game server, HOST or HOST:PORT",
     APPLY {
         const char* address = v.text;
         if (strncmp(address, "dustline:", 9) == 0)
             address += 9;
         l->server_address = intern_string(address);
     }},
    {"--password", text_option, "the server's password", APPLY { l->server_password = intern_string(v.text); }},
    {"--chase-center", chase_option, "chase camera target", nullptr},
    {"--open-home", open_home_option, "open the home folder and exit", nullptr},
    {"--glfinish", flag_option, "wait for the GPU every frame (a drawing fall-back)", APPLY { s->gl_finish = 1; }},
    {"--frame-report", int_option, "time N frames, print where their time went and quit (benchmark)",
     APPLY { s->frame_report = v.i; }, 1, 1000000},
};

#undef APPLY

// What an option's value must be, for the messages.
std::string allowed(const Option& option)
{
    // %g prints the table's bounds compactly; for --lod-scale the text is "a number from 1e-06 to
    // 1e+06".
    char text[96];
    switch (option.kind) {
    case int_option:
        snprintf(text, sizeof text, "a whole number from %g to %g", option.low, option.high);
        return text;
    case float_option:
        snprintf(text, sizeof text, "a number from %g to %g", option.low, option.high);
        return text;
    case chase_option:
        return "three numbers X,Y,Z";
    default:
        return "a value";
    }
}

bool takes_value(OptionKind kind)
{
    // ignored_option counts as taking a value, so "--bikes 4" consumes the 4 rather than leaving
    // it to be read as a demo file.
    return kind != flag_option && kind != open_home_option && kind != help_option && kind != version_option;
}

enum MatchResult { no_match, matched, bad_value, open_home, help, version };

// no_match leaves the cursor where it was, so the next entry sees the same argument; the one
// exception is a lone "--", which the first value-taking entry consumes.
MatchResult try_option(const Option& option, ArgumentCursor* cursor, LaunchSettings* launch,
                       StartOptions* start, FILE* messages)
{
    OptionValue v = {nullptr, 0, 0};
    if (!takes_value(option.kind)) {
        if (!match_flag(cursor, option.name))
            return no_match;
        if (option.kind == open_home_option)
            return open_home;
        if (option.kind == help_option)
            return help;
        if (option.kind == version_option)
            return version;
        option.apply(launch, start, v);
        return matched;
    }
    if (!match_option(cursor, option.name, &v.text))
        return no_match;
    if (option.kind == ignored_option) {
        fprintf(messages, "%s doesn't do anything anymore\n", option.name);
        return matched;
    }
    // Null only in the spaced form with nothing after; "--width=" gives an empty string instead,
    // which read_int refuses below.
    if (!v.text) {
        fprintf(messages, "dustline: %s needs %s\n", option.name, allowed(option).c_str());
        return bad_value;
    }
    bool ok = true;
    switch (option.kind) {
    case int_option:
        // With low 1, "--width 0" parses but fails the range and is reported as taking "a whole
        // number from 1 to 16384".
        ok = read_int(v.text, &v.i) && v.i >= option.low && v.i <= option.high;
        break;
    case float_option:
        // The bounds are compared at float precision, the precision the value was read at.
        ok = read_float(v.text, &v.f) && v.f >= float(option.low) && v.f <= float(option.high);
        break;
    case chase_option: {
        float c[3];
        char tail = 0;
        // The %c catches anything after the third number: "1,2,3" gives 3 conversions and passes,
        // "1,2,3x" gives 4 and "1,2" gives 2, both refused.
        ok = sscanf(v.text, "%f,%f,%f%c", &c[0], &c[1], &c[2], &tail) == 3 && std::isfinite(c[0]) &&
             std::isfinite(c[1]) && std::isfinite(c[2]);
        if (ok) {
            // Written straight into start, and only after all three parse, so a bad value leaves
            // the default target untouched.
            memcpy(start->chase_center, c, sizeof c);
            return matched;
        }
        break;
    }
    case text_option:
        // An empty address, track or file names nothing (an empty password
        // is no password).
        ok = v.text[0] != 0 || strcmp(option.name, "--password") == 0;
        break;
    default:
        break;
    }
    if (!ok) {
        // For example "dustline: --fake-loss takes a whole number from 0 to 100, not '150'".
        fprintf(messages, "dustline: %s takes %s, not '%s'\n", option.name, allowed(option).c_str(), v.text);
        return bad_value;
    }
    option.apply(launch, start, v);
    return matched;
}

} // namespace

CommandLineOutcome parse_command_line(int argc, char** argv, LaunchSettings* launch,
                                      StartOptions* start, FILE* messages)
{
    // argv[0], the program's name, is skipped.
    ArgumentCursor cursor = {argc - 1, argv + 1, false};
    bool have_demo = false;
    while (cursor.remaining > 0) {
        MatchResult result = no_match;
        for (const Option& option : options) {
            result = try_option(option, &cursor, launch, start, messages);
            // The first entry in table order that matches decides; result keeps its outcome after
            // the break.
            if (result != no_match)
                break;
        }
        switch (result) {
        case bad_value:
            // Options matched before the failing one have already been applied to launch and
            // start.
            return command_line_failed;
        case open_home:
            return command_line_open_home;
        case help:
            return command_line_help;
        case version:
            return command_line_version;
        case matched:
            // Within the switch, continue moves the while loop on to the next argument.
            continue;
        case no_match:
            break;
        }
        // A lone "--" may have been the last argument.
        if (cursor.remaining <= 0)
            break;
        const char* argument = *cursor.next;
        consume(&cursor);
        // Before "--" anything beginning with '-', even a lone "-", is an unknown option; after
        // it, "-x" is taken as the demo file.
        if (argument[0] == '-' && !cursor.options_ended) {
            fprintf(messages, "dustline: unknown option '%s' (dustline --help lists them)\n", argument);
            return command_line_failed;
        }
        // A second plain argument is refused rather than replacing the first.
        if (have_demo) {
            fprintf(messages, "dustline: one demo file at most, not '%s' as well\n", argument);
            return command_line_failed;
        }
        have_demo = true;
        launch->demo_file = intern_string(argument);
    }
    return command_line_go_on;
}

void print_usage(FILE* out)
{
    fprintf(out, "usage: dustline [options] [demo file]\n"
                 "  Options take a value as --option=value or as the next argument; -- ends them.\n");
    for (const Option& option : options) {
        // Ignored options take a value on the command line but are not listed.
        if (option.kind == ignored_option)
            continue;
        const bool valued = takes_value(option.kind);
        // Only used when the option takes a value; flags and the early-exit kinds show their bare
        // name.
        const std::string what = option.kind == text_option ? "TEXT" : option.kind == chase_option ? "X,Y,Z" : "N";
        const std::string left = std::string(option.name) + (valued ? " " + what : "");
        const bool ranged = option.kind == int_option || option.kind == float_option;
        // The left column is padded to 28 characters; "--width N" is followed by "window width, a
        // whole number from 1 to 16384".
        fprintf(out, "  %-28s %s%s%s\n", left.c_str(), option.help, ranged ? ", " : "",
                ranged ? allowed(option).c_str() : "");
    }
    fprintf(out, "  The README's command line section tells what each one does.\n");
}
