#include "track/shape.h"

#include "base/alloc.h"
#include "base/message_log.h"
#include "data/home.h"
#include "data/stream.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// More spheres than any part needs; a count beyond it is a damaged file, not
// a reason to allocate gigabytes.
const int32_t max_spheres = 100000;

struct ShapeCache {
    CollisionShape** items;
    int32_t count;
    int32_t capacity;
};

ShapeCache cache;

char* copy_name(const char* name)
{
    size_t length = strlen(name) + 1;
    char* copy = static_cast<char*>(alloc_or_die(length));
    memcpy(copy, name, length);
    return copy;
}

void free_shape(CollisionShape* shape)
{
    free(shape->name);
    free(shape->spheres);
    free(shape);
}

// Least bytes a sphere record takes: seven numbers, each a digit after a
// separator.
const int64_t min_sphere_bytes = 14;

// Values a physics contact can be built from, each finite and within what a
// part or a statue can be: centres within 1000 ft of the body's origin and
// radii above 0 up to 1000 ft; grip up to 3 (as for the ground); stiffness up
// to 1e6 lbf/ft and damping up to 1e5 lbf per ft/s, forty times a tyre's,
// beyond which a contact's forces overwhelm the physics step. Neither may be
// negative, and they may not both be 0, or the contact's softness would
// divide by zero. Null when the sphere is sound, else what is wrong.
const char* sphere_fault(const CollisionSphere& s)
{
    const float values[] = {s.centre[0], s.centre[1], s.centre[2], s.radius, s.friction, s.stiffness, s.damping};
    for (float v : values)
        if (!std::isfinite(v))
            return "a number that is not finite";
    for (float c : s.centre)
        if (!(c >= -1000 && c <= 1000))
            return "its centre more than 1000 ft from the body";
    if (!(s.radius > 0 && s.radius <= 1000))
        return "a radius outside 0..1000 ft (above 0)";
    if (!(s.friction >= 0 && s.friction <= 3))
        return "a friction outside 0..3";
    if (!(s.stiffness >= 0 && s.stiffness <= 1e6f))
        return "a stiffness outside 0..1e6 lbf/ft";
    if (!(s.damping >= 0 && s.damping <= 1e5f))
        return "a damping outside 0..1e5 lbf per ft/s";
    if (!(s.stiffness + s.damping > 0))
        return "neither stiffness nor damping";
    return nullptr;
}

// Refuses the file, naming it and what is wrong in the message log (which
// also logs it), unless the stream has reported its own damage already.
void report(const DataStream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
void report(const DataStream* stream, const char* format, ...)
{
    if (data_error(stream))
        return;
    char what[512];
    va_list args;
    va_start(args, format);
    vsnprintf(what, sizeof what, format, args);
    va_end(args);
    post_messagef("Can't read \"%s\": %s", *data_name(stream) ? data_name(stream) : "(unnamed data)", what);
}

CollisionShape* refuse(DataStream* stream, CollisionShape* shape)
{
    data_close(stream);
    if (shape)
        free_shape(shape);
    return nullptr;
}

CollisionShape* read_shape(const char* name)
{
    DataStream* stream = data_open(name, "rb");
    if (!stream)
        return nullptr;
    int32_t count = 0;
    // The count must stand alone: a file that starts with a sphere record
    // instead would otherwise pass its first coordinate off as the count.
    bool counted = data_scan(stream, "%d", &count) == 1;
    int after = counted ? data_getc(stream) : -1;
    bool separated = after < 0 || after == ' ' || after == '\t' || after == '\n' || after == '\r';
    if (!counted || !separated) {
        report(stream, "no sphere count at the start");
        return refuse(stream, nullptr);
    }
    if (count < 0 || count > max_spheres) {
        report(stream, "sphere count %d is outside 0..%d", int(count), int(max_spheres));
        return refuse(stream, nullptr);
    }
    const int64_t need = min_sphere_bytes * count - 1;
    const int64_t left = data_remaining(stream);
    if (count > 0 && left >= 0 && left < need) {
        report(stream, "claims %d spheres, which need %lld bytes, but only %lld follow", int(count),
                    (long long)need, (long long)left);
        return refuse(stream, nullptr);
    }
    auto* shape = static_cast<CollisionShape*>(alloc_or_die(sizeof(CollisionShape)));
    *shape = {};
    shape->name = copy_name(name);
    // The spheres grow as records arrive (the count is only the header's
    // promise); the array is never empty, so an instance always has one.
    int32_t capacity = 1;
    shape->spheres = static_cast<CollisionSphere*>(alloc_or_die(sizeof(CollisionSphere)));
    for (int32_t i = 0; i < count; i++) {
        if (i == capacity) {
            capacity = std::min(count, capacity * 2);
            const size_t bytes = size_t(capacity) * sizeof(CollisionSphere);
            shape->spheres = static_cast<CollisionSphere*>(realloc_or_die(shape->spheres, bytes));
        }
        CollisionSphere& s = shape->spheres[i];
        bool ok = data_scan(stream, "%f", &s.centre[0]) == 1 && data_scan(stream, "%f", &s.centre[1]) == 1 &&
                  data_scan(stream, "%f", &s.centre[2]) == 1 &&
                  data_scan(stream, "%f %f %f %f", &s.radius, &s.friction, &s.stiffness, &s.damping) == 4;
        if (!ok) {
            report(stream, "sphere %d of %d cannot be read", int(i + 1), int(count));
            return refuse(stream, shape);
        }
        if (const char* fault = sphere_fault(s)) {
            report(stream, "sphere %d has %s", int(i + 1), fault);
            return refuse(stream, shape);
        }
        shape->sphere_count = i + 1;
        float reach =
            std::sqrt(s.centre[0] * s.centre[0] + s.centre[1] * s.centre[1] + s.centre[2] * s.centre[2]) + s.radius;
        if (reach > shape->bound)
            shape->bound = reach;
    }
    if (data_error(stream))
        return refuse(stream, shape); // the stream has said what is wrong
    data_close(stream);
    return shape;
}

} // namespace

const CollisionShape* load_shape(const char* name)
{
    if (!name)
        return nullptr;
    for (int32_t i = 0; i < cache.count; i++)
        if (strcmp(cache.items[i]->name, name) == 0)
            return cache.items[i];
    CollisionShape* shape = read_shape(name);
    if (!shape)
        return nullptr;
    if (cache.count == cache.capacity) {
        int32_t capacity = cache.capacity ? cache.capacity * 2 : 16;
        size_t bytes = size_t(capacity) * sizeof *cache.items;
        cache.items = static_cast<CollisionShape**>(realloc_or_die(cache.items, bytes));
        cache.capacity = capacity;
    }
    cache.items[cache.count++] = shape;
    return shape;
}

CollisionShape* shape_instance(const char* name)
{
    const CollisionShape* loaded = load_shape(name);
    if (!loaded)
        return nullptr;
    auto* instance = static_cast<CollisionShape*>(alloc_or_die(sizeof(CollisionShape)));
    *instance = *loaded;
    instance->name = copy_name(loaded->name);
    size_t bytes = size_t(loaded->sphere_count ? loaded->sphere_count : 1) * sizeof(CollisionSphere);
    instance->spheres = static_cast<CollisionSphere*>(alloc_or_die(bytes));
    memcpy(instance->spheres, loaded->spheres, size_t(loaded->sphere_count) * sizeof(CollisionSphere));
    instance->source = loaded;
    return instance;
}

void free_shape_instance(CollisionShape* instance)
{
    // A cached shape outlives every track; freeing it here would leave the
    // cache pointing at freed memory.
    if (instance && instance->source)
        free_shape(instance);
}

void clear_shape_cache()
{
    for (int32_t i = 0; i < cache.count; i++)
        free_shape(cache.items[i]);
    free(cache.items);
    cache = {};
}
