/*
 * Defines the one race timing record that the header declares.
 */
#include "race/race_state.h"

RaceTiming race;
