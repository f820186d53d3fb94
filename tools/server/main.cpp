// dustline-server: the dedicated multiplayer server. One race per process on
// one track, configured by its file and the command line, logging to
// standard output a line at a time with the date and time. It waits on its
// socket a few milliseconds at a time, so an idle server costs next to
// nothing, and stops cleanly on SIGINT or SIGTERM: every client is told it
// is disconnected.
#include "base/message_log.h"
#include "base/version.h"
#include "data/home.h"
#include "koru/log.h"
#include "net/server.h"
#include "net/server_config.h"
#include "net/track_info.h"
#include "net/udp.h"
#include "track/timing_gates.h"
#include "track/track.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

enum {
    exit_done = 0,
    exit_failed = 1, // the track, the data or the socket could not be had
    exit_usage = 2,  // bad arguments or a configuration file that can't be used
    poll_ms = 5,     // the longest wait for a datagram between two ticks
    receive_batch = 256, // datagrams taken between two ticks at most
};

// Set by the signal handler; the loop ends when it is.
volatile sig_atomic_t stop_signal = 0;

void on_stop_signal(int signal)
{
    stop_signal = signal;
}

// "2024-05-01 12:00:00.123 " and the line, flushed at once (a service's
// journal reads standard output through a pipe).
void log_stdout(void*, const char* line)
{
    timeval now;
    gettimeofday(&now, nullptr);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char stamp[40];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    printf("%s.%03d %s\n", stamp, int(now.tv_usec / 1000), line);
    fflush(stdout);
}

void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logf(const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log_stdout(nullptr, line);
}

int64_t clock_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A command line refused: one line, on standard error.
int usage(const char* why)
{
    fprintf(stderr, "dustline-server: %s (dustline-server --help shows the usage)\n", why);
    return exit_usage;
}

void print_usage()
{
    printf("usage: dustline-server [--config FILE] [--port N] [--password P] [--track NAME]\n"
            "                       [--track-info FILE] [--laps N]\n"
            "       dustline-server --help | --version\n"
            "  Runs one race after another on one track for up to 40 clients of the game.\n"
            "  --config FILE: the configuration file (by default dustline/server.conf in the XDG\n"
            "  configuration folder, ~/.config when XDG_CONFIG_HOME is not set); written with the\n"
            "  defaults when it is missing. The options below override what it says.\n"
            "  --port N: the UDP port, 1-65535 (19800). --password P: what clients must give.\n"
            "  --track NAME: the track's folder name. --laps N: laps of each race, 1-1000.\n"
            "  --track-info FILE: take the track from a .trackinfo file (the game's\n"
            "  /savetrackinfo) instead, for a track this server has not got.\n"
            "  Logs to standard output; results files go to the configured results folder.\n"
            "  Exit status: 0 stopped by SIGINT or SIGTERM, 1 the track, data or port could not\n"
            "  be used, 2 bad arguments or configuration (a track it has not got).\n");
}

struct CommandLine {
    std::string config_file;
    // Overrides, as key and value of the configuration.
    std::string keys[8], values[8];
    int count = 0;
    bool help = false, version = false;
};

// Accepts "--name value" and "--name=value".
const char* option_value(int argc, char** argv, int* i, const char* name)
{
    const size_t n = strlen(name);
    if (strcmp(argv[*i], name) == 0)
        return *i + 1 < argc ? argv[++*i] : nullptr;
    if (strncmp(argv[*i], name, n) == 0 && argv[*i][n] == '=')
        return argv[*i] + n + 1;
    return nullptr;
}

int parse(int argc, char** argv, CommandLine* out)
{
    const char* options[][2] = {{"--port", "port"},   {"--password", "password"},     {"--track", "track"},
                                {"--laps", "laps"},   {"--track-info", "track_info"}};
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0) {
            out->help = true;
            continue;
        }
        if (strcmp(argv[i], "--version") == 0) {
            out->version = true;
            continue;
        }
        const char* v;
        if ((v = option_value(argc, argv, &i, "--config"))) {
            out->config_file = v;
            continue;
        }
        bool known = false;
        for (const auto& option : options) {
            if ((v = option_value(argc, argv, &i, option[0]))) {
                // Checked by the configuration's own rules, and --laps
                // on the command line says a race of laps.
                ServerConfig check;
                std::string why;
                const bool laps = strcmp(option[1], "laps") == 0;
                if (!set_server_config_value(&check, option[1], v, &why) || (laps && check.laps == 0)) {
                    // The configuration's reason starts with its key; its
                    // range for laps takes the 0 of a timed race, which the
                    // command line does not.
                    const std::string message =
                        std::string(option[0]) + (laps || why.empty()
                                                      ? std::string(" takes a number from 1 to 1000, not '") + v + "'"
                                                      : why.substr(strlen(option[1])));
                    return usage(message.c_str());
                }
                out->keys[out->count] = option[1];
                out->values[out->count++] = v;
                known = true;
                break;
            }
            if (strcmp(argv[i], option[0]) == 0) {
                const std::string message = std::string(option[0]) + " needs a value";
                return usage(message.c_str());
            }
        }
        if (!known) {
            const std::string message = std::string("unknown argument '") + argv[i] + "'";
            return usage(message.c_str());
        }
    }
    return 0;
}

// The configuration file's default place: $XDG_CONFIG_HOME/dustline, or
// ~/.config/dustline.
std::string default_config_file()
{
    const char* xdg = getenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    if (xdg && *xdg)
        return std::string(xdg) + "/dustline/server.conf";
    if (home && *home)
        return std::string(home) + "/.config/dustline/server.conf";
    return "server.conf";
}

void make_folders(const std::string& file)
{
    for (size_t at = file.find('/', 1); at != std::string::npos; at = file.find('/', at + 1))
        mkdir(file.substr(0, at).c_str(), 0755);
}

bool read_text(const std::string& path, std::string* text)
{
    FILE* in = fopen(path.c_str(), "rb");
    if (!in)
        return false;
    char block[4096];
    size_t n;
    // A configuration is small: a file past 1 MiB is something else.
    while ((n = fread(block, 1, sizeof block, in)) > 0 && text->size() < (1u << 20))
        text->append(block, n);
    const bool ok = !ferror(in);
    fclose(in);
    return ok;
}

// Writes the defaults, whole or not at all.
bool write_default_config(const std::string& path)
{
    make_folders(path);
    ReplaceFile file;
    const std::string text = server_config_text(ServerConfig{});
    if (!data_replace_text(path.c_str(), text.data(), text.size(), &file)) {
        logf("Can't write the configuration %s: %s", path.c_str(), file.fault);
        return false;
    }
    logf("Wrote the default configuration to %s", path.c_str());
    return true;
}

// The configuration: the file (written first when missing), then the
// command line over it. 0, or the exit status.
int configure(const CommandLine& line, ServerConfig* config)
{
    const std::string path = line.config_file.empty() ? default_config_file() : line.config_file;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT)
        write_default_config(path); // a server runs on its defaults all the same
    std::string text, error;
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || !read_text(path, &text)) {
            fprintf(stderr, "dustline-server: can't read the configuration %s\n", path.c_str());
            return exit_usage;
        }
        if (!read_server_config(text, config, &error)) {
            fprintf(stderr, "dustline-server: %s, %s\n", path.c_str(), error.c_str());
            return exit_usage;
        }
        logf("Configuration: %s", path.c_str());
    }
    for (int k = 0; k < line.count; k++)
        set_server_config_value(config, line.keys[k], line.values[k], &error);
    if (!server_config_usable(*config, &error)) {
        fprintf(stderr, "dustline-server: %s\n", error.c_str());
        return exit_usage;
    }
    return 0;
}

// Prints what the loaders posted (what they refused, and why).
void log_messages(int* printed)
{
    for (; *printed != message_log.next; *printed = (*printed + 1) % message_log_lines) {
        std::string text = message_log.lines[*printed];
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        logf("%s", text.c_str());
    }
}

// The tracks of the data, by their folders, as the game lists them.
std::vector<std::string> track_folders()
{
    std::vector<std::string> folders;
    std::string folder;
    for (const char* const* f = data_file_list(); **f; f++)
        if (track_ground_file(*f, &folder))
            folders.push_back(folder);
    return folders;
}

// The track's checksum and lap sequence, from the game's own loader; the
// ground and objects it loads are let go again.
bool load_course(const std::string& track, NetCourse* course)
{
    int printed = message_log.next;
    set_current_track(track.c_str());
    const bool loaded = load_track() == 1;
    log_messages(&printed);
    if (!loaded)
        return false;
    course->track = track;
    memcpy(course->checksum, loaded_track.checksum, sizeof course->checksum);
    course->first_lap_count = track_timing.first_lap_count;
    course->normal_lap_count = track_timing.normal_lap_count;
    free_track();
    return true;
}

// The track of a ".trackinfo" file: all the race needs of it, for a track
// the server has not got itself.
bool course_from_info(const std::string& file, NetCourse* course)
{
    std::string text, error;
    // Only a regular file: a pipe or a device would hold the server up.
    struct stat status;
    if (stat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        logf("Can't read the track info '%s': it is not a regular file", file.c_str());
        return false;
    }
    if (!read_text(file, &text)) {
        logf("Can't read the track info '%s': %s", file.c_str(), strerror(errno));
        return false;
    }
    TrackInfo info;
    if (!read_track_info(text, &info, &error)) {
        logf("Can't use the track info '%s': %s", file.c_str(), error.c_str());
        return false;
    }
    course->track = info.folder;
    memcpy(course->checksum, info.checksum, sizeof course->checksum);
    course->first_lap_count = info.first_lap_count;
    course->normal_lap_count = info.normal_lap_count;
    logf("Track %s (%s) from %s", info.folder.c_str(), info.long_name.c_str(), file.c_str());
    return true;
}

struct Program {
    UdpSocket socket;
    std::string results_folder;
};

void send_datagram(void* context, const NetAddress& to, const uint8_t* data, size_t size)
{
    const Program& program = *static_cast<Program*>(context);
    std::string error;
    if (!udp_send_to(program.socket, to, data, size, &error))
        logf("Can't send to %s: %s", address_text(to).c_str(), error.c_str());
}

void keep_results(void* context, const NetResults& results)
{
    const Program& program = *static_cast<Program*>(context);
    const time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string path, error;
    if (write_net_results(results, program.results_folder, stamp, &path, &error))
        logf("Results written to %s", path.c_str());
    else
        logf("Can't write the results to %s: %s", path.c_str(), error.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    CommandLine line;
    if (int rc = parse(argc, argv, &line))
        return rc;
    if (line.help) {
        print_usage();
        return exit_done;
    }
    if (line.version) {
        printf("dustline-server %s (network protocol %d)\n", dustline_version, int(net_protocol_version));
        return exit_done;
    }
    ServerConfig config;
    if (int rc = configure(line, &config))
        return rc;

    // The game's own log would be one file for every server of a host; the
    // server's lines go to standard output, what the loaders say with them.
    if (!getenv("KORU_LOGFILE"))
        koru_log("KORU_LOGFILE=");
    if (!locate_game_data()) {
        logf("Can't find the game data (zzzz.saf beside the program or in DL_HOME)");
        return exit_failed;
    }
    NetCourse course;
    if (!config.track_info.empty()) {
        if (!course_from_info(config.track_info, &course))
            return exit_failed;
    } else if (const std::vector<std::string> tracks = track_folders();
               std::find(tracks.begin(), tracks.end(), config.track) == tracks.end()) {
        std::string names;
        for (const std::string& t : tracks)
            names += (names.empty() ? "" : ", ") + t;
        const std::string why =
            "--track (track in the configuration) takes one of " + names + ", not '" + config.track + "'";
        return usage(why.c_str());
    } else if (!load_course(config.track, &course)) {
        logf("Can't load the track '%s'", config.track.c_str());
        return exit_failed;
    }

    Program program;
    program.results_folder = config.results_folder;
    // Made now, so that a results folder that can't be written shows at once
    // and not only after the first race.
    if (!config.results_folder.empty())
        make_folders(config.results_folder + "/");
    const std::string results_at = config.results_folder.empty() ? "." : config.results_folder;
    if (access(results_at.c_str(), W_OK) != 0)
        logf("The results folder %s can't be written (%s): results will be logged only", results_at.c_str(),
             strerror(errno));
    std::string error;
    if (!udp_open_server(config.port, &program.socket, &error)) {
        logf("Can't listen on port %d: %s", config.port, error.c_str());
        return exit_failed;
    }
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    NetServerSettings settings;
    settings.password = config.password;
    settings.laps = config.laps;
    settings.time_limit_minutes = config.time_limit_minutes;
    settings.max_clients = config.max_clients;
    settings.countdown_seconds = config.countdown_seconds;
    NetServerOps ops;
    ops.context = &program;
    ops.send = send_datagram;
    ops.log = log_stdout;
    ops.race_over = keep_results;
    NetServer* server = new NetServer;
    net_server_start(server, settings, course, ops, uint32_t(time(nullptr)) ^ uint32_t(getpid()) << 16);
    logf("Track %s: %d positions in the first lap, %d in each later one", course.track.c_str(),
         int(course.first_lap_count), int(course.normal_lap_count));
    logf("dustline-server %s listening on port %d: track %s, %s%s", dustline_version,
         udp_local_port(program.socket), course.track.c_str(),
         config.time_limit_minutes > 0
             ? (std::to_string(config.time_limit_minutes) + " minutes and " + std::to_string(config.laps) + " laps")
                   .c_str()
             : (std::to_string(config.laps) + " laps").c_str(),
         config.password.empty() ? "" : ", with a password");

    uint8_t buffer[net_datagram_limit + 1];
    while (!stop_signal) {
        pollfd p = {program.socket.fd, POLLIN, 0};
        poll(&p, 1, poll_ms);
        for (int k = 0; k < receive_batch && !stop_signal; k++) {
            size_t size = 0;
            NetAddress from;
            const UdpReceive got = udp_receive(program.socket, buffer, sizeof buffer, &size, &from, &error);
            if (got == udp_nothing)
                break;
            if (got == udp_failed)
                continue;
            net_server_receive(server, buffer, size, from, clock_ms());
        }
        net_server_tick(server, clock_ms());
    }
    logf("Stopping on %s", stop_signal == SIGINT ? "SIGINT" : "SIGTERM");
    net_server_stop(server);
    delete server;
    udp_close(&program.socket);
    return exit_done;
}
