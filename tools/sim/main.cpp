// dustline-sim: the headless race runner. Sets up a session on a track with
// N riders, runs F frames (or a race of a number of laps or minutes until its
// results are final) as fast as it can without a window, and prints one line
// of JSON with the speed, a digest of the final bike states and the race's
// standings. With --series it runs every moto of a points series in turn
// and prints the series' standings. With --connect it rides one race on a
// server in real time, its own rider among the others, and prints the
// standings it agreed with the server.
#include "autopilot/lines.h"
#include "autopilot/roster.h"
#include "base/launch.h"
#include "base/message_log.h"
#include "base/sha1.h"
#include "base/version.h"
#include "base/worker_pool.h"
#include "bike/bike.h"
#include "bike/physics.h"
#include "bike/snapshot.h"
#include "core/catalogue.h"
#include "core/demo_race.h"
#include "core/engine_sounds.h"
#include "core/network_session.h"
#include "core/series_race.h"
#include "core/session.h"
#include "core/simulation.h"
#include "data/config.h"
#include "data/home.h"
#include "net/server.h"
#include "race/race_state.h"
#include "race/series.h"
#include "race/timing.h"
#include "net_link.h"
#include "sim_pilot.h"
#include "trace.h"
#include "track/objects.h"
#include "track/roost.h"
#include "track/terrain.h"
#include "track/timing_gates.h"
#include "track/track.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

struct RunnerOptions {
    bool help = false, version = false;
    const char* track = nullptr;
    int riders = -1;
    long frames = -1;
    long seed = 0;
    long laps = -1;    // a race of this many laps
    long minutes = -1; // a race of this many minutes (then the laps after the limit)
    bool bike_contacts = true; // bike pairs are tested
    bool script = false; // the scripted pilot drives the robots, not the auto pilot
    bool record_lines = false; // the teacher rides a human slot and its lines are saved
    bool list_tracks = false; // prints the tracks' folder names, one a line
    long skill = -1; // robot skill: 0 novice, 1 amateur, 2 expert; -1: the configuration's
    long pace = 100; // the teacher's share of the line's speeds, percent
    long first_place = 0; // the teacher's first place on the grid
    const char* series = nullptr; // a points series to run, by its file's name
    const char* record = nullptr; // the race is recorded to this demo file
    const char* play = nullptr;   // this demo file is played instead of a race
    const char* record_audio = nullptr; // what the engines sound like goes to this file
    long threads = -1; // threads sharing each step, 0 one per core; -1: the configuration's
    const char* trace = nullptr; // every rider's whereabouts twice a second go to this file
    const char* track_info = nullptr; // the track's ".trackinfo" is written to this file
    long roost_frequency = -1; // roost particles a bike throws per step, in hundredths; -1: the game's default
    double erode = -1;         // share of the roost's dirt the ground gives and takes; -1: the game's default
    const char* connect = nullptr;  // "host:port" of a server whose race the runner rides
    const char* password = nullptr; // the server's password
    long fake_loss = -1; // percent of datagrams lost both ways; -1: none
    long fake_lag = -1;  // milliseconds every datagram is held back both ways; -1: none
};

// A race with a length but no frame limit ends when its results are final,
// or after this long.
constexpr long race_frame_limit = 60L * 60 * 128;

// What the runner's exit status says.
enum {
    exit_done = 0,
    exit_failed = 1,    // nothing was run: a track, demo or series could not be used
    exit_usage = 2,     // bad arguments
    exit_unwritten = 3, // the run went through, but a file it was asked to write could not be written
};

// Prints on standard error what the game would have shown in its message
// log since the last call (printed is the ring index of the next line):
// what the loaders refused, the warnings that change the race, writes that
// failed. The texture memory note means nothing without a window.
// Whether one of the lines printed starts with `watch` (when given).
bool print_messages(int* printed, const char* watch = nullptr)
{
    bool seen = false;
    for (; *printed != message_log.next; *printed = (*printed + 1) % message_log_lines) {
        const char* line = message_log.lines[*printed];
        if (watch && strncmp(line, watch, strlen(watch)) == 0)
            seen = true;
        if (strstr(line, " MB texture memory used"))
            continue;
        fprintf(stderr, "dustline-sim: %s%s", line, strchr(line, '\n') ? "" : "\n");
    }
    return seen;
}

// A command line refused: one line, on standard error.
int usage(const char* why)
{
    fprintf(stderr, "dustline-sim: %s (dustline-sim --help shows the usage)\n", why);
    return exit_usage;
}

void print_usage()
{
    printf("usage: dustline-sim --track NAME --riders N (--frames F | --laps L | --minutes M) [--seed S]\n"
           "                    [--pilot robots|script] [--skill K] [--no-bike-contacts] [--debug]\n"
           "                    [--record DEMO] [--record-audio FILE] [--threads T] [--trace FILE]\n"
           "                    [--roostfrequency K] [--erode R] [--track-info FILE]\n"
           "       dustline-sim --track NAME --riders N --laps L --record-lines --skill K [--pace P]\n"
           "                    [--first-place Q]\n"
           "       dustline-sim --series NAME [--riders N] [--frames F] [--seed S] [--pilot robots|script]\n"
           "                    [--threads T]\n"
           "       dustline-sim --play DEMO --frames F [--record-audio FILE] [--threads T]\n"
           "       dustline-sim --connect HOST:PORT [--password P] [--laps L] [--pilot robots|script]\n"
           "                    [--fake-loss PERCENT] [--fake-lag MS] [--seed S] [--skill K] [--record DEMO]\n"
           "                    [--threads T]\n"
           "       dustline-sim --list-tracks | --help | --version\n"
           "  N: 1..40 riders, F: frames of 1/128 s to simulate at most; L laps, or M minutes and then\n"
           "  L laps more: a race run until its results are final. The robots ride with the auto pilot\n"
           "  (--pilot script: the runner's scripted pilot), K: robot skill 0 novice, 1 amateur,\n"
           "  2 expert. --no-bike-contacts: bikes pass through each other (to measure what their\n"
           "  contacts cost). --record-lines: the scripted teacher rides L laps alone from each of N\n"
           "  places on the grid from place Q on (0, the first, by default) at P percent of its pace,\n"
           "  and the lines it teaches are saved for skill K in the home folder, on top of those\n"
           "  already there. --debug: more detail in the log (lastlog.txt in the home folder)\n"
           "  --connect: rides one race of the server at HOST:PORT in real time with the server's clock:\n"
           "  its rider (the robot of number S mod 80 of the roster, on the auto pilot or with --pilot\n"
           "  script the scripted pilot) in the slot the server gives it among the other players, until\n"
           "  the server has the results (or ends the race, or goes); the JSON then has the standings it\n"
           "  agreed with the server and \"network\". --laps L: the laps expected (another length on\n"
           "  the server is said, and ridden). --fake-loss, --fake-lag: PERCENT of the datagrams lost and every one held back MS\n"
           "  milliseconds, both ways, as the generator seeded with S decides. No race started within\n"
           "  60 s, refused or kicked by the server, or 10 s without a word from it: exit status 1.\n"
           "  --series: every moto of the series NAME (its file's name without folder and extension, as\n"
           "  \"short\" for series/short.series) from no points, with the first N-1 of its robots and the\n"
           "  player (N: 1 to all, the default), each moto until its results are final or F frames;\n"
           "  the player rides with the scripted pilot. The standings file in the home folder is neither\n"
           "  used nor written.\n"
           "  --record DEMO: the race is recorded to the file DEMO (a server's race 127 frames late, every\n"
           "  rider in it); --play DEMO: the demo is played back for F frames (its own track, riders\n"
           "  and race), and \"snapshot_digest\" of the last frame equals that of the recorded race at\n"
           "  the same frame.\n"
           "  --record-audio FILE: the engines as heard from the viewed rider's bike, mixed as the game\n"
           "  records them (8-bit stereo at 88320 frames a second, 690 a frame), go to FILE; \"audio\"\n"
           "  in the JSON gives its bytes and their SHA-1.\n"
           "  --roostfrequency K: roost particles a bike throws a step, in hundredths (0..1000, 1000 by\n"
           "  default); --erode R: the share of their dirt the ground gives and takes (0..1, 0 by\n"
           "  default: the ground stays as shipped).\n"
           "  --threads T: T threads share the work of each step that is every bike's own, 1 (no\n"
           "  thread besides the main one) to 64, 0 one per core (the default); the race is the same\n"
           "  with any number. \"threads\" in the JSON gives the number used.\n"
           "  --trace FILE: every half second of the race a line per rider goes to FILE: frame, slot,\n"
           "  x, z, speed (ft/s), gates passed, section and what drives him (held, route, yielding,\n"
           "  careful, stuck, noroute, thrown, finished, retired, human) and lean (degrees, right\n"
           "  positive); tools/trace_map.py draws it.\n"
           "  --track-info FILE: the track's .trackinfo (what a server needs to host it: folder, name,\n"
           "  lap lengths and checksum, as the game's /savetrackinfo writes it) goes to FILE.\n"
           "  What the game would show in its message log (files refused, warnings that change the\n"
           "  race) goes to standard error. Exit status: 0 done, 1 nothing run (a track, demo or\n"
           "  series that can't be used), 2 bad arguments, 3 run, but a file it was to write (results,\n"
           "  lines, demo, trace, audio, track info) could not be written.\n");
}

bool read_number(const char* text, long low, long high, long* out)
{
    if (!text || !*text)
        return false;
    char* end;
    long v = strtol(text, &end, 10);
    if (*end || v < low || v > high)
        return false;
    *out = v;
    return true;
}

// The value of option `name` at argv[*i] ("--name value" or "--name=value"),
// or null; `*missing` is set to the name when it ends the line without one.
const char* option_value(int argc, char** argv, int* i, const char* name, const char** missing)
{
    size_t n = strlen(name);
    if (strcmp(argv[*i], name) == 0) {
        if (*i + 1 < argc)
            return argv[++*i];
        *missing = name;
        return nullptr;
    }
    if (strncmp(argv[*i], name, n) == 0 && argv[*i][n] == '=')
        return argv[*i] + n + 1;
    return nullptr;
}

int parse(int argc, char** argv, RunnerOptions* o)
{
    for (int i = 1; i < argc; i++) {
        const char* v;
        const char* missing = nullptr;
        long number;
        if ((v = option_value(argc, argv, &i, "--track", &missing))) {
            o->track = v;
        } else if ((v = option_value(argc, argv, &i, "--riders", &missing))) {
            if (!read_number(v, 1, rider_slot_count, &number))
                return usage("--riders takes a number from 1 to 40");
            o->riders = int(number);
        } else if ((v = option_value(argc, argv, &i, "--frames", &missing))) {
            if (!read_number(v, 0, 100000000, &number))
                return usage("--frames takes a number of frames");
            o->frames = number;
        } else if ((v = option_value(argc, argv, &i, "--laps", &missing))) {
            if (!read_number(v, 1, 1000, &number))
                return usage("--laps takes a number from 1 to 1000");
            o->laps = number;
        } else if ((v = option_value(argc, argv, &i, "--minutes", &missing))) {
            if (!read_number(v, 1, 1000, &number))
                return usage("--minutes takes a number from 1 to 1000");
            o->minutes = number;
        } else if ((v = option_value(argc, argv, &i, "--series", &missing))) {
            o->series = v;
        } else if ((v = option_value(argc, argv, &i, "--record-audio", &missing))) {
            o->record_audio = v;
        } else if ((v = option_value(argc, argv, &i, "--record", &missing))) {
            o->record = v;
        } else if ((v = option_value(argc, argv, &i, "--trace", &missing))) {
            o->trace = v;
        } else if ((v = option_value(argc, argv, &i, "--track-info", &missing))) {
            o->track_info = v;
        } else if ((v = option_value(argc, argv, &i, "--play", &missing))) {
            o->play = v;
        } else if (strcmp(argv[i], "--no-bike-contacts") == 0) {
            o->bike_contacts = false;
        } else if ((v = option_value(argc, argv, &i, "--pilot", &missing))) {
            if (strcmp(v, "robots") != 0 && strcmp(v, "script") != 0)
                return usage("--pilot takes robots or script");
            o->script = strcmp(v, "script") == 0;
        } else if (strcmp(argv[i], "--debug") == 0) {
            launch.debug_level = 1;
        } else if (strcmp(argv[i], "--list-tracks") == 0) {
            o->list_tracks = true;
        } else if (strcmp(argv[i], "--record-lines") == 0) {
            o->record_lines = true;
        } else if ((v = option_value(argc, argv, &i, "--skill", &missing))) {
            if (!read_number(v, 0, 2, &number))
                return usage("--skill takes 0 (novice), 1 (amateur) or 2 (expert)");
            o->skill = number;
        } else if ((v = option_value(argc, argv, &i, "--pace", &missing))) {
            if (!read_number(v, 50, 100, &number))
                return usage("--pace takes a percentage from 50 to 100");
            o->pace = number;
        } else if ((v = option_value(argc, argv, &i, "--first-place", &missing))) {
            if (!read_number(v, 0, rider_slot_count - 1, &number))
                return usage("--first-place takes a place from 0 to 39");
            o->first_place = number;
        } else if ((v = option_value(argc, argv, &i, "--threads", &missing))) {
            if (!read_number(v, 0, max_workers, &number))
                return usage("--threads takes a number from 0 (one per core) to 64");
            o->threads = number;
        } else if ((v = option_value(argc, argv, &i, "--roostfrequency", &missing))) {
            if (!read_number(v, 0, 1000, &number))
                return usage("--roostfrequency takes a number from 0 to 1000");
            o->roost_frequency = number;
        } else if ((v = option_value(argc, argv, &i, "--erode", &missing))) {
            char* end = nullptr;
            const double rate = v ? strtod(v, &end) : -1;
            if (!v || !*v || *end || !(rate >= 0 && rate <= 1))
                return usage("--erode takes a rate from 0 to 1");
            o->erode = rate;
        } else if ((v = option_value(argc, argv, &i, "--connect", &missing))) {
            o->connect = v;
        } else if ((v = option_value(argc, argv, &i, "--password", &missing))) {
            o->password = v;
        } else if ((v = option_value(argc, argv, &i, "--fake-loss", &missing))) {
            if (!read_number(v, 0, 100, &number))
                return usage("--fake-loss takes a percentage from 0 to 100");
            o->fake_loss = number;
        } else if ((v = option_value(argc, argv, &i, "--fake-lag", &missing))) {
            if (!read_number(v, 0, 10000, &number))
                return usage("--fake-lag takes milliseconds from 0 to 10000");
            o->fake_lag = number;
        } else if ((v = option_value(argc, argv, &i, "--seed", &missing))) {
            // Room left for the teacher's places, which count on from it.
            if (!read_number(v, 0, 2147483647 - rider_slot_count, &number))
                return usage("--seed takes a number from 0 to 2147483607");
            o->seed = number;
        } else if (strcmp(argv[i], "--help") == 0) {
            o->help = true;
            return 0;
        } else if (strcmp(argv[i], "--version") == 0) {
            o->version = true;
            return 0;
        } else {
            // An option that takes a value, given none at the end of the line.
            if (missing)
                return usage((std::string(missing) + " needs a value").c_str());
            std::string why = std::string("unknown argument '") + argv[i] + "'";
            return usage(why.c_str());
        }
    }
    if (o->list_tracks || o->help || o->version)
        return 0;
    if (!o->connect && (o->password || o->fake_loss >= 0 || o->fake_lag >= 0))
        return usage("--password, --fake-loss and --fake-lag go with --connect");
    if (o->connect) {
        if (o->track || o->riders >= 0 || o->frames >= 0 || o->minutes >= 0 || o->series || o->play ||
            o->record_lines || o->record_audio || o->trace || o->erode >= 0)
            return usage("--connect rides the server's race: its track, riders and length are the server's");
        return 0;
    }
    if (o->play) {
        if (o->track || o->riders >= 0 || o->laps >= 0 || o->minutes >= 0 || o->record || o->series ||
            o->record_lines || o->frames < 0)
            return usage("--play takes its track, riders and race from the demo, and needs --frames");
        return 0;
    }
    if (o->record_audio && (o->series || o->record_lines))
        return usage("--record-audio records a race of --track or a demo played");
    if (o->record && (o->series || o->record_lines))
        return usage("--record records a race of --track");
    if (o->trace && (o->series || o->record_lines || o->play))
        return usage("--trace traces a race of --track");
    if (o->track_info && (o->series || o->play || o->record_lines))
        return usage("--track-info writes the .trackinfo of a race of --track");
    if (o->series) {
        if (o->track || o->laps >= 0 || o->minutes >= 0 || o->record_lines || o->skill >= 0)
            return usage("--series takes its tracks, lengths and skill from the series");
        if (o->frames < 0)
            o->frames = race_frame_limit;
        return 0;
    }
    const bool race = o->laps >= 0 || o->minutes >= 0;
    if (!o->track || o->riders < 0 || (o->frames < 0 && !race))
        return usage("--track, --riders and --frames (or --laps or --minutes) are needed");
    if (o->record_lines && (o->laps < 1 || o->skill < 0))
        return usage("--record-lines needs --laps and --skill");
    if (o->first_place > 0 && (!o->record_lines || o->first_place + o->riders > rider_slot_count))
        return usage("--first-place is for --record-lines, within the 40 places");
    if (o->frames < 0)
        o->frames = race_frame_limit;
    return 0;
}

// The digest of what was fed to sha, in hexadecimal.
std::string hex_digest(Sha1* sha)
{
    uint8_t digest[20];
    char hex[41];
    sha1_finish(sha, digest);
    sha1_hex(digest, hex);
    return hex;
}

// The SHA-1 of every bike's snapshot as a demo records it, in slot order:
// equal for a recorded race and its playback at the same frame.
std::string snapshot_digest()
{
    Sha1 sha;
    sha1_start(&sha);
    for (const RiderSlot& slot : session.slots) {
        uint8_t record[snapshot_v5_size];
        if (slot.bike && pack_snapshot(slot.bike, current_terrain, record))
            sha1_add(&sha, record, sizeof record);
    }
    return hex_digest(&sha);
}

const Bike* viewed_or_first_bike()
{
    if (const Bike* bike = session.slots[session.viewed_slot].bike)
        return bike;
    for (const RiderSlot& slot : session.slots)
        if (slot.bike)
            return slot.bike;
    return nullptr;
}

std::string final_digest()
{
    Sha1 sha;
    sha1_start(&sha);
    for (const RiderSlot& slot : session.slots) {
        if (!slot.bike)
            continue;
        for (dBodyID body : slot.bike->bodies) {
            const dReal* p = dBodyGetPosition(body);
            const dReal* q = dBodyGetQuaternion(body);
            sha1_add(&sha, p, 3 * sizeof(dReal));
            sha1_add(&sha, q, 4 * sizeof(dReal));
        }
    }
    return hex_digest(&sha);
}

// The longest time each rider has spent at walking pace or slower since the
// start, before taking the flag: a rider held by something, or lost.
struct StuckWatch {
    int32_t frames[rider_slot_count]; // of the present stop
    int32_t longest[rider_slot_count];
};

constexpr float stuck_speed = 2; // ft/s

void watch_stuck(StuckWatch* w)
{
    if (race.frame <= race.start_frame)
        return;
    for (int m = 0; m < rider_slot_count; m++) {
        const Bike* bike = session.slots[m].bike;
        if (!bike || bike->timing.finished || bike->timing.retired) {
            w->frames[m] = 0;
            continue;
        }
        const dReal* v = dBodyGetLinearVel(bike->bodies[body_frame]);
        const bool slow = v[0] * v[0] + v[1] * v[1] + v[2] * v[2] < double(stuck_speed * stuck_speed);
        w->frames[m] = slow ? w->frames[m] + 1 : 0;
        if (w->frames[m] > w->longest[m])
            w->longest[m] = w->frames[m];
    }
}

// The order of the race (the final one once results are final): per rider
// the slot, laps, best lap and total time in seconds, the time penalty, the
// gates passed and the longest time stuck in seconds.
std::string json_text(const std::string& text);

std::string standings_json(const StuckWatch& stuck)
{
    const bool final = race.results_final;
    const StandingEntry* rows = final ? race.final_order : race.running_order;
    const int32_t count = final ? race.final_count : race.running_count;
    std::string out = "\"standings\":[";
    int finished = 0, retired = 0;
    char text[256];
    for (int32_t i = 0; i < count; i++) {
        const StandingEntry& row = rows[i];
        Bike* bike = session.slots[row.slot].bike;
        if (!bike)
            continue;
        finished += is_finished(bike);
        retired += bike->timing.retired != 0;
        const int32_t best = best_lap(bike);
        const int32_t own_last = bike->timing.gates_passed > 0 ? crossing_frame(bike, bike->timing.gates_passed - 1) : 0;
        const double total = row.gates > 0 ? (row.last_frame - race.start_frame) * step_length : 0;
        const double penalty = row.gates > 0 && own_last >= 0 ? (row.last_frame - own_last) * step_length : 0;
        snprintf(text, sizeof text,
                 "%s{\"slot\":%d, \"laps\":%d, \"best_lap\":%.3f, \"total\":%.3f, \"penalty\":%.3f, "
                 "\"gates\":%d, \"stuck\":%.3f, \"retired\":%s, ",
                 i ? ", " : "", int(row.slot), int(laps_for_gates(row.gates)), best ? lap_time(bike, best) : 0.0,
                 total, penalty, int(bike->timing.gates_passed), stuck.longest[row.slot] * step_length,
                 bike->timing.retired ? "true" : "false");
        // Who rode: the number on the plate and the bike.
        out += text;
        out += "\"number\":" + json_text(bike->number_text) + ", \"bike\":" +
               json_text(bike->model.name ? bike->model.name : "") + "}";
    }
    snprintf(text, sizeof text, "], \"finished\":%d, \"retired\":%d, \"results_final\":%s", finished, retired,
             final ? "true" : "false");
    return out + text;
}

// What the bodies did: contacts between bikes and with statues, riders
// thrown off, bikes put back after turning non-finite, and whether every
// body's position, velocity and orientation is finite at the end.
std::string contacts_json()
{
    long throws = 0;
    bool finite = true;
    for (const RiderSlot& slot : session.slots)
        if (slot.bike) {
            throws += slot.bike->throws;
            finite = finite && bike_finite(slot.bike);
        }
    char text[256];
    snprintf(text, sizeof text,
             "\"bike_contacts\":%lld, \"object_contacts\":%lld, \"throws\":%ld, \"recovered\":%d, \"finite\":%s",
             (long long)session.bike_contacts, (long long)session.object_contacts, throws, int(session.recovered_bikes),
             finite ? "true" : "false");
    return text;
}

// The sum of the field's heights, feet.
double height_sum(const Terrain* t)
{
    double sum = 0;
    if (t && t->heights)
        for (size_t k = 0, n = size_t(t->samples) * size_t(t->samples); k < n; k++)
            sum += double(t->heights[k]);
    return sum;
}

// What the roost did to the ground: particles thrown and landed, the SHA-1
// of the heights after the race, and how much the sum of the heights changed
// since the track was loaded, the dirt still in the air counted as ground
// (near 0 while the dirt stays on the field).
std::string ground_json(double shipped_sum)
{
    const Terrain* t = current_terrain;
    std::string digest = "";
    if (t && t->heights) {
        Sha1 sha;
        sha1_start(&sha);
        sha1_add(&sha, t->heights, size_t(t->samples) * size_t(t->samples) * sizeof(float));
        digest = hex_digest(&sha);
    }
    char text[256];
    snprintf(text, sizeof text,
             "\"particles_thrown\":%lld, \"particles_landed\":%lld, \"height_digest\":\"%s\", "
             "\"height_change\":%.6f",
             (long long)roost_pool.thrown, (long long)roost_pool.landed, digest.c_str(),
             height_sum(t) + dirt_in_flight(&roost_pool) - shipped_sum);
    return text;
}

// The line of JSON a race ends with: what was run, how fast, the digests
// of the bikes, their contacts, the ground, the standings, and what the
// caller adds (starting with ", ").
void print_race_json(const char* track, int riders, const char* pilot, long frames, double wall,
                     const StuckWatch& stuck, double shipped_sum, const std::string& more)
{
    const double simulated = double(frames) * step_length;
    printf("{\"track\":\"%s\", \"riders\":%d, \"pilot\":\"%s\", \"threads\":%d, \"frames\":%ld, \"sim_s\":%.3f, "
           "\"wall_s\":%.3f, \"ratio\":%.2f, \"digest\":\"%s\", \"snapshot_digest\":\"%s\", %s, %s, %s%s}\n",
           track, riders, pilot, simulation_workers.workers, frames, simulated, wall,
           wall > 0 ? simulated / wall : 0.0, final_digest().c_str(), snapshot_digest().c_str(), contacts_json().c_str(),
           ground_json(shipped_sum).c_str(), standings_json(stuck).c_str(), more.c_str());
}

// Prints what the loaders reported (it names the file and what is wrong
// with it) and the failure.
int track_failed(const char* track, int* printed)
{
    print_messages(printed);
    fprintf(stderr, "dustline-sim: track '%s' failed to load\n", track);
    session_free();
    return exit_failed;
}

// A demo that could not be recorded or played: what was reported, and the
// failure.
int play_failed(const char* file, int* printed)
{
    print_messages(printed);
    fprintf(stderr, "dustline-sim: the demo '%s' could not be %s\n", file,
            demo_session.playback || !demo_session.wanted.empty() ? "played" : "recorded");
    session_free();
    return exit_failed;
}

// After a race: whether its results, when final, are in results.txt.
bool results_kept()
{
    if (!race.results_unwritten)
        return true;
    fprintf(stderr, "dustline-sim: the results could not be written to results.txt in the home folder\n");
    return false;
}

// The lines the session learned, saved to their file and forgotten (so
// that the next set-up or the end does not save them again).
bool lines_kept()
{
    const bool saved = save_loaded_lines();
    free_lines();
    return saved;
}

// The teacher: the scripted pilot rides the laps alone from each of the
// places on the grid asked for in a human slot, and the lines recorder keeps
// what it rode. Each session saves the lines of the one before, the last
// is saved as the runner ends.
int record_lines(const RunnerOptions& options)
{
    const int32_t skill = int32_t(options.skill);
    std::string places;
    char text[128];
    const int first = int(options.first_place);
    bool kept = true;
    int printed = 0;
    for (int place = first; place < first + options.riders; place++) {
        int32_t kinds[rider_slot_count] = {};
        kinds[place] = kind_human;
        // What the teacher rode from the place before is on the disk before
        // the next set-up reads the file again.
        if (place > first)
            kept = lines_kept() && kept;
        race.frame = int32_t(options.seed) + place;
        print_messages(&printed);
        clear_message_log();
        printed = 0;
        if (!session_setup(kinds, false, false, 0, int32_t(options.laps), skill))
            return track_failed(options.track, &printed);
        print_messages(&printed);
        Bike* teacher = session.slots[place].bike;
        SimPilot pilot;
        if (!teacher || !start_sim_pilot(&pilot, false, float(options.pace) / 100)) {
            fprintf(stderr, "dustline-sim: track '%s' has neither a centre line nor timing gates: nothing to teach\n",
                    options.track);
            session_free();
            return exit_failed;
        }
        long frames = 0;
        while (frames < options.frames && !race.results_final) {
            drive_sim_pilot(&pilot, place, teacher);
            simulation_step();
            print_messages(&printed);
            frames++;
        }
        kept = results_kept() && kept;
        snprintf(text, sizeof text, "%s{\"place\":%d, \"laps\":%d, \"best_lap\":%.3f}", place > first ? ", " : "", place,
                 int(laps_completed(teacher)), best_lap(teacher) ? lap_time(teacher, best_lap(teacher)) : 0.0);
        places += text;
    }
    int lines = 0;
    const TrackTiming& t = track_timing;
    for (int32_t i = 0; i < (t.first_lap_sections + t.normal_lap_sections) * lines_per_section; i++)
        lines += t.line_tables[i].sample_count > 0;
    kept = lines_kept() && kept;
    print_messages(&printed);
    if (!kept)
        fprintf(stderr, "dustline-sim: the lines taught could not all be saved to %s/%s in the home folder\n",
                options.track, lines_file_name(skill));
    session_free();
    printf("{\"track\":\"%s\", \"skill\":%d, \"taught\":[%s], \"lines\":%d}\n", options.track, int(skill),
           places.c_str(), lines);
    return kept ? exit_done : exit_unwritten;
}

// A text as a JSON string: quotes, backslashes and control bytes escaped.
std::string json_text(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// The series whose file is series/NAME.series (any folder), or -1.
int find_series(const char* name)
{
    for (size_t i = 0; i < series_state.list.size(); i++) {
        const std::string& file = series_state.list[i].file;
        const size_t slash = file.rfind('/');
        const std::string base = file.substr(slash == std::string::npos ? 0 : slash + 1);
        if (base == std::string(name) + ".series")
            return int(i);
    }
    return -1;
}

// The series' standings, best first: per rider the number, the place and
// moto points of every moto raced, the series points and the position.
std::string series_standings_json(const Series& series)
{
    const SeriesTable table = series_table(series, config.number.text);
    std::string out = "\"standings\":[";
    for (size_t k = 0; k < table.rows.size(); k++) {
        const SeriesTableRow& row = table.rows[k];
        std::string places, points;
        for (int32_t m = 0; m < series.completed; m++) {
            const Moto& moto = series.motos[size_t(m)];
            const int32_t place = moto.position[row.rider];
            places += (m ? ", " : "") + std::to_string(place + 1);
            points += (m ? ", " : "") + std::to_string(moto.moto_points[place]);
        }
        out += (k ? ", " : "") + std::string("{\"number\":") + json_text(row.number) + ", \"places\":[" + places +
               "], \"points\":[" + points + "], \"total\":" + std::to_string(row.total) +
               ", \"position\":" + std::to_string(k + 1) + "}";
    }
    return out + "]";
}

// Every moto of a series in turn, from no points: each is set up as the
// game sets up a series moto and run until its results are final (or the
// frame limit), the player ridden by the scripted pilot. The player's own
// standings file is left alone: what it holds is dropped, and the runner's
// results stay in memory.
int run_series(const RunnerOptions& options)
{
    clear_message_log();
    int printed = 0;
    load_all_series();
    const int index = find_series(options.series);
    if (index < 0) {
        // A file of that name that was refused: what is wrong with it.
        const std::string wanted = std::string(options.series) + ".series";
        std::string found;
        for (const char* const* f = data_file_list(); **f; f++) {
            const char* slash = strrchr(*f, '/');
            if (wanted == (slash ? slash + 1 : *f))
                found = *f;
        }
        if (found.empty()) {
            fprintf(stderr, "dustline-sim: no series '%s'\n", options.series);
        } else {
            print_messages(&printed);
            fprintf(stderr, "dustline-sim: the series '%s' (%s) can't be raced\n", options.series, found.c_str());
        }
        return exit_failed;
    }
    Series& series = series_state.list[size_t(index)];
    series_state.write_standings = false;
    restart_series(&series_state, index);
    const int field = series.robot_count + 1;
    if (options.riders > field) {
        char why[128];
        snprintf(why, sizeof why, "--riders: the series '%s' has %d riders", options.series, field);
        return usage(why);
    }
    if (options.riders > 0)
        series.robot_count = options.riders - 1;
    const int motos = int(series.motos.size());
    SimPilot pilot;
    auto begin = std::chrono::steady_clock::now();
    long frames = 0;
    bool kept = true;
    for (int m = 0; m < motos; m++) {
        const Moto& moto = series.motos[size_t(m)];
        const char* folder = catalogues.tracks.folders[size_t(moto.track)];
        race.frame = int32_t(options.seed) + m; // seeds the roster shuffle and the start
        clear_message_log();
        printed = 0;
        start_series_moto(index, false);
        if (!loaded_track.loaded)
            return track_failed(folder, &printed);
        print_messages(&printed);
        session.bike_contacts_enabled = options.bike_contacts;
        int player = -1;
        for (int slot = 0; slot < rider_slot_count; slot++)
            if (session.slots[slot].bike && session.slots[slot].controller == controller_local)
                player = slot;
        const bool piloted = start_sim_pilot(&pilot, options.script);
        if (!piloted)
            fprintf(stderr, "dustline-sim: track '%s' has neither a centre line nor timing gates: the player stands\n",
                    folder);
        long moto_frames = 0;
        while (moto_frames < options.frames && !race.results_final) {
            if (piloted && player >= 0)
                drive_sim_pilot(&pilot, player, session.slots[player].bike);
            simulation_step();
            print_messages(&printed);
            moto_frames++;
        }
        kept = results_kept() && kept;
        char outcome[96] = "results final";
        if (!race.results_final) {
            int finished = 0, present = 0;
            for (const RiderSlot& slot : session.slots)
                if (slot.bike) {
                    present++;
                    finished += has_finished(slot.bike);
                }
            snprintf(outcome, sizeof outcome, "stopped at the frame limit with %d of %d riders finished", finished,
                     present);
        }
        record_series_race(); // a moto stopped at the frame limit counts as it stands
        frames += moto_frames;
        fprintf(stderr, "dustline-sim: moto %d of %d, %s on %s: %ld frames, %s; the player placed %d\n", m + 1, motos,
                moto.name.c_str(), folder, moto_frames, outcome, int(moto.position[series.robot_count] + 1));
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    double simulated = double(frames) * step_length;
    printf("{\"series\":%s, \"title\":%s, \"riders\":%d, \"pilot\":\"%s\", \"threads\":%d, \"motos\":%d, "
           "\"frames\":%ld, \"sim_s\":%.3f, \"wall_s\":%.3f, \"ratio\":%.2f, %s}\n",
           json_text(options.series).c_str(), json_text(series.title).c_str(), int(series.robot_count + 1),
           options.script ? "script" : "robots", simulation_workers.workers, int(series.completed), frames, simulated, wall,
           wall > 0 ? simulated / wall : 0.0, series_standings_json(series).c_str());
    session_free();
    return kept ? exit_done : exit_unwritten;
}

// What ended a race on a server.
enum ConnectedEnd {
    ended_race_over,   // the server has the results
    ended_restart,     // the server restarted the race
    ended_unconfirmed, // the results are final here, and the server never said it had them
    ended_connection,  // refused, kicked, disconnected, or the server went quiet
    ended_no_race,     // no race started in time
};

constexpr double no_race_limit = 60; // s from the start to a race under way
constexpr double confirm_limit = 30; // s the server has, after our results, to say it has its own
constexpr double leave_limit = 3;    // s the disconnect is repeated until the server confirms it
constexpr int catch_up_steps = 64;   // steps run in a row before the clock is read again

// Leaves the server: the disconnect repeated until the server confirms it
// (or for a few seconds), then the socket closed.
void leave_server(OutgoingFake* out, int* printed)
{
    GameClient& client = network_session.client;
    write_last_frames();
    net_disconnect(&client, network_session.ops);
    const double begin = seconds_now();
    while (net_connected(client) && seconds_now() - begin < leave_limit) {
        outgoing_fake_flush(out, client.socket, seconds_now());
        network_step();
        print_messages(printed);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (net_connected(client))
        net_leave(&client, network_session.ops);
    print_messages(printed);
}

// The "network" object of the JSON: where, which slots, the ping, and what
// went through (sent counts what the simulated loss then dropped).
std::string network_json(const RunnerOptions& options, uint32_t client_slot, uint32_t riding_slot, int32_t ping,
                         const OutgoingFake& out, bool race_over)
{
    const ClientCounters& n = network_session.client.counters;
    char text[512];
    snprintf(text, sizeof text,
             "\"network\":{\"server\":%s, \"client_slot\":%d, \"riding_slot\":%d, \"ping_ms\":%ld, \"sent\":%llu, "
             "\"received\":%llu, \"dropped_in\":%llu, \"dropped_out\":%llu, \"resends\":%llu, \"race_over\":%s}",
             json_text(options.connect).c_str(), client_slot == net_no_slot ? -1 : int(client_slot),
             riding_slot == net_no_slot ? -1 : int(riding_slot), std::lround(ping * step_length * 1000),
             (unsigned long long)n.sent, (unsigned long long)n.received, (unsigned long long)n.fake_dropped,
             (unsigned long long)out.dropped, (unsigned long long)n.resends, race_over ? "true" : "false");
    return text;
}

// One race on a server, in real time: the runner's robot (the roster's
// rider of number seed mod 80) joins, waits for the track and the start,
// rides the slot the server gives it while the other players' riders move
// as their states come, and stays until the server says the race is over,
// so that every crossing has reached the server and come back from it (and
// a second more).
// Steps run while the race clock is behind the server's (one frame
// behind its newest, as the game keeps it); ahead, the runner sleeps
// until the next frame is due.
int run_connected(const RunnerOptions& options)
{
    const uint32_t seed = uint32_t(options.seed);
    const RobotRider& robot = robot_roster[seed % robot_roster_size];
    const double lag = options.fake_lag > 0 ? double(options.fake_lag) / 1000 : 0;
    const int32_t loss = options.fake_loss > 0 ? int32_t(options.fake_loss) : 0;
    OutgoingFake out;
    // The way out draws from a generator of its own: what is lost one way
    // does not depend on how much went the other.
    outgoing_fake_start(&out, lag, loss, seed ^ 0x5bd1e995u);
    if (options.record)
        demo_session.record_file = options.record;
    network_start(kind_numbered_robot + robot.number, config.skill.index, options.record != nullptr, lag, loss, seed,
                  outgoing_fake_hook(&out));
    network_connect(options.connect, options.password);
    GameClient& client = network_session.client;
    clear_message_log();
    int printed = 0;
    fprintf(stderr, "dustline-sim: joining %s with robot %d\n", options.connect, robot.number);

    const double begin = seconds_now();
    double race_begin = -1, final_at = -1, over_at = -1;
    ServerClock clock;
    SimPilot pilot;
    StuckWatch stuck = {};
    long frames = 0;
    double shipped_sum = 0;
    bool laps_checked = false;
    uint32_t client_slot = net_no_slot, riding_slot = net_no_slot, race_id = 0;
    ConnectedEnd end = ended_connection;
    for (;;) {
        const double now = seconds_now();
        outgoing_fake_flush(&out, client.socket, now);
        if (!client.enabled && !net_connected(client))
            break;
        // The race's length comes with the track, before the riders.
        if (!client.race.track.empty() && !laps_checked) {
            laps_checked = true;
            // The race is the server's: a length other than the one asked
            // for is said, and ridden.
            if (options.laps >= 0 && (client.race.time_limit != 0 || client.race.laps != options.laps))
                fprintf(stderr, "dustline-sim: the server at %s races %d laps%s, not %ld: riding its race\n",
                        options.connect, int(client.race.laps), client.race.time_limit ? " after a time limit" : "",
                        options.laps);
        }
        if (!session.network || client.latest_server_frame == 0) {
            // On the way in: the client's packets once a second, the
            // session set up at the race start, the first frame awaited.
            if (now - begin >= no_race_limit) {
                end = ended_no_race;
                break;
            }
            network_step();
            print_messages(&printed);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (race_begin < 0) {
            race_begin = now;
            client_slot = client.client_slot;
            riding_slot = client.riding_slot;
            race_id = client.race_id;
            session.bike_contacts_enabled = options.bike_contacts;
            shipped_sum = height_sum(current_terrain);
            if (options.script && !start_sim_pilot(&pilot, true))
                fprintf(stderr, "dustline-sim: track '%s' has neither a centre line nor timing gates: the rider stands\n",
                        loaded_track.folder);
        }
        server_clock_note(&clock, client.latest_server_frame, now);
        const int64_t target = server_clock_frame(clock, now) - 1;
        int ran = 0;
        while (race.frame < target && ran < catch_up_steps) {
            if (!network_step() || !net_connected(client))
                break;
            simulation_step();
            watch_stuck(&stuck);
            frames++;
            ran++;
            server_clock_note(&clock, client.latest_server_frame, seconds_now());
        }
        if (print_messages(&printed, net_race_over_text) && over_at < 0) {
            // The runner rides on a second after the server's word that the
            // race is over: the last rider's states past the line reach the
            // others then (a demo being recorded has him cross it), and
            // theirs reach it.
            over_at = now;
        }
        if (over_at >= 0 && now - over_at >= 1) {
            end = ended_race_over;
            break;
        }
        if (client.state == net_restarting) {
            end = ended_restart;
            break;
        }
        if (race.results_final && final_at < 0)
            final_at = now;
        if (final_at >= 0 && now - final_at >= confirm_limit) {
            end = ended_unconfirmed;
            break;
        }
        if (ran == 0) {
            const double wait = server_clock_time(clock, int64_t(race.frame) + 2) - seconds_now();
            std::this_thread::sleep_for(std::chrono::duration<double>(std::clamp(wait, 0.001, 0.008)));
        }
    }
    const double wall = seconds_now() - (race_begin < 0 ? begin : race_begin);
    const int32_t ping = client.ping;
    leave_server(&out, &printed);

    const char* server = options.connect;
    switch (end) {
    case ended_race_over:
        fprintf(stderr, "dustline-sim: the server at %s has the results of race %u\n", server, race_id);
        break;
    case ended_restart:
        fprintf(stderr, "dustline-sim: the server at %s restarted race %u before its results\n", server, race_id);
        break;
    case ended_unconfirmed:
        fprintf(stderr, "dustline-sim: our results were final %d s ago, and the server at %s never said it had its own\n",
                int(confirm_limit), server);
        break;
    case ended_connection: {
        const char* how = client.counters.received == 0 ? "never answered"
                          : race_begin < 0              ? "ended the connection before a race"
                                                        : "ended the connection during the race";
        fprintf(stderr, "dustline-sim: the server at %s %s\n", server, how);
        break;
    }
    case ended_no_race:
        fprintf(stderr, "dustline-sim: no race started within %d s on the server at %s\n", int(no_race_limit), server);
        break;
    }
    if (race_begin < 0) {
        session_free();
        return exit_failed;
    }
    int riders = 0;
    for (const RiderSlot& slot : session.slots)
        riders += slot.bike != nullptr;
    print_race_json(loaded_track.folder, riders, options.script ? "script" : "robots", frames, wall, stuck, shipped_sum,
                    ", " + network_json(options, client_slot, riding_slot, ping, out, end == ended_race_over));
    const bool final = race.results_final;
    const bool kept = results_kept();
    session_free();
    if (!final)
        return exit_failed;
    return kept ? exit_done : exit_unwritten;
}

} // namespace

int main(int argc, char** argv)
{
    RunnerOptions options;
    if (int rc = parse(argc, argv, &options))
        return rc;
    if (options.help) {
        print_usage();
        return exit_done;
    }
    if (options.version) {
        printf("dustline-sim %s\n", dustline_version);
        return exit_done;
    }
    if (!locate_game_data()) {
        fprintf(stderr, "dustline-sim: Can't find game data\n");
        return exit_failed;
    }
    config_defaults();
    apply_stability_preset(100);
    if (options.skill >= 0)
        config.skill.index = int32_t(options.skill);
    list_tracks(data_file_list(), &catalogues.tracks);
    if (options.list_tracks) {
        for (const char* folder : catalogues.tracks.folders)
            printf("%s\n", folder);
        return exit_done;
    }
    if (!options.series && !options.play && !options.connect) {
        int index = -1;
        for (size_t i = 0; i < catalogues.tracks.folders.size(); i++)
            if (strcmp(catalogues.tracks.folders[i], options.track) == 0)
                index = int(i);
        if (index < 0) {
            const std::string why =
                "--track takes one of " + track_folder_list(catalogues.tracks) + ", not '" + options.track + "'";
            return usage(why.c_str());
        }
        catalogues.tracks.selected = index;
        launch.track_name = options.track;
    }

    // What the robots learn in a race stays in the race: a second run in the
    // same home folder rides the same lines. Teaching is what writes them.
    launch.learning_enabled = options.record_lines ? 1 : 0;
    if (options.roost_frequency >= 0)
        launch.roost_frequency = int32_t(options.roost_frequency);
    if (options.erode >= 0)
        launch.erode_rate = float(options.erode);
    physics_start();
    worker_pool_start(&simulation_workers,
                      worker_count(options.threads >= 0 ? int(options.threads) : config.worker_threads));
    // The start gates stand and fall as in the game: they collide.
    SimulationHooks hooks = simulation_hooks;
    hooks.tilt_gate = [](void*, int object, float angle) { tilt_statue(object, angle); };
    add_engine_sound_hooks(&hooks);
    set_simulation_hooks(hooks);
    if (options.connect)
        return run_connected(options);
    if (options.series)
        return run_series(options);
    if (options.record_lines)
        return record_lines(options);

    int32_t kinds[rider_slot_count] = {};
    for (int i = 0; i < options.riders; i++)
        kinds[i] = kind_robot;
    race.frame = int32_t(options.seed); // seeds the roster shuffle and the start
    clear_message_log();
    int printed = 0;
    // Without a race length the race runs on for 1000 laps, past any frame
    // limit given.
    const int32_t limit = options.minutes > 0 ? int32_t(options.minutes * 60 * 128) : 0;
    const int32_t laps = options.laps >= 0 ? int32_t(options.laps) : options.minutes > 0 ? 0 : 1000;
    if (options.record)
        demo_session.record_file = options.record;
    if (options.record_audio && !start_audio_recording(options.record_audio)) {
        fprintf(stderr, "dustline-sim: can't record audio to '%s'\n", options.record_audio);
        return exit_failed;
    }
    if (options.play) {
        // Every slot empty: the demo's riders take them.
        demo_session.wanted = options.play;
        int32_t none[rider_slot_count] = {};
        if (!session_setup(none, true, false, 0, 10, config.skill.index) || !demo_session.playback)
            return play_failed(options.play, &printed);
        options.track = loaded_track.folder;
        options.riders = int(demo_session.header.riders.size());
    } else if (!session_setup(kinds, false, options.record != nullptr, limit, laps, config.skill.index)) {
        return track_failed(options.track, &printed);
    }
    if (options.record && !demo_session.recording)
        return play_failed(options.record, &printed);
    print_messages(&printed);
    session.bike_contacts_enabled = options.bike_contacts;
    // The ground as loaded, to tell what the roost moved.
    const double shipped_sum = height_sum(current_terrain);
    SimPilot pilot;
    if (options.script && !start_sim_pilot(&pilot, true))
        fprintf(stderr, "dustline-sim: track '%s' has neither a centre line nor timing gates: the riders stand\n",
                options.track);

    // The track as loaded: what a server needs to host it.
    bool track_info_kept = true;
    if (options.track_info) {
        const std::string text = game_track_info();
        ReplaceFile file;
        track_info_kept = options.track_info[0] != '@' &&
                          data_replace_text(options.track_info, text.data(), text.size(), &file);
        if (!track_info_kept)
            fprintf(stderr, "dustline-sim: the track info '%s' could not be written\n", options.track_info);
    }
    RaceTrace trace = {};
    if (options.trace && !start_trace(&trace, options.trace, options.track)) {
        session_free();
        return exit_failed;
    }
    auto begin = std::chrono::steady_clock::now();
    long frames = 0;
    StuckWatch stuck = {};
    while (frames < options.frames && !race.results_final) {
        // The engines are synthesised once a step, as the game does once a
        // drawn frame, and heard from the viewed rider's bike.
        if (audio_recording())
            if (const Bike* heard = viewed_or_first_bike())
                engine_sound_frame(1, bike_listener(heard));
        simulation_step();
        write_audio_block();
        watch_stuck(&stuck);
        trace_frame(&trace);
        print_messages(&printed);
        frames++;
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Every file asked for is written whole, or the run says which was not.
    bool kept = finish_trace(&trace) && track_info_kept;
    kept = results_kept() && kept;
    if (options.record && (!stop_recording() || demo_session.record_failed)) {
        print_messages(&printed);
        fprintf(stderr, "dustline-sim: the demo '%s' could not be written\n", options.record);
        kept = false;
    }
    std::string audio;
    if (audio_recording()) {
        AudioRecordingSummary summary = {};
        if (stop_audio_recording(&summary)) {
            char text[160];
            snprintf(text, sizeof text, ", \"audio\":{\"bytes\":%lld, \"digest\":\"%s\"}",
                     (long long)summary.bytes, summary.digest);
            audio = text;
        } else {
            fprintf(stderr, "dustline-sim: the audio recording '%s' could not be written\n", options.record_audio);
            kept = false;
        }
    }
    print_race_json(options.track, options.riders, options.play ? "demo" : options.script ? "script" : "robots", frames,
                    wall, stuck, shipped_sum, audio);
    session_free();
    return kept ? exit_done : exit_unwritten;
}
