/*
 * Turns menu keys and mouse movement into changes to the game's settings and screens. menu_key is
 * the entry point: it builds the current screen's page, moves the selection, turns list pages, and
 * hands the selected item to the handler for its kind. Buttons run an action, list entries are
 * chosen, choices cycle or open a list chooser, numbers step or follow the slider, and text is
 * edited. Any setting that changes then notifies the game through the menu's operations table.
 * menu_open sets `changed`, which makes menu_key ignore every key until menu_new_step clears it,
 * so a key that switches screens is not also applied on the new screen. The item rectangles are
 * shared with drawing, and only a rectangle marked drawn can be hit by the cursor.
 */
#include "menu/menu.h"

#include "data/config.h"
#include "menu/menu_parts.h"

#include <cmath>
#include <cstring>

Menu menu;

const char* const menu_key_names[menu_key_count] = {
    "up",  "down",  "left",        "right",        "enter",   "keypad enter",
    "esc", "pause", "cursor-left", "cursor-right", "page up", "page down",
};

bool is_key(const Menu& m, int32_t code, MenuKey key)
{
    // An unbound key holds 0, so without the code check a zero code would match every unbound key.
    return code != 0 && m.keys[key] == code;
}

namespace {

// On a stability slider this key opens the stability screen instead of changing the value.
enum { key_asterisk = '*' };

// Strictly inside: a cursor on an item's edge belongs to neither side.
bool cursor_inside(const Menu& m, const ItemRect* rect)
{
    const float x = float(m.world.cursor_x), y = float(m.world.cursor_y);
    // A null rectangle, or one not drawn since the last menu_open, never holds the cursor.
    return rect && rect->drawn && x > rect->left && x < rect->right && y > rect->top && y < rect->bottom;
}

bool activates(const Menu& m, int32_t code, const ItemRect* rect)
{
    // Enter, keypad Enter, space, or cursor-left with the cursor inside the item.
    return is_key(m, code, menu_key_enter) || is_key(m, code, menu_key_keypad_enter) || code == menu_code_space ||
           (is_key(m, code, menu_key_cursor_left) && cursor_inside(m, rect));
}

// Stores a value the way every numeric setting takes one: in single
// precision, limited to the setting's range, a value that is not a number
// giving the minimum.
bool store_numeric(NumericSetting* setting, double value)
{
    const float v = float(value), low = float(setting->minimum), high = float(setting->maximum);
    // The comparison is done in single precision, and NaN fails both tests, so it falls through to
    // the minimum. With a range of 0..1, 1.5 stores 1 and NaN stores 0.
    const double stored = v >= low && v <= high ? double(v) : v > high ? setting->maximum : setting->minimum;
    // A step pressed at a limit stores the same value and reports no change, so no effect is
    // fired.
    const bool changed = stored != setting->value;
    setting->value = stored;
    return changed;
}

// Moves the chosen entry of a list one along, wrapping at both ends.
bool cycle_list(const MenuList& list, int32_t direction)
{
    // An empty list, or one with nothing to write the choice to, never changes.
    if (!list.chosen || list.count <= 0)
        return false;
    int32_t next = *list.chosen + direction;
    // With count 3: from 2 going +1 wraps to 0, and from 0 going -1 wraps to 2. An out-of-range
    // choice also wraps this way.
    if (next >= list.count || next < 0)
        next = direction > 0 ? 0 : list.count - 1;
    // A list with one entry wraps back onto itself, so it reports no change.
    const bool changed = next != *list.chosen;
    *list.chosen = next;
    return changed;
}

// "left" chooses the previous entry; "right" or activation the next.
bool cycle_by_key(const MenuList& list, int32_t code, const ItemRect* rect, const Menu& m)
{
    if (is_key(m, code, menu_key_left))
        return cycle_list(list, -1);
    if (is_key(m, code, menu_key_right) || activates(m, code, rect))
        return cycle_list(list, 1);
    return false;
}

// The page number of a paged list, turned by one and kept within its pages.
void turn_page(int32_t* page, int32_t count, int32_t direction)
{
    // An empty list still has page 0. A count of exactly one page's size also gives last page 0.
    const int32_t last = count > 0 ? (count - 1) / list_page_size : 0;
    int32_t next = *page + direction;
    *page = next < 0 ? 0 : next > last ? last : next;
}

void move_selection(Menu* m, const MenuPage& page, int32_t direction)
{
    // Skips absent items and stops at either end without wrapping. If no item is found, the
    // selection stays where it is.
    for (int32_t i = m->item + direction; i >= 0 && i < page.count; i += direction)
        if (!page.items[i].absent) {
            m->item = i;
            return;
        }
}

// What the page's list is: the chooser's, the demos or the series.
const MenuList* screen_list(Menu* m, int32_t** page)
{
    // Only these three screens have a paged list. For any other screen `page` is left untouched
    // and the callers get no list.
    switch (m->screen) {
    case menu_list:
        *page = &m->chooser_page;
        return &m->chooser_list;
    case menu_playback:
        *page = &m->demo_page;
        return &m->world.demos;
    case menu_series_list:
        *page = &m->series_page;
        return &m->world.series;
    default:
        return nullptr;
    }
}

// A missing operation is skipped, so every table entry may be null.
void call(void (*op)(void*), void* context)
{
    if (op)
        op(context);
}

void changed(Menu* m, const MenuItem& item, double old_value)
{
    const MenuOps& ops = m->ops;
    // old_value matters only for stability. The other callers pass 0.
    switch (item.effect) {
    case effect_none:
        break;
    case effect_bike:
        call(ops.bike_settings_changed, ops.context);
        break;
    case effect_bike_choice:
        // The new bike has its own graphics: its catalogue replaces the
        // old one and the choice starts at "default".
        if (config.hooks.bike_changed)
            config.hooks.bike_changed();
        call(ops.rider_info_changed, ops.context);
        break;
    case effect_rider_info:
        call(ops.rider_info_changed, ops.context);
        break;
    case effect_stability:
        // The preset is applied only when the whole-number part changes. Going from 2.3 to 2.8
        // keeps the current tuning, while going from 2.8 to 3.1 applies preset 3.
        if (std::floor(item.numeric->value) != std::floor(old_value))
            apply_stability_preset(int(item.numeric->value));
        call(ops.bike_settings_changed, ops.context);
        break;
    case effect_roost:
        call(ops.roost_density_changed, ops.context);
        break;
    case effect_server: {
        // Chosen in the list chooser or cycled through on the screen.
        const MenuList& list = m->screen == menu_list ? m->chooser_list : item.list;
        // A missing, out-of-range or null entry leaves the server name unchanged.
        if (list.chosen && *list.chosen >= 0 && *list.chosen < list.count && list.entries[*list.chosen]) {
            const char* address = list.entries[*list.chosen];
            // The address is cut to what the text setting holds, and the caret is put at its end.
            const size_t n = strnlen(address, text_setting_capacity - 1);
            memcpy(config.server_name.text, address, n);
            config.server_name.text[n] = '\0';
            config.server_name.caret = int32_t(n);
        }
        break;
    }
    }
}

void open_chooser(Menu* m, const MenuItem& item)
{
    // The current screen must be read before menu_open replaces it, so that cancel and choosing
    // can return to it.
    const int32_t from = m->screen;
    menu_open(m, menu_list);
    m->chooser_title = item.chooser_title;
    m->chooser_list = item.list;
    m->chooser_page = 0;
    m->chooser_return = from;
    m->chooser_effect = item.effect;
}

void close_menu_and(Menu* m, void (*op)(void*))
{
    // The menu is closed before the operation runs, so a screen the operation opens is not
    // overwritten.
    menu_open(m, menu_closed);
    call(op, m->ops.context);
}

int32_t selected_series(const Menu& m)
{
    // -1 when there is nowhere to read a series choice from. The callers then do nothing.
    return m.world.series.chosen ? *m.world.series.chosen : -1;
}

void do_action(Menu* m, const MenuItem& item)
{
    const MenuOps& ops = m->ops;
    int32_t* page = nullptr;
    const MenuList* list = screen_list(m, &page);
    switch (item.action) {
    case action_none:
        break;
    case action_open:
        menu_open(m, item.target);
        break;
    case action_start_race:
        close_menu_and(m, ops.start_race);
        break;
    case action_start_trial:
        close_menu_and(m, ops.start_time_trial);
        break;
    case action_prev_page:
    case action_next_page:
        // On screens without a list, the page buttons do nothing.
        if (list)
            turn_page(page, list->count, item.action == action_next_page ? 1 : -1);
        break;
    case action_chooser_cancel:
        menu_open(m, m->chooser_return);
        break;
    case action_switch_video:
        if (ops.switch_video_mode)
            ops.switch_video_mode(ops.context, config.video_mode.index);
        break;
    case action_enter_event:
    case action_practice_event:
        // Each action checks its own permission flag. The menu closes only when the series can
        // start.
        if ((item.action == action_enter_event ? m->world.series_can_enter : m->world.series_can_practise) &&
            selected_series(*m) >= 0) {
            menu_open(m, menu_closed);
            if (ops.start_series)
                ops.start_series(ops.context, selected_series(*m), item.action == action_practice_event);
        }
        break;
    case action_reset_points:
        if (ops.reset_series && selected_series(*m) >= 0)
            ops.reset_series(ops.context, selected_series(*m));
        break;
    case action_connect:
        // One button both connects and disconnects, depending on the current state.
        call(m->world.connected ? ops.disconnect : ops.connect, ops.context);
        break;
    case action_request_restart:
        call(ops.request_restart, ops.context);
        break;
    }
}

void activate_entry(Menu* m, const MenuItem& item)
{
    if (item.absent)
        return;
    switch (m->screen) {
    case menu_list:
        // Choosing the entry that is already chosen fires no effect. The effect comes from the
        // choice that opened the chooser, because the entry item has none of its own.
        if (m->chooser_list.chosen && *m->chooser_list.chosen != item.entry) {
            *m->chooser_list.chosen = item.entry;
            MenuItem chosen = item;
            chosen.effect = ItemEffect(m->chooser_effect);
            changed(m, chosen, 0);
        }
        // The chooser returns to the screen it was opened from, whether or not the choice changed.
        menu_open(m, m->chooser_return);
        break;
    case menu_playback:
        menu_open(m, menu_closed);
        if (m->ops.play_demo)
            m->ops.play_demo(m->ops.context, item.entry);
        break;
    case menu_series_list:
        if (m->world.series.chosen)
            *m->world.series.chosen = item.entry;
        // Choosing a series opens its table.
        menu_open(m, menu_series_table);
        break;
    default:
        break;
    }
}

} // namespace

void menu_open(Menu* m, int32_t screen)
{
    m->screen = screen;
    m->item = 0;
    // This blocks menu_key until the next menu_new_step.
    m->changed = true;
    // Rectangles from the previous screen must not catch the cursor until the new screen draws its
    // own.
    for (ItemRect& rect : m->rects)
        rect.drawn = false;
}

// Call this once per step, after keys are handled, to let keys through again.
void menu_new_step(Menu* m)
{
    m->changed = false;
}

double numeric_from_cursor(const NumericSetting& setting, float x, float slider_left, float slider_right)
{
    const double span = setting.maximum - setting.minimum;
    // This is the cursor's fraction along the slider, and it is not clamped. Values past either
    // end are left for store_numeric to limit.
    const double along = double(x - slider_left) / double(slider_right - slider_left);
    // A setting without a step takes the cursor's value as it is.
    if (!(setting.step > 0))
        return along * span + setting.minimum;
    // Rounds to the nearest step. For example, with range 0..10, step 1, a slider from 100 to 300
    // and x = 175: along = 0.375, which gives 3.75 steps, floor(4.25) = 4, so the value is 4.
    return std::floor(along * span / setting.step + 0.5) * setting.step + setting.minimum;
}

bool adjust_numeric(NumericSetting* setting, int32_t code, const ItemRect* rect, const Menu& m)
{
    if (is_key(m, code, menu_key_left))
        return store_numeric(setting, setting->value - setting->step);
    if (is_key(m, code, menu_key_right))
        return store_numeric(setting, setting->value + setting->step);
    // The mouse sets a value only with a click or a drag inside the item, and only on a slider
    // with a width, which also keeps the division above from dividing by zero.
    if (!(is_key(m, code, menu_key_cursor_left) || code == menu_code_drag) || !cursor_inside(m, rect) ||
        !(rect->slider_right > rect->slider_left))
        return false;
    const float x = float(m.world.cursor_x);
    // The cursor may be up to 15 units past either end of the slider, which sets that end's value.
    if (x < rect->slider_left - 15 || x > rect->slider_right + 15)
        return false;
    return store_numeric(setting, numeric_from_cursor(*setting, x, rect->slider_left, rect->slider_right));
}

bool cycle_choice(ChoiceSetting* setting, int32_t code, const ItemRect* rect, const Menu& m)
{
    // The choice is handled as a list whose chosen entry is its index.
    return cycle_by_key({setting->entries, setting->count, &setting->index}, code, rect, m);
}

bool edit_text(TextSetting* setting, int32_t code, const Menu& m)
{
    char* text = setting->text;
    const int32_t capacity = text_setting_capacity - 1;
    // max_length is limited to 0 .. capacity, so the edits below stay inside the buffer.
    const int32_t max_length = setting->max_length < 0 ? 0 : setting->max_length > capacity ? capacity
                                                                                             : setting->max_length;
    // Forces a terminator, so strlen stays in bounds whatever the buffer held.
    text[capacity] = '\0';
    const int32_t length = int32_t(strlen(text));
    int32_t& caret = setting->caret;
    caret = caret < 0 ? 0 : caret > length ? length : caret;
    if (is_key(m, code, menu_key_left)) {
        caret = caret > 0 ? caret - 1 : 0;
        return false;
    }
    if (is_key(m, code, menu_key_right)) {
        caret = caret < length ? caret + 1 : length;
        return false;
    }
    if (code == menu_code_backspace) {
        if (caret == 0)
            return false;
        // The terminator moves with the tail. For example, "abc" with the caret at 2 becomes "ac"
        // with the caret at 1.
        memmove(text + caret - 1, text + caret, size_t(length - caret + 1));
        caret--;
        return true;
    }
    if (code == menu_code_delete) {
        if (caret >= length)
            return false;
        memmove(text + caret, text + caret + 1, size_t(length - caret));
        return true;
    }
    // Only printable ASCII is typed. A caret already at the length limit takes no character.
    if (code < 32 || code > 126 || caret >= max_length)
        return false;
    if (setting->insert) {
        // A full text takes nothing more: typing never pushes the player's
        // last character off the end.
        if (length >= max_length)
            return false;
        // Shifts the tail and its terminator one place right to open a gap at the caret.
        memmove(text + caret + 1, text + caret, size_t(length - caret + 1));
    } else if (caret == length) {
        // Overwriting at the end lengthens the text, so it needs a new terminator. Because caret <
        // max_length <= capacity, the terminator stays within the buffer.
        text[caret + 1] = '\0';
    }
    text[caret] = char(code);
    caret++;
    return true;
}

int menu_key(Menu* m, int32_t code)
{
    // 0 means the key was not used by the menu.
    if (m->screen == menu_closed || m->changed || code == 0)
        return 0;
    // The chat console takes every key while it is open.
    if (m->screen == menu_chat) {
        chat_key(m, code);
        return 1;
    }
    // Any key on the quit screen quits.
    if (m->screen == menu_quit) {
        call(m->ops.quit, m->ops.context);
        return 1;
    }
    MenuPage page;
    build_page(*m, &page);
    if (page.count == 0)
        return 0;
    // A selection left over from a longer page is reset to the first item.
    if (m->item < 0 || m->item >= page.count)
        m->item = 0;
    if (is_key(*m, code, menu_key_up) || is_key(*m, code, menu_key_down)) {
        move_selection(m, page, is_key(*m, code, menu_key_up) ? -1 : 1);
        return 1;
    }
    int32_t* list_page = nullptr;
    if (const MenuList* list = screen_list(m, &list_page))
        if (is_key(*m, code, menu_key_page_up) || is_key(*m, code, menu_key_page_down)) {
            turn_page(list_page, list->count, is_key(*m, code, menu_key_page_down) ? 1 : -1);
            return 1;
        }
    const MenuItem& item = page.items[m->item];
    // The rectangles are indexed like the page's items.
    const ItemRect* rect = &m->rects[m->item];
    switch (item.kind) {
    case item_button:
        if (!activates(*m, code, rect))
            return 0;
        do_action(m, item);
        return 1;
    case item_entry:
        if (!activates(*m, code, rect))
            return 0;
        activate_entry(m, item);
        return 1;
    case item_choice:
        // A choice with a chooser opens it on activation. Otherwise activation cycles forward.
        if (item.chooser_title && activates(*m, code, rect)) {
            open_chooser(m, item);
            return 1;
        }
        if (cycle_by_key(item.list, code, rect, *m)) {
            changed(m, item, 0);
            return 1;
        }
        return 0;
    case item_numeric: {
        if (item.effect == effect_stability && code == key_asterisk) {
            menu_open(m, menu_stability);
            return 1;
        }
        // The value is kept from before the change, so the stability effect can tell whether its
        // whole number changed.
        const double old_value = item.numeric->value;
        if (!adjust_numeric(item.numeric, code, rect, *m))
            return 0;
        changed(m, item, old_value);
        return 1;
    }
    case item_text:
        // A text item takes every key, even one that changes nothing.
        if (edit_text(item.text, code, *m))
            changed(m, item, 0);
        return 1;
    case item_binding:
        // Space does not start a capture: it is a key the player may want
        // to bind.
        if (!(is_key(*m, code, menu_key_enter) || is_key(*m, code, menu_key_keypad_enter) ||
              (is_key(*m, code, menu_key_cursor_left) && cursor_inside(*m, rect))))
            return 0;
        if (m->ops.capture_binding)
            m->ops.capture_binding(m->ops.context, item.binding);
        return 1;
    }
    return 0;
}

void menu_hover(Menu* m)
{
    // Only cursor movement changes the selection, so a mouse that stays still does not undo a
    // selection made with the keys.
    if (m->world.cursor_x == m->hover_x && m->world.cursor_y == m->hover_y)
        return;
    m->hover_x = m->world.cursor_x;
    m->hover_y = m->world.cursor_y;
    // Waiting for a binding's key or axis, the mouse may be what is being
    // bound: moving it leaves the selection on that binding.
    if (m->world.capturing)
        return;
    // The first drawn item under the cursor becomes the selection. Off every item, the selection
    // stays.
    for (int32_t i = 0; i < menu_item_capacity; i++)
        if (cursor_inside(*m, &m->rects[i])) {
            m->item = i;
            return;
        }
}
