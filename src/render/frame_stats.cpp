/*
 * Defines the one global FrameStats object, frame_stats, with static storage.
 */
#include "render/frame_stats.h"

FrameStats frame_stats;
