/*
 * Keeps a window's key events in a fixed ring, sorted by time. Posting inserts by shifting later
 * events one slot toward the tail, and taking pops the head, which is the earliest event. Each
 * slot packs the code and release flag into one word, with the times in parallel arrays; head and
 * count are the state all calls share.
 */
#include "koru_device/event_queue.h"

namespace {

const uint32_t released_bit = 0x80000000u;

int slot(const EventQueue* q, int i)
{
    // i counts from the head and wraps: head 250, i 10 gives slot 4.
    return (q->head + i) % event_queue_capacity;
}

bool take_head(EventQueue* q, KoruEvent* event)
{
    int h = q->head;
    event->code = int32_t(q->words[h] & ~released_bit);
    event->pressed = (q->words[h] & released_bit) == 0;
    event->seconds = q->seconds[h];
    event->microseconds = q->microseconds[h];
    q->head = (q->head + 1) % event_queue_capacity;
    q->count--;
    return true;
}

} // namespace

int compare_event_times(int32_t s1, int32_t us1, int32_t s2, int32_t us2)
{
    // Wrapping subtraction: s1 = -2147483647 against s2 = 2147483647 gives 2, so s1 counts as
    // later.
    int32_t ds = int32_t(uint32_t(s1) - uint32_t(s2));
    if (ds != 0)
        return ds < 0 ? -1 : 1;
    return us1 < us2 ? -1 : us1 > us2 ? 1 : 0;
}

bool event_queue_post(EventQueue* q, int32_t code, bool pressed, int32_t seconds, int32_t microseconds)
{
    if (q->count >= event_queue_capacity)
        return false;
    // Stored at the end, then moved back past every later event.
    int at = q->count;
    while (at > 0) {
        int before = slot(q, at - 1);
        // Stopping on equal times keeps same-time events in the order they were posted.
        if (compare_event_times(q->seconds[before], q->microseconds[before], seconds, microseconds) <= 0)
            break;
        int here = slot(q, at);
        q->words[here] = q->words[before];
        q->seconds[here] = q->seconds[before];
        q->microseconds[here] = q->microseconds[before];
        at--;
    }
    int here = slot(q, at);
    q->words[here] = uint32_t(code) & ~released_bit;
    if (!pressed)
        q->words[here] |= released_bit;
    q->seconds[here] = seconds;
    q->microseconds[here] = microseconds;
    q->count++;
    return true;
}

bool event_queue_take(EventQueue* q, KoruEvent* event)
{
    if (q->count <= 0)
        return false;
    return take_head(q, event);
}

bool event_queue_take_before(EventQueue* q, int32_t seconds, int32_t microseconds, KoruEvent* event)
{
    if (q->count <= 0)
        return false;
    int h = q->head;
    // The head is the earliest event, so a later head means nothing qualifies.
    if (compare_event_times(q->seconds[h], q->microseconds[h], seconds, microseconds) > 0)
        return false;
    return take_head(q, event);
}
