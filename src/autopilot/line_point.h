// Where a fallen human rider's bike is turned when it is picked up: a little
// ahead on the fastest recorded line of the section he is in.
#pragma once
#include "base/vec3.h"

struct Bike;
// Four samples past the one nearest the bike on that line, running on into
// the next section's fastest line; depth counts the sections skipped. False
// when there is no such line (then the next gate serves).
bool human_line_point(const Bike* bike, int depth, Vec3* point);
