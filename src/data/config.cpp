/*
 * Loads and saves the game's key=value settings file into the global config record, driven by one
 * table of key entries that give each key its kind, the record it fills, its default and its
 * limits. config_defaults fills every record from the table, including the labels, limits, lengths
 * and entry lists that the readers then rely on, so it has to run before config_read. config_read
 * sends each line through find_key to a reader chosen by the key's kind, and keeps lines it cannot
 * place. config_write writes every key in table order, then the kept lines, through a temporary
 * file that replaces the old one. remember_server keeps the server history with the most recent
 * entry first.
 */
#include "data/config.h"

#include "base/alloc.h"
#include "base/launch.h"
#include "base/worker_pool.h"
#include "data/home.h"
#include "data/stream.h"
#include "koru/log.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The one settings record; every key entry below points at a field or array inside it.
Config config;

namespace {

// The game server is a separate program that players usually start on their
// own machine or LAN, so the first guess is this machine.
constexpr const char* default_server_name = "localhost";

// Size of the buffer config_read hands to data_gets for each line of the file.
constexpr int line_buffer_size = 1024;
// Lines of the file the program does not know (comments, keys of a newer
// version, misspelt keys) are written back after its own settings, at most
// this many.
constexpr size_t max_kept_lines = 256;
// Filled by keep_line and emptied by config_defaults and config_read, so a second read does not
// double it; write_settings appends these lines after every known key.
std::vector<std::string> kept_lines;

// Integer settings have no range of their own in the file; these keep a
// window the display can make and a billboard search that stays cheap.
// The flags are 0 or 1 as the menus and the HUD write them.
constexpr int32_t max_window_side = 16384;
// Worker threads of the simulation step: 0 (the default) takes one per core
// of the machine, 1 keeps the step on the main thread alone. The race is
// the same with any number; more than the machine has only costs.
constexpr int32_t max_worker_threads = max_workers;

// An entry list as it is handed on to a ChoiceSetting; the empty {} used for the bike key gives
// null and 0, which restore_default then replaces with the bike menu.
struct EntryList {
    const char* const* texts;
    int32_t count;
};

// The count is taken from the array's type, so it cannot drift from the texts: list(skills) gives
// {skills, 3}.
template <int N>
constexpr EntryList list(const char* const (&texts)[N])
{
    return {texts, N};
}

// Each text is both what the menu shows and what the file stores: read_choice matches the value
// against it with an exact, case-sensitive strcmp, so a renamed entry makes older files' values be
// refused.
constexpr const char* no_yes[] = {"No", "Yes"};
constexpr const char* skills[] = {"Novice", "Amateur", "Expert"};
constexpr const char* slot_kinds[] = {"Empty", "Human", "Robot", "Robot (2 stroke)", "Robot (4 stroke)"};
constexpr const char* brake_kinds[] = {"Normal", "Antilock"};
constexpr const char* wheelie_stops[] = {"No", "Yes", "Front Only"};
constexpr const char* texture_dims[] = {"32x32", "64x64", "128x128", "256x256", "512x512", "1024x1024"};
constexpr const char* playback_modes[] = {"Playback Only", "Race Against"};
// Until the program core lists the catalogues and display modes.
constexpr const char* default_only[] = {"default"};
constexpr const char* video_modes[] = {"Default Fullscreen", "Windowed"};

// Start gates 18 to 23: one human in the middle with robots either side.
constexpr int8_t slot_defaults[config_slot_count] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, //  0.. 9
    0, 0, 0, 0, 0, 0, 0, 2, 2, 1, // 10..19
    2, 2, 2, 0, 0, 0, 0, 0, 0, 0, // 20..29
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 30..39
};

// Chooses the reader in apply_line, the default in restore_default and the writer in write_entry;
// kind_slot is a row of start-gate choices with per-gate defaults, kind_bike takes its entries
// from the bike menu, and kind_stability is a numeric that also applies a preset when read.
enum KeyKind : uint8_t {
    kind_integer,
    kind_text,
    kind_history, // text kept only when it fits, never cut
    kind_choice,
    kind_slot,
    kind_bike,
    kind_numeric,
    kind_stability,
    kind_binding,
};

// One key of the file, with the record it fills and that record's default.
struct KeyEntry {
    // With rows above 1, key_name expands the pattern per row, so it must hold exactly one integer
    // conversion.
    const char* key; // a "%02d" pattern for a row of records
    KeyKind kind;
    // 1 for a single record, or the length of the record array that the pointer below starts.
    int32_t rows;
    // Only the pointer that matches kind is set; the others stay null from the zero-initialised
    // KeyEntry.
    int32_t* integer;
    TextSetting* text;
    ChoiceSetting* choice;
    NumericSetting* numeric;
    BindingSetting* binding;
    const char* label;
    // Stored as double for all kinds; integer and choice entries convert it back with int32_t(...)
    // in restore_default.
    double value; // numeric and integer default, chosen choice index
    double step;
    // Used by read_integer as a range check, and copied into the NumericSetting for read_numeric
    // to clamp to.
    double minimum;
    double maximum;
    const char* default_text; // text default, or the binding's default key
    // Text settings are cut to this many characters, so each record's text buffer needs room for
    // this many plus the terminator.
    int32_t max_length;
    EntryList entries;
};

// The default is not checked against minimum and maximum here; read_integer falls back to it as it
// stands.
constexpr KeyEntry integer(const char* key, int32_t* record, int32_t value, int32_t minimum, int32_t maximum)
{
    KeyEntry e{};
    e.key = key, e.kind = kind_integer, e.rows = 1, e.integer = record, e.value = value;
    e.minimum = minimum, e.maximum = maximum;
    return e;
}

constexpr KeyEntry text(const char* key, TextSetting* record, const char* label, int32_t max_length,
                        const char* value)
{
    KeyEntry e{};
    e.key = key, e.kind = kind_text, e.rows = 1, e.text = record, e.label = label;
    e.max_length = max_length, e.default_text = value;
    return e;
}

// Every history row starts empty; 126 matches the longest address remember_server accepts.
constexpr KeyEntry history(const char* key, TextSetting* records, int32_t rows, int32_t max_length)
{
    KeyEntry e{};
    e.key = key, e.kind = kind_history, e.rows = rows, e.text = records;
    e.max_length = max_length, e.default_text = "";
    return e;
}

constexpr KeyEntry choice(const char* key, ChoiceSetting* record, const char* label, EntryList entries,
                          int32_t index, KeyKind kind = kind_choice)
{
    KeyEntry e{};
    e.key = key, e.kind = kind, e.rows = 1, e.choice = record, e.label = label;
    e.entries = entries, e.value = index;
    return e;
}

// The index 0 passed on is replaced per row by slot_defaults in restore_default.
constexpr KeyEntry slots(const char* key, ChoiceSetting* records, const char* label, EntryList entries)
{
    KeyEntry e = choice(key, records, label, entries, 0, kind_slot);
    e.rows = config_slot_count;
    return e;
}

constexpr KeyEntry numeric(const char* key, NumericSetting* record, const char* label, double value,
                           double step, double minimum, double maximum, KeyKind kind = kind_numeric)
{
    KeyEntry e{};
    e.key = key, e.kind = kind, e.rows = 1, e.numeric = record, e.label = label;
    e.value = value, e.step = step, e.minimum = minimum, e.maximum = maximum;
    return e;
}

constexpr KeyEntry binding(const char* key, BindingSetting* record, const char* label, const char* key_name)
{
    KeyEntry e{};
    e.key = key, e.kind = kind_binding, e.rows = 1, e.binding = record, e.label = label;
    e.default_text = key_name;
    return e;
}

// Every key in file order. The order matters when reading: "stability" sets
// the assists that follow it, and "bike" resets "bike_texture" after it.
const KeyEntry config_keys[] = {
    //      key          record             default min max
    integer("xres",      &config.xres,      640,    1,  max_window_side),
    integer("yres",      &config.yres,      480,    1,  max_window_side),
    integer("draw_fps",  &config.draw_fps,  0,      0,  1),
    integer("draw_time", &config.draw_time, 0,      0,  1),
    integer("draw_ping", &config.draw_ping, 1,      0,  1),
    integer("spy",       &config.spy,       0,      0,  1),
    choice("record", &config.record, "Record Demo", list(no_yes), 0),
    choice("skill", &config.skill, "Robot Skill", list(skills), 0),
    //      key                            record                               label                          default step     min    max
    numeric("minutes",                     &config.minutes,                     "Minutes",                     0,      1,       0,     60),
    numeric("laps",                        &config.laps,                        "Laps",                        5,      1,       0,     50),
    slots("slot%02d", config.slot, "Gate %d", list(slot_kinds)),
    numeric("ghost_fade_distance",         &config.ghost_fade_distance,         "Ghost Fade Distance",         10,     1,       0,     40),
    choice("time_trial_abort", &config.time_trial_abort, "Backing Up Aborts Attempt", list(no_yes), 1),
    choice("bike", &config.bike, "Bike", {}, 0, kind_bike),
    text("name", &config.name, "Name", 63, "Joe Motocross"),
    text("number", &config.number, "Number", 3, "999"),
    choice("rider_texture", &config.rider_texture, "Riding Gear", list(default_only), 0),
    choice("head_texture", &config.head_texture, "Helmet", list(default_only), 0),
    choice("bike_texture", &config.bike_texture, "Bike Graphics", list(default_only), 0),
    choice("wheel_texture", &config.wheel_texture, "Wheel Graphics", list(default_only), 0),
    numeric("stability",                   &config.stability,                   "Stability",                   100,    1,       0,     100, kind_stability),
    numeric("leveling",                    &config.leveling,                    "Leveling",                    20,     1,       0,     100),
    numeric("roll_damping",                &config.roll_damping,                "Roll Damping",                60,     1,       0,     100),
    numeric("roll_limit_angle",            &config.roll_limit_angle,            "Roll Limit Angle",            45,     1,       0,     180),
    numeric("roll_limit_factor",           &config.roll_limit_factor,           "Roll Limit Factor",           10,     1,       0,     64),
    numeric("steering_damping",            &config.steering_damping,            "Steering Damping",            45,     1,       0,     100),
    numeric("steering_strength",           &config.steering_strength,           "Steering Strength",           75,     1,       0,     100),
    numeric("max_steering_force",          &config.max_steering_force,          "Max Steering Force",          400,    5,       0,     1000),
    numeric("direct_steering",             &config.direct_steering,             "Direct Steering",             1,      0.125,   0,     1),
    numeric("slow_damping_speed",          &config.slow_damping_speed,          "Slow Damping Speed",          40,     1,       0,     100),
    numeric("slow_damping_factor",         &config.slow_damping_factor,         "Slow Damping Factor",         2,      0.25,    1,     10),
    numeric("land_damping_falloff",        &config.land_damping_falloff,        "Landing Damping Falloff",     0.25,   0.0625,  0,     0.5),
    numeric("land_damping_factor",         &config.land_damping_factor,         "Landing Damping Factor",      2,      0.25,    1,     3),
    choice("arcade", &config.arcade, "Arcade Physics", list(no_yes), 1),
    choice("front_brake", &config.front_brake, "Front Brake", list(brake_kinds), 1),
    choice("rear_brake", &config.rear_brake, "Rear Brake", list(brake_kinds), 0),
    choice("stop_wheelies", &config.stop_wheelies, "Stop Wheelies", list(wheelie_stops), 0),
    choice("auto_shift", &config.auto_shift, "Automatic Shifting", list(no_yes), 1),
    choice("auto_dab", &config.auto_dab, "Dab When Stopped", list(no_yes), 1),
    choice("sticky_dab", &config.sticky_dab, "Sticky Sit/Dab", list(no_yes), 0),
    choice("reverse_steering", &config.reverse_steering, "Reversed Steering", list(no_yes), 1),
    choice("lean_indicator", &config.lean_indicator, "Lean Indicator", list(no_yes), 1),
    numeric("auto_clutch_rpms",            &config.auto_clutch_rpms,            "Auto Clutch RPMs",            5000,   100,     0,     5000),
    numeric("brake_torque",                &config.brake_torque,                "Braking Torque (Front)",      250,    10,      0,     500),
    numeric("rear_brake_torque",           &config.rear_brake_torque,           "Braking Torque (Rear)",       250,    10,      0,     500),
    numeric("max_dab_speed",               &config.max_dab_speed,               "Max Dab Speed (MPH)",         20,     1,       10,    20),
    numeric("front_sprocket_adjustment",   &config.front_sprocket_adjustment,   "Countershaft Sprocket",       0,      1,       -2,    2),
    numeric("rear_sprocket_adjustment",    &config.rear_sprocket_adjustment,    "Rear Sprocket",               0,      1,       -2,    2),
    numeric("fork_compression_adjustment", &config.fork_compression_adjustment, "Fork Compression Damping",    50,     1,       0,     100),
    numeric("fork_rebound_adjustment",     &config.fork_rebound_adjustment,     "Fork Rebound Damping",        50,     1,       0,     100),
    numeric("fork_spring_rate_adjustment", &config.fork_spring_rate_adjustment, "Fork Spring Rate",            50,     1,       0,     100),
    numeric("fork_preload_adjustment",     &config.fork_preload_adjustment,     "Fork Preload",                50,     1,       0,     100),
    numeric("fork_oil_level_adjustment",   &config.fork_oil_level_adjustment,   "Fork Oil Level",              50,     1,       0,     100),
    numeric("shock_compression_adjustment", &config.shock_compression_adjustment, "Shock Compression Damping", 50,     1,       0,     100),
    numeric("shock_rebound_adjustment",    &config.shock_rebound_adjustment,    "Shock Rebound Damping",       50,     1,       0,     100),
    numeric("shock_spring_rate_adjustment", &config.shock_spring_rate_adjustment, "Shock Spring Rate",         50,     1,       0,     100),
    numeric("shock_preload_adjustment",    &config.shock_preload_adjustment,    "Shock Preload",               50,     1,       0,     100),
    numeric("rider_yspring",               &config.rider_yspring,               "Rider Vertical Spring",       50,     1,       0,     100),
    numeric("rider_ydamping",              &config.rider_ydamping,              "Rider Vertical Damping",      50,     1,       0,     100),
    numeric("rider_zspring",               &config.rider_zspring,               "Rider Forward Spring",        50,     1,       0,     100),
    numeric("rider_zdamping",              &config.rider_zdamping,              "Rider Forward Damping",       50,     1,       0,     100),
    numeric("rider_mass_distribution",     &config.rider_mass_distribution,     "Rider Mass Distribution",     0.33,   0.01,    0.33,  0.5),
    choice("video_mode", &config.video_mode, "Video Mode", list(video_modes), 0),
    text("server_name", &config.server_name, "Server", 127, default_server_name),
    history("server_name_hist%02d", config.server_name_hist, config_history_count, 126),
    numeric("ground_detail",               &config.ground_detail,               "Ground Geometric Detail",     50,     1,       0,     100),
    numeric("ground_texture_detail",       &config.ground_texture_detail,       "Ground Texture Levels",       9,      1,       0,     10),
    choice("ground_texture_dim", &config.ground_texture_dim, "Ground Texture Resolution", list(texture_dims), 2),
    choice("ground_mipmaps", &config.ground_mipmaps, "Enable Ground Mipmaps", list(no_yes), 0),
    choice("use_fbo", &config.use_fbo, "Use Framebuffer Objects", list(no_yes), 0),
    choice("use_shader", &config.use_shader, "Use Shader Programs", list(no_yes), 0),
    numeric("roost_density",               &config.roost_density,               "Roost Density",               250,    10,      0,     1000),
    choice("lens_flare", &config.lens_flare, "Enable Lens Flares", list(no_yes), 1),
    choice("hide_rider", &config.hide_rider, "Hide 1st Person Rider", list(no_yes), 0),
    choice("rigid_camera", &config.rigid_camera, "Rigid 3rd person camera", list(no_yes), 0),
    numeric("model_detail",                &config.model_detail,                "Model Geometric Detail",      50,     1,       0,     100),
    numeric("model_texture_detail",        &config.model_texture_detail,        "Model Texture Detail",        9,      1,       0,     10),
    numeric("fov",                         &config.fov,                         "Field Of View",               110,    1,       10,    170),
    numeric("first_person_height",         &config.first_person_height,         "1st Person Height",           0,      0.03125, 0,     1),
    numeric("first_person_angle",          &config.first_person_angle,          "1st Person Angle",            0,      1,       0,     40),
    numeric("volume",                      &config.volume,                      "Volume",                      10,     1,       0,     10),
    choice("playback_mode", &config.playback_mode, "Playback Mode", list(playback_modes), 0),
    integer("billboard_optimize_lookahead", &config.billboard_optimize_lookahead, 8, 0, max_billboard_lookahead),
    integer("worker_threads", &config.worker_threads, 0, 0, max_worker_threads),
    //      key                  record                      label            default key
    binding("throttle_key",      &config.throttle_key,      "Throttle",      "x"),
    binding("front_brake_key",   &config.front_brake_key,   "Front Brake",   "c"),
    binding("rear_brake_key",    &config.rear_brake_key,    "Rear Brake",    "v"),
    binding("left_key",          &config.left_key,          "Left",          "left"),
    binding("right_key",         &config.right_key,         "Right",         "right"),
    binding("clutch_key",        &config.clutch_key,        "Clutch",        "z"),
    binding("upshift_key",       &config.upshift_key,       "Upshift",       "up"),
    binding("downshift_key",     &config.downshift_key,     "Downshift",     "down"),
    binding("dab_key",           &config.dab_key,           "Sit/Dab",       "right ctrl"),
    binding("back_up_key",       &config.back_up_key,       "Back up",       "b"),
    binding("lean_forward_key",  &config.lean_forward_key,  "Lean Forward",  "n"),
    binding("lean_backward_key", &config.lean_backward_key, "Lean Backward", "m"),
    binding("pause_key",         &config.pause_key,         "Pause",         "pause"),
    binding("step_key",          &config.step_key,          "Step",          "."),
    binding("rewind_key",        &config.rewind_key,        "Rewind",        "\\"),
    binding("skip_key",          &config.skip_key,          "Skip",          "/"),
    binding("prev_key",          &config.prev_key,          "Previous Bike", "["),
    binding("next_key",          &config.next_key,          "Next Bike",     "]"),
    binding("console_key",       &config.console_key,       "Chat",          "t"),
    binding("screenshot_key",    &config.screenshot_key,    "Screenshot",    "s"),
    binding("reset_key",         &config.reset_key,         "Reset To Track", "r"),
    // The first game controller SDL knows, in its standard layout: triggers
    // for throttle and front brake, the left stick steers and leans, the
    // face buttons shift, dab and back up, the shoulders rear brake and
    // clutch. Sticks have a dead zone of an eighth, triggers a sixteenth,
    // as a captured axis does.
    binding("throttle_pad",      &config.throttle_pad,      "Throttle",      "(0.0625,0.9375)Controller1 Right Trigger"),
    binding("front_brake_pad",   &config.front_brake_pad,   "Front Brake",   "(0.0625,0.9375)Controller1 Left Trigger"),
    binding("rear_brake_pad",    &config.rear_brake_pad,    "Rear Brake",    "Controller1 Left Shoulder"),
    binding("left_pad",          &config.left_pad,          "Left",          "(-0.125,-0.9375)Controller1 Left Stick X"),
    binding("right_pad",         &config.right_pad,         "Right",         "(0.125,0.9375)Controller1 Left Stick X"),
    binding("clutch_pad",        &config.clutch_pad,        "Clutch",        "Controller1 Right Shoulder"),
    binding("upshift_pad",       &config.upshift_pad,       "Upshift",       "Controller1 Y"),
    binding("downshift_pad",     &config.downshift_pad,     "Downshift",     "Controller1 X"),
    binding("dab_pad",           &config.dab_pad,           "Sit/Dab",       "Controller1 A"),
    binding("back_up_pad",       &config.back_up_pad,       "Back up",       "Controller1 B"),
    binding("lean_forward_pad",  &config.lean_forward_pad,  "Lean Forward",  "(-0.125,-0.9375)Controller1 Left Stick Y"),
    binding("lean_backward_pad", &config.lean_backward_pad, "Lean Backward", "(0.125,0.9375)Controller1 Left Stick Y"),
    binding("camera_pad",        &config.camera_pad,        "Camera",        "Controller1 Back"),
    binding("menu_pad",          &config.menu_pad,          "Menu",          "Controller1 Start"),
    binding("reset_pad",         &config.reset_pad,         "Reset To Track", "Controller1 D-pad Up"),
};

// "Gate 1".."Gate 40", made once from the slot entry's label pattern.
char slot_labels[config_slot_count][16];

// Rows count from 0, so "slot%02d" gives slot00 to slot39 while their labels read Gate 1 to Gate
// 40; a single-row key goes through "%s", so it is never taken as a format.
void key_name(const KeyEntry& entry, int row, char* out, size_t size)
{
    if (entry.rows > 1)
        snprintf(out, size, entry.key, row);
    else
        snprintf(out, size, "%s", entry.key);
}

// Formats every row name of every key and compares it, returning the first match; row is written
// only on a match, and the 64-byte buffer bounds how long a key can be to be found.
const KeyEntry* find_key(const char* key, int* row)
{
    char name[64];
    for (const KeyEntry& entry : config_keys) {
        for (int r = 0; r < entry.rows; r++) {
            key_name(entry, r, name, sizeof name);
            if (strcmp(name, key) == 0) {
                *row = r;
                return &entry;
            }
        }
    }
    return nullptr;
}

// Cuts the value to the setting's max_length and puts the caret after the last character: "number"
// with length 3 given "12345" holds "123" with caret 3.
void set_text(TextSetting* setting, const char* value)
{
    size_t n = strlen(value);
    if (n > size_t(setting->max_length))
        n = size_t(setting->max_length);
    memcpy(setting->text, value, n);
    setting->text[n] = '\0';
    setting->caret = int32_t(n);
}

// Leaves the binding empty, with the full 0..1 range, before read_binding fills in a key or an
// axis.
void clear_binding(BindingSetting* binding)
{
    // Reading comes before the bindings are resolved, so there is no open
    // axis to release here.
    binding->key_name = nullptr;
    binding->key_code = 0;
    binding->axis_name = nullptr;
    binding->axis = nullptr;
    binding->low = 0;
    binding->high = 1;
}

// "(low,high)axis name" binds an axis, anything else (after an optional
// "(k)") a key; a refused axis range leaves the binding as it was.
void read_binding(BindingSetting* binding, const char* value, const char* file);

// Sets not only the value but also the labels, steps, limits, lengths and entry lists;
// read_numeric, read_choice and set_text read those back, which is why defaults must come before
// reading.
void restore_default(const KeyEntry& entry, int row)
{
    switch (entry.kind) {
    case kind_integer:
        *entry.integer = int32_t(entry.value);
        break;
    case kind_text:
    case kind_history: {
        TextSetting* setting = &entry.text[row];
        setting->label = entry.label;
        setting->max_length = entry.max_length;
        setting->insert = true;
        set_text(setting, entry.default_text);
        break;
    }
    case kind_choice:
    case kind_slot:
    case kind_bike: {
        ChoiceSetting* setting = &entry.choice[row];
        setting->label = entry.label;
        setting->entries = entry.entries.texts;
        setting->count = entry.entries.count;
        setting->index = int32_t(entry.value);
        if (entry.kind == kind_slot) {
            // Row 0 with the pattern "Gate %d" gives "Gate 1"; the setting points at this static
            // buffer rather than at a copy.
            snprintf(slot_labels[row], sizeof slot_labels[row], entry.label, row + 1);
            setting->label = slot_labels[row];
            setting->index = slot_defaults[row];
        } else if (entry.kind == kind_bike) {
            // The bike entry's empty list gives way to the bike menu's names and count.
            setting->entries = bike_menu_names();
            setting->count = bike_menu_count;
        }
        break;
    }
    case kind_numeric:
    case kind_stability:
        *entry.numeric = {entry.label, entry.value, entry.step, entry.minimum, entry.maximum};
        break;
    case kind_binding:
        // Default bindings go through the same parser as the file, named "the defaults" in any log
        // message.
        read_binding(entry.binding, entry.default_text, "the defaults");
        entry.binding->label = entry.label;
        break;
    }
}

// Text that is not a whole number keeps the current value; a number outside the range resets to
// the default instead of clamping: xres=0 gives 640.
void read_integer(const KeyEntry& entry, const char* file, const char* value)
{
    int32_t number;
    if (data_sscan(value, "%d", &number) != 1) {
        koru_log("Ignoring %s=%s in \"%s\": not a whole number, keeping %d\n", entry.key, value, file,
                 int(*entry.integer));
        return;
    }
    if (number >= entry.minimum && number <= entry.maximum) {
        *entry.integer = number;
        return;
    }
    *entry.integer = int32_t(entry.value);
    koru_log("Ignoring %s=%d in \"%s\": outside %d..%d, using the default %d\n", entry.key, int(number), file,
             int(entry.minimum), int(entry.maximum), int(entry.value));
}

// Unlike integers, out-of-range numbers are clamped: fov=200 becomes 170 and laps=-3 becomes 0;
// the value goes through a float, so it keeps only float precision.
void read_numeric(const char* key, NumericSetting* setting, const char* file, const char* value)
{
    float number;
    if (data_sscan(value, "%f", &number) != 1) {
        koru_log("Ignoring %s=%s in \"%s\": not a number, keeping %g\n", key, value, file, setting->value);
        return;
    }
    // Limits are compared as the float that was read; a NaN fails the first
    // test and lands on the minimum.
    float minimum = float(setting->minimum);
    float maximum = float(setting->maximum);
    if (!(number >= minimum))
        number = minimum;
    else if (number > maximum)
        number = maximum;
    setting->value = number;
}

// An unmatched value leaves the index as it was and is logged; the entries are those set by
// restore_default or config_set_choice_entries.
void read_choice(const char* key, ChoiceSetting* setting, const char* file, const char* value)
{
    for (int i = 0; i < setting->count; i++) {
        if (strcmp(setting->entries[i], value) == 0) {
            setting->index = i;
            return;
        }
    }
    koru_log("Ignoring %s=%s in \"%s\": not one of its choices\n", key, value, file);
}

// "(0.0625,0.9375)Controller1 Right Trigger" gives low 0.0625, high 0.9375 and the axis
// "Controller1 Right Trigger"; "(k)x" has a ')' but fails the number scan, so it drops to the key
// path and becomes the key "x".
void read_binding(BindingSetting* binding, const char* value, const char* file)
{
    while (isspace((unsigned char)*value))
        value++;
    float low, high;
    const char* close = strchr(value, ')');
    if (close && data_sscan(value, "(%f,%f)", &low, &high) == 2) {
        // The held value is clamped to 0..1 whatever the ends, but an end
        // that is not a number would make it one too.
        if (!std::isfinite(low) || !std::isfinite(high)) {
            koru_log("Ignoring the axis range (%g,%g) in \"%s\": not a number\n", double(low), double(high), file);
            return;
        }
        // Clearing only after the range is accepted is what lets a refused range leave the earlier
        // binding untouched.
        clear_binding(binding);
        binding->low = low;
        binding->high = high;
        binding->axis_name = intern_string(close + 1);
        return;
    }
    clear_binding(binding);
    if (strncmp(value, "(k)", 3) == 0)
        value += 3;
    binding->key_name = intern_string(value);
}

// A line the program does not know is kept to be written back.
void keep_line(const char* line, const char* file)
{
    // Once 256 lines are kept, every further unknown line is logged and lost, and not written
    // back.
    if (kept_lines.size() < max_kept_lines)
        kept_lines.push_back(line);
    else
        koru_log("Dropping \"%s\" in \"%s\": more than %d lines the program does not know\n", line, file,
                 int(max_kept_lines));
}

// Only trailing CR and LF are removed, and the key is taken from the line's very first character,
// so " xres=800" or "xres = 800" match no key and are kept as unknown lines; blank lines are
// dropped.
void apply_line(char* line, const char* file)
{
    size_t length = strlen(line);
    while (length && (line[length - 1] == '\r' || line[length - 1] == '\n'))
        line[--length] = '\0';
    const char* start = line;
    while (isspace((unsigned char)*start))
        start++;
    if (!*start)
        return;
    // The split is at the first '=', so a value may itself contain '='.
    char* equals = strchr(line, '=');
    if (!equals || *start == '#' || *start == ';') {
        keep_line(line, file); // a comment, or a line of a newer version
        return;
    }
    *equals = '\0';
    char* value = equals + 1;
    // Only the history case uses this length.
    size_t n = strlen(value);

    int row = 0;
    const KeyEntry* entry = find_key(line, &row);
    // "ground_texture_distance" is still carried by older files, but nothing
    // reads it any more: it goes.
    if (!entry && strcmp(line, "ground_texture_distance") == 0)
        return;
    if (!entry) {
        koru_log("Keeping unknown key '%s' in \"%s\" as it stands\n", line, file);
        *equals = '=';
        keep_line(line, file);
        return;
    }
    switch (entry->kind) {
    case kind_integer:
        read_integer(*entry, file, value);
        break;
    case kind_text:
        set_text(entry->text, value);
        break;
    case kind_history:
        // A line too long for the history is dropped rather than cut, so a
        // cut-off host name never shows up as a server to join.
        if (n <= size_t(entry->text[row].max_length))
            set_text(&entry->text[row], value);
        break;
    case kind_choice:
    case kind_slot:
        read_choice(line, &entry->choice[row], file, value);
        break;
    case kind_bike:
        // The value is looked up through bike_current_name before the entries are matched, and the
        // hook runs even when no entry matched.
        read_choice(line, entry->choice, file, bike_current_name(value));
        if (config.hooks.bike_changed)
            config.hooks.bike_changed();
        // The graphics choice goes back to its first entry with each bike line; bike_texture comes
        // after bike in table order and so in a written file, so a saved bike_texture read later
        // still wins.
        config.bike_texture.index = 0;
        break;
    case kind_numeric:
        read_numeric(line, entry->numeric, file, value);
        break;
    case kind_stability:
        read_numeric(line, entry->numeric, file, value);
        // The preset uses the clamped value cut to an integer; since the assists follow
        // "stability" in a written file, their own lines read afterwards override what the preset
        // set.
        apply_stability_preset(int(entry->numeric->value));
        break;
    case kind_binding:
        read_binding(entry->binding, value, file);
        break;
    }
}

// Returns false only when data_printf reports a failure; a choice with no valid index and a
// binding with neither key nor axis write nothing, so the next read keeps the default.
bool write_entry(DataStream* out, const KeyEntry& entry, int row)
{
    char key[64];
    key_name(entry, row, key, sizeof key);
    switch (entry.kind) {
    case kind_integer:
        return data_printf(out, "%s=%d\n", key, *entry.integer) >= 0;
    case kind_text:
    case kind_history:
        return data_printf(out, "%s=%s\n", key, entry.text[row].text) >= 0;
    case kind_choice:
    case kind_slot:
    case kind_bike: {
        const ChoiceSetting& setting = entry.choice[row];
        if (setting.index < 0 || setting.index >= setting.count)
            return true; // no entry chosen: leave the default to the next run
        return data_printf(out, "%s=%s\n", key, setting.entries[setting.index]) >= 0;
    }
    case kind_numeric:
    case kind_stability:
        // "%f" writes six decimals, so 0.33 is stored as 0.330000.
        return data_printf(out, "%s=%f\n", key, entry.numeric->value) >= 0;
    case kind_binding: {
        const BindingSetting& binding = *entry.binding;
        if (binding.key_name)
            return data_printf(out, "%s=(k)%s\n", key, binding.key_name) >= 0;
        if (binding.axis_name)
            return data_printf(out, "%s=(%f,%f)%s\n", key, binding.low, binding.high, binding.axis_name) >= 0;
        return true;
    }
    }
    return true;
}

// Known keys in table order first, then the kept lines; stops at the first failed write so that
// config_write can report it.
bool write_settings(DataStream* out)
{
    for (const KeyEntry& entry : config_keys)
        for (int r = 0; r < entry.rows; r++)
            if (!write_entry(out, entry, r))
                return false;
    for (const std::string& line : kept_lines)
        if (data_printf(out, "%s\n", line.c_str()) < 0)
            return false;
    return true;
}

} // namespace

// Also forgets every kept line, so a write right after defaults holds only the program's own keys.
void config_defaults()
{
    kept_lines.clear();
    for (const KeyEntry& entry : config_keys)
        for (int r = 0; r < entry.rows; r++)
            restore_default(entry, r);
}

void config_set_hooks(const ConfigHooks& hooks)
{
    // The hooks are copied whole; apply_line calls bike_changed after each bike line whenever it
    // is set.
    config.hooks = hooks;
}

// Null or empty entries fall back to the single "default" entry; an index that no longer fits is
// reset to 0, so with 3 entries an index of 5 becomes 0. Only the pointer is stored, so the
// entries must stay alive while the setting is used.
void config_set_choice_entries(ChoiceSetting* setting, const char* const* entries, int count)
{
    if (!entries || count <= 0) {
        entries = default_only;
        count = 1;
    }
    setting->entries = entries;
    setting->count = count;
    if (setting->index < 0 || setting->index >= count)
        setting->index = 0;
}

// Copies the window size and the overlay flags from the launch settings into the record, so the
// next config_write saves them.
void config_keep_launch_settings(const LaunchSettings& launch)
{
    config.xres = launch.xres;
    config.yres = launch.yres;
    config.draw_fps = launch.draw_fps;
    config.draw_time = launch.draw_time;
    config.draw_ping = launch.draw_ping;
}

// Returns false only when the file cannot be opened; keys missing from the file keep whatever
// values they had before.
bool config_read()
{
    DataStream* in = data_open("@config", "rb");
    if (!in)
        return false;
    // Without this a second read would add its unknown lines after those of the first.
    kept_lines.clear();
    char line[line_buffer_size];
    while (data_gets(in, line, sizeof line))
        apply_line(line, data_name(in));
    data_close(in);
    return true;
}

bool config_write()
{
    // Written beside the old file and moved over it whole, so that a failed
    // write keeps the settings of the last run.
    ReplaceFile file;
    if (!data_replace_begin("@config", &file))
        return false;
    DataStream* out = data_open(file.temporary, "wb");
    if (!out) {
        koru_log("Can't write config: can't create %s (%s)\n", file.temporary, strerror(errno));
        return false;
    }
    bool written = write_settings(out);
    // Buffered text only meets a full disk when it is flushed.
    written = data_close_written(out) && written;
    // The written flag tells data_replace_finish whether the temporary file should take the old
    // file's place.
    return data_replace_finish(&file, written);
}

// Ignores a null, empty or over-long address; strnlen stops at 127 characters, so no longer scan
// is made.
void remember_server(const char* address)
{
    constexpr size_t longest = 126;
    const size_t length = address ? strnlen(address, longest + 1) : 0;
    if (length == 0 || length > longest)
        return;
    TextSetting* hist = config.server_name_hist;
    // An address not yet in the list drops the last entry: with four rows [a,b,c,d], remembering e
    // gives [e,a,b,c].
    int32_t from = config_history_count - 1; // the entry that makes room
    for (int32_t i = 0; i < config_history_count; i++)
        if (strcmp(hist[i].text, address) == 0) {
            // An address already present is moved to the front instead: remembering c in [a,b,c,d]
            // gives [c,a,b,d], with no duplicate.
            from = i;
            break;
        }
    for (int32_t i = from; i > 0; i--)
        memcpy(hist[i].text, hist[i - 1].text, sizeof hist[i].text);
    memcpy(hist[0].text, address, length);
    hist[0].text[length] = '\0';
}
