/*
 * Parses, checks and writes the dedicated server's configuration text. read_server_config cuts the
 * text into lines, skips blank and comment lines, splits each line into a key and a value, and
 * passes them to set_server_config_value. That function checks number keys against the number_keys
 * table of ranges and string keys by name. Reading stops at the first value it refuses, and the
 * line number goes into the message. server_config_text writes every field in the same "key value"
 * form. server_config_usable checks the one rule that no single key can check, so it belongs after
 * all values are set.
 */
#include "net/server_config.h"

#include <cstdlib>

namespace {

// Strips spaces, tabs and carriage returns from both ends, so CRLF files read like LF ones. All
// blanks gives an empty view; "  port 80\r" gives "port 80".
std::string_view trim(std::string_view text)
{
    const char* blanks = " \t\r";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    // find_last_not_of cannot be npos here, since the character at first is not blank.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Parses a whole base-10 number within low..high into out and leaves out untouched on any refusal.
bool read_int(std::string_view value, int low, int high, int* out)
{
    const std::string text(value);
    // An empty value is refused here because strtol would read it as 0 with end at the terminator.
    if (text.empty() || text.size() > 10)
        return false;
    char* end = nullptr;
    const long v = strtol(text.c_str(), &end, 10);
    // A non-zero *end means characters after the number, as in "80x" or "8 0", so the whole value
    // must be the number.
    if (*end || v < low || v > high)
        return false;
    *out = int(v);
    return true;
}

// Ties a key's name to the int member of ServerConfig that it sets, through a pointer to member,
// and to its inclusive range.
struct NumberKey {
    const char* key;
    int ServerConfig::*field;
    int low, high;
};

// Every number key; set_server_config_value searches this table before it tries the string keys.
const NumberKey number_keys[] = {
    {"port", &ServerConfig::port, 1, 65535},
    {"laps", &ServerConfig::laps, 0, 1000},
    {"time_limit_minutes", &ServerConfig::time_limit_minutes, 0, 600},
    {"max_clients", &ServerConfig::max_clients, 1, 40},
    {"countdown_seconds", &ServerConfig::countdown_seconds, 6, 600},
};

} // namespace

bool set_server_config_value(ServerConfig* config, std::string_view key, std::string_view value, std::string* error)
{
    // A linear search; on a match the result is decided here and the string keys are never tried.
    for (const NumberKey& k : number_keys) {
        if (key != k.key)
            continue;
        // The value is written straight into the member. On a refusal the member keeps its old
        // value, so "port 70000" leaves port as it was and reports "port takes a number from 1 to
        // 65535, not '70000'".
        if (!read_int(value, k.low, k.high, &(config->*k.field))) {
            *error = std::string(key) + " takes a number from " + std::to_string(k.low) + " to " +
                     std::to_string(k.high) + ", not '" + std::string(value) + "'";
            return false;
        }
        return true;
    }
    // String keys take any value, the empty one included; track is the only one that is checked.
    if (key == "password") {
        config->password = value;
    } else if (key == "track_info") {
        config->track_info = value;
    } else if (key == "results_folder") {
        config->results_folder = value;
    } else if (key == "track") {
        // The track must be one folder name: no slash, not "." and not "..", so it cannot name a
        // parent or a nested path.
        if (value.empty() || value.find('/') != std::string_view::npos || value == "." || value == "..") {
            *error = "track takes a track's folder name, not '" + std::string(value) + "'";
            return false;
        }
        config->track = value;
    } else {
        *error = "no key '" + std::string(key) + "'";
        return false;
    }
    return true;
}

bool read_server_config(std::string_view text, ServerConfig* config, std::string* error)
{
    int number = 0;
    // Each pass takes one line off the front of text; the last line needs no newline.
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        // Without a newline the whole remainder was this line, so text becomes empty and the loop
        // ends.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Counted before the skip, so comment and blank lines still count toward the line number
        // in messages.
        number++;
        if (line.empty() || line[0] == '#')
            continue;
        // The key ends at the first space or tab. A line with only a key gets an empty value,
        // which string keys accept and number keys refuse.
        const size_t gap = line.find_first_of(" \t");
        const std::string_view key = line.substr(0, gap);
        // The value is trimmed after the gap, so "password  a b # c" sets "a b # c".
        const std::string_view value = gap == std::string_view::npos ? std::string_view() : trim(line.substr(gap));
        std::string why;
        if (!set_server_config_value(config, key, value, &why)) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}

std::string server_config_text(const ServerConfig& c)
{
    return "# dustline-server: one race per server, as this file says. One \"key value\" a line;\n"
           "# a line starting with \"#\" is a comment. Options on the command line win.\n"
           "\n"
           "# The UDP port clients connect to (1-65535).\n"
           "port " + std::to_string(c.port) + "\n"
           "# The password clients must give (--password); empty for none.\n"
           "password " + c.password + "\n"
           "# The track's folder name, as the game lists it.\n"
           "track " + c.track + "\n"
           "# A .trackinfo file (the game's /savetrackinfo writes one) to take the track\n"
           "# from instead, for a track this server has not got; empty for none.\n"
           "track_info " + c.track_info + "\n"
           "# Laps of a race (1-1000); with a time limit, the laps after it (0-1000).\n"
           "laps " + std::to_string(c.laps) + "\n"
           "# Minutes of a timed race (0-600); 0 races laps only.\n"
           "time_limit_minutes " + std::to_string(c.time_limit_minutes) + "\n"
           "# Clients at once (1-40), riders and spectators.\n"
           "max_clients " + std::to_string(c.max_clients) + "\n"
           "# The folder the results files go to; empty for the working folder.\n"
           "results_folder " + c.results_folder + "\n"
           "# Seconds from the first rider joining to the start (6-600); riders who\n"
           "# join in the first part of it race, later ones watch.\n"
           "countdown_seconds " + std::to_string(c.countdown_seconds) + "\n";
}

bool server_config_usable(const ServerConfig& config, std::string* error)
{
    // Refused only when both are 0; any other mix of the two passes.
    if (config.laps == 0 && config.time_limit_minutes == 0) {
        *error = "a race needs laps or a time limit: laps is 0 and time_limit_minutes is 0";
        return false;
    }
    return true;
}
