// The command line: options beginning "--", a value after "=" or as the next
// argument, a lone "--" ending the options, and one demo file.
#pragma once
#include <cstdio>

struct LaunchSettings;

// Start-up values that belong to the main loop and live for the whole run.
struct StartOptions {
    int no_sound = 0;
    int warp = 0;
    float lock_fps = 0;
    const char* record_audio_file = nullptr;
    int record_video = 0;
    int show_pause_banner = 1;
    int show_hud = 1;
    int gl_finish = 0;
    int frame_report = 0; // passes to time (after a warm-up) before quitting
    float chase_center[3] = {0, 2.52f, 0.52f};
};

enum CommandLineOutcome {
    command_line_go_on,     // start the game
    command_line_failed,    // a one-line message was written; exit code 2
    command_line_open_home, // open the home folder and exit with code 0
    command_line_help,      // print the usage and exit with code 0
    command_line_version,   // print the version and exit with code 0
};

// Parses argv[1..argc-1] into the settings. Messages go to the given stream
// (standard error in the program): an unknown option, a number that does
// not parse whole or lies outside the option's range, or a second demo
// file, each in one line naming the option and what it takes.
CommandLineOutcome parse_command_line(int argc, char** argv, LaunchSettings* launch,
                                      StartOptions* start, FILE* messages);
// The options and what each takes, for --help.
void print_usage(FILE* out);
