// Cost of the race step on a shipped track, as the headless runner rides it
// (`dustline-sim --track rabbithill --riders 40 --frames 3840`): robots,
// statues and bike pairs colliding. Each run sets the race up afresh (not
// timed) and steps it the given number of frames with the step's stage
// clock on, and reports where the time of a step went:
//   tyres      the bikes' searches of the ground under their tyres and
//              part shapes and the probes of the bike pairs, side by side
//              on the step's workers
//   collision  the rest of the collision pass (the contact joints, statues,
//              a rider thrown) and the contacts of the pairs that touch
//   solver     the world step
//   updates    everything else: robots, per-bike update, timing, gates
//   roost      the particles the wheels throw, their flight and landing, and
//              (with erode 1) the ground they dig and relight
// Counters: microseconds per step for each stage and in all (step_us), and
// the step's microseconds per bike (us_per_bike_step, tyres_us_per_bike_step).
// The race runs on one thread, and on as many as the machine has cores (the
// runner's default).
//
// Then the tyre search alone, and the plain search it replaced, over the
// wheels of such a race as they stood before every sixteenth step: what a
// search costs a wheel (us_per_wheel) and the share of wheels touching.
#include "base/launch.h"
#include "base/message_log.h"
#include "base/stage_clock.h"
#include "base/worker_pool.h"
#include "bike/bike.h"
#include "bike/physics.h"
#include "bike/wheel_contact.h"
#include "core/catalogue.h"
#include "core/session.h"
#include "core/simulation.h"
#include "data/config.h"
#include "data/home.h"
#include "race/race_state.h"
#include "track/objects.h"
#include "track/terrain.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The runner's set-up: the default configuration, the robots riding the
// auto pilot at the configured skill, learning off, start gates that fall.
bool start_race(const char* track, int riders)
{
    static bool data_found = false;
    if (!data_found) {
        setenv("DL_HOME", DL_BIN_DIR, 0); // the data release beside the built programs
        if (!locate_game_data())
            return false;
        data_found = true;
    }
    config_defaults();
    apply_stability_preset(100);
    list_tracks(data_file_list(), &catalogues.tracks);
    int index = -1;
    for (size_t i = 0; i < catalogues.tracks.folders.size(); i++)
        if (strcmp(catalogues.tracks.folders[i], track) == 0)
            index = int(i);
    if (index < 0)
        return false;
    catalogues.tracks.selected = index;
    launch.track_name = track;
    launch.learning_enabled = 0;
    physics_start();
    SimulationHooks hooks = {};
    hooks.tilt_gate = [](void*, int object, float angle) { tilt_statue(object, angle); };
    set_simulation_hooks(hooks);
    int32_t kinds[rider_slot_count] = {};
    for (int i = 0; i < riders; i++)
        kinds[i] = kind_robot;
    race.frame = 0;
    clear_message_log();
    if (!session_setup(kinds, false, false, 0, 1000, config.skill.index)) {
        session_free();
        return false;
    }
    return true;
}

void race_step(benchmark::State& state, const char* track)
{
    const int riders = int(state.range(0));
    const int frames = int(state.range(1));
    // Roost as the game throws it by default; the ground dug with erosion.
    launch.roost_frequency = 1000;
    launch.erode_rate = state.range(3) > 0 ? 1.0f : 0.0f;
    worker_pool_start(&simulation_workers, worker_count(int(state.range(2))));
    state.counters["threads"] = simulation_workers.workers;
    int64_t stage_ns[stage_count] = {};
    int64_t steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!start_race(track, riders)) {
            state.SkipWithError("the track could not be set up");
            break;
        }
        stage_clock_reset(true);
        state.ResumeTiming();
        for (int f = 0; f < frames; f++)
            simulation_step();
        state.PauseTiming();
        for (int s = 0; s < stage_count; s++)
            stage_ns[s] += stage_clock.ns[s];
        steps += frames;
        stage_clock_reset(false);
        session_free();
        state.ResumeTiming();
    }
    worker_pool_stop(&simulation_workers);
    if (steps == 0)
        return;
    const char* names[stage_count] = {"tyres_us", "collision_us", "solver_us", "updates_us", "roost_us"};
    double step_us = 0;
    for (int s = 0; s < stage_count; s++) {
        double us = double(stage_ns[s]) / 1000 / double(steps);
        state.counters[names[s]] = us;
        step_us += us;
    }
    state.counters["step_us"] = step_us;
    state.counters["us_per_bike_step"] = step_us / riders;
    state.counters["tyres_us_per_bike_step"] = double(stage_ns[stage_tyres]) / 1000 / double(steps) / riders;
    state.counters["sim_s_per_wall_s"] = step_length / (step_us * 1e-6);
}

void BM_race_step_rabbithill(benchmark::State& state)
{
    race_step(state, "rabbithill");
}
BENCHMARK(BM_race_step_rabbithill)
    ->ArgNames({"riders", "frames", "threads", "erode"})
    ->Args({40, 3840, 1, 0})
    ->Args({40, 3840, 0, 0})
    ->Args({40, 3840, 1, 1})
    ->Unit(benchmark::kMillisecond);

// The wheels of the race, each a body of its own standing as the wheel
// stood, made once the race has run. The race stays set up for its ground.
struct RaceWheels {
    std::vector<WheelContact> wheels;
    bool ready = false;
};

const RaceWheels& race_wheels()
{
    static RaceWheels recorded;
    if (recorded.ready || !start_race("rabbithill", 40))
        return recorded;
    struct Pose {
        dReal position[3];
        dQuaternion orientation;
    };
    std::vector<Pose> poses;
    for (int f = 0; f < 3840; f++) {
        if (f % 16 == 0)
            for (const RiderSlot& slot : session.slots) {
                if (!slot.bike)
                    continue;
                for (const WheelContact* wheel : {&slot.bike->front_contact, &slot.bike->rear_contact}) {
                    Pose pose;
                    memcpy(pose.position, dBodyGetPosition(wheel->body), sizeof pose.position);
                    memcpy(pose.orientation, dBodyGetQuaternion(wheel->body), sizeof pose.orientation);
                    poses.push_back(pose);
                    recorded.wheels.push_back(*wheel);
                }
            }
        simulation_step();
    }
    for (size_t k = 0; k < poses.size(); k++) {
        dBodyID body = dBodyCreate(physics.world);
        dBodySetPosition(body, poses[k].position[0], poses[k].position[1], poses[k].position[2]);
        dBodySetQuaternion(body, poses[k].orientation);
        recorded.wheels[k].body = body;
    }
    recorded.ready = true;
    return recorded;
}

void tyre_search(benchmark::State& state, int (*search)(const Terrain*, const WheelContact*, Vec3*, Vec3*, float*))
{
    const RaceWheels& race = race_wheels();
    if (!race.ready) {
        state.SkipWithError("the track could not be set up");
        return;
    }
    int64_t searched = 0, touching = 0;
    for (auto _ : state) {
        for (const WheelContact& wheel : race.wheels) {
            Vec3 p, n;
            float depth;
            touching += search(current_terrain, &wheel, &p, &n, &depth);
            benchmark::DoNotOptimize(depth);
        }
        searched += int64_t(race.wheels.size());
    }
    state.counters["us_per_wheel"] =
        benchmark::Counter(double(searched), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["touching"] = double(touching) / double(searched);
}

void BM_tyre_search_rabbithill(benchmark::State& state)
{
    tyre_search(state, find_wheel_contact);
}
BENCHMARK(BM_tyre_search_rabbithill)->Unit(benchmark::kMillisecond);

void BM_tyre_search_plain_rabbithill(benchmark::State& state)
{
    tyre_search(state, find_wheel_contact_plain);
}
BENCHMARK(BM_tyre_search_plain_rabbithill)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
