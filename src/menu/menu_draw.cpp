// Drawing the open screen: boxes for the items, the values of the settings
// beside their labels, and what some screens show besides (the series
// table, the riders of a network game, the driver's strings).
#include "assets/font.h"
#include "base/message_log.h"
#include "data/config.h"
#include "menu/menu.h"
#include "menu/menu_parts.h"
#include "race/series.h"
#include "render/hud.h"
#include "render/scene.h"
#include "render/text.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

struct BoxColours {
    float text[4];
    float box[4];
};
constexpr BoxColours caption_colours = {{0.9f, 0.9f, 0.9f, 1}, {0, 0, 0, 0.25f}};
constexpr BoxColours item_colours = {{0.9f, 0.9f, 0.9f, 0.8f}, {0.5f, 0.5f, 0.5f, 0.25f}};
constexpr BoxColours selected_colours = {{0, 0, 0, 1}, {0.9f, 0.9f, 0.9f, 0.8f}};

constexpr float value_gap = 0.5f; // between a label's box and its value's
constexpr int32_t max_columns = 8;

// Where drawing happens and how its units map to window pixels.
struct Pen {
    TextSpace space;
    Menu* menu;
};

void rect(const float* c, float x0, float y0, float x1, float y1)
{
    draw_rect(c[0], c[1], c[2], c[3], x0, y0, x1, y1);
}

// A box of width w (wider when the text needs it) with its text aligned by
// t (0 left, 0.5 centred, 1 right), at the model-view origin; the border
// strips go over the box, so the border shows with doubled opacity.
// Returns the box's width between its borders.
float draw_item_box(const char* text, const float* text_colour, const float* box_colour, float w, float t)
{
    const float b = item_border;
    const float tw = text_width(text);
    const float h = std::max(w, tw);
    rect(box_colour, -b, 1, h + b, 1 + b);
    rect(box_colour, -b, -b, h + b, 0);
    rect(box_colour, -b, 0, 0, 1);
    rect(box_colour, h, 0, h + b, 1);
    rect(box_colour, -b, -b, h + b, 1 + b);
    glPushMatrix();
    glTranslatef((h - tw) * t, 0, 0);
    draw_text(text_colour[0], text_colour[1], text_colour[2], text_colour[3], text);
    glPopMatrix();
    return h;
}

float box_at(float x, float y, const char* text, const BoxColours& colours, float w, float t = 0)
{
    glPushMatrix();
    glTranslatef(x, y, 0);
    const float h = draw_item_box(text, colours.text, colours.box, w, t);
    glPopMatrix();
    return h;
}

void text_at(float x, float y, float scale, const float* colour, const char* text)
{
    glPushMatrix();
    glTranslatef(x, y, 0);
    glScalef(scale, scale, scale);
    draw_text_shadowed(colour[0], colour[1], colour[2], colour[3], text);
    glPopMatrix();
}

void centred_at(float centre, float y, float scale, const float* colour, const char* text)
{
    text_at(centre - text_width(text) * scale / 2, y, scale, colour, text);
}

// The value of a numeric setting, its box as wide as the widest value the
// setting can show, and the slider bar after it. Returns the right end.
float draw_numeric_item(const NumericSetting& s, float x, float y, const BoxColours& colours, float slider_length,
                        float* slider_left, float* slider_right)
{
    char value[48], widest[48];
    snprintf(value, sizeof value, "%.2f", s.value);
    snprintf(widest, sizeof widest, "%.2f", std::max(s.maximum, 1000.0));
    const float w = box_at(x, y, value, colours, text_width(widest), 1);
    const float left = x + w + 2 * item_border + value_gap;
    float part = s.maximum > s.minimum ? float((s.value - s.minimum) / (s.maximum - s.minimum)) : 0;
    part = part > 0 ? (part < 1 ? part : 1) : 0; // also for a value that is not a number
    rect(item_colours.box, left, 0.25f + y, left + slider_length, 0.75f + y);
    draw_rect(colours.text[0], colours.text[1], colours.text[2], colours.text[3] * 0.5f, left, 0.3f + y,
              left + slider_length * part, 0.7f + y);
    *slider_left = left;
    *slider_right = left + slider_length;
    return left + slider_length;
}

// A text setting's text; while selected, a grey block over the character
// at the caret, or over a space at the end.
float draw_text_item(const TextSetting& s, float x, float y, const BoxColours& colours, float w, bool selected)
{
    if (s.hidden) {
        // A password: a star for each character, the caret among them.
        TextSetting stars = s;
        const size_t n = strnlen(s.text, sizeof s.text - 1);
        memset(stars.text, '*', n);
        stars.text[n] = '\0';
        stars.hidden = false;
        return draw_text_item(stars, x, y, colours, w, selected);
    }
    const float h = box_at(x, y, s.text, colours, w);
    if (selected) {
        const int32_t length = int32_t(strnlen(s.text, sizeof s.text));
        const int32_t caret = s.caret < 0 ? 0 : s.caret > length ? length : s.caret;
        char before[text_setting_capacity + 1];
        memcpy(before, s.text, size_t(caret));
        before[caret] = '\0';
        const float from = text_width(before);
        char under[2] = {caret < length ? s.text[caret] : ' ', '\0'};
        draw_rect(0.5f, 0.5f, 0.5f, 0.6f, x + from, y, x + from + text_width(under), y + 1);
    }
    return x + h;
}

float draw_binding_item(const BindingSetting& s, const Menu& m, float x, float y, const BoxColours& colours,
                        float w)
{
    char text[160];
    if (m.world.capturing == &s)
        snprintf(text, sizeof text, "<<PRESS A KEY>>");
    else if (s.key_name)
        snprintf(text, sizeof text, "%s", s.key_name);
    else if (s.axis_name)
        snprintf(text, sizeof text, "%s%s", s.axis_name, s.high >= 0 ? "(Positive)" : "(Negative)");
    else
        snprintf(text, sizeof text, "None");
    return x + box_at(x, y, text, colours, w);
}

// Remembers an item's box in window pixels.
void record_rect(Pen& pen, int32_t index, float x0, float y0, float x1, float y1, float slider_left,
                 float slider_right)
{
    if (index < 0 || index >= menu_item_capacity)
        return;
    const TextSpace& s = pen.space;
    ItemRect& r = pen.menu->rects[index];
    r.drawn = true;
    r.left = (s.origin_x + x0) * s.pixel_scale_x;
    r.right = (s.origin_x + x1) * s.pixel_scale_x;
    r.top = (s.origin_y + y1) * s.pixel_scale_y;
    r.bottom = (s.origin_y + y0) * s.pixel_scale_y;
    r.slider_left = slider_right > slider_left ? (s.origin_x + slider_left) * s.pixel_scale_x : 0;
    r.slider_right = slider_right > slider_left ? (s.origin_x + slider_right) * s.pixel_scale_x : 0;
}

int32_t item_row(const MenuPage& page, int32_t index)
{
    const int32_t rows = page.layout.rows_per_column > 0 ? page.layout.rows_per_column : 1;
    return page.items[index].row >= 0 ? page.items[index].row : index % rows;
}

int32_t item_column(const MenuPage& page, int32_t index)
{
    const int32_t rows = page.layout.rows_per_column > 0 ? page.layout.rows_per_column : 1;
    const int32_t column = page.items[index].column >= 0 ? page.items[index].column : index / rows;
    return column < max_columns ? column : max_columns - 1;
}

// The label boxes of a column's settings are as wide as its widest label,
// so the values stand in line.
void label_widths(const MenuPage& page, float widths[max_columns])
{
    for (int32_t c = 0; c < max_columns; c++)
        widths[c] = page.layout.label_width;
    for (int32_t i = 0; i < page.count; i++) {
        const MenuItem& item = page.items[i];
        if (item.kind != item_button && item.kind != item_entry && !item.absent) {
            float& w = widths[item_column(page, i)];
            w = std::max(w, text_width(item.label));
        }
    }
}

void draw_item(Pen& pen, const MenuPage& page, int32_t index, const float label_width[max_columns])
{
    const MenuItem& item = page.items[index];
    const PageLayout& l = page.layout;
    const int32_t row = item_row(page, index);
    const int32_t column = item_column(page, index);
    const float x = l.left + float(column) * l.column_width;
    const float y = -(l.top + float(row) * item_spacing) - 1;
    const bool selected = index == pen.menu->item;
    const BoxColours& colours = selected ? selected_colours : item_colours;
    float right = x + box_at(x, y, item.label, colours, label_width[column]);
    float slider_left = 0, slider_right = 0;
    const float value_x = right + 2 * item_border + value_gap;
    switch (item.kind) {
    case item_button:
    case item_entry:
        break;
    case item_choice: {
        const int32_t chosen = item.list.chosen ? *item.list.chosen : -1;
        const char* text = chosen >= 0 && chosen < item.list.count ? item.list.entries[chosen] : "";
        right = value_x + box_at(value_x, y, text, colours, l.value_width);
        break;
    }
    case item_numeric:
        right = draw_numeric_item(*item.numeric, value_x, y, colours, l.slider_length, &slider_left, &slider_right);
        break;
    case item_text:
        right = draw_text_item(*item.text, value_x, y, colours, l.value_width, selected);
        break;
    case item_binding:
        right = draw_binding_item(*item.binding, *pen.menu, value_x, y, colours, l.value_width);
        break;
    }
    if (item.note[0]) {
        text_at(right + 2 * item_border + value_gap, y, 1, caption_colours.text, item.note);
        right += 2 * item_border + value_gap + text_width(item.note);
    }
    record_rect(pen, index, x - item_border, y - item_border, right + item_border, y + 1 + item_border, slider_left,
                slider_right);
}

// A quad of the colour over the whole window.
void cover_window(float r, float g, float b, float a)
{
    const float ex = scene_view.view_tan_x, ey = scene_view.view_tan_y;
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(0, 0, -1);
    draw_rect(r, g, b, a, -ex, -ey, ex, ey);
    glPopMatrix();
}

// The whole window dimmed, and the version line.
void draw_menu_background()
{
    cover_window(0.2f, 0.2f, 0.2f, 0.5f);
    draw_version_line();
}

// The bottom line of the main menu, gone ten seconds after start-up.
void draw_disclaimer(double game_clock)
{
    const float alpha = float(std::min(1.0, std::max(0.0, 10 - game_clock)));
    if (alpha <= 0)
        return;
    const float white[4] = {1, 1, 1, alpha};
    const float width = 53.333332f;
    begin_text_space(40, 0, 0);
    centred_at(width / 2, -37, 1, white, "Although this software depicts real objects and places, it is not");
    centred_at(width / 2, -38, 1, white, "endorsed by or affiliated with any of the subjects depicted.");
    glPopMatrix();
}

// The main menu's last line: where the keys are.
void draw_key_hint()
{
    const float white[4] = {1, 1, 1, 1};
    begin_text_space(40, 0, 0);
    centred_at(53.333332f / 2, -39.5f, 1, white, "F1 shows the keys");
    glPopMatrix();
}

void draw_quit_screen()
{
    const float white[4] = {1, 1, 1, 1};
    const float width = 25 * 4.0f / 3;
    begin_text_space(25, 0, 0);
    centred_at(width / 2, -8, 2, white, "Dustline");
    centred_at(width / 2, -14, 1, white, "Press any key to exit or ESC to keep playing");
    glPopMatrix();
}

// Below the items: the standings of the selected series, the rounds not
// yet started left out when there are more than the screen has room for.
void draw_series_table(const SeriesTable& table, float top)
{
    const float scale = 0.75f;
    const float number_width = 3.5f, cell_width = 6;
    const int32_t rounds = int32_t(table.columns.size()) - 1; // the last column is the total
    const int32_t room = int32_t((menu_lines * 4 / 3 - 2 - number_width) / cell_width) - 1;
    const int32_t shown = rounds <= room ? rounds : std::max(std::min(rounds, room), table.rounds_started);
    auto column_x = [&](int32_t c) { return 1 + number_width + float(c) * cell_width; };
    float y = -top - 1;
    text_at(1, y, scale, caption_colours.text, "No.");
    for (int32_t c = 0; c < shown; c++)
        text_at(column_x(c), y, scale, caption_colours.text, table.columns[size_t(c)].c_str());
    if (rounds >= 0)
        text_at(column_x(shown), y, scale, caption_colours.text, table.columns.back().c_str());
    const float dim[4] = {0.6f, 0.6f, 0.6f, 1};
    for (size_t i = 0; i < table.rows.size(); i++) {
        const SeriesTableRow& row = table.rows[i];
        y -= scale;
        const float* colour = row.dimmed ? dim : caption_colours.text;
        if (i % 2)
            draw_rect(1, 1, 1, 0.1f, 0.75f, y - 0.1f, column_x(shown + 1), y + scale);
        text_at(1, y, scale, colour, row.number.c_str());
        for (int32_t c = 0; c < shown && size_t(c) < row.cells.size(); c++)
            text_at(column_x(c), y, scale, colour, row.cells[size_t(c)].c_str());
        if (!row.cells.empty())
            text_at(column_x(shown), y, scale, colour, row.cells.back().c_str());
    }
}

void draw_rider_table(const MenuWorld& world, float top)
{
    const float* c = caption_colours.text;
    const float columns[4] = {1, 4, 8, 17};
    float y = -top - 1;
    const char* heads[4] = {"Slot", "Ping", "Bike", "Name"};
    for (int k = 0; k < 4; k++)
        text_at(columns[k], y, 0.75f, c, heads[k]);
    for (int32_t i = 0; i < world.rider_count; i++) {
        const MultiplayerRow& row = world.riders[i];
        y -= 1;
        char slot[16], ping[16];
        snprintf(slot, sizeof slot, "%d", int(row.slot));
        snprintf(ping, sizeof ping, "%d", int(row.ping_ms));
        const char* texts[4] = {slot, ping, row.bike ? row.bike : "", row.name ? row.name : ""};
        for (int k = 0; k < 4; k++)
            text_at(columns[k], y, 0.75f, c, texts[k]);
    }
}

void draw_driver_info(const MenuWorld& world, float top)
{
    const float width = menu_lines * 4 / 3;
    const float* c = caption_colours.text;
    float y = -top - 1;
    centred_at(width / 2, y, 1, c, "Some settings will not take effect until next restart");
    y -= 1.5f;
    centred_at(width / 2, y, 0.75f, c, "Driver info:");
    for (const char* s : {world.gl_vendor, world.gl_renderer, world.gl_version}) {
        y -= 0.75f;
        centred_at(width / 2, y, 0.75f, c, s ? s : "");
    }
}

// The chat console: the message log over a dark quad, 50 lines of it
// oldest first (scrolled back, the bottom row says so), and the line being
// typed below with its caret.
void draw_chat_console(const ChatConsole& chat)
{
    cover_window(0, 0, 0, 0.75f);
    constexpr float lines = 53;
    const float width = lines * 4 / 3;
    const float grey[4] = {0.75f, 0.75f, 0.75f, 1};
    begin_text_space(lines, 0, 0);
    for (int32_t row = 0; row < chat_view_lines; row++) {
        const float y = -1 - float(row);
        const int32_t back = chat_view_line(chat, row);
        if (back < 0) {
            centred_at(width / 2, y, 1, grey, "^    ^    ^    ^    ^");
            continue;
        }
        if (back >= message_log_lines)
            continue;
        const int32_t ring = ((message_log.next - 1 - back) % message_log_lines + message_log_lines) % message_log_lines;
        text_at(1, y, 1, grey, message_log.lines[ring]);
    }
    const float y = -1 - float(chat_view_lines) - 1;
    const float x = box_at(1, y, chat.line.label, caption_colours, 0);
    draw_text_item(chat.line, 1 + x + 2 * item_border, y, item_colours, width - x - 4, true);
    glPopMatrix();
}

} // namespace

void draw_menu(Menu* m)
{
    for (ItemRect& rect : m->rects)
        rect.drawn = false;
    if (m->screen == menu_closed)
        return;
    if (m->screen == menu_chat) {
        draw_chat_console(m->chat);
        return;
    }
    draw_menu_background();
    if (m->screen == menu_quit) {
        draw_quit_screen();
        return;
    }
    MenuPage page;
    build_page(*m, &page);
    if (m->item < 0 || m->item >= page.count)
        m->item = 0;
    Pen pen = {begin_text_space(menu_lines, 0, 0), m};
    const PageLayout& l = page.layout;
    if (page.title)
        box_at(l.left, -(item_border + 1), page.title, caption_colours, title_width);
    float widths[max_columns];
    label_widths(page, widths);
    for (int32_t i = 0; i < page.count; i++)
        if (!page.items[i].absent)
            draw_item(pen, page, i, widths);
    int32_t rows = std::min(page.count, l.rows_per_column > 0 ? l.rows_per_column : 1);
    for (int32_t i = 0; i < page.count; i++)
        rows = std::max(rows, page.items[i].row + 1);
    const float below = l.top + float(rows) * item_spacing + 0.5f;
    if (m->screen == menu_series_table && m->world.series_table)
        draw_series_table(*m->world.series_table, below);
    else if (m->screen == menu_multiplayer)
        draw_rider_table(m->world, below);
    else if (m->screen == menu_graphics)
        draw_driver_info(m->world, below);
    glPopMatrix();
    if (m->screen == menu_main) {
        draw_disclaimer(m->world.game_clock);
        draw_key_hint();
    }
}
