/*
 * Draws the 2D overlays over the 3D scene. These are the text column at the top left (results
 * table, frame rate, race time, ping, render statistics and message log), the title screen, the
 * version line, the key help panel and banners. Most draw functions load an identity modelview,
 * move to depth -1 and scale by the view tangents in scene_view, so that one unit is one text
 * line; they push and pop the matrix around this. begin_overlays sets fixed-function state for all
 * of them, and end_overlays restores depth testing and culling and makes the texture manager
 * forget its bindings. The render-statistic maxima persist in file state across frames.
 * clock_reading, order_gap and frames_per_second turn frame counts and timings into shown numbers.
 */
#include "render/hud.h"

#include "assets/font.h"
#include "base/launch.h"
#include "base/message_log.h"
#include "base/units.h"
#include "bike/bike.h"
#include "data/config.h"
#include "koru/log.h"
#include "race/race_state.h"
#include "race/timing.h"
#include "render/frame_stats.h"
#include "render/gl_caps.h"
#include "render/hud_parts.h"
#include "render/scene.h"
#include "render/scene_parts.h"
#include "render/terrain_draw.h"
#include "render/text.h"
#include "render/textures.h"
#include "track/timing_gates.h"

#include <GL/gl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

// Texture handles, 0 until load_hud_textures runs; texture_gl_name turns them into GL names.
uint32_t tach_texture = 0;
uint32_t shifter_texture = 0;
uint32_t pitboard_texture = 0;
uint32_t title_texture = 0;

namespace {

// The results table's size against the text column: its rows stand 18
// pixels high in a window 720 pixels high.
constexpr float results_table_scale = 1.25f;

// The running maxima of the render statistics, kept from program start.
struct StatMaxima {
    int32_t ground_triangles, model_triangles, billboards, composite_tiles, texture_binds, program_switches;
};
StatMaxima stat_maxima;

// Keeps the larger of the stored maximum and the new value.
void raise(int32_t* maximum, int32_t value)
{
    *maximum = std::max(*maximum, value);
}

// One line of the text column, then the pen one line down.
void column_line(const char* text)
{
    draw_text_shadowed_white(text);
    // The column's unit is one line height, so -1 moves the pen one line down.
    glTranslatef(0, -1, 0);
}

void text_right_aligned(float right, float shade, const char* text)
{
    glPushMatrix();
    // The text ends at x = right: it starts its own width to the left of that.
    glTranslatef(right - text_width(text), 0, 0);
    draw_text_shadowed(shade, shade, shade, 1, text);
    glPopMatrix();
}

void text_centred(float from, float to, const char* text)
{
    glPushMatrix();
    // The text's midpoint lands at the middle of [from, to]. For example, from 2, to 4.25 and
    // width 1.25 start the text at 2 + (2.25 - 1.25) / 2 = 2.5.
    glTranslatef(from + (to - from - text_width(text)) / 2, 0, 0);
    draw_text_shadowed_white(text);
    glPopMatrix();
}

// The cutting penalty of a row of the final classification, as the line
// under the table reads; false when the rider paid none.
bool penalty_text(const HudContent& content, const StandingEntry& row, char* out, size_t size)
{
    // The penalty is the time between the rider's own crossing of the last gate passed and the
    // row's last_frame, when the row's frame is later. Extra laps are gates beyond row.gates
    // divided by the lap length. For example, 25 gates passed, row.gates 15 and 10 gates a lap
    // give 1 lap.
    const Bike* bike = hud_rider(content, row.slot);
    if (!bike || bike->timing.gates_passed <= 0)
        return false;
    const int32_t own = crossing_frame(bike, bike->timing.gates_passed - 1);
    if (own >= row.last_frame)
        return false;
    const int32_t n = track_timing.normal_lap_count;
    const int32_t laps = n > 0 ? (bike->timing.gates_passed - row.gates) / n : 0;
    // snprintf returns the length it wanted, so after a truncated write used reaches size and the
    // remaining appends are skipped.
    int used = snprintf(out, size, "%3s penalized ", bike->number_text);
    if (laps > 0 && used >= 0 && size_t(used) < size)
        used += snprintf(out + used, size - size_t(used), "%d %s ", laps, laps == 1 ? "lap" : "laps");
    if (used >= 0 && size_t(used) < size)
        snprintf(out + used, size - size_t(used), "%.2f seconds for cutting track",
                 double(int64_t(row.last_frame) - own) * step_length);
    return true;
}

// The results table at the pen; false (and nothing drawn) until the leader
// of the order has finished.
bool draw_results_table(const HudContent& content, int32_t slot)
{
    const bool final = race.results_final;
    const StandingEntry* rows = final ? race.final_order : race.running_order;
    // Clamped so that a corrupt count cannot index past the order arrays.
    const int32_t count = std::clamp(final ? race.final_count : race.running_count, 0, int32_t(standing_capacity));
    // Only the first row's rider is checked for having finished.
    if (count == 0 || !has_finished(hud_rider(content, rows[0].slot)))
        return false;
    char text[160];
    // The rows to come, for the panel behind them: the classified riders,
    // the retired ones, and the total time with a penalty line each.
    int32_t rows_drawn = 0, penalties = 0;
    // The first pass only counts, to size the panel; text serves as scratch for penalty_text.
    for (int32_t i = 0; i < count; i++) {
        const Bike* bike = hud_rider(content, rows[i].slot);
        rows_drawn += bike && (has_finished(bike) || bike->timing.retired);
        penalties += final && penalty_text(content, rows[i], text, sizeof text);
    }
    // For example, 5 rows drawn and a final order with 2 penalty lines: -1.7 - 5 - (2.5 + 1) =
    // -10.2 row units.
    const float panel_bottom = -1.7f - float(rows_drawn) - (final ? 2.5f + 0.5f * float(penalties) : 0);
    glPushMatrix();
    glTranslatef(0.25f, -0.25f, 0);
    // Larger than the text column, on an opaque dark panel: it reads at a
    // glance over any scene.
    glScalef(results_table_scale, results_table_scale, 1);
    draw_rect(0.06f, 0.06f, 0.06f, 1, -0.25f, 1.25f, 17.25f, panel_bottom);
    draw_rect(0, 0, 0, 0.25f, 0, 1, 17, -0.5f);
    text_centred(0, 17, final ? "Final Results" : "Unofficial Results");
    // The column heads, smaller than the rows but large enough to read:
    // their places are given in rows' units.
    constexpr float head = 0.7f;
    // Under the head scale, positions are divided by head so that they land at the same row units:
    // 2 / 0.7 is about 2.86 head units, which is 2 rows.
    glScalef(head, head, 1);
    glTranslatef(0, -1, 0);
    text_centred(0 / head, 2 / head, "No.");
    text_centred(2 / head, 4.25f / head, "Lap");
    text_centred(4.25f / head, 9.5f / head, "Gap");
    text_centred(9.5f / head, 14.5f / head, "Best Time");
    text_centred(14.5f / head, 17 / head, "BLap");
    glScalef(1 / head, 1 / head, 1);
    glTranslatef(0, -1, 0);
    int32_t drawn = 0;
    // A row's stripe, number and laps; the shade of its text.
    auto row_start = [&](const Bike* bike, int32_t row_slot, int32_t laps) {
        const float shade = row_slot == slot ? 1.0f : 0.75f;
        if (++drawn % 2 == 0)
            draw_rect(1, 1, 1, 0.25f, 0, 1, 17, 0);
        snprintf(text, sizeof text, "%3s", bike->number_text);
        text_right_aligned(2, shade, text);
        snprintf(text, sizeof text, "L%d", laps);
        text_right_aligned(4.25f, shade, text);
        return shade;
    };
    for (int32_t i = 0; i < count; i++) {
        const Bike* bike = hud_rider(content, rows[i].slot);
        if (!has_finished(bike))
            continue;
        const float shade = row_start(bike, rows[i].slot, laps_for_gates(rows[i].gates));
        // Integer negation first: the leader reads 0.000, never -0.000.
        const int32_t d = order_gap(content, rows, count, i);
        // Riders behind have the later frame, so d is negative and is shown as a positive gap. For
        // example, a frame of 1060 against 1000 above gives d = -60, shown as 60 × step_length
        // seconds.
        snprintf(text, sizeof text, "%7.3f", double(d < 1 ? -int64_t(d) : 0) * step_length);
        text_right_aligned(9, shade, text);
        const int32_t best = best_lap(bike);
        const ClockReading t = clock_reading(lap_time(bike, best));
        snprintf(text, sizeof text, "%d:%02d.%03d", t.minutes, t.seconds, t.milliseconds);
        text_right_aligned(14.5f, shade, text);
        // best_lap is a lap number, shown in parentheses after its time.
        snprintf(text, sizeof text, "(%d)", best);
        text_right_aligned(17, shade, text);
        glTranslatef(0, -1, 0);
    }
    // The retired riders below the classified ones.
    for (int32_t i = 0; i < count; i++) {
        const Bike* bike = hud_rider(content, rows[i].slot);
        // Retired riders show their completed laps, not laps derived from the row's gates.
        if (!bike || has_finished(bike) || !bike->timing.retired)
            continue;
        text_right_aligned(9, row_start(bike, rows[i].slot, laps_completed(bike)), "DNF");
        glTranslatef(0, -1, 0);
    }
    if (final) {
        const ClockReading total =
            clock_reading(double(int64_t(rows[0].last_frame) - race.start_frame) * step_length);
        snprintf(text, sizeof text, "Total Race Time: %d:%02d.%03d", total.minutes, total.seconds,
                 total.milliseconds);
        draw_text_shadowed(0.75f, 0.75f, 0.75f, 1, text);
        glTranslatef(0, -2, 0);
        // Penalty lines are half height, matching the 0.5 per line counted into panel_bottom.
        glScalef(0.5f, 0.5f, 1);
        for (int32_t i = 0; i < count; i++) {
            if (!penalty_text(content, rows[i], text, sizeof text))
                continue;
            draw_text_shadowed(1, 0, 0, 1, text);
            glTranslatef(0, -1, 0);
        }
        glScalef(2, 2, 1);
        glTranslatef(0, -0.5f, 0);
    }
    glPopMatrix();
    return true;
}

void draw_render_stats()
{
    struct Line {
        const char* format;
        int32_t value;
        int32_t* maximum;
    } lines[] = {
        {"Ground polygons - %d max=%d", terrain_draw_stats.ground_triangles, &stat_maxima.ground_triangles},
        {"Model polygons - %d max=%d", frame_stats.model_triangles, &stat_maxima.model_triangles},
        {"Billboards - %d max=%d", frame_stats.billboards, &stat_maxima.billboards},
        {"Decals - %d max=%d", terrain_draw_stats.composite_tiles, &stat_maxima.composite_tiles},
        {"Texture Changes - %d max=%d", frame_stats.texture_binds, &stat_maxima.texture_binds},
        {"Shader Changes - %d max=%d", program_switches, &stat_maxima.program_switches},
    };
    // Maxima are raised before printing, so each max includes the current frame.
    for (const Line& line : lines)
        raise(line.maximum, line.value);
    char text[96];
    for (const Line& line : lines) {
        snprintf(text, sizeof text, line.format, line.value, *line.maximum);
        column_line(text);
    }
}

void draw_message_log()
{
    // At most five lines are shown. next is the slot the next message takes, so the newest line is
    // at next - 1. For example, with 8 slots, next 1 and 3 visible lines, slots 6, 7 and 0 are
    // shown. Adding the slot count keeps the modulo operand non-negative.
    const int visible = std::clamp(message_log.visible_lines, 0, 5);
    const int next = std::clamp(message_log.next, 0, message_log_lines - 1);
    for (int back = visible; back >= 1; back--)
        column_line(message_log.lines[(next - back + message_log_lines) % message_log_lines]);
}

} // namespace

const Bike* hud_rider(const HudContent& content, int32_t slot)
{
    return slot >= 0 && slot < hud_rider_slots ? content.riders[slot] : nullptr;
}

void bind_hud_texture(uint32_t handle)
{
    glBindTexture(GL_TEXTURE_2D, texture_gl_name(handle));
}

void load_hud_textures()
{
    tach_texture = load_texture("!@tach.png");
    shifter_texture = load_texture("!@shifter.png");
    pitboard_texture = load_texture("!@pitboard.png");
    title_texture = load_texture("!@title.ppm");
}

void begin_overlays(int32_t width, int32_t height)
{
    set_projection(width, height, float(config.fov.value));
    // Overlays draw with the fixed-function pipeline and without lighting, fog, depth or alpha
    // tests.
    use_program(program_fixed);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_ALPHA_TEST);
    // Some overlays turn over (the map is laid down by a rotation).
    glDisable(GL_CULL_FACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void end_overlays()
{
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    // Leaves the modulate mode and the depth and cull state the scene drawing runs with.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    // The overlays and the text bind textures behind the scene's back.
    forget_bound_textures();
}

TextSpace begin_text_space(float lines, float x, float y)
{
    // A screen of no lines has no unit; one line stands in for it.
    if (!(lines > 0))
        lines = 1;
    // The viewport's pixel size turns the text unit into pixels for the returned TextSpace.
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const float width = float(viewport[2]), height = float(viewport[3]);
    const float ex = scene_view.view_tan_x, ey = scene_view.view_tan_y;
    TextSpace space;
    glPushMatrix();
    glLoadIdentity();
    // On a view wider than 4:3, a full-height 4:3 box is centred horizontally; otherwise a
    // full-width box is centred vertically. For example, at 16:9 with ey = 1 and 20 lines, the
    // left margin is (16/9 - 4/3) × 20 / 2, about 4.44 units, and a 720-pixel height gives 36
    // pixels per unit. The matrix pushed here is still pushed on return.
    if (ex / ey > 4.0f / 3) {
        glTranslatef(-4 * ey / 3, ey, -1);
        const float s = 2 * ey / lines;
        glScalef(s, s, s);
        space = {x + (ex - 4 * ey / 3) * lines / (2 * ey), y, height / lines, -height / lines};
    } else {
        glTranslatef(-ex, 0.75f * ex, -1);
        const float s = 1.5f * ex / lines;
        glScalef(s, s, s);
        const float wide = 4 * lines / 3;
        space = {x, y - (ey - 0.75f * ex) * wide / (2 * ex), width / wide, -width / wide};
    }
    glTranslatef(x, y, 0);
    return space;
}

void draw_rect(float r, float g, float b, float a, float x0, float y0, float x1, float y1)
{
    // Untextured and blended; blending is off again afterwards, and texturing stays off.
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(r, g, b, a);
    glBegin(GL_QUADS);
    glVertex3f(x0, y0, 0);
    glVertex3f(x0, y1, 0);
    glVertex3f(x1, y1, 0);
    glVertex3f(x1, y0, 0);
    glEnd();
    glDisable(GL_BLEND);
}

void draw_general_hud(const HudContent& content, int32_t slot, double* min_frame_time, double* max_frame_time)
{
    const float ex = scene_view.view_tan_x, ey = scene_view.view_tan_y;
    // 0.04 × ey per line puts 50 lines in the window's height.
    const float g = 0.04f * ey;
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(-ex, ey - g, -1);
    glScalef(g, g, g);
    if (draw_results_table(content, slot))
        glTranslatef(17.5f * results_table_scale, 0, 0);

    char text[128];
    // The rate comes from the longest frame time. Both extremes are then reset for the next
    // period: the maximum to 0 and the minimum to 1 second. A maximum of 0.025 gives 40.
    const int32_t fps = frames_per_second(max_frame_time ? *max_frame_time : 0);
    if (max_frame_time)
        *max_frame_time = 0;
    if (min_frame_time)
        *min_frame_time = 1;
    if (launch.draw_fps) {
        snprintf(text, sizeof text, "FPS - %d", fps);
        column_line(text);
    }
    if (launch.draw_time) {
        const ClockReading t =
            clock_reading(double(std::max<int64_t>(0, int64_t(race.frame) - race.start_frame)) * step_length);
        snprintf(text, sizeof text, "Time - %d:%02d.%d ", t.minutes, t.seconds, t.tenths);
        column_line(text);
    }
    // Ping is shown only while connected and with a valid local slot.
    if (launch.draw_ping && content.connected && content.local_slot >= 0 && content.local_slot < hud_rider_slots) {
        snprintf(text, sizeof text, "Ping - %dms (%dms offset)", content.ping_ms, content.ping_offset_ms);
        column_line(text);
    }
    if (launch.draw_render_stats)
        draw_render_stats();
    draw_message_log();
    glPopMatrix();
}

void draw_title_screen(const char* message)
{
    const float ex = scene_view.view_tan_x, ey = scene_view.view_tan_y;
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    glTranslatef(0, 0, -1);
    // At depth -1 the view tangents span the whole screen, so this black quad covers it.
    draw_rect(0, 0, 0, 1, -ex, ey, ex, -ey);
    if (texture_gl_name(title_texture)) {
        glEnable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
        // With blending off, decal mode shows the texture's colours unchanged by the quad colour.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
        bind_hud_texture(title_texture);
        glColor4f(1, 1, 1, 1);
        // A square half the view height on each side of the centre.
        const float h = ey / 2;
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex3f(-h, h, 0);
        glTexCoord2f(0, 1);
        glVertex3f(-h, -h, 0);
        glTexCoord2f(1, 1);
        glVertex3f(h, -h, 0);
        glTexCoord2f(1, 0);
        glVertex3f(h, h, 0);
        glEnd();
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glDisable(GL_TEXTURE_2D);
    }
    if (message && *message) {
        koru_log("%s\n", message);
        const float line = 0.08f * ey;
        glLoadIdentity();
        glTranslatef(-ex, ey - line, -1);
        glScalef(line, line, line);
        draw_text_white(message);
    }
    draw_version_line();
    glLoadIdentity();
}

void draw_version_line()
{
    const float ex = scene_view.view_tan_x, ey = scene_view.view_tan_y;
    const char* version = "2010-09-22 snapshot";
    // ey / 16 gives 32 lines in the window's height. The line is right-aligned at the bottom right
    // corner.
    const float line = ey / 16;
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(ex, -ey, -1);
    glScalef(line, line, line);
    glTranslatef(-text_width(version), 0, 0);
    draw_text_shadowed(0.75f, 0.75f, 0.75f, 1, version);
    glPopMatrix();
}

void draw_key_help(const std::vector<KeyHelpLine>& lines)
{
    const float ex = scene_view.view_tan_x, ey = scene_view.view_tan_y;
    const float unit = ey / 18; // 36 rows in the window's height
    const float width = 24, keys_at = 13;
    // For example, 10 lines give top 1.5 and bottom -11.5; shifting by -(top + bottom) / 2 = 5
    // centres the panel vertically.
    const float top = 1.5f, bottom = -float(lines.size()) - 1.5f;
    glPushMatrix();
    glLoadIdentity();
    // Right of the middle, clear of the menus on the left.
    glTranslatef(std::min(0.4f * ex, ex - (width / 2 + 2) * unit), 0, -1);
    glScalef(unit, unit, unit);
    glTranslatef(-width / 2, -(top + bottom) / 2, 0);
    draw_rect(0.05f, 0.05f, 0.05f, 0.9f, -1, top, width + 1, bottom);
    text_centred(0, width, "Keys (F1 shows and hides them)");
    float y = -1.5f;
    for (const KeyHelpLine& line : lines) {
        glPushMatrix();
        glTranslatef(0, y, 0);
        draw_text_shadowed(0.8f, 0.8f, 0.8f, 1, line.what.c_str());
        glTranslatef(keys_at, 0, 0);
        draw_text_shadowed_white(line.keys.c_str());
        glPopMatrix();
        y -= 1;
    }
    glPopMatrix();
}

void draw_banner(const char* text, int32_t line)
{
    const float ey = scene_view.view_tan_y;
    const float unit = ey / 15; // 30 lines in the window's height
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(0, ey - float(line + 1) * unit, -1);
    glScalef(unit, unit, unit);
    glTranslatef(-text_width(text) / 2, 0, 0);
    draw_text_shadowed_white(text);
    glPopMatrix();
}

int32_t frames_per_second(double frame_time)
{
    // No frame has been timed yet on the first frame.
    if (!(frame_time > 0))
        return 0;
    const double fps = 1 / frame_time;
    // Very short frame times saturate at INT32_MAX instead of overflowing the cast.
    return fps < double(INT32_MAX) ? int32_t(fps) : INT32_MAX;
}

ClockReading clock_reading(double seconds)
{
    if (!(seconds > 0))
        return {0, 0, 0, 0};
    // Capped so that the minutes still fit an int32_t. For example, 83.4567 s gives 83456 ms: 1
    // minute, 23 seconds, tenths 4, milliseconds 456.
    const double ms = std::floor(std::min(seconds * 1000, double(INT32_MAX) * 60000));
    const int64_t whole = int64_t(ms);
    return {int32_t(whole / 60000), int32_t(whole / 1000 % 60), int32_t(whole / 100 % 10), int32_t(whole % 1000)};
}

int32_t order_gap(const HudContent& content, const StandingEntry* rows, int32_t count, int32_t index)
{
    // Fewer than two rows, or an index out of range, give no gap.
    if (!rows || count < 2 || index < 0 || index >= count)
        return 0;
    const StandingEntry& here = rows[index];
    // The first row is compared with the second, so its difference is positive and reads 0 in the
    // table.
    const StandingEntry& above = rows[index == 0 ? 1 : index - 1];
    int32_t ahead = above.last_frame, own = here.last_frame;
    if (here.gates != above.gates) {
        // With different gate counts, both riders are compared at the last gate both have passed:
        // 30 and 28 gates compare at index 27.
        const int32_t at = std::min(here.gates, above.gates) - 1;
        ahead = crossing_frame(hud_rider(content, above.slot), at);
        own = crossing_frame(hud_rider(content, here.slot), at);
    }
    // A crossing frame below 1 is treated as unknown, giving no gap.
    if (ahead < 1 || own < 1)
        return 0;
    return ahead - own;
}
