// The field's edge on the shipped tracks: a bike ridden flat out straight at
// a side or a corner from open ground inside it is held in by the bank and
// the walls at the field's sides (or stopped before them by a stadium's
// stands or the sea). It never leaves the height field,
// never sinks through the ground and never turns into nonsense.
#include "bike/bike.h"
#include "bike/bike_setup.h"
#include "bike/physics.h"
#include "bike/rider.h"
#include "core/catalogue.h"
#include "core/session.h"
#include "core/simulation.h"
#include "data/config.h"
#include "data/home.h"
#include "race/race_state.h"
#include "support/fixture.h"
#include "support/session_fixture.h"
#include "track/objects.h"
#include "track/shape.h"
#include "track/terrain.h"
#include "track/track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Throttle wide open and the bars left alone: the bike runs straight on.
void flat_out(void*, int, Bike* bike)
{
    RiderControls controls = {};
    controls.throttle = 1;
    apply_controls(bike, controls, nullptr);
}

using FieldEdgeTest = ShippedTrackTest;

TEST_P(FieldEdgeTest, FlatOutAtTheEdgeStaysOnTheField)
{
    int32_t kinds[rider_slot_count] = {kind_robot};
    Bike* bike = session_setup(kinds, false, false, 0, 1, 0);
    ASSERT_NE(bike, nullptr);
    // The player's own assists, with the gears shifting themselves.
    config.auto_shift.index = 1;
    apply_settings(bike);
    const Terrain* t = &loaded_track.terrain;
    const float w = t->world_size, middle = w / 2;
    set_simulation_hooks({nullptr, flat_out, nullptr});
    // The straight runs would meet the track's statues on the way; the
    // edge is what is tried here.
    for (int32_t i = 0; i < track_objects.statue_count; i++) {
        free_shape_instance(track_objects.statues[i].shape);
        track_objects.statues[i].shape = nullptr;
    }
    rebin_statues();

    // The four sides and the four corners, from a standing start 300 ft
    // inside: room to get up to speed on open ground before the bank.
    const float directions[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
    for (const auto& d : directions) {
        SCOPED_TRACE(std::to_string(d[0]) + ", " + std::to_string(d[1]));
        const float length = std::hypot(d[0], d[1]);
        const float x = middle + d[0] * middle - d[0] / length * 300;
        const float z = middle + d[1] * middle - d[1] / length * 300;
        place_bike(bike, x, z, std::atan2(-d[0], -d[1]));
        float nearest_edge = w;
        int still = 0; // steps at a walk
        race.frame = race.start_frame + 1; // the gates are down
        // Twenty seconds: the edge is reached in a few.
        for (int step = 0; step < 20 * 128; step++) {
            simulation_step();
            for (dBodyID body : bike->bodies) {
                const dReal* p = dBodyGetPosition(body);
                const dReal* v = dBodyGetLinearVel(body);
                ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) &&
                            std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]))
                    << "step " << step;
            }
            // The bike itself stays over the field; the rider may lean out
            // over its edge.
            for (int body : {body_frame, body_front_wheel, body_rear_wheel}) {
                const dReal* p = dBodyGetPosition(bike->bodies[body]);
                ASSERT_GE(p[0], 0) << "step " << step;
                ASSERT_LE(p[0], w) << "step " << step;
                ASSERT_GE(p[2], 0) << "step " << step;
                ASSERT_LE(p[2], w) << "step " << step;
                nearest_edge = std::fmin(nearest_edge, float(std::fmin(std::fmin(p[0], w - p[0]),
                                                                        std::fmin(p[2], w - p[2]))));
            }
            const dReal* v = dBodyGetLinearVel(bike->bodies[body_frame]);
            still = std::hypot(v[0], v[2]) < 3 ? still + 1 : 0;
            // The axles stay above the ground: a wheel sunk past its tyre
            // has fallen through.
            for (int body : {body_front_wheel, body_rear_wheel}) {
                const dReal* p = dBodyGetPosition(bike->bodies[body]);
                ASSERT_GT(p[1], terrain_height(t, float(p[0]), float(p[2])) - 0.5) << "step " << step;
            }
        }
        // The ride did go up the steep part of the bank by the edge, or
        // what the field holds inside it stopped the bike first: a
        // stadium's stands, the sea.
        EXPECT_TRUE(nearest_edge < 20.0f || still > 128) << nearest_edge << " ft from the edge, still for " << still << " steps";
    }
}

INSTANTIATE_TEST_SUITE_P(ShippedTracks, FieldEdgeTest, ::testing::Values("rabbithill", "dunebowl", "stadium", "seadunes"));

} // namespace
