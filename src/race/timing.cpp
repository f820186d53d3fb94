/*
 * Each step update_rider_timing tests a rider's front wheel in the x/z plane against the gates
 * near his place in the lap sequence. A hit goes to record_crossing, which stores the frame in the
 * rider's crossing array (grown by cover, with -1 for positions missed), advances his count of
 * positions passed, checks for a finished lap and rebuilds the standings. update_standings sorts
 * the field into race.running_order and settles a timed race's length. Once every rider is
 * finished or retired, it makes the penalised final classification and writes the results. Riders
 * are reached only through the TimingOps given to set_timing_ops, and positions follow
 * track_timing: the first lap has first_lap_count positions, each later lap normal_lap_count.
 */
#include "race/timing.h"

#include "base/sort.h"
#include "base/units.h"
#include "bike/bike.h"
#include "race/race_state.h"
#include "race/results.h"
#include "koru/log.h"
#include "track/timing_gates.h"

#include <cstdlib>
#include <cstring>

namespace {

// Every field starts null, so until set_timing_ops is called no slot has a rider and no callback
// runs.
TimingOps timing_ops;

int32_t first_count()
{
    return track_timing.first_lap_count;
}

int32_t normal_count()
{
    return track_timing.normal_lap_count;
}

Bike* rider_of(int32_t slot)
{
    return timing_ops.rider ? timing_ops.rider(timing_ops.context, slot) : nullptr;
}

// The position that ends the race: the last lap's finishing position, or 0
// for a race of no laps.
int32_t race_end_position()
{
    return race.race_laps == 0 ? 0 : lap_end_position(race.race_laps);
}

// Grows the crossing array to cover position e with -1 entries; false when
// it cannot grow.
bool cover(RiderTiming& t, int32_t e)
{
    // Positions below the count already exist, either recorded or -1.
    if (e < t.gate_frame_count)
        return true;
    if (e >= t.gate_frame_capacity) {
        // Doubles from 16 until past e: for e = 40 the capacity goes 16, 32, 64. The INT32_MAX / 2
        // bound stops the doubling before it overflows, and a position still out of reach fails.
        int32_t capacity = t.gate_frame_capacity ? t.gate_frame_capacity : 16;
        while (capacity <= e && capacity <= INT32_MAX / 2)
            capacity *= 2;
        if (capacity <= e)
            return false;
        auto* grown = static_cast<int32_t*>(std::realloc(t.gate_frames, sizeof(int32_t) * size_t(capacity)));
        if (!grown)
            return false;
        t.gate_frames = grown;
        t.gate_frame_capacity = capacity;
    }
    // Filling up to e with -1 marks every position skipped on the way as missed.
    while (t.gate_frame_count <= e)
        t.gate_frames[t.gate_frame_count++] = -1;
    return true;
}

bool through_gate(const TimingGate& gate, float x, float z)
{
    float dx = x - gate.position[0], dz = z - gate.position[2];
    // Inside the gate's radius and on the side its direction points to (a dot product of at least
    // 0), so only the forward half of the circle counts.
    return gate.radius * gate.radius >= dx * dx + dz * dz && dx * gate.direction[0] + dz * gate.direction[2] >= 0;
}

void lap_check(Bike* bike)
{
    RiderTiming& t = bike->timing;
    // Only a crossing that ends a lap is tested: with first_lap_count 5 and normal_lap_count 4,
    // passed is 0 at 5 gates, 4 at 9 and 8 at 13.
    int32_t passed = t.gates_passed - first_count();
    if (passed < 0 || passed % normal_count() != 0 || t.finished)
        return;
    // The leader is done once he has passed the race's end position. With 3 laps, f 5 and n 4 that
    // is position 12, so 13 gates or more.
    bool leader_done = race.running_count > 0 && race.running_order[0].gates > race_end_position();
    if (leader_done || laps_completed(bike) >= race.race_laps) {
        t.finished = 1;
        if (timing_ops.robot_finished)
            timing_ops.robot_finished(timing_ops.context, bike);
    }
}

void record_crossing(Bike* bike, int32_t e)
{
    RiderTiming& t = bike->timing;
    // Offset is 0 for the very next position, negative for a gate ridden back through, and up to 2
    // after skipped ones.
    const int32_t offset = e - t.gates_passed;
    if (t.section_trouble && timing_ops.section_cancelled)
        timing_ops.section_cancelled(timing_ops.context, bike);
    // gates_passed is set to e before section_finished runs and to e + 1 after it. A crossing
    // behind the rider's count moves his progress back to e + 1, and the frames beyond it stay in
    // the array.
    t.gates_passed = e;
    // Out of memory the crossing is lost (the position stays -1); the
    // count goes on all the same.
    if (cover(t, e))
        t.gate_frames[e] = race.frame;
    if (sequence_entry(e) < checkpoint_only_flag && timing_ops.section_finished)
        timing_ops.section_finished(timing_ops.context, bike, e, offset);
    t.gates_passed = e + 1;
    lap_check(bike);
    // Every crossing re-sorts the whole field.
    update_standings();
    // Any trouble reported in the section just left is cleared only after the cancel callback has
    // seen it.
    t.section_trouble = 0;
}

// Riders still in the race before those retired; more gates first; then
// the earlier last crossing; then the lower slot.
int compare_standing(const void* a, const void* b)
{
    const auto& x = *static_cast<const StandingEntry*>(a);
    const auto& y = *static_cast<const StandingEntry*>(b);
    if (x.retired != y.retired)
        return x.retired ? 1 : -1;
    if (x.gates != y.gates)
        return x.gates > y.gates ? -1 : 1;
    if (x.last_frame != y.last_frame)
        return x.last_frame < y.last_frame ? -1 : 1;
    return x.slot < y.slot ? -1 : x.slot > y.slot ? 1 : 0;
}

int32_t build_order(StandingEntry* rows)
{
    int32_t n = 0;
    for (int32_t slot = 0; slot < standing_capacity; slot++) {
        const Bike* bike = rider_of(slot);
        if (!bike)
            continue;
        int32_t gates = bike->timing.gates_passed;
        // The sort key is the frame of the rider's last position; a rider with no position passed
        // gets frame 0.
        rows[n++] = {slot, gates, gates > 0 ? crossing_frame(bike, gates - 1) : 0, bike->timing.retired != 0};
    }
    sort_records(rows, n, sizeof(StandingEntry), compare_standing);
    return n;
}

// A timed race learns its length as it goes: half distance at half time,
// and at the limit the lap in progress plus the extra laps.
void settle_race_length()
{
    if (race.time_limit_frames == 0 || race.running_count == 0)
        return;
    // Leader's completed laps: at half time halfway_lap is the lap he is on.
    int32_t laps = laps_for_gates(race.running_order[0].gates);
    if (race.halfway_lap == length_unknown && race.frame >= race.time_limit_frames / 2)
        race.halfway_lap = laps + 1;
    if (race.frame < race.time_limit_frames)
        return;
    if (race.race_laps == length_unknown) {
        // At the limit with the leader on 3 completed laps and 1 extra lap, race_laps becomes 5:
        // the lap under way plus the extra.
        race.race_laps = laps + race.extra_laps + 1;
        return;
    }
    // Once the length is set, o is the end of the lap that was under way at the limit, or position
    // 0 when race_laps equals extra_laps. A running rider whose crossing there came before the
    // limit adds one lap, at most one per update.
    int32_t o = race.race_laps == race.extra_laps ? 0 : lap_end_position(race.race_laps - race.extra_laps);
    for (int32_t i = 0; i < race.running_count; i++) {
        int32_t frame = crossing_frame(rider_of(race.running_order[i].slot), o);
        if (frame > 0 && frame < race.time_limit_frames) {
            race.race_laps++;
            return;
        }
    }
}

bool everybody_done()
{
    for (int32_t i = 0; i < race.running_count; i++) {
        int32_t slot = race.running_order[i].slot;
        // A silent rider is neither waited for nor counted against the field being done.
        if (timing_ops.rider_silent && timing_ops.rider_silent(timing_ops.context, slot))
            continue;
        Bike* bike = rider_of(slot);
        if (!bike || (!is_finished(bike) && !bike->timing.retired))
            return false;
    }
    // An empty field is never done, so no classification is made before anyone is in the order.
    return race.running_count > 0;
}

void final_classification()
{
    // The final order is built afresh and then re-sorted below once the penalties have changed
    // gates and frames.
    race.final_count = build_order(race.final_order);
    const int32_t f = first_count(), n = normal_count();
    for (int32_t i = 0; i < race.final_count; i++) {
        StandingEntry& row = race.final_order[i];
        const Bike* bike = rider_of(row.slot);
        if (!bike)
            continue;
        int32_t penalty = cutting_penalty(bike);
        // The penalty takes whole laps first, each as long as the best lap.
        // A best lap of no length would take every lap there is.
        int32_t best = best_lap(bike);
        if (best >= 2) {
            // Lap k ends at position f - 1 + n * (k - 1), so length is the best lap in frames.
            // With a length of 3000 and a penalty of 7000, two laps (2n gates) are dropped and
            // 1000 frames are added.
            int32_t length = crossing_frame(bike, f - 1 + n * (best - 1)) - crossing_frame(bike, f - 1 + n * (best - 2));
            // Laps are taken off only while the rider has passed more than the first lap's
            // positions.
            while (length > 0 && penalty > length && row.gates > f) {
                row.gates -= n;
                penalty -= length;
            }
        }
        row.last_frame += penalty;
    }
    sort_records(race.final_order, race.final_count, sizeof(StandingEntry), compare_standing);
    Bike* first = race.final_count > 0 ? rider_of(race.final_order[0].slot) : nullptr;
    // Results are written only when the new leader has taken the flag; results_unwritten records a
    // failed write.
    if (first && is_finished(first))
        race.results_unwritten = !write_results();
    // results_final is set even without a write, which turns update_standings into a no-op until
    // set_crossing reopens it.
    race.results_final = true;
    if (timing_ops.results_final)
        timing_ops.results_final(timing_ops.context);
}

} // namespace

bool timing_active()
{
    // Both counts must be positive, since the position arithmetic here divides by normal_count.
    return track_timing.gate_count != 0 && first_count() > 0 && normal_count() > 0;
}

void set_timing_ops(const TimingOps& ops)
{
    timing_ops = ops;
}

void timing_reset()
{
    race.running_count = 0;
    race.final_count = 0;
    race.results_final = false;
    race.results_unwritten = false;
}

int32_t sequence_entry(int32_t position)
{
    const int32_t f = first_count(), n = normal_count();
    if (position < 0 || f <= 0 || n <= 0)
        return 0;
    // Positions past the first lap wrap onto the normal lap: with f 5 and n 4, position 10 reads
    // entry 5 + (5 % 4) = 6.
    if (position >= f)
        position = f + (position - f) % n;
    return track_timing.lap_sequence[position];
}

bool finishes_lap(int32_t position)
{
    const int32_t n = normal_count();
    const int32_t after = position + 1 - first_count();
    // With f 5 and n 4, positions 4, 8, 12, and so on finish laps.
    return n > 0 && after >= 0 && after % n == 0;
}

int32_t lap_end_position(int32_t lap)
{
    // Not meaningful for lap 0; race_end_position guards the lap count of 0.
    return first_count() - 1 + normal_count() * (lap - 1);
}

int32_t laps_for_gates(int32_t gates)
{
    const int32_t f = first_count(), n = normal_count();
    if (gates < f || n <= 0)
        return 0;
    // With f 5 and n 4, 9 gates give (9 - 5) / 4 + 1 = 2 laps.
    return (gates - f) / n + 1;
}

int32_t laps_completed(const Bike* bike)
{
    return timing_active() ? laps_for_gates(bike->timing.gates_passed) : 0;
}

int32_t positions_into_lap(const Bike* bike)
{
    const int32_t f = first_count(), n = normal_count(), g = bike->timing.gates_passed;
    if (n <= 0)
        return 0;
    // Within the first lap the count itself; after it, the remainder past the last finish line,
    // e.g. 11 gates give 2.
    return g < f ? g : (g - f) % n;
}

int32_t crossing_frame(const Bike* bike, int32_t i)
{
    if (!bike || i < 0 || i >= bike->timing.gate_frame_count)
        return -1;
    return bike->timing.gate_frames[i];
}

void update_rider_timing(Bike* bike)
{
    RiderTiming& t = bike->timing;
    if (!timing_active() || t.finished || t.retired)
        return;
    const dReal* p = dBodyGetPosition(bike->bodies[body_front_wheel]);
    const float x = float(p[0]), z = float(p[2]);
    const TimingGate* last = sequence_gate(t.gates_passed - 1);
    const TimingGate* expected = sequence_gate(t.gates_passed);
    // in_last_gate is cleared once the wheel leaves the gate last timed, so that gate can be timed
    // again.
    if (t.in_last_gate && !(last && through_gate(*last, x, z)))
        t.in_last_gate = 0;
    bool gap_seen = false;
    // The position just passed (-1) is never tested again; two back lets a
    // rider who missed a gate ride back through it, two ahead lets him be
    // timed after missing one or two.
    for (int32_t offset : {-3, -2, 0, 1, 2}) {
        // Offsets are tried in order, so gap_seen is already set by a missed position behind
        // before a later gate is tested.
        const int32_t e = t.gates_passed + offset;
        if (e < 0)
            continue;
        const bool missing = crossing_frame(bike, e) == -1;
        if (missing)
            gap_seen = true;
        const TimingGate* gate = sequence_gate(e);
        // The scan stops at the first position that has no gate.
        if (!gate)
            return;
        // On a lap of three gates or fewer a missed gate behind can be the
        // very gate expected next: riding through it counts as that one.
        if (offset < 0 && gate == expected)
            continue;
        if (through_gate(*gate, x, z)) {
            // A gate is timed again only after the rider has left it: on a
            // lap of one or two gates a rider standing in the line would
            // otherwise be timed through it step after step.
            const bool again = gate == last && t.in_last_gate;
            // A gate behind counts only when that position or one tested before it was missed.
            if (!again && (offset >= 0 || gap_seen)) {
                record_crossing(bike, e);
                t.in_last_gate = 1;
                return;
            }
            continue;
        }
        // Nothing beyond a finish line that has not been crossed.
        if (finishes_lap(e) && missing)
            return;
    }
}

void update_standings()
{
    // Final results are not rebuilt; running_order stays as it was when they were made.
    if (race.results_final)
        return;
    race.running_count = build_order(race.running_order);
    settle_race_length();
    if (everybody_done())
        final_classification();
}

int32_t last_crossing_frame(const Bike* bike)
{
    for (int32_t p = bike->timing.gates_passed - 1; p >= 0; p--) {
        const int32_t frame = crossing_frame(bike, p);
        // Missed positions (-1) are skipped, so the last recorded crossing is found.
        if (frame >= 0)
            return frame;
    }
    return race.start_frame;
}

bool flag_fallen()
{
    return race.running_count > 0 && !race.running_order[0].retired && flag_frame() != -1;
}

int32_t flag_frame()
{
    if (race.running_count == 0)
        return -1;
    const int32_t last = race_end_position();
    const StandingEntry& leader = race.running_order[0];
    // leader.gates > last means he has passed the end position; the frame is his crossing there.
    return leader.gates > last ? crossing_frame(rider_of(leader.slot), last) : -1;
}

bool due_to_retire(const Bike* bike)
{
    if (!bike || !timing_active() || race.time_trial || race.results_final)
        return false;
    const RiderTiming& t = bike->timing;
    if (t.finished || t.retired || has_finished(bike) || !flag_fallen())
        return false;
    // Widened to 64 bits before subtracting.
    return int64_t(race.frame) - last_crossing_frame(bike) >= retire_frames;
}

void retire_stalled_riders()
{
    if (!timing_active() || race.time_trial || race.results_final || !flag_fallen())
        return;
    bool any = false;
    for (int32_t slot = 0; slot < standing_capacity; slot++) {
        Bike* bike = rider_of(slot);
        // A silent remote rider is never retired here.
        if (!due_to_retire(bike) ||
            (timing_ops.rider_silent && timing_ops.rider_silent(timing_ops.context, slot)))
            continue;
        bike->timing.retired = 1;
        any = true;
        // retire_frames is logged in seconds at 128 frames a second.
        koru_log("Slot %d retired: no gate passed for %d s, and the leader has finished\n", int(slot),
                 int(retire_frames / 128));
    }
    if (any)
        update_standings();
}

float lap_time(const Bike* bike, int32_t lap)
{
    if (!timing_active())
        return 0;
    const int32_t laps = laps_completed(bike);
    if (lap < 0)
        lap = laps;
    if (lap <= 0 || lap > laps)
        return 0;
    const int32_t end = crossing_frame(bike, lap_end_position(lap));
    // Lap 1 runs from the race start; later laps run from the previous lap's end crossing.
    const int32_t start = lap == 1 ? race.start_frame : crossing_frame(bike, lap_end_position(lap - 1));
    if (end == -1 || start == -1)
        return 0;
    return float(double(end - start) * step_length);
}

int32_t best_lap(const Bike* bike)
{
    const int32_t laps = laps_completed(bike);
    if (laps < 2)
        return 0;
    int32_t best = 2;
    for (int32_t lap = 3; lap <= laps; lap++) {
        const float held = lap_time(bike, best), time = lap_time(bike, lap);
        // A held lap with no time (0) is always replaced, a lap with no time never wins, and the
        // strict comparison keeps the earlier of equal laps.
        if (held == 0 || (time != 0 && held > time))
            best = lap;
    }
    return best;
}

bool is_finished(Bike* bike)
{
    if (!has_finished(bike))
        return false;
    bike->timing.finished = 1;
    return true;
}

bool has_finished(const Bike* bike)
{
    if (!bike)
        return false;
    const RiderTiming& t = bike->timing;
    if (t.finished)
        return true;
    const int32_t flag = flag_frame();
    if (flag == -1)
        return false;
    const int32_t laps = laps_completed(bike);
    // The rider's own crossing at the end of his last completed lap, or at position 0 before any
    // lap. Against a flag frame of 9000, a lap ended at 9100 finishes him even a lap down. A -1
    // never does.
    const int32_t own = crossing_frame(bike, laps > 0 ? lap_end_position(laps) : 0);
    return own >= flag;
}

int32_t reference_time(int32_t a, int32_t b)
{
    const int32_t f = first_count(), n = normal_count();
    // The frames a rider took from position a to position b, or -1.
    auto stretch = [](const Bike* bike, int32_t from, int32_t to) {
        // A stretch from before the sequence (from -1) counts from frame 0.
        const int32_t start = from < 0 ? 0 : crossing_frame(bike, from);
        const int32_t end = crossing_frame(bike, to);
        if (start == -1 || end == -1)
            return -1;
        // Any missed position inside the stretch makes it unusable.
        for (int32_t i = from + 1; i < to; i++)
            if (crossing_frame(bike, i) == -1)
                return -1;
        return end - start >= 0 ? end - start : -1;
    };
    int64_t sum = 0;
    int32_t riders = 0;
    for (int32_t r = 0; r < race.running_count; r++) {
        const Bike* bike = rider_of(race.running_order[r].slot);
        if (!bike)
            continue;
        int32_t value = -1;
        if (a < f) {
            value = stretch(bike, a, b);
        } else if (n > 0) {
            // s is the matching position in the first normal lap. The stretch is timed on each lap
            // the rider has passed in full and averaged with integer division.
            const int32_t s = f + (a - f) % n, length = b - a;
            int64_t total = 0;
            int32_t count = 0;
            for (int32_t from = s; from + length < bike->timing.gates_passed; from += n) {
                const int32_t frames = stretch(bike, from, from + length);
                if (frames >= 0) {
                    total += frames;
                    count++;
                }
            }
            if (count > 0)
                value = int32_t(total / count);
        }
        if (value >= 0) {
            sum += value;
            riders++;
        }
    }
    // Riders with no usable value are left out of the average rather than counted as 0.
    return riders > 0 ? int32_t(sum / riders) : 7680;
}

int32_t cutting_penalty(const Bike* bike)
{
    int32_t penalty = 0, before = 0, missed = 0;
    // A relayed rider is never penalised.
    if (bike->timing.relayed)
        return 0;
    for (int32_t a = 0; a < bike->timing.gates_passed; a++) {
        int32_t frame = crossing_frame(bike, a);
        if (frame == -1) {
            missed++;
            continue;
        }
        if (missed >= 1) {
            // At a crossing after missed positions, the stretch starts at the last recorded
            // position. If positions 3 and 4 were missed, position 2 came at 1800 and position 5
            // at 2000, and the field's time is 700, then 828 frames were allowed and 628 are the
            // penalty.
            int32_t allowed = reference_time(a - missed - 1, a) + 128;
            if (frame - before < allowed)
                penalty += allowed - (frame - before);
        }
        missed = 0;
        // before starts at frame 0, so missed opening positions are measured from frame 0.
        before = frame;
    }
    return penalty;
}

void set_progress(Bike* bike, int32_t gates)
{
    RiderTiming& t = bike->timing;
    // Moving back reopens a finished or retired rider.
    if (gates < t.gates_passed) {
        t.finished = 0;
        t.retired = 0;
    }
    // Crossings at or beyond the new count are forgotten; a negative count empties the array.
    if (t.gate_frame_count > gates)
        t.gate_frame_count = gates < 0 ? 0 : gates;
    t.gates_passed = gates;
    t.section_trouble = 0;
}

void set_crossing(Bike* bike, int32_t position, int32_t frame)
{
    if (!bike || position < 0)
        return;
    RiderTiming& t = bike->timing;
    // Out of memory the crossing is lost, as one seen here would be; the
    // progress is set all the same.
    if (cover(t, position))
        t.gate_frames[position] = frame;
    // Final results made while this rider was silent did not have this
    // crossing: they are made again at the next update of the standings.
    if (race.results_final && position + 1 != t.gates_passed)
        race.results_final = false;
    set_progress(bike, position + 1);
}

Bike* standing_rider(const StandingEntry& row)
{
    return rider_of(row.slot);
}
