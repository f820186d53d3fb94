// The dedicated server's configuration file: one "key value" a line, "#" at
// the start of a line (after blanks) makes it a comment, blank lines are
// skipped. The value is the rest of the line without the blanks round it,
// so a password may hold blanks and "#". Every key:
//
//   port                UDP port, 1-65535 (19800)
//   password            what clients must give; empty for none
//   track               the track's folder name (rabbithill)
//   track_info          a ".trackinfo" file to take the track from instead,
//                       for a track the server has not got; empty for none
//   laps                1-1000 laps, or with a time limit 0-1000 laps after it (3)
//   time_limit_minutes  0-600, 0 for a race of laps only (0)
//   max_clients         1-40 clients at once (40)
//   results_folder      where results files go; empty for the working folder
//   countdown_seconds   6-600 s from the race's opening to its start (20)
//
// The program writes the file with its defaults when it is missing; the
// command line's options override what it says.
#pragma once
#include <string>
#include <string_view>

struct ServerConfig {
    int port = 19800;
    std::string password;
    std::string track = "rabbithill";
    std::string track_info;
    int laps = 3;
    int time_limit_minutes = 0;
    int max_clients = 40;
    std::string results_folder;
    int countdown_seconds = 20;
};

// Sets one key from its text; false, with the reason in error, for a key
// that does not exist or a value out of its range.
bool set_server_config_value(ServerConfig* config, std::string_view key, std::string_view value, std::string* error);

// Reads a file's text over the values in config. False at the first line it
// refuses, with "line N: reason" in error.
bool read_server_config(std::string_view text, ServerConfig* config, std::string* error);

// A file that says every value of config, each key with a comment.
std::string server_config_text(const ServerConfig& config);

// Whether the values go together: a race needs laps or a time limit.
bool server_config_usable(const ServerConfig& config, std::string* error);
