#include "net/history.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The record's layout (bike/snapshot.cpp): every field little-endian.
constexpr int at_position = 0;     // three 3-byte fields
constexpr int at_quaternion = 9;   // four 2-byte components
constexpr int at_joints = 17;      // steering, swingarm, fork: a byte each
constexpr int at_torso = 20;       // three 2-byte fields
constexpr int at_torso_quaternion = 26;
constexpr int at_wheels = 34;      // front and rear axle angle: a byte each
constexpr int at_state = 36;
constexpr int at_engine = 37;      // one 2-byte field

uint32_t code_at(const uint8_t* r, int offset, int size)
{
    uint32_t code = 0;
    for (int k = 0; k < size; k++)
        code |= uint32_t(r[offset + k]) << (8 * k);
    return code;
}

void put_code(uint8_t* r, int offset, int size, uint32_t code)
{
    for (int k = 0; k < size; k++)
        r[offset + k] = uint8_t(code >> (8 * k));
}

uint32_t top_code(int size)
{
    return (uint32_t(1) << (8 * size)) - 1;
}

// A field read as the fraction code / top, moved along to a + t(b - a),
// kept in [0, 1] and stored as floor(fraction x top). Worked on the codes
// (the fractions times top), which is the same sum but exact where the two
// codes are equal.
void blend_linear(const uint8_t* a, const uint8_t* b, double t, int offset, int size, uint8_t* out)
{
    const double from = code_at(a, offset, size), to = code_at(b, offset, size);
    const double x = std::clamp(from + t * (to - from), 0.0, double(top_code(size)));
    put_code(out, offset, size, uint32_t(std::floor(x)));
}

// A quaternion's components read as 2 code / 65535 - 1 each. q and -q are
// the same orientation: when the two point apart a's sign is turned, so the
// blend goes the short way, and the sum is normalised again.
void blend_quaternion(const uint8_t* a, const uint8_t* b, double t, int offset, uint8_t* out)
{
    double qa[4], qb[4], q[4];
    for (int k = 0; k < 4; k++) {
        qa[k] = 2.0 * code_at(a, offset + 2 * k, 2) / 65535 - 1;
        qb[k] = 2.0 * code_at(b, offset + 2 * k, 2) / 65535 - 1;
    }
    const double dot = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
    double length2 = 0;
    for (int k = 0; k < 4; k++) {
        if (dot < 0)
            qa[k] = -qa[k];
        q[k] = qa[k] + t * (qb[k] - qa[k]);
        length2 += q[k] * q[k];
    }
    // No component code stands for 0, so a blend the short way never
    // comes out of zero length; the check only keeps the division safe.
    const double length = std::sqrt(length2);
    for (int k = 0; k < 4; k++) {
        const double unit = length > 0 ? q[k] / length : q[k];
        const double code = (std::clamp(unit, -1.0, 1.0) + 1) / 2 * 65535;
        put_code(out, offset + 2 * k, 2, uint32_t(std::floor(code)));
    }
}

// A wheel's angle, a byte over the whole turn: when the two codes lie more
// than an eighth of a turn apart downwards, or more than seven eighths
// upwards, the wheel went round through the end of the range, and one end
// moves down by a turn so the blend follows it; a result below 0 is a turn
// less than 1. Worked on the codes like blend_linear (an eighth of a turn
// is 0.125 x 255).
void blend_wheel(const uint8_t* a, const uint8_t* b, double t, int offset, uint8_t* out)
{
    double from = a[offset], to = b[offset];
    if (to < from - 0.125 * 255)
        from -= 255;
    else if (to > from + 0.875 * 255)
        to -= 255;
    double x = from + t * (to - from);
    if (x < 0)
        x += 255;
    out[offset] = uint8_t(std::floor(std::clamp(x, 0.0, 255.0)));
}

} // namespace

void history_clear(SnapshotHistory* history)
{
    *history = SnapshotHistory{};
}

void history_store(SnapshotHistory* history, int32_t frame, const uint8_t snapshot[snapshot_v5_size])
{
    if (history->entries[history->newest].frame == frame)
        return;
    history->newest = (history->newest + 1) % history_length;
    HistoryEntry& entry = history->entries[history->newest];
    entry.frame = frame;
    std::memcpy(entry.snapshot, snapshot, snapshot_v5_size);
}

void history_state(const SnapshotHistory& history, int32_t frame, const uint8_t fallback[snapshot_v5_size],
                   uint8_t out[snapshot_v5_size])
{
    // From the newest back to the first entry before the frame asked for
    // (b), or once round the ring; c is the one after b.
    int32_t at = history.newest, steps = 0;
    while (steps < history_length && history.entries[at].frame >= frame) {
        at = (at + history_length - 1) % history_length;
        steps++;
    }
    const HistoryEntry& b = history.entries[at];
    const HistoryEntry& c = history.entries[(at + 1) % history_length];
    // Round a full ring, the oldest entry may still be the very frame: a
    // rider stored every frame (the local one, for a demo recorded 127
    // frames late) would otherwise be recorded as he is now.
    if (steps == history_length && c.frame == frame)
        std::memcpy(out, c.snapshot, snapshot_v5_size);
    else if (steps == history_length || (b.frame == -1 && c.frame == -1))
        std::memcpy(out, fallback, snapshot_v5_size);
    else if (steps == 0) // after everything stored: b is the newest
        std::memcpy(out, b.snapshot, snapshot_v5_size);
    else if (b.frame == -1 || c.frame == frame)
        std::memcpy(out, c.snapshot, snapshot_v5_size);
    else // b.frame < frame < c.frame
        interpolate_snapshot(b.snapshot, c.snapshot,
                             float(int64_t(frame) - b.frame) / float(int64_t(c.frame) - b.frame), out);
}

void interpolate_snapshot(const uint8_t a[snapshot_v5_size], const uint8_t b[snapshot_v5_size], float t,
                          uint8_t out[snapshot_v5_size])
{
    const double s = t > 0 ? std::min(t, 1.0f) : 0; // not a number: 0
    for (int k = 0; k < 3; k++) {
        blend_linear(a, b, s, at_position + 3 * k, 3, out);
        blend_linear(a, b, s, at_joints + k, 1, out);
        blend_linear(a, b, s, at_torso + 2 * k, 2, out);
    }
    blend_linear(a, b, s, at_engine, 2, out);
    blend_quaternion(a, b, s, at_quaternion, out);
    blend_quaternion(a, b, s, at_torso_quaternion, out);
    blend_wheel(a, b, s, at_wheels, out);
    blend_wheel(a, b, s, at_wheels + 1, out);
    const int low_a = a[at_state] & 15, low_b = b[at_state] & 15;
    out[at_state] = uint8_t((a[at_state] & 0xf0) | int(low_a + s * (low_b - low_a)));
}
