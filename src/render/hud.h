// The overlays drawn over the world: the viewed rider's instruments (the
// tachometer with the gear, the pit board, the blue-flag band, the lean arc
// and the track map), the general read-outs (results table, frame rate, race
// clock, ping, render statistics, message log), the banners and the title
// screen; and the text space and flat rectangle the menus draw with too.
//
// Everything is drawn in eye space at depth -1 under the scene's projection,
// where the visible area spans x from -view_tan_x to view_tan_x and y from
// -view_tan_y to view_tan_y. The overlays read the race and the riders and
// change none of it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Bike;
struct StandingEntry;
struct Terrain;

enum { hud_rider_slots = 40 };

// The HUD pictures, loaded once at start-up at full resolution; 0 when a
// picture is missing, which leaves that part out.
extern uint32_t tach_texture;
extern uint32_t shifter_texture; // 3 x 3 cells, one per gear value
extern uint32_t pitboard_texture;
extern uint32_t title_texture;
void load_hud_textures();

// What the caller hands the overlays each frame. They only read it.
struct HudContent {
    const Bike* riders[hud_rider_slots]; // null: empty slot
    const Terrain* terrain;              // the ground the riders are on; null without a track
    uint32_t map_texture;                // the track's map picture; 0 for none
    int32_t viewed_slot;                 // the rider the camera follows (the map's arrow)
    // Connected to a server: the local slot and the round trip.
    bool connected;
    int32_t local_slot;
    int32_t ping_ms, ping_offset_ms;
    // Time trial: the last and the best lap in seconds, 0 without one.
    float trial_last_lap, trial_best_lap;
    const char* moto_name; // the series moto being raced; null otherwise
    const char* course_sign; // "Off course" or "Wrong way" for the player; null otherwise
    int32_t reset_seconds; // seconds the viewed rider still stands after Reset To Track; 0 for none
};

// The overlay state for a window of that size: the scene's projection,
// fixed function, no depth test, lighting, fog or culling. end_overlays puts
// back what the next frame's world drawing expects.
void begin_overlays(int32_t width, int32_t height);
void end_overlays();

// The viewed slot's instruments, then the track map and the moto's title,
// which do not need the rider.
void draw_rider_hud(const HudContent& content, int32_t slot);
// The results table (slot highlighted) and the text column beside it. The
// frame rate is that of the slowest frame since the last call, whose
// extremes the call then starts over (the main loop keeps them).
void draw_general_hud(const HudContent& content, int32_t slot, double* min_frame_time, double* max_frame_time);
// The title picture, a status message (logged too) when not empty, and the
// version line.
void draw_title_screen(const char* message);
// The version line at the bottom-right corner, as the title shows it.
void draw_version_line();
// The keys overlay: a dark panel right of the window's middle with a title
// and a row for each line, what it does on the left and its key on the
// right, a row a 36th of the window's height.
struct KeyHelpLine {
    std::string what, keys;
};
void draw_key_help(const std::vector<KeyHelpLine>& lines);
// Text centred across the window on text line `line` of 30 counted from 0
// at the top ("Paused" stands on line 1).
void draw_banner(const char* text, int32_t line);

// A virtual 4:3 screen, centred, `lines` text lines high, pushed on the
// model-view stack (the caller pops it): one unit is a text line, y grows
// upward, and the drawing origin lies x units right of and y units above
// the virtual screen's top-left corner. The origin and pixel scale relate
// window pixels to these units.
struct TextSpace {
    float origin_x, origin_y;
    float pixel_scale_x, pixel_scale_y; // pixels per unit; y negative: window rows grow downward
};
TextSpace begin_text_space(float lines, float x, float y);
// An untextured quad (x0, y0), (x0, y1), (x1, y1), (x1, y0) at z = 0 in the
// current matrix, blended by its alpha.
void draw_rect(float r, float g, float b, float a, float x0, float y0, float x1, float y1);

// What the overlays compute, for the drawing and its tests.

// Frames per second of a frame time; 0 before any frame was timed.
int32_t frames_per_second(double frame_time);

// A race time as the clocks show it: whole minutes, the seconds of the
// minute, and the tenths or the milliseconds of the second.
struct ClockReading {
    int32_t minutes, seconds, tenths, milliseconds;
};
ClockReading clock_reading(double seconds);

// The needle's turn in degrees clockwise from straight up.
float needle_degrees(float rpm);
// The cell of the shifter picture for a gear value, column and row 0..2.
void shifter_cell(int32_t gear, int32_t* column, int32_t* row);

// The frames the row at index lies behind the row above it (negative), or,
// for the first row, ahead of the second (positive); 0 with fewer than two
// rows or without both crossings.
int32_t order_gap(const HudContent& content, const StandingEntry* rows, int32_t count, int32_t index);
// The slots of riders at least a lap ahead of slot who passed its latest
// crossing at the same place in the lap less than 3 s after it, in running
// order. Returns how many.
int32_t blue_flag_riders(const HudContent& content, int32_t slot, int32_t out[hud_rider_slots]);
// The lean of the ground under the bike in its own frame, radians: the
// ground normal's angle from the bike's up axis about its forward axis.
// 0 without a terrain.
float lean_angle(const Bike* bike, const Terrain* terrain);
// Past this lean the arc turns red.
constexpr float lean_warning_angle = 0.6283185307179586f;
