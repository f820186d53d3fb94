// A jam on a shipped track: a bike stopped across the course just past the
// loop's first gate, held there as if wedged, and ten robots coming up
// behind it from the grid. A rider lying thrown off is out of the way (the
// robots ride through his bike), so the hard case is a bike that stands.
#include "bike/bike.h"
#include "core/session.h"
#include "core/simulation.h"
#include "race/race_state.h"
#include "support/session_fixture.h"
#include "track/objects.h"
#include "track/timing_gates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using FieldJam = ShippedTrackTest;

struct HeldBody {
    dReal position[3];
    dReal rotation[4];
};

TEST_P(FieldJam, TenRobotsGetPastABikeStoppedAcrossTheCourse)
{
    int32_t kinds[rider_slot_count] = {};
    kinds[0] = kind_human; // the stopped bike: nobody rides it
    for (int m = 1; m <= 10; m++)
        kinds[m] = kind_robot;
    ASSERT_NE(session_setup(kinds, false, false, 0, 2, 2), nullptr);
    SimulationHooks hooks = {};
    hooks.tilt_gate = [](void*, int object, float angle) { tilt_statue(object, angle); };
    set_simulation_hooks(hooks);

    // 60 ft on from the loop's first gate, across the way through it.
    const TimingGate* gate = sequence_gate(1);
    ASSERT_NE(gate, nullptr);
    const float length = std::hypot(gate->direction[0], gate->direction[2]);
    ASSERT_GT(length, 0);
    const float dx = gate->direction[0] / length, dz = gate->direction[2] / length;
    Bike* stopped = session.slots[0].bike;
    ASSERT_NE(stopped, nullptr);
    place_bike(stopped, gate->position[0] + 60 * dx, gate->position[2] + 60 * dz, std::atan2(-dz, dx));
    HeldBody held[bike_body_count];
    for (int i = 0; i < bike_body_count; i++) {
        const dReal* p = dBodyGetPosition(stopped->bodies[i]);
        const dReal* q = dBodyGetQuaternion(stopped->bodies[i]);
        held[i] = {{p[0], p[1], p[2]}, {q[0], q[1], q[2], q[3]}};
    }

    // The gate after the stopped bike. Alone, the robots pass it 15 to 23 s
    // after the drop; behind the stopped bike the last of them is through
    // after about 40 s (Rabbit Hill) and 52 s (Dune Bowl), and every one
    // within 60 s.
    constexpr int32_t past = 3;
    const double bound = 60;
    double passed[rider_slot_count] = {};
    const int32_t end = race.start_frame + int32_t(bound * 128);
    while (race.frame < end) {
        simulation_step();
        for (int i = 0; i < bike_body_count; i++) {
            dBodySetPosition(stopped->bodies[i], held[i].position[0], held[i].position[1], held[i].position[2]);
            dBodySetQuaternion(stopped->bodies[i], held[i].rotation);
            dBodySetLinearVel(stopped->bodies[i], 0, 0, 0);
            dBodySetAngularVel(stopped->bodies[i], 0, 0, 0);
        }
        stopped->crash_timer = 0; // held, its rider is not thrown off
        for (int m = 1; m <= 10; m++)
            if (passed[m] == 0 && session.slots[m].bike->timing.gates_passed >= past)
                passed[m] = double(race.frame - race.start_frame) / 128;
    }
    for (int m = 1; m <= 10; m++) {
        SCOPED_TRACE("slot " + std::to_string(m));
        EXPECT_GT(passed[m], 0) << "not past the stopped bike within " << bound << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(ShippedTracks, FieldJam, ::testing::Values("rabbithill", "dunebowl", "stadium", "seadunes"));

} // namespace
