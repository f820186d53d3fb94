// A network rider's states: which stored state (or blend of two) each frame
// gets, how the ring wraps, and the blend field by field.
#include "net/history.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

using Record = std::array<uint8_t, snapshot_v5_size>;

// A state that tells the frame it was stored for: every byte the frame's
// low byte.
Record state_of(int32_t frame)
{
    Record r;
    r.fill(uint8_t(frame));
    return r;
}

Record blend(const Record& a, const Record& b, float t)
{
    Record out;
    interpolate_snapshot(a.data(), b.data(), t, out.data());
    return out;
}

uint32_t field(const Record& r, int offset, int size)
{
    uint32_t code = 0;
    for (int k = 0; k < size; k++)
        code |= uint32_t(r[size_t(offset + k)]) << (8 * k);
    return code;
}

void set_field(Record* r, int offset, int size, uint32_t code)
{
    for (int k = 0; k < size; k++)
        (*r)[size_t(offset + k)] = uint8_t(code >> (8 * k));
}

struct HistoryTest : testing::Test {
    SnapshotHistory history;
    const Record fallback = state_of(0xee);

    void store(const std::vector<int32_t>& frames)
    {
        for (int32_t f : frames)
            history_store(&history, f, state_of(f).data());
    }
    Record at(int32_t frame) const
    {
        Record out;
        history_state(history, frame, fallback.data(), out.data());
        return out;
    }
};

TEST_F(HistoryTest, EachFrameGetsTheStateItShould)
{
    const struct {
        const char* what;
        std::vector<int32_t> stored;
        int32_t frame;
        Record expected;
    } cases[] = {
        {"empty: the fallback", {}, 10, state_of(0xee)},
        {"a stored frame", {10, 20, 30}, 20, state_of(20)},
        {"the newest stored frame", {10, 20, 30}, 30, state_of(30)},
        {"between two: blended", {10, 20, 30}, 15, blend(state_of(10), state_of(20), 0.5f)},
        {"a quarter of the way", {10, 20, 30}, 22, blend(state_of(20), state_of(30), 0.2f)},
        {"before everything: the oldest", {10, 20, 30}, 5, state_of(10)},
        {"after everything: the newest", {10, 20, 30}, 31, state_of(30)},
        {"after everything, one stored", {10}, 1000, state_of(10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        history_clear(&history);
        store(c.stored);
        EXPECT_EQ(at(c.frame), c.expected);
    }
}

TEST_F(HistoryTest, TheRingWrapsAfter128)
{
    for (int32_t f = 1; f <= history_length; f++)
        history_store(&history, f, state_of(f).data());
    EXPECT_EQ(history.newest, 0); // 127 wrapped to 0
    EXPECT_EQ(at(0), fallback) << "a full ring has no entry before its oldest";
    EXPECT_EQ(at(1), state_of(1)) << "its oldest frame";
    EXPECT_EQ(at(2), state_of(2));
    EXPECT_EQ(at(128), state_of(128));

    // 72 more: frames 73 to 200 are left, the newest at index 72.
    for (int32_t f = history_length + 1; f <= 200; f++)
        history_store(&history, f, state_of(f).data());
    EXPECT_EQ(history.newest, 72);
    EXPECT_EQ(at(72), fallback);
    EXPECT_EQ(at(73), state_of(73));
    EXPECT_EQ(at(74), state_of(74));
    EXPECT_EQ(at(150), state_of(150));
    EXPECT_EQ(at(201), state_of(200));

    // A second state for the newest frame is not stored.
    history_store(&history, 200, state_of(1).data());
    EXPECT_EQ(history.newest, 72);
    EXPECT_EQ(at(200), state_of(200));

    history_clear(&history);
    EXPECT_EQ(history.newest, 0);
    EXPECT_EQ(at(150), fallback);
}

// The blend of one field, every other byte of both states alike.
TEST(Interpolate, FieldByField)
{
    const struct {
        const char* what;
        int offset, size;
        uint32_t a, b;
        float t;
        uint32_t expected;
    } cases[] = {
        {"position x halfway", 0, 3, 0, 0xffffff, 0.5f, 0x7fffff},
        {"position z backwards", 6, 3, 3000, 1000, 0.25f, 2500},
        {"equal codes stay exact", 3, 3, 12345678, 12345678, 0.3f, 12345678},
        {"steering", 17, 1, 0, 255, 0.25f, 63},
        {"fork", 19, 1, 200, 100, 0.5f, 150},
        {"torso y", 22, 2, 1000, 2000, 0.3f, 1300},
        {"engine", 37, 2, 65535, 0, 0.5f, 32767},
        {"front wheel", 34, 1, 100, 120, 0.5f, 110},
        {"rear wheel a little back", 35, 1, 120, 100, 0.5f, 110},
        // 250 to 5 is forward through the end of the turn: 250, 252.5, ...
        {"wheel forward round the end, before it", 34, 1, 250, 5, 0.25f, 252},
        {"wheel forward round the end, past it", 34, 1, 250, 5, 0.75f, 2},
        // 5 to 250 went backwards through it.
        {"wheel back round the end, before it", 35, 1, 5, 250, 0.25f, 2},
        {"wheel back round the end, past it", 35, 1, 5, 250, 0.75f, 252},
        // More than an eighth of a turn back reads as the rest of the turn
        // forwards: 200 to 100 is 200 to 355.
        {"wheel more than an eighth back", 34, 1, 200, 100, 0.5f, 22},
        // The state byte: the earlier high nibble, the low one blended and
        // cut to an integer.
        {"state: gear 2 to 7", 36, 1, 0x52, 0xa7, 0.5f, 0x54},
        {"state: nearly there", 36, 1, 0x52, 0xa7, 0.99f, 0x56},
        {"state: thrown off to first gear", 36, 1, 0xf7, 0x30, 0.5f, 0xf3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Record a = state_of(0x81), b = state_of(0x81);
        set_field(&a, c.offset, c.size, c.a);
        set_field(&b, c.offset, c.size, c.b);
        const Record out = blend(a, b, c.t);
        EXPECT_EQ(field(out, c.offset, c.size), c.expected);
    }
}

// A quaternion as four codes, component q as floor((q + 1) / 2 x 65535).
void set_quaternion(Record* r, int offset, const double q[4])
{
    for (int k = 0; k < 4; k++)
        set_field(r, offset + 2 * k, 2, uint32_t(std::floor((q[k] + 1) / 2 * 65535)));
}

TEST(Interpolate, OrientationsTurnTheShortWay)
{
    const double pi = 3.14159265358979;
    // Upright, and turned a quarter turn about y; halfway is an eighth.
    const double upright[4] = {1, 0, 0, 0};
    const double quarter[4] = {std::cos(pi / 4), 0, std::sin(pi / 4), 0};
    const double negated[4] = {-quarter[0], 0, -quarter[2], 0};
    const double eighth[4] = {std::cos(pi / 8), 0, std::sin(pi / 8), 0};
    for (int offset : {9, 26}) {
        SCOPED_TRACE(offset);
        Record a = state_of(0), b = state_of(0), back = state_of(0);
        set_quaternion(&a, offset, upright);
        set_quaternion(&b, offset, quarter);
        set_quaternion(&back, offset, negated);
        const Record out = blend(a, b, 0.5f), flipped = blend(a, back, 0.5f);
        for (int k = 0; k < 4; k++) {
            const double code = std::floor((eighth[k] + 1) / 2 * 65535);
            const double negated_code = std::floor((1 - eighth[k]) / 2 * 65535);
            EXPECT_NEAR(field(out, offset + 2 * k, 2), code, 2) << k;
            // The same turn written with the other sign: blended the short
            // way too, and given b's sign.
            EXPECT_NEAR(field(flipped, offset + 2 * k, 2), negated_code, 2) << k;
        }
    }
}

} // namespace
