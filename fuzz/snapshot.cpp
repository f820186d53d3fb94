// Bike snapshots as a demo file or the network hands them over: records of
// either version, unpacked one after another into a frozen bike on the small
// ground, carried on between them as a network rider is, then packed again.
// Whatever the bytes say, the bike must stay finite.
//
// The input is one byte of settings, then the records back to back. Bit 0:
// version 4 records (otherwise 5); bits 1-6: the steps between records plus
// one (0 and -1 derive no velocities); bit 7: carry the bike on by those
// steps before each record after the first.
#include "support.h"

#include "base/message_log.h"
#include "bike/bike.h"
#include "bike/physics.h"
#include "bike/snapshot.h"
#include "track/terrain.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace {

// One bike for the run, made once: making one per input would only test
// the model loader.
Bike* fuzz_bike()
{
    static Bike* bike = nullptr;
    if (bike)
        return bike;
    physics_start();
    bike = create_bike("dl250(2009)", 0, "");
    if (!bike) {
        std::fprintf(stderr, "fuzz: no bike to unpack into\n");
        std::abort();
    }
    freeze_bike(bike);
    return bike;
}

void check_finite(const Bike* bike, const char* after)
{
    bool finite = bike_finite(bike) && std::isfinite(bike->engine_speed) && std::isfinite(bike->throttle) &&
                  std::isfinite(bike->dab_amount);
    for (const Vec3& v : bike->previous_positions)
        finite = finite && is_finite(v);
    for (Vec3 v : {bike->left_foot, bike->left_foot_velocity, bike->right_foot, bike->right_foot_velocity})
        finite = finite && is_finite(v);
    if (!finite) {
        std::fprintf(stderr, "fuzz: the bike is not finite after %s\n", after);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_keep_ground();
    Bike* bike = fuzz_bike();
    reset_bike(bike);
    if (size < 1)
        return 0;
    const int version = data[0] & 1 ? 4 : 5;
    const int steps = ((data[0] >> 1) & 63) - 1;
    const bool carry_on = data[0] & 0x80;
    const size_t record = size_t(snapshot_size(version));
    int frame = 0;
    for (size_t at = 1; at + record <= size; at += record) {
        if (carry_on && at > 1) {
            extrapolate_bike(bike, current_terrain, steps);
            check_finite(bike, "carrying it on");
        }
        if (!unpack_snapshot(bike, current_terrain, data + at, version, steps, frame)) {
            std::fprintf(stderr, "fuzz: a record of version %d was refused\n", version);
            std::abort();
        }
        check_finite(bike, "a record");
        frame += steps > 0 ? steps : 1;
    }
    uint8_t again[snapshot_v5_size];
    pack_snapshot(bike, current_terrain, again);
    clear_message_log();
    return 0;
}
