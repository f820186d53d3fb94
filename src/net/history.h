// The states that arrived for a network rider, and his state at any frame
// from them. States come with the frame they are of; a rider is drawn a
// little in the past, between two states that arrived, so that he moves
// smoothly although his states come only every few frames and not always
// in order.
#pragma once
#include "bike/snapshot.h"

#include <cstdint>

enum {
    history_length = 128,
};

struct HistoryEntry {
    int32_t frame = -1; // -1: empty
    uint8_t snapshot[snapshot_v5_size] = {};
};

// A ring of the latest states: newest is the index of the latest stored,
// the one after it (cyclically) the oldest. A new history is empty.
struct SnapshotHistory {
    HistoryEntry entries[history_length];
    int32_t newest = 0;
};

// Empties the history: every entry without a frame, newest back to 0.
void history_clear(SnapshotHistory* history);

// Keeps the state of a frame in the place of the oldest, which becomes the
// newest. A second state for the newest frame changes nothing.
void history_store(SnapshotHistory* history, int32_t frame, const uint8_t snapshot[snapshot_v5_size]);

// The state at a frame, into out:
// - a state stored for that frame as it is;
// - between two stored frames, the two interpolated (interpolate_snapshot);
// - before everything stored, the oldest state stored;
// - after everything stored, the newest state stored, as it is: the rider
//   needs a whole state, and guessing ahead is the extrapolation's job;
// - with nothing stored to go by (an empty history, or every stored frame
//   after the one asked for all round the ring), the fallback, which
//   the caller packs from the rider's live bike (or 39 zero bytes when it
//   has none).
void history_state(const SnapshotHistory& history, int32_t frame, const uint8_t fallback[snapshot_v5_size],
                   uint8_t out[snapshot_v5_size]);

// The state a fraction t of the way from state a to state b (t from 0 at a
// to 1 at b, kept to that range), field by field, each field in its own encoding:
// - positions, the torso's offset, the joints and the engine speed as
//   fractions of their range, moved along a straight line;
// - the two orientations the short way round (b's sign for a when the two
//   point apart), normalised again;
// - the wheels' angles the short way round the circle;
// - the state byte: a's high four bits (throttle, or the time left thrown
//   off), the low four (gear and foot down) moved along and cut to an
//   integer.
void interpolate_snapshot(const uint8_t a[snapshot_v5_size], const uint8_t b[snapshot_v5_size], float t,
                          uint8_t out[snapshot_v5_size]);
