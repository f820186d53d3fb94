// The course of the racing-line tests: five gates in a row along x (10 ft
// apart, facing +x). The first lap is gates 0 1 2 3 4 and a normal lap gates
// 1 2 3 4, gate 2 being a timing checkpoint only, so the first lap has four
// sections (tables 0-3) and a normal lap three (tables 4-6). The race starts
// at frame 100. Riders are bikes put where a test says, at the frame it
// says, with the step's line work and timing run there.
#pragma once
#include "autopilot/lines.h"
#include "bike/bike.h"
#include "bike/physics.h"
#include "data/stream.h"
#include "race/race_state.h"
#include "race/timing.h"
#include "support/fixture.h"
#include "track/timing_gates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace lines_course {

inline constexpr int32_t start = 100;
inline constexpr int32_t tables = 7;
inline Bike* riders[standing_capacity];

// A line of n samples along x from x0, 1 ft apart, at height 0 and the
// given z, at speed 20.
inline RacingLine straight_line(int32_t n, float x0, float z, int32_t section_frames, int32_t two_section_frames)
{
    RacingLine line = {};
    clear_racing_line(&line);
    line.samples = static_cast<LineSample*>(malloc(sizeof(LineSample) * size_t(n)));
    for (int32_t i = 0; i < n; i++)
        line.samples[i] = {x0 + float(i), 0, z, 20, 0};
    line.sample_count = n;
    line.section_frames = section_frames;
    line.two_section_frames = two_section_frames;
    return line;
}

inline RacingLine* table(int32_t index)
{
    return track_timing.line_tables + size_t(index) * lines_per_section;
}

inline int32_t occupied_count(int32_t index)
{
    int32_t n = 0;
    for (int32_t i = 0; i < lines_per_section; i++)
        n += table(index)[i].sample_count > 0 ? 1 : 0;
    return n;
}

// Puts a line into a slot with a fresh id.
inline void put(int32_t index, int32_t slot, const RacingLine& line)
{
    RacingLine& target = table(index)[slot];
    clear_racing_line(&target);
    target = line;
    target.line_id = ++track_timing.next_line_id;
}

struct LinesCourse : ::testing::Test {
    TestHome home;
    std::vector<int32_t> clocks; // the last frame each rider was seen, by slot

    void SetUp() override
    {
        physics_start();
        const std::string gates = "checkpoints:\n5 [10 0 0] [1 0 0]\n5 [20 0 0] [1 0 0]\n5 [30 0 0] [1 0 0]\n"
                                  "5 [40 0 0] [1 0 0]\n5 [50 0 0] [1 0 0]\n"
                                  "firstlap: 0 1 100002 3 4\nnormallap: 1 100002 3 4\n";
        DataStream* stream = data_open_memory(gates.data(), gates.size());
        load_timing_gates(stream);
        data_close(stream);
        ASSERT_EQ(track_timing.first_lap_sections + track_timing.normal_lap_sections, tables);
        for (Bike*& b : riders)
            b = nullptr;
        set_timing_ops({nullptr, [](void*, int32_t slot) { return riders[slot]; },
                        [](void*, Bike* bike, int32_t, int32_t offset) { on_section_gate(bike, offset); },
                        [](void*, Bike* bike) { note_cancelled(bike); }});
        race = RaceTiming{};
        race.start_frame = start;
        race.race_laps = 10;
        race.extra_laps = 10;
        timing_reset();
        clocks.assign(standing_capacity, 0);
    }
    void TearDown() override
    {
        for (Bike*& b : riders) {
            destroy_bike(b);
            b = nullptr;
        }
        set_timing_ops({});
        free_lines();
        free_timing_gates();
        physics_stop();
        race = RaceTiming{};
    }
    Bike* add(int slot, int32_t personality = 0)
    {
        riders[slot] = create_bike("dz125", slot, std::to_string(slot + 10).c_str());
        riders[slot]->autopilot.personality = personality;
        return riders[slot];
    }
    // The rider's main body and front wheel at (x, 0, z), moving along +x at
    // that speed; then the step's line work and timing at that frame.
    void at(Bike* bike, int32_t frame, float x, float z = 0, float speed = 20)
    {
        race.frame = frame;
        for (int body : {int(body_frame), int(body_front_wheel)}) {
            dBodySetPosition(bike->bodies[body], x, 0, z);
            dBodySetLinearVel(bike->bodies[body], speed, 0, 0);
        }
        record_sample(bike, frame);
        update_rider_timing(bike);
        clocks[size_t(bike->slot)] = frame;
    }
    // The rider rides up to the gate of sequence position `position`
    // (sampled every 32 frames on the way, short of the gate) and goes
    // through it at frame `frame`.
    void cross(Bike* bike, int32_t position, int32_t frame, float z = 0, float speed = 20)
    {
        const TimingGate* gate = sequence_gate(position);
        for (int32_t f = clocks[size_t(bike->slot)] + 1; f < frame; f++)
            if (f % sample_interval == 0)
                at(bike, f, gate->position[0] - 1 - float(frame - f) / 128, z, speed);
        at(bike, frame, gate->position[0] + 0.5f, z, speed);
    }
    // Through the rider's next position at that frame.
    void next(Bike* bike, int32_t frame, float z = 0, float speed = 20)
    {
        cross(bike, bike->timing.gates_passed, frame, z, speed);
    }
};

} // namespace lines_course
