// The program's entry: start-up in its fixed order, the run, and shut-down.
#pragma once
#include <csignal>
#include <cstdint>

struct KoruWindow;
struct LaunchSettings;

int dustline_main(int argc, char** argv);

// The window that running out of memory closes before its message box, so
// the box never opens behind a full-screen game; none once shut-down takes
// the window down itself. The audio output is closed first.
void set_fatal_window(KoruWindow* window);

// Set by SIGINT and SIGTERM: start-up stops at its next step and the main
// loop at its next pass, and the normal shut-down runs.
extern volatile sig_atomic_t quit_requested;

// The configuration values the drawing-detail settings come from.
struct DetailSource {
    double ground_detail;
    double ground_texture_detail;
    int ground_texture_dim_index;
    double model_detail;
    double model_texture_detail;
    double roost_density;
};

// Derives the drawing-detail launch settings from the configuration.
void derive_detail_settings(const DetailSource& source, LaunchSettings* launch);

// The window a video-mode choice asks for: "Windowed" (1) a window of the
// configured size, any other entry full screen at its size (0 x 0: the
// desktop's). Flags hold koru_fullscreen or nothing.
void video_mode_display(int index, int32_t* width, int32_t* height, int32_t* flags);
