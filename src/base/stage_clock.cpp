/*
 * Holds the one stage clock and reads the monotonic time its marks subtract.
 */
#include "base/stage_clock.h"

#include <ctime>

StageClock stage_clock;

void stage_clock_reset(bool on)
{
    stage_clock = {};
    stage_clock.on = on;
    // The first lap then counts only from this reset.
    stage_clock.last_mark = stage_clock_now();
}

int64_t stage_clock_now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}
