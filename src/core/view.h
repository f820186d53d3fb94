// What the player sees of the session: the view modes, the cameras that
// follow the viewed rider, and the world drawn from them.
#pragma once
#include <cstdint>

enum ViewMode { view_chase = 0, view_editor = 2, view_orbit = 3, view_free = 4, view_title = 5 };

// The view-mode rules of a pass: the title without a track, the free camera
// without a bike to follow, and only chase or orbit for the local player
// (the editor stays unless a track has just appeared).
int view_mode_for(int mode, bool track_loaded, bool track_just_appeared, bool viewed_has_bike, bool viewed_is_local);
// The tab key's camera cycle: chase, orbit, free camera, chase again.
int next_view_mode(int mode);

// Whether the viewed rider is the local player on a bike.
bool viewed_is_local();
// The previous (-1) or next (+1) rider in the running order becomes the
// viewed one, no further than its first and last places. Refused while the
// local player is viewed, unless spy mode is on.
void view_next_rider(int direction);

// The orbit and free cameras under the player's controls, for one step of
// h seconds.
void camera_controls(float h);

// The frame's update of what moves but is not simulated (the flaggers, the
// scene's animations and ground), then the world drawn from the camera of
// the view mode into a window of that size.
void draw_view(int32_t width, int32_t height);
