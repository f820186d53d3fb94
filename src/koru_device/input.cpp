/*
 * Carries key events from producers into each window's locked queue and out to the game, and
 * converts between key codes and readable names. A name resolves through an alias, then through
 * the special and scan-code tables (exact first, then loosely), then as a hexadecimal scan code,
 * then as a game device's numbered or named button. In the other direction, any built text is
 * interned, so returned names stay valid. Axis handles count opens on the device, so the driver's
 * open_axes runs only at the first open and close_axes at the last release. The name store and the
 * alias list are process-wide and shared by every window.
 */
#include "koru_device/input.h"

#include "koru/log.h"
#include "koru_device/window.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// ---------------------------------------------------------------------------
// Events

void koru_post_event(KoruWindow* window, int32_t code, bool pressed, int32_t seconds, int32_t microseconds)
{
    // A null window drops the event silently, so producers need not check first.
    if (!window)
        return;
    // event_lock guards the queue that take_event reads, so posting and taking never interleave
    // inside the queue.
    std::lock_guard<std::mutex> hold(window->event_lock);
    event_queue_post(&window->events, code, pressed, seconds, microseconds); // a full queue drops it
}

void koru_post_event_now(KoruWindow* window, int32_t code, bool pressed)
{
    int seconds, microseconds;
    // Stamps the event with the program clock at the moment of posting rather than with the time
    // the input happened.
    koru_time(&seconds, &microseconds);
    koru_post_event(window, code, pressed, seconds, microseconds);
}

namespace {

// Takes one event under event_lock; limited passes the time bound to event_queue_take_before,
// otherwise any queued event qualifies. Returns false when nothing is taken.
bool take_event(KoruWindow* window, bool limited, int32_t seconds, int32_t microseconds, KoruEvent* event)
{
    std::lock_guard<std::mutex> hold(window->event_lock);
    if (limited)
        return event_queue_take_before(&window->events, seconds, microseconds, event);
    return event_queue_take(&window->events, event);
}

bool next_event(KoruWindow* window, bool limited, int32_t seconds, int32_t microseconds, KoruEvent* event)
{
    if (!window || !event)
        return false;
    // Pumping first moves the window's pending system messages into the queue, so the first take
    // already sees them.
    koru_pump_messages(window);
    if (take_event(window, limited, seconds, microseconds, event))
        return true;
    // Devices are polled only when nothing is due, and outside the lock:
    // a poll posts its own events.
    for (InputDevice* d = window->devices; d; d = d->next)
        if (d->buttons_in_use && d->ops && d->ops->poll)
            d->ops->poll(d);
    // Second attempt after polling. Polling outside the lock matters: std::mutex is not recursive,
    // and a poll posts through koru_post_event, which would deadlock on a lock already held.
    return take_event(window, limited, seconds, microseconds, event);
}

} // namespace

bool koru_next_event(KoruWindow* window, KoruEvent* event)
{
    // No time bound, so any queued event is taken.
    return next_event(window, false, 0, 0, event);
}

bool koru_next_event_before(KoruWindow* window, int32_t seconds, int32_t microseconds, KoruEvent* event)
{
    return next_event(window, true, seconds, microseconds, event);
}

// ---------------------------------------------------------------------------
// The name store: one copy of every text handed out, sorted for a binary
// search, never freed, so callers may compare names by pointer.

namespace {

// Sorted by strcmp; interned_count entries are in use out of interned_room allocated slots.
char** interned;
size_t interned_count, interned_room;

} // namespace

// Binary search for an equal text; on a miss, low ends at the insertion point that keeps the array
// sorted. Example: with store {"A","C"} and text "B", mid 1 gives "C" > "B" so high=1, then mid 0
// gives "A" < "B" so low=1, and "B" is inserted at index 1.
const char* koru_intern(const char* text)
{
    if (!text)
        return nullptr;
    size_t low = 0, high = interned_count;
    while (low < high) {
        size_t mid = (low + high) / 2;
        int order = strcmp(interned[mid], text);
        if (order == 0)
            return interned[mid];
        if (order < 0)
            low = mid + 1;
        else
            high = mid;
    }
    // Room starts at 256 pointers and doubles. If the growth or the copy fails, nullptr is
    // returned and the stored texts are left as they were.
    if (interned_count == interned_room) {
        size_t room = interned_room ? interned_room * 2 : 256;
        char** grown = static_cast<char**>(realloc(interned, room * sizeof *grown));
        if (!grown)
            return nullptr;
        interned = grown;
        interned_room = room;
    }
    char* copy = strdup(text);
    if (!copy)
        return nullptr;
    // Shifts the tail up one slot to open index low; when appending at the end the count is zero
    // and nothing moves.
    memmove(interned + low + 1, interned + low, (interned_count - low) * sizeof *interned);
    interned[low] = copy;
    interned_count++;
    return copy;
}

// ---------------------------------------------------------------------------
// Aliases

namespace {

// Maps a name to a target name; both are owned copies, kept for the run.
struct Alias {
    Alias* next;
    char* name;
    char* target;
};

Alias* aliases; // newest first

// Linear scan by exact, case-sensitive name. At most one alias exists per name, because koru_alias
// refuses a second.
const Alias* find_alias(const char* name)
{
    for (const Alias* a = aliases; a; a = a->next)
        if (strcmp(a->name, name) == 0)
            return a;
    return nullptr;
}

// One level only: an alias of an alias is not followed, so no chain can loop.
const char* resolve_alias(const char* name)
{
    const Alias* a = find_alias(name);
    return a ? a->target : name;
}

} // namespace

bool koru_alias(const char* name, const char* target)
{
    if (!name || !target)
        return false;
    // The first alias for a name wins; a later one is logged and rejected.
    if (find_alias(name)) {
        koru_log("Second alias for '%s' ('%s') ignored\n", name, target);
        return false;
    }
    Alias* a = static_cast<Alias*>(malloc(sizeof *a));
    char* name_copy = strdup(name);
    char* target_copy = strdup(target);
    // If any of the three allocations fails, all of them are freed (free ignores null) and nothing
    // is added.
    if (!a || !name_copy || !target_copy) {
        free(a);
        free(name_copy);
        free(target_copy);
        koru_log("Can't alias %s to %s -- out of memory\n", name, target);
        return false;
    }
    *a = {aliases, name_copy, target_copy};
    // Pushed at the front, which gives the newest-first order.
    aliases = a;
    return true;
}

// ---------------------------------------------------------------------------
// Key names

namespace {

struct NamedCode {
    const char* name;
    int32_t code;
};

// Searched before every other table in both directions, so these names never resolve to a scan
// code.
const NamedCode special_names[] = {
    {"Close", key_code_close},
    {"Mouse Left", key_code_mouse_left},
    {"Mouse Middle", key_code_mouse_middle},
    {"Mouse Right", key_code_mouse_right},
};

// Scan codes of the PC set 1, extended keys with 256 added. The first name
// of a code is the one it is shown by.
const NamedCode scan_code_names[] = {
    {"Esc", 1},          {"0", 11},           {"1", 2},          {"2", 3},           {"3", 4},
    {"4", 5},            {"5", 6},            {"6", 7},          {"7", 8},           {"8", 9},
    {"9", 10},           {"A", 30},           {"B", 48},         {"C", 46},          {"D", 32},
    {"E", 18},           {"F", 33},           {"G", 34},         {"H", 35},          {"I", 23},
    {"J", 36},           {"K", 37},           {"L", 38},         {"M", 50},          {"N", 49},
    {"O", 24},           {"P", 25},           {"Q", 16},         {"R", 19},          {"S", 31},
    {"T", 20},           {"U", 22},           {"V", 47},         {"W", 17},          {"X", 45},
    {"Y", 21},           {"Z", 44},           {"-", 12},         {"=", 13},          {"[", 26},
    {"]", 27},           {";", 39},           {"'", 40},         {"`", 41},          {"\\", 43},
    {",", 51},           {".", 52},           {"/", 53},         {"Backspace", 14},  {"Tab", 15},
    {"Enter", 28},       {"Left Ctrl", 29},   {"Left Shift", 42}, {"Right Shift", 54}, {"Space", 57},
    {" ", 57},           {"Caps Lock", 58},   {"Right Ctrl", 285}, {"Insert", 338},   {"Delete", 339},
    {"Home", 327},       {"End", 335},        {"Page Up", 329},  {"Page Down", 337}, {"Up", 328},
    {"Down", 336},       {"Left", 331},       {"Right", 333},    {"F1", 59},         {"F2", 60},
    {"F3", 61},          {"F4", 62},          {"F5", 63},        {"F6", 64},         {"F7", 65},
    {"F8", 66},          {"F9", 67},          {"F10", 68},       {"F11", 87},        {"F12", 88},
    {"Pause", 69},       {"Num Lock", 325},   {"Keypad /", 309}, {"Keypad *", 55},   {"Keypad -", 74},
    {"Keypad 7", 71},    {"Keypad 8", 72},    {"Keypad 9", 73},  {"Keypad +", 78},   {"Keypad 4", 75},
    {"Keypad 5", 76},    {"Keypad 6", 77},    {"Keypad 1", 79},  {"Keypad 2", 80},   {"Keypad 3", 81},
    {"Keypad Enter", 284}, {"Keypad 0", 82},  {"Keypad .", 83},
};
// Pins the table size, so an entry added or lost shows up at compile time.
static_assert(sizeof scan_code_names / sizeof scan_code_names[0] == 98);

// Scan codes run 0-511 (set-1 codes, plus 256 for extended keys), so keyboard key codes span
// 4096-4607.
const int32_t scan_code_count = 512;

// The system's own name for scan code s. Linux has no layout service that
// names keys by scan code, so every entry is empty and the program's names
// serve alone: names and configuration files then read the same on every
// keyboard layout.
const char* system_key_name(int32_t)
{
    return "";
}

// Whitespace and underscore become a space and letters become lower case, so "left_ctrl" loosely
// equals "Left Ctrl".
int fold(unsigned char c)
{
    if (isspace(c) || c == '_')
        return ' ';
    return tolower(c);
}

bool loose_equal(const char* a, const char* b)
{
    // Compares folded characters including the terminator, so strings of different lengths differ;
    // equality is reached only when both end together.
    for (;; a++, b++) {
        if (fold(static_cast<unsigned char>(*a)) != fold(static_cast<unsigned char>(*b)))
            return false;
        if (!*a)
            return true;
    }
}

bool exact_equal(const char* a, const char* b)
{
    return strcmp(a, b) == 0;
}

// The special names, then the system's, then the program's scan-code names.
bool named_code(const char* name, bool (*equal)(const char*, const char*), int32_t* code)
{
    // equal selects exact or loose matching, and the first match in table order wins; that is why
    // koru_key_code runs the exact pass over every table before any loose one.
    for (const NamedCode& n : special_names)
        if (equal(n.name, name)) {
            *code = n.code;
            return true;
        }
    for (int32_t s = 0; s < scan_code_count; s++) {
        const char* system = system_key_name(s);
        // An empty entry means the system has no name, not that "" names it.
        if (*system && equal(system, name)) {
            *code = key_code_keyboard + s;
            return true;
        }
    }
    for (const NamedCode& n : scan_code_names)
        if (equal(n.name, name)) {
            *code = key_code_keyboard + n.code;
            return true;
        }
    return false;
}

// "0x" and hexadecimal digits only, at most 511.
bool hex_scan_code(const char* name, int32_t* code)
{
    // Accepts only a lower-case "0x" prefix followed by at least one digit; "0X1c" and a bare "0x"
    // fail.
    if (name[0] != '0' || name[1] != 'x' || !name[2])
        return false;
    int32_t value = 0;
    for (const char* p = name + 2; *p; p++) {
        if (!isxdigit(static_cast<unsigned char>(*p)))
            return false;
        value = value * 16 + (isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : tolower(*p) - 'a' + 10);
        // Rejected as soon as the running value reaches 512, so long digit strings cannot
        // overflow. Example: "0x1c" gives 28 and code 4124; "0x200" reaches 512 and fails.
        if (value >= scan_code_count)
            return false;
    }
    *code = key_code_keyboard + value;
    return true;
}

// A decimal number that ends the text; false for anything else or one that
// does not fit.
bool trailing_number(const char* text, const char* end_mark, int32_t* number)
{
    // A leading digit is required, so strtol's own acceptance of signs and leading spaces never
    // applies.
    if (!isdigit(static_cast<unsigned char>(*text)))
        return false;
    errno = 0;
    char* end;
    long value = strtol(text, &end, 10);
    // value > INT32_MAX catches an out-of-range number on a 64-bit long that strtol did not flag.
    if (errno == ERANGE || value > INT32_MAX)
        return false;
    size_t mark = strlen(end_mark);
    // The digits must be followed by exactly end_mark and then the end of the text: "3]" with "]"
    // gives 3, while "3]x" fails.
    if (strncmp(end, end_mark, mark) != 0 || end[mark] != '\0')
        return false;
    *number = int32_t(value);
    return true;
}

// "<device>.<part>[n]" or "<device> <spelled> n", the whole text: the device
// name (at most 63 characters) and n >= 0.
bool device_part(const char* name, const char* part, const char* spelled, char device[64], int32_t* number)
{
    char format[48];
    int used = -1;
    // The first form reads up to the first '.', then needs the literal part and '['; %n records
    // where the digits start. Example: "pad.key[3]" gives device "pad" and used 8.
    snprintf(format, sizeof format, "%%63[^.].%s[%%n", part);
    // %n is not counted in sscanf's result, and used stays -1 if matching stopped before it, so
    // both checks are needed.
    if (sscanf(name, format, device, &used) == 1 && used > 0 && trailing_number(name + used, "]", number))
        return true;
    used = -1;
    // The second form reads a device name without whitespace; each space in the format matches any
    // run of whitespace, including none. Example: "pad button 12" gives "pad" and 12.
    snprintf(format, sizeof format, "%%63s %s %%n", spelled);
    if (sscanf(name, format, device, &used) == 1 && used > 0 && trailing_number(name + used, "", number))
        return true;
    return false;
}

InputDevice* device_named(KoruWindow* window, const char* name)
{
    if (!window)
        return nullptr;
    for (InputDevice* d = window->devices; d; d = d->next)
        if (d->name && strcmp(d->name, name) == 0)
            return d;
    return nullptr;
}

InputDevice* device_with_id(KoruWindow* window, int32_t id)
{
    // Id 0 never names a device, so masked codes below 65536 (typed characters and keyboard codes)
    // find nothing.
    if (!window || id == 0)
        return nullptr;
    for (InputDevice* d = window->devices; d; d = d->next)
        if (d->id == id)
            return d;
    return nullptr;
}

// "<device> <part name>" for a device whose parts have names ("Controller1
// Right Trigger"), the part name matched without regard to case.
bool named_part(KoruWindow* window, const char* name, bool axis, InputDevice** device, int32_t* index)
{
    if (!window)
        return false;
    for (InputDevice* d = window->devices; d; d = d->next) {
        const char* const* names = axis ? d->axis_names : d->button_names;
        const size_t length = d->name ? strlen(d->name) : 0;
        // The device's name must be a prefix followed by exactly one space; devices without part
        // names, or without a name, are skipped.
        if (!names || length == 0 || strncmp(name, d->name, length) != 0 || name[length] != ' ')
            continue;
        const int32_t count = axis ? d->axis_count : d->button_count;
        for (int32_t i = 0; i < count; i++)
            if (strcasecmp(name + length + 1, names[i]) == 0) {
                *device = d;
                *index = i;
                return true;
            }
    }
    return false;
}

} // namespace

// Every returned name is a static table entry or an interned text, so it stays valid for the run;
// the result is nullptr when nothing names the code.
const char* koru_key_name(KoruWindow* window, int32_t code)
{
    for (const NamedCode& n : special_names)
        if (n.code == code)
            return n.name;
    char text[1100];
    if (code < key_code_keyboard || code >= key_code_keyboard + scan_code_count) {
        // Outside the keyboard range, the code is read as device id plus button: the high 16 bits
        // pick the device and the low byte the button. Example: 131075 gives id 131072 and button
        // 3, shown as "<device> button 3" when the device has no part names; a typed character
        // such as 65 masks to 0 and yields nullptr.
        const InputDevice* d = device_with_id(window, int32_t(uint32_t(code) & 0xffff0000u));
        if (!d)
            return nullptr;
        const int32_t button = code & 0xff;
        if (d->button_names && button < d->button_count)
            snprintf(text, sizeof text, "%.1000s %s", d->name, d->button_names[button]);
        else
            snprintf(text, sizeof text, "%.1000s button %d", d->name, button);
        return koru_intern(text);
    }
    int32_t s = code - key_code_keyboard;
    const char* system = system_key_name(s);
    if (*system)
        return koru_intern(system);
    for (const NamedCode& n : scan_code_names)
        if (n.code == s)
            return n.name;
    // A scan code with no name is shown in the hexadecimal form that hex_scan_code reads back: s
    // 84 gives "0x54", which parses to 84 again.
    snprintf(text, sizeof text, "0x%x", unsigned(s));
    return koru_intern(text);
}

bool koru_key_code(KoruWindow* window, const char* name, int32_t* code)
{
    if (!name || !code)
        return false;
    // Aliases are applied first and only once, so a target is then looked up as an ordinary name.
    name = resolve_alias(name);
    // Every table is searched exactly before any loose pass, so an exact name is never shadowed by
    // an earlier loose match.
    if (named_code(name, exact_equal, code) || named_code(name, loose_equal, code) || hex_scan_code(name, code))
        return true;
    char device_name[64];
    int32_t button;
    InputDevice* d = nullptr;
    if (device_part(name, "key", "button", device_name, &button)) {
        // Buttons above 255 are refused, because koru_key_name reads the button from the code's
        // low byte.
        d = button > 255 ? nullptr : device_named(window, device_name);
        if (!d || button >= d->button_count)
            return false;
    } else if (!named_part(window, name, false, &d, &button)) {
        return false;
    }
    // Binding a button marks the device for polling in next_event. A device without enable_buttons
    // is marked directly, and a failing enable clears the mark.
    d->buttons_in_use = d->ops && d->ops->enable_buttons ? d->ops->enable_buttons(d) : true;
    *code = d->id + button;
    return true;
}

// ---------------------------------------------------------------------------
// Axes

AxisHandle* koru_open_axis(KoruWindow* window, const char* name)
{
    if (!name)
        return nullptr;
    // Resolved like a key name: alias first, then "<device>.axis[n]", "<device> axis n" or a named
    // axis.
    name = resolve_alias(name);
    char device_name[64];
    int32_t index;
    InputDevice* d = nullptr;
    if (device_part(name, "axis", "axis", device_name, &index)) {
        d = device_named(window, device_name);
        if (!d || index >= d->axis_count)
            return nullptr;
    } else if (!named_part(window, name, true, &d, &index)) {
        return nullptr;
    }
    AxisHandle* handle = static_cast<AxisHandle*>(malloc(sizeof *handle));
    if (!handle)
        return nullptr;
    *handle = {d, index};
    // Only the first open on a device asks the driver to open its axes; if that fails, the handle
    // is freed and nothing is counted.
    if (d->open_axes <= 0 && d->ops && d->ops->open_axes && !d->ops->open_axes(d)) {
        free(handle);
        return nullptr;
    }
    // A negative count is clamped to zero before this open is added.
    if (d->open_axes < 0)
        d->open_axes = 0;
    d->open_axes++;
    return handle;
}

void koru_release_axis(AxisHandle* handle)
{
    if (!handle)
        return;
    InputDevice* d = handle->device;
    // The last release closes the device's axes, and the count is clamped at zero.
    if (--d->open_axes <= 0) {
        d->open_axes = 0;
        if (d->ops && d->ops->close_axes)
            d->ops->close_axes(d);
    }
    free(handle);
}

int32_t koru_axis_value(AxisHandle* handle)
{
    // A device without read_axis reads 0, the same as a null handle.
    if (!handle || !handle->device->ops || !handle->device->ops->read_axis)
        return 0;
    return handle->device->ops->read_axis(handle->device, handle->index);
}

const char* const* koru_axis_names(KoruWindow* window)
{
    static const char* const none[] = {nullptr};
    // The window's list is handed out only when it is non-empty and already ends in a null
    // pointer; otherwise callers get an empty null-terminated list.
    if (!window || window->axis_names.empty() || window->axis_names.back())
        return none;
    return window->axis_names.data();
}
