// The viewed rider's instruments: tachometer and gear, pit board, blue-flag
// band, lean arc; then the track map with every rider on it and the title
// of a series moto.
#include "assets/font.h"
#include "base/units.h"
#include "bike/bike.h"
#include "bike/drivetrain.h"
#include "data/config.h"
#include "race/race_state.h"
#include "race/timing.h"
#include "render/hud.h"
#include "render/hud_parts.h"
#include "render/scene.h"
#include "render/text.h"
#include "render/textures.h"
#include "track/terrain.h"
#include "track/timing_gates.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr float pi = 3.14159265358979f;

// Pictures are blended by their alpha and drawn white.
void begin_pictures()
{
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(1, 1, 1, 1);
}

// A textured quad from the top-left corner (x0, y0) to the bottom-right
// corner (x1, y1), the picture's (s0, t0) at the top-left.
void picture_quad(float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1)
{
    glBegin(GL_QUADS);
    glTexCoord2f(s0, t0);
    glVertex3f(x0, y0, 0);
    glTexCoord2f(s0, t1);
    glVertex3f(x0, y1, 0);
    glTexCoord2f(s1, t1);
    glVertex3f(x1, y1, 0);
    glTexCoord2f(s1, t0);
    glVertex3f(x1, y0, 0);
    glEnd();
}

int32_t place_in_order(int32_t slot)
{
    const int32_t count = std::clamp(race.running_count, 0, int32_t(standing_capacity));
    int32_t place = 0;
    while (place < count && race.running_order[place].slot != slot)
        place++;
    return place;
}

// Dial, needle and gear, in the bottom-right corner.
void draw_tachometer(const Bike* bike, float ex, float ey)
{
    begin_pictures();
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(ex, -ey, -1);
    // The dial is 23.3 % of the window's height across, whatever its width.
    const float size = 0.23340251273656992f * ey;
    glScalef(size, size, size);
    glTranslatef(-1, 1, 0);
    if (texture_gl_name(tach_texture)) {
        bind_hud_texture(tach_texture);
        picture_quad(-1, 1, 1, -1, 0, 0, 1, 1);
    }

    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glPushMatrix();
    glRotatef(needle_degrees(engine_rpm(bike)), 0, 0, -1);
    glColor4f(0.75f, 0, 0, 1);
    glBegin(GL_TRIANGLES);
    glVertex3f(0, 0.75f, 0);
    glVertex3f(-0.1f, 0.25f, 0);
    glVertex3f(0.1f, 0.25f, 0);
    glEnd();
    glPopMatrix();

    if (texture_gl_name(shifter_texture)) {
        begin_pictures();
        bind_hud_texture(shifter_texture);
        int32_t column, row;
        shifter_cell(bike->gear, &column, &row);
        const float third = 1.0f / 3;
        picture_quad(-third, third, third, -third, column * third, row * third, (column + 1) * third,
                     (row + 1) * third);
    }
    glPopMatrix();
}

// Number, lap and place, gap and lap times, in black on the board in the
// bottom-left corner.
void draw_pitboard(const HudContent& content, int32_t slot, const Bike* bike, float ex, float ey)
{
    begin_pictures();
    glLoadIdentity();
    glTranslatef(-ex, -ey, -1);
    const float size = 0.6227179039811686f * ey;
    glScalef(size, size, size);
    if (texture_gl_name(pitboard_texture)) {
        bind_hud_texture(pitboard_texture);
        picture_quad(0, 0.8125f, 1, 0.125f, 0, 0.1875f, 1, 0.875f);
    }
    glTranslatef(0.37109375f, 0.6796875f, 0);
    glScalef(0.0703125f, 0.0703125f, 0.0703125f);
    draw_text(0, 0, 0, 1, bike->number_text);
    glTranslatef(0, -2, 0);
    glScalef(1.25f, 1.25f, 1.25f);

    const int32_t count = std::clamp(race.running_count, 0, int32_t(standing_capacity));
    const int32_t place = place_in_order(slot);
    const int32_t laps = laps_completed(bike);
    char text[64];
    if (race.time_trial)
        snprintf(text, sizeof text, "P%d", place + 1);
    else
        snprintf(text, sizeof text, "L%d P%d", laps + 1, place + 1);
    draw_text(0, 0, 0, 1, text);
    glTranslatef(0, -1, 0);
    const int32_t gap = order_gap(content, race.running_order, count, place);
    snprintf(text, sizeof text, "%+.1f ", double(gap) * step_length);
    draw_text(0, 0, 0, 1, text);
    glTranslatef(-2, -0.9f, 0);
    // The times in smaller figures: three lines of them fit on the board.
    glScalef(0.85f, 0.85f, 0.85f);

    // The lap being ridden, from its start (the race's start for the first
    // lap), while the race is on and he has neither finished nor retired.
    const int32_t lap_start = laps == 0 ? race.start_frame : crossing_frame(bike, lap_end_position(laps));
    if (!race.time_trial && timing_active() && !has_finished(bike) && !bike->timing.retired && lap_start >= 0 &&
        race.frame >= lap_start) {
        const ClockReading t = clock_reading(double(race.frame - lap_start) * step_length);
        snprintf(text, sizeof text, "Lap - %d:%02d.%d ", t.minutes, t.seconds, t.tenths);
        draw_text(0, 0, 0, 1, text);
        glTranslatef(0, -1, 0);
    }
    // The first lap starts standing and runs its own gates: it is never
    // shown as the last lap.
    const float last = race.time_trial ? content.trial_last_lap : laps >= 2 ? lap_time(bike, laps) : 0;
    if (last > 0) {
        const ClockReading t = clock_reading(last);
        snprintf(text, sizeof text, "Last - %d:%02d.%d ", t.minutes, t.seconds, t.tenths);
        draw_text(0, 0, 0, 1, text);
        glTranslatef(0, -1, 0);
    }
    const float best = race.time_trial ? content.trial_best_lap : lap_time(bike, best_lap(bike));
    if (best > 0) {
        const ClockReading t = clock_reading(best);
        snprintf(text, sizeof text, "Best - %d:%02d.%d", t.minutes, t.seconds, t.tenths);
        draw_text(0, 0, 0, 1, text);
    }
}

// The riders about to lap the viewed one, on a blue band across the
// bottom line.
void draw_blue_flag(const HudContent& content, int32_t slot, float ex, float ey)
{
    int32_t slots[hud_rider_slots];
    const int32_t n = blue_flag_riders(content, slot, slots);
    char text[hud_rider_slots * (number_text_length + 2) + 1];
    size_t used = 0;
    text[0] = 0;
    for (int32_t i = 0; i < n; i++) {
        const int written = snprintf(text + used, sizeof text - used, " %s ", hud_rider(content, slots[i])->number_text);
        if (written > 0)
            used = std::min(sizeof text - 1, used + size_t(written));
    }
    if (!text[0])
        return;
    glLoadIdentity();
    glTranslatef(-ex, -ey, -1);
    const float unit = ey / 15; // 30 lines in the window's height
    glScalef(unit, unit, unit);
    const float width = 2 * ex * 15 / ey;
    draw_rect(0, 0.5f, 1, 0.5f, 0, 1, width, 0);
    glTranslatef((width - text_width(text)) / 2, 0, 0);
    draw_text_white(text);
}

// A band between half and the whole radius, from straight sideways
// towards the top, as far as the ground leans under the bike.
void draw_lean_arc(const Bike* bike, const Terrain* terrain, float ey)
{
    const float a = lean_angle(bike, terrain);
    if (!std::isfinite(a))
        return;
    glLoadIdentity();
    glTranslatef(0, 0, -1);
    const float size = 0.9336100509462797f * ey;
    glScalef(size, size, size);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    const float red = std::fabs(a) > lean_warning_angle ? 1.0f : 0.0f;
    // Angles clockwise from straight up.
    const float from = a >= 0 ? a - pi / 2 : pi / 2;
    const float to = a >= 0 ? -pi / 2 : a + pi / 2;
    const int32_t k = int32_t(std::floor(std::fabs(to - from) * 9.867606471697512f));
    glBegin(GL_QUAD_STRIP);
    for (int32_t i = 0; i <= k + 1; i++) {
        const float theta = from + (to - from) * float(i) / float(k + 1);
        const float s = std::sin(theta), c = std::cos(theta);
        glColor4f(red, 0, 0, 0);
        glVertex3f(0.5f * s, 0.5f * c, 0);
        glColor4f(red, 0, 0, 0.25f);
        glVertex3f(s, c, 0);
    }
    glEnd();
    glDisable(GL_BLEND);
}

void map_square(float u, float v, float half)
{
    glVertex3f(u - half, 0, v - half);
    glVertex3f(u - half, 0, v + half);
    glVertex3f(u + half, 0, v + half);
    glVertex3f(u + half, 0, v - half);
}

// The viewed bike's arrow, its tip along the bike's heading on the ground.
void map_arrow(const Bike* bike, float scale)
{
    dBodyID body = bike->bodies[body_frame];
    const dReal* p = dBodyGetPosition(body);
    const dReal* r = dBodyGetRotation(body);
    float fx = -float(r[2]), fz = -float(r[10]); // the body's -z axis, flat
    const float length = std::sqrt(fx * fx + fz * fz);
    if (length > 0) {
        fx /= length;
        fz /= length;
    } else {
        fx = 0;
        fz = -1;
    }
    // The arrow is drawn tip towards -v; its u and v axes turn with the
    // heading.
    const float u = float(p[0]) * scale, v = float(p[2]) * scale;
    auto corner = [&](float du, float dv) { glVertex3f(u - du * fz - dv * fx, 0, v + du * fx - dv * fz); };
    auto triangle = [&](const float (*points)[2]) {
        for (int i = 0; i < 3; i++)
            corner(points[i][0], points[i][1]);
    };
    static const float outline[2][3][2] = {
        {{0, -0.03515625f}, {-0.03515625f, 0.03515625f}, {0.03515625f, 0.03515625f}},
        {{0, -0.03515625f}, {-0.0234375f, 0.05859375f}, {0.0234375f, 0.05859375f}},
    };
    static const float inside[2][3][2] = {
        {{0, -0.0234375f}, {-0.0234375f, 0.0234375f}, {0.0234375f, 0.0234375f}},
        {{0, -0.0234375f}, {-0.01171875f, 0.046875f}, {0.01171875f, 0.046875f}},
    };
    glBegin(GL_TRIANGLES);
    glColor4f(0, 0, 0, 1);
    triangle(outline[0]);
    triangle(outline[1]);
    glColor4f(1, 0, 0, 1);
    triangle(inside[0]);
    triangle(inside[1]);
    glEnd();
}

// The map in the top-right corner with a dot for every rider, the leader's
// on top, and the viewed rider's arrow.
void draw_track_map(const HudContent& content, float ex, float ey)
{
    if (!texture_gl_name(content.map_texture))
        return;
    begin_pictures();
    glLoadIdentity();
    glTranslatef(ex, ey, -1);
    const float size = 0.46680502547313985f * ey;
    glScalef(size, size, size);
    glTranslatef(-1, 0, 0);
    // Map point (u, 0, v) lands with u to the right and v downward.
    glRotatef(90, 1, 0, 0);
    bind_hud_texture(content.map_texture);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex3f(0, 0, 0);
    glTexCoord2f(0, 1);
    glVertex3f(0, 0, 1);
    glTexCoord2f(1, 1);
    glVertex3f(1, 0, 1);
    glTexCoord2f(1, 0);
    glVertex3f(1, 0, 0);
    glEnd();
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);

    const float world = content.terrain ? content.terrain->world_size : 0;
    if (!(world > 0))
        return;
    const float scale = 1 / world;
    auto map_point = [&](const Bike* bike, float* u, float* v) {
        const dReal* p = dBodyGetPosition(bike->bodies[body_frame]);
        *u = float(p[0]) * scale;
        *v = float(p[2]) * scale;
    };
    glBegin(GL_QUADS);
    glColor4f(0, 0, 0, 1);
    for (const Bike* bike : content.riders) {
        if (!bike)
            continue;
        float u, v;
        map_point(bike, &u, &v);
        map_square(u, v, 1.0f / 64);
    }
    const int32_t count = std::clamp(race.running_count, 0, int32_t(standing_capacity));
    for (int32_t i = count - 1; i >= 0; i--) {
        const Bike* bike = hud_rider(content, race.running_order[i].slot);
        if (!bike)
            continue;
        if (has_finished(bike))
            glColor4f(0.25f, 0.25f, 0.25f, 1);
        else if (i == 0)
            glColor4f(0, 1, 0, 1);
        else
            glColor4f(1, 1, 1, 1);
        float u, v;
        map_point(bike, &u, &v);
        map_square(u, v, 1.0f / 128);
    }
    glEnd();
    if (const Bike* viewed = hud_rider(content, content.viewed_slot))
        map_arrow(viewed, scale);
}

// Fully there for two seconds of the session, gone after the third.
void draw_moto_title(const char* name)
{
    const float t = float(race.frame * step_length);
    if (!(t < 3))
        return;
    const float alpha = std::clamp(3 - t, 0.0f, 1.0f);
    glLoadIdentity();
    glTranslatef(0, 0, -1);
    glScalef(0.1f, 0.1f, 0.1f);
    glTranslatef(-text_width(name) / 2, 0, 0);
    draw_text_shadowed(1, 1, 1, alpha, name);
}

} // namespace

void draw_rider_hud(const HudContent& content, int32_t slot)
{
    const float ex = scene_view.view_tan_x, ey = scene_view.view_tan_y;
    glPushMatrix();
    if (const Bike* bike = hud_rider(content, slot)) {
        draw_tachometer(bike, ex, ey);
        draw_pitboard(content, slot, bike, ex, ey);
        draw_blue_flag(content, slot, ex, ey);
        if (config.lean_indicator.index == 1 && content.terrain)
            draw_lean_arc(bike, content.terrain, ey);
    }
    draw_track_map(content, ex, ey);
    if (content.moto_name)
        draw_moto_title(content.moto_name);
    // Under the pause banner's line, where the eye looks ahead.
    if (content.course_sign)
        draw_banner(content.course_sign, 4);
    if (content.reset_seconds > 0) {
        char text[48];
        snprintf(text, sizeof text, "Back on the track in %d", int(content.reset_seconds));
        draw_banner(text, 5);
    }
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glPopMatrix();
}

float needle_degrees(float rpm)
{
    return (rpm * 0.000046875f - 0.375f) * 360;
}

void shifter_cell(int32_t gear, int32_t* column, int32_t* row)
{
    // Gear values are 0..5; anything else still picks a cell of the grid.
    *column = (gear % 3 + 3) % 3;
    *row = ((gear / 3) % 3 + 3) % 3;
}

int32_t blue_flag_riders(const HudContent& content, int32_t slot, int32_t out[hud_rider_slots])
{
    const StandingEntry* rows = race.running_order;
    const int32_t count = std::clamp(race.running_count, 0, int32_t(standing_capacity));
    const int32_t first = track_timing.first_lap_count, lap = track_timing.normal_lap_count;
    const Bike* bike = hud_rider(content, slot);
    const int32_t place = place_in_order(slot);
    // A lap of no positions has no same place to compare.
    if (count < 2 || !bike || lap <= 0 || place >= count)
        return 0;
    const StandingEntry& own = rows[place];
    const int64_t m = own.gates;
    if (m < first)
        return 0;
    int32_t n = 0;
    for (int32_t i = 0; i < place; i++) {
        const int64_t l = rows[i].gates;
        if (l <= m || !hud_rider(content, rows[i].slot))
            continue;
        // The viewed rider's latest crossing at the place in the lap of
        // row i's latest one; before the start there is none.
        const int64_t q = l - lap * ((l - m - 1) / lap + 1) - 1;
        if (q < 0)
            continue;
        const int32_t g = crossing_frame(bike, int32_t(q));
        if (g < 0 || rows[i].last_frame < g)
            continue;
        if (double(int64_t(own.last_frame) - g) * step_length > 15)
            continue;
        if (double(int64_t(rows[i].last_frame) - g) * step_length < 3)
            out[n++] = rows[i].slot;
    }
    return n;
}

float lean_angle(const Bike* bike, const Terrain* terrain)
{
    if (!bike || !terrain || !terrain->heights)
        return 0;
    dBodyID body = bike->bodies[body_frame];
    const dReal* p = dBodyGetPosition(body);
    float normal[3];
    terrain_normal(terrain, float(p[0]), float(p[2]), normal);
    dVector3 local;
    dBodyVectorFromWorld(body, normal[0], normal[1], normal[2], local);
    return std::atan2(float(local[0]), float(local[1]));
}
