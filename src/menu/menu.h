// The menus: one screen at a time, drawn over the running game in immediate
// mode. Every frame the open screen is built afresh from the settings and
// the game's state into a page of items; drawing records each item's
// rectangle in window pixels, and every key press goes to the open screen,
// which moves the selection, edits a setting in place or does the item's
// action. There is no widget tree to keep in step with the settings.
//
// What the menus do to the game (start a race, switch the video mode,
// capture a control) goes through a table of operations the program core
// installs; what they show of it comes in a MenuWorld the core fills.
#pragma once
#include "menu/chat.h"

#include <cstdint>

struct BindingSetting;
struct ChoiceSetting;
struct NumericSetting;
struct TextSetting;
struct BikeModel;
struct SeriesTable;

// The menu keys, resolved from their names at start-up.
enum MenuKey {
    menu_key_up,
    menu_key_down,
    menu_key_left,
    menu_key_right,
    menu_key_enter,
    menu_key_keypad_enter,
    menu_key_esc,
    menu_key_pause,
    menu_key_cursor_left,
    menu_key_cursor_right,
    menu_key_page_up,
    menu_key_page_down,
    menu_key_count
};
extern const char* const menu_key_names[menu_key_count];

enum MenuScreen {
    menu_closed = -1,
    menu_main = 0,
    menu_new_race = 1,
    menu_list = 2,
    menu_playback = 3,
    menu_series_list = 4,
    menu_series_table = 5,
    menu_time_trial = 6,
    menu_bike_setup = 7,
    menu_suspension = 8,
    menu_stability = 9,
    menu_controls = 10,
    menu_graphics = 11,
    menu_multiplayer = 12,
    menu_controller = 13,
    menu_chat = 15,
    menu_quit = 17,
};

// Character codes the menus take besides the menu keys.
enum {
    menu_code_backspace = 8,
    menu_code_drag = 16, // the cursor moved with the button held
    menu_code_space = 32,
    menu_code_delete = 127,
};

enum {
    menu_item_capacity = 64,
    list_page_size = 20,
};

// A list of texts with the index of its chosen entry: a choice setting's
// entries, or a catalogue of the core (tracks, demos, series).
struct MenuList {
    const char* const* entries;
    int32_t count;
    int32_t* chosen; // may be null for a list nothing is chosen from
};

// An item's rectangle in window pixels, counted from the top-left corner,
// and for a numeric setting its slider's ends. Only items drawn in the
// latest frame have one.
struct ItemRect {
    bool drawn;
    float left, top, right, bottom;
    float slider_left, slider_right;
};

// What the menus ask of the game. Any operation may be null.
struct MenuOps {
    void* context;
    void (*start_race)(void* context);
    void (*start_time_trial)(void* context);
    // The next moto of a series; practice races it without recording.
    void (*start_series)(void* context, int32_t series, bool practice);
    void (*reset_series)(void* context, int32_t series);
    void (*play_demo)(void* context, int32_t demo);
    void (*switch_video_mode)(void* context, int32_t mode);
    // Starts the capture of a key or axis for the binding.
    void (*capture_binding)(void* context, BindingSetting* binding);
    // A riding aid, bike adjustment or assist changed: the viewed rider's
    // bike takes the settings when it is ridden here.
    void (*bike_settings_changed)(void* context);
    // The name, number, bike or its graphics changed.
    void (*rider_info_changed)(void* context);
    void (*roost_density_changed)(void* context);
    void (*connect)(void* context);
    void (*disconnect)(void* context);
    void (*request_restart)(void* context);
    void (*quit)(void* context);
    // The chat console's: a chat line for the server (false without a
    // connection); the track info file; the render statistics shown afresh;
    // the followed rider's engine pipe, the first `given` of the values
    // over its defaults; whether a demo is being recorded, and the name it
    // is to be kept under. Each posts what it did.
    bool (*send_chat)(void* context, const char* text);
    void (*save_track_info)(void* context);
    void (*show_render_stats)(void* context);
    void (*set_pipe)(void* context, const double values[5], int32_t given);
    bool (*recording_demo)(void* context);
    void (*name_demo)(void* context, const char* name);
};

// One row of the multiplayer screen's rider table.
struct MultiplayerRow {
    int32_t slot;
    int32_t ping_ms;
    const char* bike;
    const char* name;
};

// What the menus show of the game; the core fills it every frame.
struct MenuWorld {
    double game_clock;
    double wall_clock; // seconds, for the chat console's spam guard
    int32_t cursor_x, cursor_y;
    MenuList tracks;
    MenuList demos;
    MenuList series;              // the series titles; chosen = the selected series
    const SeriesTable* series_table; // of the selected series, null without one
    bool series_can_enter;           // its next moto can be entered as a series moto
    bool series_can_practise;        // it has a next moto
    const BikeModel* viewed_model;   // the viewed bike's model, null without one
    const BindingSetting* capturing; // the binding being captured
    bool connected;
    MenuList servers; // the server history, newest first; chosen: none (-1)
    TextSetting* password; // what Connect gives the server; null: no such item
    const MultiplayerRow* riders;
    int32_t rider_count;
    const char* gl_vendor;
    const char* gl_renderer;
    const char* gl_version;
    bool have_mipmaps, have_fbo, have_shaders; // what the driver offers
};

struct Menu {
    int32_t screen = menu_closed;
    int32_t item; // the selected item of the open screen
    // The screen changed during this step: presses wait for the next one,
    // so the press that opened a screen does not also act on it.
    bool changed;
    // The list chooser: its title, the list, the page shown and the screen
    // to go back to.
    const char* chooser_title;
    MenuList chooser_list;
    int32_t chooser_page;
    int32_t chooser_return;
    int32_t chooser_effect; // what choosing an entry changes (see ItemEffect)
    int32_t demo_page;
    int32_t series_page;
    ItemRect rects[menu_item_capacity];
    int32_t keys[menu_key_count]; // codes of the menu keys; 0 for none
    int32_t hover_x = -1, hover_y = -1; // the cursor at the last hover test
    MenuOps ops;
    MenuWorld world;
    ChatConsole chat;
};

extern Menu menu;

// Opens a screen (menu_closed closes the menus): the selection starts at
// the first item and the screen's rectangles are forgotten.
void menu_open(Menu* m, int32_t screen);
// A new step begins: presses act again.
void menu_new_step(Menu* m);

// One key code for the open screen. Returns whether the menu used it.
int menu_key(Menu* m, int32_t code);
// When the cursor moved since the last call, the first item whose
// rectangle strictly contains it becomes the selected one.
void menu_hover(Menu* m);
// Draws the open screen (the overlay state must be set up) and records the
// items' rectangles.
void draw_menu(Menu* m);

// The setting editors every screen shares. Each returns whether the
// setting changed. rect is the item's rectangle (null: no cursor).
bool adjust_numeric(NumericSetting* setting, int32_t code, const ItemRect* rect, const Menu& m);
bool cycle_choice(ChoiceSetting* setting, int32_t code, const ItemRect* rect, const Menu& m);
bool edit_text(TextSetting* setting, int32_t code, const Menu& m);
// The value a numeric setting takes for a cursor at x over its slider.
double numeric_from_cursor(const NumericSetting& setting, float x, float slider_left, float slider_right);
