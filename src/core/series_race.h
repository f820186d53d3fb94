// Racing a points series: the series are loaded over the catalogued tracks,
// a series' next moto becomes the race session, and the race that ends is
// entered into the moto being raced.
#pragma once
#include <cstdint>

struct Bike;

// Reads every series file and its standings (start-up, once the tracks are
// catalogued).
void load_all_series();
// Enters the race into the series moto being raced, if any: the final order
// once the results are final, else the running order, in which a player who
// has not finished cleanly comes last. Session set-up calls it before it
// tears the old race down, session_free likewise, and timing when the
// results become final.
void record_series_race();
// Sets up the series' next moto as the race session: its line-up, track,
// length and robot skill, with demo recording as configured. Unless it is
// practice, the moto is then the one being raced and its result will be
// recorded. Returns the viewed rider's bike; null when the series has no
// next moto or the track fails to load.
Bike* start_series_moto(int32_t index, bool practice);
// The name of the moto being raced (the HUD's title), null when none.
const char* series_moto_name();
