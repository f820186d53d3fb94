/*
 * Turns the held values of the twelve rider bindings into the control channels of one step, and
 * maps binding indices to the configuration's keyboard and controller settings. Each binding adds
 * its held value, times a sign, to one channel, so opposing pairs such as left and right cancel
 * when both are held fully. take_control_channels is the per-step call, as it also clears the
 * taps; compute_control_channels alone reads the channels without using the taps up.
 */
#include "core/controls.h"

#include "data/config.h"

namespace {

// binding_terms is indexed in ControlInput order: index 3 (left) adds +1 to steering and index 4
// (right) -1, so the two held fully sum to 0.
struct ChannelTerm {
    ControlChannel channel;
    float sign;
};

// What each rider binding adds to which channel.
const ChannelTerm binding_terms[rider_binding_count] = {
    {channel_throttle, 1},     {channel_front_brake, 1}, {channel_rear_brake, 1}, {channel_steering, 1},
    {channel_steering, -1},    {channel_clutch, 1},      {channel_shift, 1},      {channel_shift, -1},
    {channel_sit_dab, 1},      {channel_back_up, 1},     {channel_lean, -1},      {channel_lean, 1},
};

} // namespace

float axis_held_value(int axis_value, float low, float high)
{
    float range = high - low;
    if (range == 0)
        return 0; // an uncalibrated axis would divide by zero
    // The raw reading over 32768 lies in about -1 to 1, then low to high maps to 0 to 1 and is
    // clamped: with low 0 and high 1, 16384 gives 0.5 and -16384 clamps to 0. Swapping low and
    // high inverts the axis.
    float v = (axis_value / 32768.0f - low) / range;
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

void compute_control_channels(const ControlInput& input, float channels[control_channel_count])
{
    for (int c = 0; c < control_channel_count; c++)
        channels[c] = 0;
    for (int i = 0; i < rider_binding_count; i++) {
        // A tap counts as fully held only once the key is let go; a key still held keeps its own
        // value.
        const float key = input.tapped[i] && input.held[i] == 0 ? 1.0f : input.held[i];
        const float held = input.pad[i] > key ? input.pad[i] : key;
        channels[binding_terms[i].channel] += binding_terms[i].sign * held;
    }
}

void take_control_channels(ControlInput* input, float channels[control_channel_count])
{
    compute_control_channels(*input, channels);
    for (bool& tap : input->tapped)
        tap = false;
}

BindingSetting* rider_binding(int index)
{
    // Rebuilt from the configuration's addresses on each call, in the same order as binding_terms;
    // an index outside 0 to 11 gives null.
    BindingSetting* bindings[rider_binding_count] = {
        &config.throttle_key,   &config.front_brake_key, &config.rear_brake_key, &config.left_key,
        &config.right_key,      &config.clutch_key,      &config.upshift_key,    &config.downshift_key,
        &config.dab_key,        &config.back_up_key,     &config.lean_forward_key, &config.lean_backward_key,
    };
    return index >= 0 && index < rider_binding_count ? bindings[index] : nullptr;
}

BindingSetting* rider_pad_binding(int index)
{
    BindingSetting* bindings[rider_binding_count] = {
        &config.throttle_pad,   &config.front_brake_pad, &config.rear_brake_pad, &config.left_pad,
        &config.right_pad,      &config.clutch_pad,      &config.upshift_pad,    &config.downshift_pad,
        &config.dab_pad,        &config.back_up_pad,     &config.lean_forward_pad, &config.lean_backward_pad,
    };
    return index >= 0 && index < rider_binding_count ? bindings[index] : nullptr;
}
