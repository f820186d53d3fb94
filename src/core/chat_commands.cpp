/*
 * Backs the chat menu's commands. install_chat_ops fills the MenuOps callbacks with capture-less
 * lambdas that ignore their context pointer and act on the global session, network, loop and demo
 * state. set_followed_pipe rebuilds the viewed rider's engine pipe from its engine type's defaults
 * plus the values given, checks it and passes it to the engine voice. save_track_info writes the
 * loaded track's info text to "@<folder>.trackinfo".
 */
#include "core/chat_commands.h"

#include "base/launch.h"
#include "base/message_log.h"
#include "bike/bike.h"
#include "core/catalogue.h"
#include "core/demo_race.h"
#include "core/loop.h"
#include "core/network_session.h"
#include "core/session.h"
#include "data/home.h"
#include "menu/menu.h"
#include "race/race_state.h"
#include "sound/engine_sound.h"
#include "track/timing_gates.h"
#include "track/track.h"

#include <cstdio>
#include <cstring>

namespace {

// "pipe": the followed rider's engine pipe. Values not given keep the
// defaults of the bike's engine type.
void set_followed_pipe(const double values[5], int32_t given)
{
    // Only a viewed slot that has a bike has a pipe to change.
    const int32_t slot = session.viewed_slot;
    if (slot < 0 || slot >= rider_slot_count || !session.slots[slot].bike)
        return;
    PipeLine v = session.slots[slot].bike->model.two_stroke ? two_stroke_pipe : four_stroke_pipe;
    float* const lengths[3] = {&v.length, &v.spread, &v.gain};
    int32_t* const taps[2] = {&v.first, &v.last};
    // Values fill length, spread, gain, first and last tap in that order. With given 2, only
    // length and spread change and the rest keep their defaults.
    for (int32_t i = 0; i < given && i < 5; i++) {
        if (i < 3)
            *lengths[i] = float(values[i]);
        else // held within the int's range first; the check below refuses it
            *taps[i - 3] = int32_t(values[i] < -1 ? -1 : values[i] > double(pipe_tap_count) ? double(pipe_tap_count) : values[i]);
    }
    // The same limits as a pipe file's: a gain of 1e30 would blow up the
    // synthesis.
    if (const char* fault = pipe_line_fault(v)) {
        post_messagef("Pipe not updated: %s", fault);
        return;
    }
    // Without an engine voice nothing is applied, yet the message still reports the pipe as
    // updated.
    if (EngineVoice* voice = session.slots[slot].engine_sound)
        pipe_taps(&voice->params, v.length, v.spread, v.gain, v.first, v.last);
    post_message("Pipe updated");
}

} // namespace

bool save_track_info()
{
    const std::string text = game_track_info();
    if (text.empty()) {
        post_message("No track loaded");
        return false;
    }
    const std::string file = std::string(loaded_track.folder) + ".trackinfo";
    const std::string name = "@" + file;
    ReplaceFile out;
    // Both failure paths post their own message and return false, so callers need not report the
    // failure again.
    if (!data_replace_text(name.c_str(), text.data(), text.size(), &out)) {
        post_messagef("Can't save the track info to %s", file.c_str());
        return false;
    }
    post_messagef("Track info saved to %s", file.c_str());
    return true;
}

void install_chat_ops(MenuOps* ops)
{
    ops->send_chat = [](void*, const char* text) { return net_send_chat(&network_session.client, text); };
    ops->save_track_info = [](void*) { save_track_info(); };
    // min_frame_time starts at 1.0 and max_frame_time at 0, so the first frames measured
    // afterwards replace both.
    ops->show_render_stats = [](void*) {
        launch.draw_render_stats = 1;
        loop_state.min_frame_time = 1.0;
        loop_state.max_frame_time = 0;
    };
    ops->set_pipe = [](void*, const double values[5], int32_t given) { set_followed_pipe(values, given); };
    // Reports recording only while a demo is being recorded outside a time trial.
    ops->recording_demo = [](void*) { return demo_session.recording != nullptr && !race.time_trial; };
    ops->name_demo = [](void*, const char* name) {
        demo_session.pending_name = name;
        post_message("Demo name updated");
    };
}
