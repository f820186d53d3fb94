// Inside the menus: the page of items a screen is built into every frame,
// shared by the key handling and the drawing so both see the same items.
#pragma once
#include "menu/menu.h"

#include <cstdint>

enum ItemKind {
    item_button,  // does its action
    item_choice,  // cycles through a list; with a chooser title activation opens the chooser
    item_numeric, // a value with a slider
    item_text,    // typed text
    item_binding, // a control's key or axis
    item_entry,   // an entry of the screen's list (demos, series, the chooser's page)
};

enum ItemAction {
    action_none,
    action_open,          // opens the screen in `target`
    action_start_race,
    action_start_trial,
    action_prev_page,
    action_next_page,
    action_chooser_cancel,
    action_switch_video,
    action_enter_event,
    action_practice_event,
    action_reset_points,
    action_connect,       // or disconnect while connected
    action_request_restart,
};

// What a change of the item means to the rest of the game.
enum ItemEffect {
    effect_none,
    effect_bike,       // applied to the viewed bike when ridden here
    effect_rider_info, // name, number, bike and graphics
    effect_bike_choice, // the bike changed: its graphics catalogue too
    effect_stability,  // the stability preset when the whole number changes
    effect_roost,
    effect_server,     // a recent server chosen: it becomes the address to join
};

struct MenuItem {
    ItemKind kind;
    const char* label;
    ItemAction action;
    int32_t target; // the screen action_open opens
    MenuList list;  // item_choice
    const char* chooser_title;
    ChoiceSetting* choice; // the record behind the list, when it is one
    NumericSetting* numeric;
    TextSetting* text;
    BindingSetting* binding;
    int32_t entry; // item_entry: index into the screen's list
    bool absent;   // an entry place past the end of the list: skipped, not drawn
    ItemEffect effect;
    char note[48]; // shown right of the value (display units, "Detected")
    // Where the item stands when the screen places it itself; -1 follows
    // the page's columns.
    int32_t row, column;
};

// How a screen's items stand: column-major, rows_per_column to a column.
struct PageLayout {
    float top;           // lines below the top of the text space of the first row
    float left;          // units from the left edge of the first column
    int32_t rows_per_column;
    float column_width;  // units between columns
    float label_width;   // of a setting's label box
    float value_width;   // of a choice, text or binding value box
    float slider_length; // of a numeric setting's bar
};

struct MenuPage {
    const char* title; // drawn above the items; null for none
    MenuItem items[menu_item_capacity];
    int32_t count;
    PageLayout layout;
};

// Builds the open screen's page from the settings and the world.
void build_page(const Menu& m, MenuPage* page);

// Colours and sizes every screen uses.
constexpr float item_border = 0.125f;
constexpr float item_spacing = 3 * item_border + 1; // between lines of items
constexpr float title_width = 15;
constexpr float menu_lines = 32;

// Whether a key code is the menu key (never for code 0 or an unbound key).
bool is_key(const Menu& m, int32_t code, MenuKey key);
