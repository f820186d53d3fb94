// Lap timing on the fixture course of timing_course.h.
#include "bike/bike.h"
#include "bike/physics.h"
#include "data/stream.h"
#include "race/race_state.h"
#include "race/results.h"
#include "race/timing.h"
#include "support/fixture.h"
#include "timing_course.h"
#include "track/timing_gates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace timing_course;

struct TimingTest : TimingCourse {
    void SetUp() override
    {
        TimingCourse::SetUp();
        race.race_laps = 10;
        race.extra_laps = 10;
    }
    // The front wheel at x (z = 0), then one timing step at that frame.
    void at(Bike* bike, float x, int32_t frame, float z = 0)
    {
        race.frame = frame;
        dBodySetPosition(bike->bodies[body_front_wheel], x, 0, z);
        update_rider_timing(bike);
    }
    // The crossing frames a rider has, position by position.
    static std::vector<int32_t> crossings(const Bike* bike)
    {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < bike->timing.gates_passed; i++)
            out.push_back(crossing_frame(bike, i));
        return out;
    }
    struct Step {
        float x, z;
        std::vector<int32_t> expected; // crossings after the step
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // Each case a new rider, put at each step's place in frames 1, 2, ...
    void ride(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            destroy_bike(riders[0]);
            Bike* bike = add(0);
            int32_t frame = 1;
            for (const Step& s : c.steps) {
                at(bike, s.x, frame, s.z);
                EXPECT_EQ(crossings(bike), s.expected) << "at " << s.x << " in frame " << frame;
                frame++;
            }
        }
    }
};

TEST_F(TimingTest, CrossingsMissesAndRidingBack)
{
    ride({
        {"every gate in turn",
         {{10.5f, 0, {1}}, {20.5f, 0, {1, 2}}, {30.5f, 0, {1, 2, 3}}, {5, 0, {1, 2, 3}}, {40.5f, 0, {1, 2, 3, 5}}}},
        {"a gate missed: timed at the next, the missed one stays -1",
         {{10.5f, 0, {1}}, {30.5f, 0, {1, -1, 2}}}},
        {"two missed: timed at the third",
         {{10.5f, 0, {1}}, {40.5f, 0, {1, -1, -1, 2}}}},
        {"three missed: timing stops until the rider is back",
         {{10.5f, 0, {1}}, {50.5f, 0, {1}}, {20.5f, 0, {1, 3}}}},
        {"riding back through a missed gate takes it",
         {{10.5f, 0, {1}}, {30.5f, 0, {1, -1, 2}}, {20.5f, 0, {1, 3}}, {30.5f, 0, {1, 3, 4}}}},
        {"a gate passed the wrong way round is not taken",
         {{9.5f, 0, {}}, {10.5f, 6, {}}}},
        {"the finish line is never skipped",
         {{10.5f, 0, {1}}, {20.5f, 0, {1, 2}}, {30.5f, 0, {1, 2, 3}}, {40.5f, 0, {1, 2, 3, 4}},
          {20.5f, 0, {1, 2, 3, 4}}, {30.5f, 0, {1, 2, 3, 4}}, {50.5f, 0, {1, 2, 3, 4, 7}}, {20.5f, 0, {1, 2, 3, 4, 7, 8}}}},
    });
}

// A lap of two gates: the line and one more. The gate just passed, or a
// missed one behind, is here also the gate expected next.
TEST_F(TimingTest, ALapOfTwoGates)
{
    free_timing_gates();
    const std::string gates = "checkpoints:\n5 [10 0 0] [1 0 0]\n5 [20 0 0] [1 0 0]\nfirstlap: 0 1\nnormallap: 0 1\n";
    DataStream* stream = data_open_memory(gates.data(), gates.size());
    load_timing_gates(stream);
    data_close(stream);
    ASSERT_EQ(track_timing.normal_lap_count, 2);
    ride({
        {"standing in the line: timed once", {{10.5f, 0, {1}}, {20.5f, 0, {1, 2}}, {20.5f, 0, {1, 2}}, {20.6f, 0, {1, 2}}}},
        {"out of the line and back: timed again, the other gate missed",
         {{10.5f, 0, {1}}, {20.5f, 0, {1, 2}}, {5, 0, {1, 2}}, {20.5f, 0, {1, 2, -1, 4}}}},
        {"the gate missed behind is the one expected next: it counts as that",
         {{20.5f, 0, {-1, 1}}, {10.5f, 0, {-1, 1, 2}}, {20.5f, 0, {-1, 1, 2, 3}}}},
    });
}

TEST_F(TimingTest, LapTimesAndTheBestLap)
{
    Bike* bike = add(0);
    // Lap 1 ends at position 4 (frame 600), lap 2 at 8 (frame 1100), lap 3 at
    // 12 (1600), lap 4 at 16 (2000): laps of 500, 500, 500 and 400 frames.
    give(bike, {200, 300, 400, 500, 600, 700, 800, 900, 1100, 1200, 1300, 1400, 1600, 1700, 1800, 1900, 2000});
    EXPECT_EQ(laps_completed(bike), 4);
    EXPECT_EQ(positions_into_lap(bike), 0);
    EXPECT_FLOAT_EQ(lap_time(bike, 1), 500 / 128.0f); // from the start frame, 100
    EXPECT_FLOAT_EQ(lap_time(bike, 2), 500 / 128.0f);
    EXPECT_FLOAT_EQ(lap_time(bike, -1), 400 / 128.0f);
    EXPECT_EQ(lap_time(bike, 5), 0);
    EXPECT_EQ(lap_time(bike, 0), 0);
    EXPECT_EQ(best_lap(bike), 4);

    // Lap 1 is never the best, however fast; of equal laps the earlier wins.
    Bike* other = add(1);
    give(other, {110, 120, 130, 140, 150, 400, 500, 600, 750, 800, 900, 1000, 1350});
    EXPECT_FLOAT_EQ(lap_time(other, 1), 50 / 128.0f);
    EXPECT_EQ(best_lap(other), 2);
    Bike* single = add(2);
    give(single, {110, 120, 130, 140, 150});
    EXPECT_EQ(best_lap(single), 0);
}

// The finished hook's calls: the rider's number and the frame, in order.
std::vector<std::pair<std::string, int32_t>> finished_calls;

TEST_F(TimingTest, RunningOrderAndTheChequeredFlag)
{
    race.race_laps = race.extra_laps = 3; // the race ends at position 12
    finished_calls.clear();
    set_timing_ops({nullptr, [](void*, int32_t slot) { return riders[slot]; }, nullptr, nullptr,
                    [](void*, Bike* bike) { finished_calls.push_back({bike->number_text, race.frame}); }});
    Bike* leader = add(3);
    Bike* behind = add(1);
    Bike* lapped = add(2);
    for (int32_t p = 0; p < 12; p++)
        cross(leader, 200 + 100 * p);
    for (int32_t p = 0; p < 12; p++)
        cross(behind, 250 + 100 * p);
    for (int32_t p = 0; p < 8; p++)
        cross(lapped, 250 + 150 * p); // one lap down, in its second lap
    ASSERT_EQ(race.running_count, 3);
    EXPECT_EQ(race.running_order[0].slot, 3);
    EXPECT_EQ(race.running_order[1].slot, 1);
    EXPECT_EQ(race.running_order[2].slot, 2);
    EXPECT_FALSE(is_finished(leader));

    EXPECT_TRUE(finished_calls.empty());

    // The leader takes the flag: the hook fires for him, in that step.
    cross(leader, 1400);
    EXPECT_TRUE(leader->timing.finished);
    EXPECT_EQ(finished_calls, (std::vector<std::pair<std::string, int32_t>>{{"13", 1400}}));
    update_standings();
    cross(leader, 1401); // past the line: nothing more
    EXPECT_EQ(finished_calls.size(), 1u);
    EXPECT_FALSE(is_finished(lapped));
    // A rider a lap down finishes when completing the lap in progress, and
    // is classified a lap behind.
    cross(lapped, 1450);
    EXPECT_TRUE(lapped->timing.finished);
    EXPECT_EQ(laps_completed(lapped), 2);

    // Until the last rider is done there is no final classification; then
    // it is made once, and the results are written.
    EXPECT_FALSE(race.results_final);
    cross(behind, 1500);
    EXPECT_TRUE(race.results_final);
    // Once for each rider, as he finished.
    EXPECT_EQ(finished_calls, (std::vector<std::pair<std::string, int32_t>>{{"13", 1400}, {"12", 1450}, {"11", 1500}}));
    ASSERT_EQ(race.final_count, 3);
    EXPECT_EQ(race.final_order[0].slot, 3);
    EXPECT_EQ(race.final_order[1].slot, 1);
    EXPECT_EQ(race.final_order[2].slot, 2);
    EXPECT_NE(read_file(home.home("results.txt")).find("Time=0.00|Laps=3|"), std::string::npos);
}

// Once the leader has finished, a rider who has passed no gate for 90 s of
// race time is retired: he no longer holds up the final results, and he
// is classified after every rider who finished. The rule knows nothing of
// who rides: a player who walked away is retired as a robot would be.
TEST_F(TimingTest, ARiderWithoutAGateFor90sAfterTheFlagIsRetired)
{
    struct Case {
        const char* name;
        bool leader_finished;
        int32_t silent_frames; // since the rider's last gate, when the rule looks
        bool robot;
        bool time_trial;
        bool retired;
    } const cases[] = {
        {"leader not finished", false, 200 * 128, true, false, false},
        {"leader finished, rider moving on", true, 10 * 128, true, false, false},
        {"silent 89 s", true, 89 * 128, true, false, false},
        {"silent 90 s", true, 90 * 128, true, false, true},
        {"a human silent 90 s", true, 90 * 128, false, false, true},
        {"never in a time trial", true, 200 * 128, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        race.race_laps = race.extra_laps = 1; // the race ends at position 4
        race.time_trial = c.time_trial;
        Bike* leader = add(0);
        Bike* stuck = add(1);
        stuck->autopilot.personality = c.robot ? 1 : 0;
        cross(stuck, 150); // one gate, then nothing more
        for (int32_t p = 0; p < 4; p++)
            cross(leader, 200 + 100 * p);
        if (c.leader_finished)
            cross(leader, 600);
        ASSERT_EQ(leader->timing.finished != 0, c.leader_finished);
        race.frame = 150 + c.silent_frames;
        retire_stalled_riders();
        EXPECT_EQ(stuck->timing.retired != 0, c.retired);
        EXPECT_EQ(race.results_final, c.retired) << "the retired rider was the last one racing";
        if (c.retired) {
            ASSERT_EQ(race.final_count, 2);
            EXPECT_EQ(race.final_order[0].slot, 0);
            EXPECT_EQ(race.final_order[1].slot, 1);
            EXPECT_TRUE(race.final_order[1].retired);
            EXPECT_FALSE(is_finished(stuck));
            // Out of the race: his crossings are no longer timed.
            cross(stuck, race.frame + 1);
            EXPECT_EQ(stuck->timing.gates_passed, 1);
        }
    }
    race.time_trial = false;
}

// A retired rider goes after the riders still racing in the running order,
// even one with more gates; a rider who never passed a gate is timed from
// the start.
TEST_F(TimingTest, RetiredRidersComeLastAndTheStartCountsAsAGate)
{
    race.race_laps = race.extra_laps = 1;
    Bike* leader = add(0);
    Bike* ahead = add(1);
    Bike* never = add(2);
    Bike* slow = add(3);
    for (int32_t p = 0; p < 3; p++)
        cross(ahead, 110 + 10 * p);
    cross(slow, 300);
    for (int32_t p = 0; p < 5; p++)
        cross(leader, 200 + 100 * p);
    EXPECT_EQ(last_crossing_frame(never), race.start_frame);
    EXPECT_EQ(last_crossing_frame(ahead), 130);
    race.frame = 130 + retire_frames;
    retire_stalled_riders();
    EXPECT_TRUE(ahead->timing.retired);
    EXPECT_TRUE(never->timing.retired) << "nothing since the start at frame 100";
    EXPECT_FALSE(slow->timing.retired);
    EXPECT_FALSE(race.results_final);
    ASSERT_EQ(race.running_count, 4);
    const int32_t order[] = {0, 3, 1, 2};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(race.running_order[i].slot, order[i]) << i;
}

TEST_F(TimingTest, ATimedRaceSettlesItsLength)
{
    race.time_limit_frames = 4000;
    race.extra_laps = 2;
    race.race_laps = length_unknown;
    race.halfway_lap = length_unknown;
    Bike* bike = add(0);
    // A gate every 250 frames: lap 1 ends at frame 1350, lap 2 at 2350,
    // lap 3 at 3350, lap 4 at 4350.
    for (int32_t p = 0; p < 7; p++)
        cross(bike, 350 + 250 * p);
    EXPECT_EQ(race.halfway_lap, length_unknown);
    // Half time passes in lap 2.
    cross(bike, 350 + 250 * 7);
    EXPECT_EQ(race.halfway_lap, 2);
    EXPECT_EQ(race.race_laps, length_unknown);
    for (int32_t p = 8; p < 15; p++)
        cross(bike, 350 + 250 * p);
    EXPECT_EQ(race.race_laps, length_unknown) << "the time has not run out";
    // The time runs out in lap 4 (frame 4100): that lap and two more.
    cross(bike, 350 + 250 * 15);
    EXPECT_EQ(laps_completed(bike), 3);
    EXPECT_EQ(race.race_laps, 6);
}

TEST_F(TimingTest, CuttingPenaltiesTakeLapsFirstThenTime)
{
    race.race_laps = 2;
    Bike* clean = add(0);
    Bike* cutter = add(1);
    // Position 0..8: two laps. The clean rider takes 100 frames between
    // gates; the cutter misses positions 6 and 7 and is at 8 at once.
    std::vector<int32_t> frames, cut;
    for (int32_t p = 0; p <= 8; p++)
        frames.push_back(200 + 100 * p);
    cut = frames;
    cut[6] = cut[7] = -1;
    cut[8] = cut[5] + 10;
    // In the order of the race: side by side to position 5, then the
    // cutter is first at the line.
    give(cutter, std::vector<int32_t>(cut.begin(), cut.begin() + 6));
    give(clean, std::vector<int32_t>(frames.begin(), frames.begin() + 6));
    give(cutter, std::vector<int32_t>(cut.begin() + 6, cut.end()));
    give(clean, std::vector<int32_t>(frames.begin() + 6, frames.end() - 1));
    // The field's time from position 5 to 7: only the clean rider has it.
    EXPECT_EQ(reference_time(5, 7), 200);
    EXPECT_EQ(reference_time(20, 24), 7680) << "nobody has that stretch";
    EXPECT_FALSE(race.results_final);
    // The cutter has taken the flag with a penalty against him before the
    // results are final (nobody else has the stretch yet: it counts 60 s).
    EXPECT_TRUE(has_finished(cutter));
    EXPECT_EQ(cutting_penalty(cutter), 7680 + 128 - 10);
    EXPECT_EQ(cutting_penalty(clean), 0);
    give(clean, {frames[8]});
    ASSERT_TRUE(race.results_final);
    EXPECT_EQ(reference_time(5, 8), 300);
    EXPECT_EQ(cutting_penalty(cutter), 418);
    // A rider timed by a race server's relayed crossings is judged by his
    // own client: no cut is charged here.
    cutter->timing.relayed = true;
    EXPECT_EQ(cutting_penalty(cutter), 0);
    cutter->timing.relayed = false;
    // Penalty 300 + 128 - 10 = 418 frames: more than the cutter's best lap
    // (lap 2: from 600 to 710, 110 frames), so three laps' worth would go;
    // but the rider keeps the first lap, so one lap goes and 418 - 110 =
    // 308 frames are added to the time.
    const StandingEntry& last = race.final_order[1];
    EXPECT_EQ(last.slot, 1);
    EXPECT_EQ(last.gates, 9 - normal);
    EXPECT_EQ(last.last_frame, cut[8] + 308);
}

TEST_F(TimingTest, ABestLapOfNoLengthTakesNoLaps)
{
    race.race_laps = 2;
    Bike* rider = add(0);
    // Lap 2 ends at the frame it began: a best lap of no length.
    give(rider, {200, 300, 400, 500, 600, -1, -1, 600, 600});
    ASSERT_TRUE(race.results_final);
    EXPECT_EQ(race.final_order[0].gates, 9) << "no lap taken for a penalty against a lap of 0 frames";
    EXPECT_GT(race.final_order[0].last_frame, 600);
}

// Crossings reported from elsewhere (the server's, for a remote rider):
// each sets its position's frame, positions skipped on the way stay
// missed, and the progress is one past it, also back to a position ridden
// again; the order and the flag follow from them as from crossings seen
// here.
TEST_F(TimingTest, CrossingsReportedFromElsewhere)
{
    race.race_laps = 1;
    Bike* here = add(0);
    Bike* there = add(1);
    give(here, {150, 210});
    const struct {
        int32_t position, frame;
        std::vector<int32_t> crossings; // after it
    } cases[] = {
        {0, 140, {140}},
        {2, 260, {140, -1, 260}},              // position 1 missed on the way
        {1, 270, {140, 270}},                  // ridden back through it: the progress goes back with it
        {4, 400, {140, 270, -1, -1, 400}},     // the lap's last position: he has taken the flag
        {-1, 500, {140, 270, -1, -1, 400}},    // nothing below 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        set_crossing(there, c.position, c.frame);
        EXPECT_EQ(crossings(there), c.crossings);
    }
    set_crossing(nullptr, 0, 100); // no rider, nothing to set
    update_standings();
    ASSERT_EQ(race.running_count, 2);
    EXPECT_EQ(race.running_order[0].slot, 1);
    EXPECT_EQ(race.running_order[0].last_frame, 400);
    EXPECT_EQ(flag_frame(), 400);
    EXPECT_TRUE(has_finished(there));
    EXPECT_FALSE(has_finished(here));
    EXPECT_FALSE(race.results_final) << "the rider seen here has not finished";
}

// A remote rider gone silent does not hold up the results; his crossing
// learnt after they were made (late, over a bad network) makes them again.
TEST_F(TimingTest, ACrossingLearntAfterTheResultsMakesThemAgain)
{
    race.race_laps = 1; // the race ends at position 4
    set_timing_ops({nullptr, [](void*, int32_t slot) { return riders[slot]; }, nullptr, nullptr, nullptr,
                    [](void*, int32_t slot) { return slot == 1; }});
    Bike* here = add(0);
    Bike* there = add(1);
    there->timing.relayed = true; // as the network session marks him: no cut judged here
    for (int32_t p = 0; p < 3; p++)
        set_crossing(there, p, 150 + 100 * p);
    for (int32_t p = 0; p < 5; p++)
        cross(here, 200 + 100 * p);
    ASSERT_TRUE(race.results_final);
    ASSERT_EQ(race.final_order[1].slot, 1);
    EXPECT_EQ(race.final_order[1].gates, 3);

    set_crossing(there, 2, 350); // the same crossing again: nothing new
    EXPECT_TRUE(race.results_final);
    set_crossing(there, 4, 550);
    EXPECT_FALSE(race.results_final);
    update_standings();
    ASSERT_TRUE(race.results_final);
    ASSERT_EQ(race.final_count, 2);
    EXPECT_EQ(race.final_order[0].slot, 1) << "he finished first, at 550";
    EXPECT_EQ(race.final_order[0].gates, 5);
    EXPECT_EQ(race.final_order[0].last_frame, 550);
    EXPECT_EQ(race.final_order[1].slot, 0);
}

TEST_F(TimingTest, ProgressCanBeSetBack)
{
    Bike* bike = add(0);
    give(bike, {200, 300, 400, 500, 600});
    bike->timing.finished = 1;
    bike->timing.section_trouble = 2;
    set_progress(bike, 3);
    EXPECT_EQ(bike->timing.gates_passed, 3);
    EXPECT_EQ(bike->timing.finished, 0);
    EXPECT_EQ(bike->timing.section_trouble, 0);
    EXPECT_EQ(crossing_frame(bike, 3), -1);
    EXPECT_EQ(crossing_frame(bike, 2), 400);
}

} // namespace
