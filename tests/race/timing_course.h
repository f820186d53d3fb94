// The course of the timing tests: five gates in a row along x, a first lap
// of gates 0-4 and a normal lap of gates 1-4 (riders come round from gate 4
// to gate 1). Riders are bikes whose front wheel is put where a test says;
// the race starts at frame 100.
#pragma once
#include "bike/bike.h"
#include "bike/physics.h"
#include "data/stream.h"
#include "race/race_state.h"
#include "race/timing.h"
#include "support/fixture.h"
#include "track/timing_gates.h"

#include <gtest/gtest.h>

#include <string>

namespace timing_course {

inline constexpr int first = 5, normal = 4; // F and N
inline Bike* riders[standing_capacity];

struct TimingCourse : ::testing::Test {
    TestHome home;
    void SetUp() override
    {
        physics_start();
        const std::string gates = "checkpoints:\n5 [10 0 0] [1 0 0]\n5 [20 0 0] [1 0 0]\n5 [30 0 0] [1 0 0]\n"
                                  "5 [40 0 0] [1 0 0]\n5 [50 0 0] [1 0 0]\nfirstlap: 0 1 2 3 4\nnormallap: 1 2 3 4\n";
        DataStream* stream = data_open_memory(gates.data(), gates.size());
        load_timing_gates(stream);
        data_close(stream);
        ASSERT_EQ(track_timing.gate_count, 5);
        for (Bike*& b : riders)
            b = nullptr;
        set_timing_ops({nullptr, [](void*, int32_t slot) { return riders[slot]; }});
        race = RaceTiming{};
        race.start_frame = 100;
        timing_reset();
    }
    void TearDown() override
    {
        for (Bike*& b : riders) {
            destroy_bike(b);
            b = nullptr;
        }
        set_timing_ops({});
        free_timing_gates();
        physics_stop();
    }
    Bike* add(int slot)
    {
        riders[slot] = create_bike("dz125", slot, std::to_string(slot + 10).c_str());
        return riders[slot];
    }
    // The rider goes through the gate of its next position at that frame.
    static void cross(Bike* bike, int32_t frame)
    {
        race.frame = frame;
        const TimingGate* g = sequence_gate(bike->timing.gates_passed);
        dBodySetPosition(bike->bodies[body_front_wheel], g->position[0] + 0.5f, 0, 0);
        update_rider_timing(bike);
    }
    // Crossings in order from the rider's next position: a frame, or -1 for
    // a position the rider misses.
    static void give(Bike* bike, const std::vector<int32_t>& frames)
    {
        for (int32_t frame : frames) {
            if (frame < 0)
                set_progress(bike, bike->timing.gates_passed + 1);
            else
                cross(bike, frame);
        }
    }
};

} // namespace timing_course
