#include "bike/roost_emit.h"

#include "base/random.h"
#include "bike/bike.h"
#include "bike/body_math.h"
#include "bike/wheel_contact.h"
#include "track/roost.h"
#include "track/terrain.h"

#include <cmath>

using namespace bike_math;

namespace {

constexpr float step = 1.0f / 128;
constexpr float front_cone = 0.3926991f; // pi / 8
constexpr float rear_cone = 6.2831855f;  // 2 pi: no limit
constexpr float narrow_cone = 0.049087387f; // pi / 64, a wheel that does not spin

float low24(Random* random)
{
    return float(random_next(random) & 0xffffffu);
}

// A value in [-0.5, 0.5) for each axis, drawn x, y, z.
Vec3 jitter(Random* random)
{
    const float x = low24(random) * 5.960465e-8f - 0.5f;
    const float y = low24(random) * 5.960465e-8f - 0.5f;
    const float z = low24(random) * 5.960465e-8f - 0.5f;
    return {x, y, z};
}

Vec3 point_velocity(dBodyID body, Vec3 p)
{
    dVector3 v;
    dBodyGetPointVel(body, p.x, p.y, p.z, v);
    return {float(v[0]), float(v[1]), float(v[2])};
}

// v turned by angle about the unit axis a.
Vec3 rotate(Vec3 v, Vec3 a, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    return v * c + cross(a, v) * s + a * (dot(a, v) * (1 - c));
}

void throw_roost(const RoostType& roost, const WheelContact& w, int32_t n, float cone, Terrain* terrain,
                 RoostPool* pool, Random* random, int32_t frame)
{
    const Vec3 p = w.contact_point;
    const Vec3 vp = point_velocity(w.body, p);
    if (roost.slip_threshold * roost.slip_threshold > length_squared(vp))
        return;
    const Vec3 vb = body_velocity(w.body);
    const Vec3 spin = body_angular_velocity(w.body);
    const Vec3 c = body_position(w.body);
    const Vec3 axle = body_axis(w.body, 0);
    float angle = narrow_cone;
    if (dot(vb, vp) < 0) {
        // The tyre's ground side runs backwards: the wheel spins, and the
        // faster it spins the wider it throws. Equal speeds (no range) throw
        // at the fast angle from that speed on.
        const float slow2 = roost.slow_speed * roost.slow_speed, fast2 = roost.fast_speed * roost.fast_speed;
        const float w2 = length_squared(spin);
        float t = fast2 > slow2 ? (w2 - slow2) / (fast2 - slow2) : w2 >= fast2 ? 1.0f : 0.0f;
        t = t < 0 ? 0 : t > 1 ? 1 : t;
        const float wide = roost.slow_angle + t * (roost.fast_angle - roost.slow_angle);
        angle = cone < wide ? cone : wide;
    }
    // The throw starts round the tyre from the contact the way the wheel
    // turns: up the back of a wheel turning forwards, where the tread leaves
    // the ground. Turned the other way the points lie where the tread comes
    // down, and every particle is thrown into the ground at once.
    const float turn = dot(spin, axle) < 0 ? -1.0f : 1.0f;
    const float dirt = roost.dig * (w.depth < 0.1f ? w.depth : 0.1f);
    for (int32_t i = 0; i < n; i++) {
        const float theta = angle * low24(random) / float((1 << 24) - 1);
        Vec3 e = c + rotate(p - c, axle, turn * theta);
        Vec3 v = point_velocity(w.body, e);
        e = e + v * (step * float(i) / float(n));
        v = (v + jitter(random) * roost.randomize) * roost.vscale;
        const float position[3] = {e.x, e.y, e.z}, velocity[3] = {v.x, v.y, v.z};
        spawn_particle(pool, terrain, position, velocity, dirt, &roost, frame);
    }
}

void throw_splash(const RoostType& roost, const WheelContact& w, int32_t n, Terrain* terrain, RoostPool* pool,
                  Random* random, int32_t frame)
{
    const Vec3 normal = w.contact_normal;
    const Vec3 vb = body_velocity(w.body);
    const Vec3 along = vb - normal * dot(vb, normal);
    const float s = length(along);
    // Not moving along the ground: a splash has no way to go.
    if (!(s > 0) || !std::isfinite(s))
        return;
    const Vec3 t = along * (1 / s);
    const Vec3 q = cross(normal, t);
    const float r = s / std::sqrt(2.0f);
    const Vec3 jets[2] = {(normal + q) * r, (normal - q) * r};
    const float dirt = roost.dig * (w.depth < 0.1f ? w.depth : 0.1f);
    for (int32_t i = 0; i < n; i++) {
        const Vec3 j = jets[(i ^ frame) & 1];
        const Vec3 e = w.contact_point + j * (step * float(i) / float(n));
        Vec3 v = j + jitter(random) * roost.randomize;
        v = v * float(random_uniform(random) * roost.vscale);
        const float position[3] = {e.x, e.y, e.z}, velocity[3] = {v.x, v.y, v.z};
        spawn_particle(pool, terrain, position, velocity, dirt, &roost, frame);
    }
}

void emit_wheel(const WheelContact& w, float cone, int32_t cap, Terrain* terrain, RoostPool* pool, Random* random,
                int32_t frame)
{
    if (!(w.depth > 0) || !w.body)
        return;
    const Vec3 p = w.contact_point;
    if (!std::isfinite(p.x) || !std::isfinite(p.z))
        return;
    const TileMaterial& ground = terrain->materials[terrain_tile(terrain, p.x, p.z)];
    for (const RoostType& roost : ground.roost) {
        if (roost.kind == roost_none)
            break;
        int32_t count = int32_t(std::floor(roost.count));
        if (random_uniform(random) < double(roost.count - std::floor(roost.count)))
            count++;
        const int32_t n = cap < count ? cap : count;
        if (roost.kind == roost_roost)
            throw_roost(roost, w, n, cone, terrain, pool, random, frame);
        else if (roost.kind == roost_splash)
            throw_splash(roost, w, n, terrain, pool, random, frame);
    }
}

} // namespace

int32_t roost_budget(Random* random, int32_t frequency)
{
    const uint32_t draw = random_next(random);
    return frequency / 100 + (int32_t(draw % 100) < frequency % 100 ? 1 : 0);
}

void emit_roost(Bike* bike, Terrain* terrain, RoostPool* pool, Random* random, int32_t frequency, int32_t frame,
                bool simulated)
{
    if (!terrain || !bike)
        return;
    const int32_t cap = roost_budget(random, frequency);
    if (cap <= 0)
        return;
    WheelContact front = bike->front_contact, rear = bike->rear_contact;
    // A bike the step does not simulate (a demo's rider) had no tyre search:
    // where its wheels meet the ground is found here.
    if (!simulated)
        for (WheelContact* w : {&front, &rear})
            if (!find_wheel_contact(terrain, w, &w->contact_point, &w->contact_normal, &w->depth))
                w->depth = 0;
    emit_wheel(front, front_cone, cap, terrain, pool, random, frame);
    emit_wheel(rear, rear_cone, cap, terrain, pool, random, frame);
}
