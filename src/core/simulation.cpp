#include "core/simulation.h"

#include "autopilot/control.h"
#include "autopilot/lines.h"
#include "autopilot/robot.h"
#include "base/launch.h"
#include "base/sort.h"
#include "base/stage_clock.h"
#include "base/worker_pool.h"
#include "bike/assists.h"
#include "bike/bike.h"
#include "bike/collision.h"
#include "bike/physics.h"
#include "bike/rider.h"
#include "bike/roost_emit.h"
#include "core/demo_race.h"
#include "core/network_session.h"
#include "core/session.h"
#include "race/race_state.h"
#include "race/timing.h"
#include "koru/log.h"
#include "track/objects.h"
#include "track/roost.h"
#include "track/terrain.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>

SimulationHooks simulation_hooks;
WorkerPool simulation_workers;

namespace {

constexpr int max_bike_pairs = rider_slot_count * (rider_slot_count - 1) / 2;

// What the bikes' collisions look for in a step: the ground under every
// simulated bike, in slot order, and the bike pairs whose bounds meet, in
// the order their contacts are made; kept from step to step so that the
// lists keep their room.
struct CollisionSearch {
    Bike* bikes[rider_slot_count];
    GroundSearch found[rider_slot_count];
    int count;
    int8_t a[max_bike_pairs], b[max_bike_pairs]; // the pair's bikes, in bikes[]
    bool touches[max_bike_pairs];
    int pairs;
    // A probe reads the shapes of both its bikes, which their searches
    // place first: it waits for any still being placed (seldom, as the
    // searches are all taken before the first probe is).
    std::atomic<bool> placed[rider_slot_count];
    std::mutex mutex;
    std::condition_variable placing_done;
    int waiting; // probes asleep on placing_done, under the mutex
};
CollisionSearch collision_search;

void wait_until_placed(CollisionSearch* s, int i, int j)
{
    if (s->placed[i].load() && s->placed[j].load())
        return;
    std::unique_lock<std::mutex> lock(s->mutex);
    s->waiting++;
    s->placing_done.wait(lock, [&] { return s->placed[i].load() && s->placed[j].load(); });
    s->waiting--;
}

// Task i: bike i's shapes placed and the ground under it searched; past
// the bikes, the probe of pair i - count.
void collision_task(void* context, int i)
{
    CollisionSearch* s = static_cast<CollisionSearch*>(context);
    if (i < s->count) {
        place_bike_shapes(s->bikes[i]);
        s->placed[i].store(true);
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            if (s->waiting > 0)
                s->placing_done.notify_all();
        }
        search_placed_ground(s->bikes[i], current_terrain, &s->found[i]);
    } else {
        int k = i - s->count;
        wait_until_placed(s, s->a[k], s->b[k]);
        s->touches[k] = bike_pair_touches(s->bikes[s->a[k]], s->bikes[s->b[k]]);
    }
}

// The bike pairs to probe: every pair of simulated bikes whose bounds meet,
// fastest first.
void list_bike_pairs(CollisionSearch* s)
{
    Bike* order[rider_slot_count];
    int n = contact_order(order, rider_slot_count);
    BikeBound bounds[rider_slot_count];
    int8_t index[rider_slot_count] = {}; // of order[i] in bikes[]
    for (int i = 0; i < n; i++) {
        bounds[i] = bike_bound(order[i]);
        while (index[i] < s->count - 1 && s->bikes[index[i]] != order[i]) // both lists hold the same bikes
            index[i]++;
    }
    bool away[rider_slot_count], jammed[rider_slot_count];
    for (int i = 0; i < n; i++) {
        away[i] = out_of_the_way(order[i]);
        jammed[i] = caught_in_jam(order[i]);
    }
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            if (!away[i] && !away[j] && !(jammed[i] && jammed[j]) && !bikes_apart(bounds[i], bounds[j])) {
                s->a[s->pairs] = index[i];
                s->b[s->pairs] = index[j];
                s->pairs++;
            }
}

float main_body_speed(const Bike* bike)
{
    const dReal* v = dBodyGetLinearVel(bike->bodies[body_frame]);
    float x = float(v[0]), y = float(v[1]), z = float(v[2]);
    return std::sqrt(x * x + y * y + z * z);
}

// Fastest first: the heap sort is ascending, so slower compares greater.
int faster_first(const void* a, const void* b)
{
    float sa = main_body_speed(*static_cast<Bike* const*>(a));
    float sb = main_body_speed(*static_cast<Bike* const*>(b));
    return sa < sb ? 1 : sa > sb ? -1 : 0;
}

// In a server's race the local bike (the only one simulated here) against
// every remote rider whose news is fresh, fastest first: only the local
// bike reacts. A spectator's race has no local bike.
void remote_contacts()
{
    const int32_t local = network_local_slot();
    if (local < 0 || !session.bike_contacts_enabled)
        return;
    Bike* remote[rider_slot_count];
    size_t n = 0;
    for (int32_t m = 0; m < rider_slot_count; m++)
        if (m != local && session.slots[m].bike && session.slots[m].kind == kind_remote && !network_rider_silent(m))
            remote[n++] = session.slots[m].bike;
    sort_records(remote, n, sizeof(Bike*), faster_first);
    for (size_t i = 0; i < n; i++)
        session.bike_contacts += remote_bike_contacts(session.slots[local].bike, remote[i], race.frame, current_terrain);
}

// The step's contacts: every simulated bike with the ground and the
// statues near it, in slot order, then every pair of them, fastest first.
// A pass and a pair make joints in the shared physics world, and how a
// pair meets its bikes depends on the pairs before it, so both follow one
// after the other, making the same calls in the same order as passes and
// pairs tested one by one did. What they look for depends on where the
// bodies stand alone, and nothing moves a body or changes the ground until
// the world steps: the ground searches (each bike's shapes placed first)
// and the probes of the pairs (whether a pair touches at all; most touch
// nothing) run side by side on the workers.
void collisions()
{
    CollisionSearch& s = collision_search;
    s.count = 0;
    s.pairs = 0;
    for (const RiderSlot& slot : session.slots)
        if (slot.bike && slot.controller != controller_outside) {
            s.placed[s.count].store(false);
            s.bikes[s.count++] = slot.bike;
        }
    if (session.bike_contacts_enabled)
        list_bike_pairs(&s);
    worker_pool_run(&simulation_workers, s.count + s.pairs, collision_task, &s);
    stage_lap(stage_tyres);
    for (int i = 0; i < s.count; i++) {
        TrackObjects* objects = towed_through_objects(s.bikes[i], race.frame) ? nullptr : &track_objects;
        PassResult pass = finish_collision_pass(s.bikes[i], current_terrain, s.found[i], objects, race.frame);
        session.object_contacts += pass.objects;
    }
    for (int k = 0; k < s.pairs; k++)
        if (s.touches[k])
            session.bike_contacts +=
                bike_bike_contacts(s.bikes[s.a[k]], s.bikes[s.b[k]], race.frame, current_terrain, true);
    remote_contacts();
}

// A joint that blew up leaves its bodies without numbers, or racing off
// towards them; the world must not step them, so the bike goes back on the
// track as after a crash and the race goes on.
void recover_non_finite_bikes()
{
    for (int m = 0; m < rider_slot_count; m++) {
        Bike* bike = session.slots[m].bike;
        if (!bike || !bike_blown_up(bike))
            continue;
        koru_log("Slot %d: the bike's bodies came apart (not numbers, or racing off); putting it back on the track\n", m);
        recover_bike(m);
        session.recovered_bikes++;
    }
}

void auto_pilot(Bike* bike, const YieldLane lanes[rider_slot_count])
{
    Bike* riders[rider_slot_count];
    for (int m = 0; m < rider_slot_count; m++)
        riders[m] = session.slots[m].bike;
    robot_step(bike, {riders, rider_slot_count, &session.random, current_terrain, lanes});
}

} // namespace

void set_simulation_hooks(const SimulationHooks& hooks)
{
    simulation_hooks = hooks;
}

int contact_order(Bike* order[], int capacity)
{
    int n = 0;
    for (const RiderSlot& slot : session.slots)
        if (slot.bike && slot.controller != controller_outside && n < capacity)
            order[n++] = slot.bike;
    sort_records(order, size_t(n), sizeof(Bike*), faster_first);
    return n;
}

// Every bike throws its roost for this step, starting from a
// rider that moves on by one each step, so that no slot always throws first
// when the pool runs short. The draws come from the race's generator in that
// order: the race is the same with any number of threads.
namespace {

void throw_roost()
{
    if (!current_terrain)
        return;
    int slots[rider_slot_count];
    int count = 0;
    for (int m = 0; m < rider_slot_count; m++)
        if (session.slots[m].bike)
            slots[count++] = m;
    if (count == 0)
        return;
    const int first = int(uint32_t(race.frame) % uint32_t(count));
    for (int k = 0; k < count; k++) {
        const RiderSlot& slot = session.slots[slots[(first + k) % count]];
        emit_roost(slot.bike, current_terrain, &roost_pool, &session.random, launch.roost_frequency, race.frame,
                   slot.controller != controller_outside);
    }
}

} // namespace

void simulation_step()
{
    if (!physics.world)
        return;
    stage_mark();
    // The riders a server moves, where their states say they are now.
    network_update_riders();
    recover_non_finite_bikes();
    release_reset_holds();
    if (race.time_trial)
        note_trial_laps();
    stage_lap(stage_updates);
    collisions();
    stage_lap(stage_collision);
    throw_roost();
    stage_lap(stage_roost);

    // The islands (a bike, or bikes joined by contacts) are solved side by
    // side, each whole on one thread, so the world comes out the same.
    physics_set_workers(simulation_workers.workers);
    physics_step();
    stage_lap(stage_solver);

    // Rider by rider on this thread: a robot reads the bikes around it,
    // some already updated in this step, and draws from the race's
    // generator; an update makes joints in the shared contact group. No
    // robot or update moves a frame, so the lanes the robots yield to are
    // made once.
    YieldLane lanes[rider_slot_count];
    for (int m = 0; m < rider_slot_count; m++)
        lanes[m] = session.slots[m].bike ? yield_lane(session.slots[m].bike) : YieldLane{};
    for (int m = 0; m < rider_slot_count; m++) {
        RiderSlot& slot = session.slots[m];
        if (!slot.bike)
            continue;
        // The auto pilot rides the robots unless a hook takes them over.
        if (slot.controller == controller_robot && simulation_hooks.robot_step)
            simulation_hooks.robot_step(simulation_hooks.context, m, slot.bike);
        else if (slot.controller == controller_robot)
            auto_pilot(slot.bike, lanes);
        // A contact with the local bike may have woken a remote bike in the
        // world step; only his states move him.
        if (session.network && slot.controller == controller_outside)
            freeze_bike(slot.bike);
        bike_update(slot.bike, slot.controller != controller_outside, race.frame, current_terrain);
        record_sample(slot.bike, race.frame);
        // A remote rider's crossings are those the server relays.
        if (!driven_by_demo(m) && !(session.network && slot.kind == kind_remote))
            update_rider_timing(slot.bike);
    }
    stage_lap(stage_updates);
    update_roost(&roost_pool, current_terrain, race.frame);
    stage_lap(stage_roost);
    update_start_gates();
    // A demo's riders take the state their records give for the end of this
    // step, and what they cross counts in this step, as it did when the
    // demo was recorded.
    read_frame(race.frame + 1);
    for (int m = 0; m < rider_slot_count; m++)
        if (session.slots[m].bike && driven_by_demo(m))
            update_rider_timing(session.slots[m].bike);
    retire_stalled_riders();
    race.frame += 1;
    write_frame();
    if (race.time_trial)
        trial_lap_loop();
    stage_lap(stage_updates);
}

void update_start_gates()
{
    if (race.frame * step_length > race.start_frame * step_length + 10)
        return;
    for (int i = 0; i < session.start_gate_count; i++) {
        StartGate& gate = session.start_gates[i];
        if (gate.object < 0 || gate.tilt <= 0)
            continue;
        const bool held = gate.object < track_objects.statue_count &&
                          track_objects.statues[gate.object].touched_frame == race.frame;
        if (race.frame > race.start_frame && !held) {
            gate.tilt -= float(8 * step_length); // down in an eighth of a second
            if (gate.tilt < 0)
                gate.tilt = 0;
        }
        if (simulation_hooks.tilt_gate)
            simulation_hooks.tilt_gate(simulation_hooks.context, gate.object, gate.tilt * 0.5890486225480862f);
    }
}
