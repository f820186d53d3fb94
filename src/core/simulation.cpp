#include "core/simulation.h"

#include "autopilot/control.h"
#include "autopilot/lines.h"
#include "autopilot/robot.h"
#include "base/sort.h"
#include "base/stage_clock.h"
#include "base/worker_pool.h"
#include "bike/assists.h"
#include "bike/bike.h"
#include "bike/collision.h"
#include "bike/physics.h"
#include "bike/rider.h"
#include "core/demo_race.h"
#include "core/session.h"
#include "race/race_state.h"
#include "race/timing.h"
#include "koru/log.h"
#include "track/objects.h"
#include "track/terrain.h"

#include <cmath>

SimulationHooks simulation_hooks;
WorkerPool simulation_workers;

namespace {

constexpr int max_bike_pairs = rider_slot_count * (rider_slot_count - 1) / 2;

// The ground searches of a step, one per simulated bike in slot order;
// kept from step to step so that their lists keep their room.
struct GroundSearches {
    Bike* bikes[rider_slot_count];
    GroundSearch found[rider_slot_count];
    int count;
};
GroundSearches ground_searches;

void search_task(void* context, int i)
{
    GroundSearches* searches = static_cast<GroundSearches*>(context);
    search_ground(searches->bikes[i], current_terrain, &searches->found[i]);
}

// The bikes' collision passes. What each bike finds in the ground depends
// on its own bodies and the ground alone, and nothing in a pass moves a
// body or changes the ground, so the searches run side by side on the
// workers; the rest of each pass (joints in the shared physics world, the
// counters, the statues, a rider thrown) follows bike by bike in slot
// order, making the same calls in the same order as one pass after the
// other did.
void collision_passes()
{
    GroundSearches& s = ground_searches;
    s.count = 0;
    for (const RiderSlot& slot : session.slots)
        if (slot.bike && slot.controller != controller_outside)
            s.bikes[s.count++] = slot.bike;
    worker_pool_run(&simulation_workers, s.count, search_task, &s);
    stage_lap(stage_tyres);
    for (int i = 0; i < s.count; i++) {
        PassResult pass = finish_collision_pass(s.bikes[i], current_terrain, s.found[i], &track_objects, race.frame);
        session.object_contacts += pass.objects;
    }
}

// The bike pairs whose bounds meet, in the order their contacts are made,
// and whether each touches; kept from step to step.
struct PairProbes {
    Bike* a[max_bike_pairs];
    Bike* b[max_bike_pairs];
    bool touches[max_bike_pairs];
    int count;
};
PairProbes pair_probes;

void probe_task(void* context, int k)
{
    PairProbes* probes = static_cast<PairProbes*>(context);
    probes->touches[k] = bike_pair_touches(probes->a[k], probes->b[k]);
}

// Every pair of simulated bikes, fastest first. A pair can touch both
// bikes' wheels and push them with forces at once, and how it meets them
// depends on the pairs before it, so the contacts are made one pair after
// the other. Whether a pair touches at all depends on where the bodies
// stand alone, and the ground searches have placed every shape, so the
// pairs are first probed side by side on the workers: most touch nothing,
// and those the contact test needn't see again.
void bike_pairs()
{
    Bike* order[rider_slot_count];
    int n = contact_order(order, rider_slot_count);
    BikeBound bounds[rider_slot_count];
    for (int i = 0; i < n; i++)
        bounds[i] = bike_bound(order[i]);
    PairProbes& p = pair_probes;
    p.count = 0;
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            if (!bikes_apart(bounds[i], bounds[j])) {
                p.a[p.count] = order[i];
                p.b[p.count] = order[j];
                p.count++;
            }
    worker_pool_run(&simulation_workers, p.count, probe_task, &p);
    for (int k = 0; k < p.count; k++)
        if (p.touches[k])
            session.bike_contacts += bike_bike_contacts(p.a[k], p.b[k], race.frame, current_terrain);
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

void simulation_step()
{
    if (!physics.world)
        return;
    stage_mark();
    recover_non_finite_bikes();
    if (race.time_trial)
        note_trial_laps();
    stage_lap(stage_updates);
    // Contacts: every simulated bike with the ground and the statues near
    // it, in slot order; then every pair of them, fastest first.
    collision_passes();
    if (session.bike_contacts_enabled)
        bike_pairs();
    stage_lap(stage_collision);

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
        bike_update(slot.bike, slot.controller != controller_outside, race.frame, current_terrain);
        record_sample(slot.bike, race.frame);
        if (!driven_by_demo(m))
            update_rider_timing(slot.bike);
    }
    update_start_gates();
    // A demo's riders take the state their records give for the end of this
    // step, and what they cross counts in this step, as it did when the
    // demo was recorded.
    read_frame(race.frame + 1);
    for (int m = 0; m < rider_slot_count; m++)
        if (session.slots[m].bike && driven_by_demo(m))
            update_rider_timing(session.slots[m].bike);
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
