// The main loop: one pass draws a frame, paces, and runs the simulation
// steps of the elapsed time, dispatching the player's keys on the way (the
// keys in keys.cpp, the cameras and view modes in view.cpp).
#pragma once
#include "bike/rider.h"
#include "core/cameras.h"
#include "core/cmdline.h"
#include "core/controls.h"
#include "core/keys.h"
#include "core/schedule.h"
#include "core/view.h"
#include "race/course_sign.h"

#include <cstdint>
#include <vector>

struct KoruWindow;
struct AxisHandle;
struct BindingSetting;

struct LoopState {
    bool paused;
    bool quit;
    StepClocks clocks;
    ControlInput input; // held values of the rider bindings
    float channels[control_channel_count];
    StickyDab sticky; // the local player's sit/dab latch
    int view_mode;
    // A plain start: the title stands behind the menus until the player
    // starts something or first closes them.
    bool title_behind_menu;
    bool track_seen; // a track was loaded on the previous pass
    KoruWindow* window; // null without a window
    StartOptions start;
    double last_time;
    double min_frame_time = 1.0, max_frame_time = 0;
    OrbitCamera orbit = {0, 10, 5};
    FreeCamera free_camera;
    bool mouse_held;
    int32_t cursor_x, cursor_y;
    int32_t drag_x, drag_y; // the cursor when the menus last heard of it moving with the button held
    AxisHandle* cursor_axes[2];
    // The control being bound in the controls menu and the axes watched
    // for it, with their names.
    BindingSetting* capture_target;
    std::vector<AxisHandle*> watched_axes;
    std::vector<const char*> watched_names;
    bool rider_info_changed; // the name, number, bike or graphics changed in the menus
    bool screenshot_wanted;
    // Where the player rides against the course, and the sign it gives.
    CourseWatch course_watch;
    CourseSign course_sign;
    // The keys overlay: shown (F1 shows and hides it); shown at the very
    // first start, until the first key; the F1 key's code.
    bool key_help;
    bool key_help_until_key;
    int32_t help_key;
    uint32_t next_screenshot; // 0 until the first screenshot numbers itself
};

extern LoopState loop_state;

// The loop's starting values (those of a new LoopState: no pause, the menu
// closed, the orbit camera at distance 10 and height 5), for a window.
void loop_reset(KoruWindow* window, const StartOptions& start, double now);
// Passes until `quit` is set, a buffer swap fails or a signal asks the
// program to end.
void main_loop();
// One pass of the loop.
void loop_pass();

// One step of the schedule: axis-bound controls and the control channels,
// then the riding controls or camera controls the view mode calls for, then
// the simulation step unless paused or without a track.
void loop_step();
// Runs the schedule for one drawn frame; each step takes the key events
// stamped up to its wall time (the last step takes all). Returns the steps.
int loop_run_frame(double frame_dt, double now);

// The title with a status line, shown at once (one buffer swap); nothing
// without a window that can be drawn.
void loop_show_status(const char* text);

// The current time of the program's clock, in seconds.
double loop_now();
