#include "track/roost.h"

#include "assets/registry.h"
#include "base/alloc.h"
#include "base/launch.h"
#include "base/message_log.h"
#include "data/stream.h"
#include "track/lighting.h"
#include "track/objects.h"
#include "track/terrain.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <xmmintrin.h>

RoostPool roost_pool;

namespace {

constexpr float step = 1.0f / 128;
constexpr float gravity = 32;
// A particle's dirt byte: 255 stands for a quarter of a foot.
constexpr float dirt_per_foot = 1020;
constexpr float most_dirt = 0.25f;
// Disturbed ground darkens towards this offset from its lit colour.
constexpr int dark_offset[3] = {-32, -64, -64};
// More decals than a track could show is a broken file.
constexpr int32_t max_decals = 4096;

bool finite3(const float v[3])
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

void hide_sprite(int32_t sprite)
{
    if (sprite >= 0 && sprite < track_objects.billboard_count)
        track_objects.billboards[sprite].texture = 0;
}

uint8_t saturate(int v)
{
    return uint8_t(std::clamp(v, 0, 255));
}

// The hash dither of a shading change: small changes average out over the
// samples and the frames.
float dither(int32_t frame, int32_t a, int32_t b)
{
    const uint32_t k = 29773421u;
    const uint32_t h = uint32_t(frame) * k + uint32_t(b) * k + uint32_t(a) * k + 12345u;
    return float((h >> 16) & 4095u) / 4095.0f;
}

bool inside(const Terrain* t, int32_t i, int32_t j)
{
    return i >= 0 && j >= 0 && i < t->samples && j < t->samples;
}

// Pulls stored sample (a, b), whose light gives fresh, towards fresh plus
// target, by factor.
void pull_shading(Terrain* t, int32_t a, int32_t b, const uint8_t fresh[3], const int target[3], float factor,
                  int32_t frame)
{
    uint8_t* stored = t->shading + (size_t(b) * size_t(t->samples) + size_t(a)) * 3;
    const float h = dither(frame, a, b);
    for (int c = 0; c < 3; c++) {
        const int diff = int(stored[c]) - int(fresh[c]);
        const float o = float(target[c] - diff) * factor;
        const float r = std::floor(o);
        const int add = int(r) + (o - r > h ? 1 : 0);
        stored[c] = saturate(int(stored[c]) + add);
    }
}

// A height change of sample (i, j), inside the grid; none while the heights
// are locked.
void raise_sample(Terrain* t, int32_t i, int32_t j, float delta)
{
    if (t->heights_locked)
        return;
    float& h = t->heights[size_t(j) * size_t(t->samples) + size_t(i)];
    h += delta;
    t->modified = true;
    t->max_height = std::max(t->max_height, h);
    t->min_height = std::min(t->min_height, h);
}

} // namespace

void reset_roost(RoostPool* pool)
{
    for (int32_t i = 0; i < roost_particle_count; i++) {
        RoostParticle& p = pool->particles[i];
        p = {};
        p.sprite = i;
        p.next = i + 1 < roost_particle_count ? i + 1 : -1;
        hide_sprite(i);
    }
    pool->free_head = 0;
    pool->live_head = -1;
    pool->live = 0;
    pool->thrown = pool->landed = pool->refused = 0;
}

bool spawn_particle(RoostPool* pool, Terrain* terrain, const float position[3], const float velocity[3], float amount,
                    const RoostType* roost, int32_t frame)
{
    // A number that is not finite would reach the ground's heights.
    if (!finite3(position) || !finite3(velocity) || !roost)
        return false;
    if (pool->free_head < 0) {
        pool->refused++;
        return false;
    }
    const int32_t index = pool->free_head;
    RoostParticle& p = pool->particles[index];
    pool->free_head = p.next;
    memcpy(p.position, position, sizeof p.position);
    memcpy(p.velocity, velocity, sizeof p.velocity);
    const float carried = std::isfinite(amount) ? std::clamp(amount, 0.0f, most_dirt) : 0;
    p.dirt = uint8_t(std::min(255, int(carried * dirt_per_foot)));
    p.roost = roost;
    if (terrain)
        dig(terrain, position[0], position[2], -float(p.dirt) * launch.erode_rate / dirt_per_foot, frame);
    if (p.sprite >= 0 && p.sprite < track_objects.billboard_count) {
        Billboard& b = track_objects.billboards[p.sprite];
        b.x = position[0];
        b.y = position[1];
        b.z = position[2];
        b.height = roost->size;
        b.aspect = 1;
        b.texture = roost->texture;
        memcpy(b.color, roost->colour, sizeof b.color);
    }
    p.next = pool->live_head;
    pool->live_head = index;
    pool->live++;
    pool->thrown++;
    return true;
}

double dirt_in_flight(const RoostPool* pool)
{
    double sum = 0;
    for (int32_t i = pool->live_head; i >= 0; i = pool->particles[i].next)
        sum += double(pool->particles[i].dirt) * launch.erode_rate / dirt_per_foot;
    return sum;
}

void update_roost(RoostPool* pool, Terrain* terrain, int32_t frame)
{
    int32_t* link = &pool->live_head;
    while (*link >= 0) {
        const int32_t index = *link;
        RoostParticle& p = pool->particles[index];
        const RoostType& roost = *p.roost;
        for (int k = 0; k < 3; k++)
            p.position[k] += p.velocity[k] * step;
        for (int k = 0; k < 3; k++)
            p.velocity[k] -= p.velocity[k] * (step * roost.drag);
        p.velocity[1] -= gravity * step;
        if (p.sprite >= 0 && p.sprite < track_objects.billboard_count) {
            Billboard& b = track_objects.billboards[p.sprite];
            b.x = p.position[0];
            b.y = p.position[1];
            b.z = p.position[2];
            b.height += roost.grow * step;
            for (int c = 0; c < 4; c++)
                b.color[c] = saturate(int(b.color[c]) + int(roost.fade[c]));
        }
        // Climbing, it flies on through a hill; falling, it lands on the
        // ground (on the field's edge when off it).
        bool lands = false;
        if (!finite3(p.position) || !finite3(p.velocity))
            lands = true;
        else if (p.velocity[1] < 0 && terrain && terrain_height(terrain, p.position[0], p.position[2]) > p.position[1])
            lands = true;
        else if (!terrain && p.position[1] < -1000)
            lands = true;
        if (!lands) {
            link = &p.next;
            continue;
        }
        hide_sprite(p.sprite);
        if (terrain && finite3(p.position))
            dig(terrain, p.position[0], p.position[2], float(p.dirt) * launch.erode_rate / dirt_per_foot, frame);
        *link = p.next;
        p.next = pool->free_head;
        pool->free_head = index;
        pool->live--;
        pool->landed++;
    }
}

void relight_sample(const Terrain* t, int32_t i, int32_t j, uint8_t out[3])
{
    const int32_t n = t->samples;
    const float s = t->spacing;
    // The heights of the sample and its eight neighbours (indices held to
    // the grid; their x and z are not), taken round the ring from (-1, -1).
    static const int32_t ring[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
    const bool interior = i > 0 && j > 0 && i < n - 1 && j < n - 1;
    const size_t centre = size_t(std::clamp(j, 0, n - 1)) * size_t(n) + size_t(std::clamp(i, 0, n - 1));
    const float hc = t->heights[centre];
    float dh[8];
    for (int k = 0; k < 8; k++) {
        size_t index;
        if (interior)
            index = centre + size_t(ptrdiff_t(ring[k][1]) * n + ring[k][0]);
        else
            index = size_t(std::clamp(j + ring[k][1], 0, n - 1)) * size_t(n) + size_t(std::clamp(i + ring[k][0], 0, n - 1));
        dh[k] = t->heights[index] - hc;
    }
    // The normals of the eight triangles round it, (next - c) x (this - c),
    // each made unit, summed. With the ring's offsets in sample units the
    // cross product is s (p, s, q), and its direction that of (p, s, q); the
    // eight are made unit four at a time (each lane rounds as one alone).
    alignas(16) float px[8], py[8], pz[8], scale[8];
    for (int k = 0; k < 8; k++) {
        const int m = (k + 1) & 7;
        px[k] = dh[m] * float(ring[k][1]) - float(ring[m][1]) * dh[k];
        py[k] = s;
        pz[k] = float(ring[m][0]) * dh[k] - dh[m] * float(ring[k][0]);
    }
    for (int k = 0; k < 8; k += 4) {
        const __m128 x = _mm_load_ps(px + k), y = _mm_load_ps(py + k), z = _mm_load_ps(pz + k);
        const __m128 length = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z)));
        _mm_store_ps(scale + k, _mm_div_ps(_mm_set1_ps(1), length));
    }
    float sx = 0, sy = 0, sz = 0;
    for (int k = 0; k < 8; k++) {
        sx += px[k] * scale[k];
        sy += py[k] * scale[k];
        sz += pz[k] * scale[k];
    }
    const float length = std::sqrt(sx * sx + sy * sy + sz * sz);
    float lit = 0;
    if (length > 0) {
        const float* sun = lighting.sun_vector;
        lit = std::clamp((sx * sun[0] + sy * sun[1] + sz * sun[2]) / length, 0.0f, 1.0f);
    }
    if (t->shadow)
        lit *= 1 - float(t->shadow[centre]) / 255;
    for (int q = 0; q < 3; q++) {
        const float channel = (lighting.sun_color[q] * lit + lighting.ambient[q]) / 2;
        out[q] = uint8_t(std::clamp(int(channel * 255), 0, 255));
    }
}

void relight_rect(Terrain* t, int32_t i0, int32_t j0, int32_t i1, int32_t j1)
{
    if (!t->shading)
        return;
    const int32_t last = t->samples - 1;
    i0 = std::clamp(i0, 0, last);
    i1 = std::clamp(i1, 0, last);
    j0 = std::clamp(j0, 0, last);
    j1 = std::clamp(j1, 0, last);
    for (int32_t j = j0; j <= j1; j++)
        for (int32_t i = i0; i <= i1; i++) {
            const size_t k = size_t(j) * size_t(t->samples) + size_t(i);
            relight_sample(t, i, j, t->shading + k * 3);
            if (t->lit)
                memcpy(t->lit + k * 3, t->shading + k * 3, 3);
        }
    // The far-ground textures over it are the renderer's to make again.
    t->terrain_version++;
}

namespace {

// The disturbed ground darkens, each moved sample by its share; fresh holds
// the light of the region from (ia, ja).
void darken(Terrain* t, int32_t i0, int32_t j0, int32_t ia, int32_t ja, const float weight[4][4], float total,
            const uint8_t fresh[6][6][3], int32_t frame)
{
    for (int b = 0; b < 4; b++)
        for (int a = 0; a < 4; a++) {
            const int32_t i = i0 - 1 + a, j = j0 - 1 + b;
            if (inside(t, i, j))
                pull_shading(t, i, j, fresh[j - ja][i - ia], dark_offset, weight[b][a] / total / 16, frame);
        }
}

} // namespace

void dig(Terrain* t, float x, float z, float amount, int32_t frame)
{
    if (amount == 0 || !std::isfinite(amount) || !std::isfinite(x) || !std::isfinite(z) || !t || !t->heights)
        return;
    const float u = x * t->inv_spacing, v = z * t->inv_spacing;
    // Far off the field nothing is touched (and the indices stay small).
    const float reach = float(t->samples) + 4;
    if (!(u > -4 && v > -4 && u < reach && v < reach))
        return;
    const int32_t i0 = int32_t(std::floor(u)), j0 = int32_t(std::floor(v));
    float weight[4][4];
    float total = 0;
    for (int b = 0; b < 4; b++)
        for (int a = 0; a < 4; a++) {
            const float du = u - float(i0 - 1 + a), dv = v - float(j0 - 1 + b);
            const float r = std::sqrt(du * du + dv * dv);
            float w = 0;
            if (r <= 2) {
                const float q = r / 2;
                w = 1 - 3 * q * q + 2 * q * q * q;
            }
            weight[b][a] = w;
            total += w;
        }
    if (!(total > 0))
        return;
    const int32_t n = t->samples;
    if (t->shading && !t->lit) {
        t->lit = static_cast<uint8_t*>(alloc_or_die(size_t(n) * size_t(n) * 3));
        t->lit_known = static_cast<uint8_t*>(alloc_or_die((size_t(n) * size_t(n) + 7) / 8));
        memset(t->lit_known, 0, (size_t(n) * size_t(n) + 7) / 8);
    }
    // The shading of every sample whose light the dig changes (the 4 x 4 it
    // moves and the ring round them) keeps its hand-painted detail: the
    // stored colour less what the light gives, noted before and put back on
    // the new light after. Relighting the 3 x 3 round each moved sample in
    // turn comes to the same, as every change to a sample's light is
    // followed by its relighting; here each is lit twice instead of up to
    // eighteen times.
    const int32_t ia = std::clamp(i0 - 2, 0, n - 1), ib = std::clamp(i0 + 3, 0, n - 1);
    const int32_t ja = std::clamp(j0 - 2, 0, n - 1), jb = std::clamp(j0 + 3, 0, n - 1);
    if (t->shading) {
        int32_t* box = t->dug_box;
        const bool empty = box[0] > box[2];
        box[0] = empty ? ia : std::min(box[0], ia);
        box[1] = empty ? ja : std::min(box[1], ja);
        box[2] = empty ? ib : std::max(box[2], ib);
        box[3] = empty ? jb : std::max(box[3], jb);
    }
    int detail[6][6][3];
    uint8_t fresh[6][6][3];
    if (t->shading)
        for (int32_t j = ja; j <= jb; j++)
            for (int32_t i = ia; i <= ib; i++) {
                const size_t k = size_t(j) * size_t(n) + size_t(i);
                // The light of a sample is kept once a dig has lit it: the
                // next dig near it need not light it again.
                if (!(t->lit_known[k / 8] & (1u << (k % 8)))) {
                    relight_sample(t, i, j, t->lit + k * 3);
                    t->lit_known[k / 8] = uint8_t(t->lit_known[k / 8] | (1u << (k % 8)));
                }
                memcpy(fresh[j - ja][i - ia], t->lit + k * 3, 3);
                const uint8_t* stored = t->shading + k * 3;
                for (int c = 0; c < 3; c++)
                    detail[j - ja][i - ia][c] = int(stored[c]) - int(fresh[j - ja][i - ia][c]);
            }
    for (int b = 0; b < 4; b++)
        for (int a = 0; a < 4; a++) {
            const int32_t i = i0 - 1 + a, j = j0 - 1 + b;
            if (inside(t, i, j))
                raise_sample(t, i, j, amount * weight[b][a] / total);
        }
    if (!t->shading)
        return;
    if (t->heights_locked)
        return darken(t, i0, j0, ia, ja, weight, total, fresh, frame);
    // Only a sample next to one that moved has new light: the moved samples
    // (region index a + 1, b + 1) and their neighbours.
    bool relit[6][6] = {};
    for (int b = 0; b < 4; b++)
        for (int a = 0; a < 4; a++)
            if (weight[b][a] > 0 && inside(t, i0 - 1 + a, j0 - 1 + b))
                for (int db = 0; db < 3; db++)
                    for (int da = 0; da < 3; da++)
                        relit[b + db][a + da] = true;
    for (int32_t j = ja; j <= jb; j++)
        for (int32_t i = ia; i <= ib; i++) {
            uint8_t* lit = fresh[j - ja][i - ia];
            if (!relit[j - (j0 - 2)][i - (i0 - 2)])
                continue;
            relight_sample(t, i, j, lit);
            const size_t k = size_t(j) * size_t(n) + size_t(i);
            memcpy(t->lit + k * 3, lit, 3);
            uint8_t* stored = t->shading + k * 3;
            for (int c = 0; c < 3; c++)
                stored[c] = saturate(int(lit[c]) + detail[j - ja][i - ia][c]);
        }
    darken(t, i0, j0, ia, ja, weight, total, fresh, frame);
}

void free_decals(Decals* decals)
{
    free(decals->list);
    for (auto& row : decals->bins)
        for (DecalBin& bin : row)
            free(bin.decals);
    *decals = {};
}

void add_decal_to_bins(Decals* decals, float world_size, int32_t index)
{
    if (index < 0 || index >= decals->count || !(world_size > 0))
        return;
    const Decal& d = decals->list[index];
    const float ex = std::fabs(d.size * d.aspect * d.cos_angle / 2) + std::fabs(d.sin_angle * d.size / 2);
    const float ez = std::fabs(d.cos_angle * d.size / 2) + std::fabs(d.size * d.aspect * d.sin_angle / 2);
    auto bin_of = [&](float v) {
        const float b = std::floor(v / world_size * float(decal_bins_per_side));
        return int32_t(std::clamp(b, 0.0f, float(decal_bins_per_side - 1)));
    };
    for (int32_t bz = bin_of(d.z - ez); bz <= bin_of(d.z + ez); bz++)
        for (int32_t bx = bin_of(d.x - ex); bx <= bin_of(d.x + ex); bx++) {
            DecalBin& bin = decals->bins[bz][bx];
            if (bin.count == bin.capacity) {
                const int32_t capacity = bin.capacity ? bin.capacity * 2 : 4;
                bin.decals = static_cast<int32_t*>(realloc_or_die(bin.decals, size_t(capacity) * sizeof(int32_t)));
                bin.capacity = capacity;
            }
            int32_t k = bin.count;
            while (k > 0 && bin.decals[k - 1] > index) {
                bin.decals[k] = bin.decals[k - 1];
                k--;
            }
            bin.decals[k] = index;
            bin.count++;
        }
}

void load_decals(Decals* decals, float world_size, DataStream* in, const char* file)
{
    free_decals(decals);
    if (!in)
        return;
    char line[1200];
    for (int number = 1; data_gets(in, line, sizeof line); number++) {
        Decal d = {};
        char name[1024];
        const int read = data_sscan(line, " [ %f %f ] %f %f %f %1023s", &d.x, &d.z, &d.angle, &d.size, &d.aspect, name);
        if (read <= 0) {
            const char* p = line;
            while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
                p++;
            if (!*p)
                continue; // a blank line
        }
        if (read != 6) {
            post_messagef("Decals \"%s\" line %d: not \"[x z] angle size aspect texture\"; left out", file, number);
            continue;
        }
        // On the field, and of a size a track could show.
        if (!(d.x >= 0 && d.x <= world_size && d.z >= 0 && d.z <= world_size)) {
            post_messagef("Decals \"%s\" line %d: (%g, %g) is off the field; left out", file, number, double(d.x),
                          double(d.z));
            continue;
        }
        if (!(std::fabs(d.angle) <= 1000 && d.size > 0 && d.size <= world_size && d.aspect > 0 && d.aspect <= 1000)) {
            post_messagef("Decals \"%s\" line %d: angle, size (0 to the field's width) or aspect (0 to 1000) out of "
                          "range; left out",
                          file, number);
            continue;
        }
        if (decals->count >= max_decals) {
            post_messagef("Decals \"%s\": more than %d decals; the rest are left out", file, int(max_decals));
            break;
        }
        d.texture = register_texture(name);
        // Without a renderer (headless) nothing is drawn, and nothing loads.
        if (renderer_present() && d.texture == 0)
            continue;
        d.texture_name = intern_string(name);
        d.sin_angle = std::sin(d.angle);
        d.cos_angle = std::cos(d.angle);
        if (decals->count == decals->capacity) {
            const int32_t capacity = decals->capacity ? decals->capacity * 2 : 16;
            decals->list = static_cast<Decal*>(realloc_or_die(decals->list, size_t(capacity) * sizeof(Decal)));
            decals->capacity = capacity;
        }
        decals->list[decals->count++] = d;
    }
    for (int32_t i = 0; i < decals->count; i++)
        add_decal_to_bins(decals, world_size, i);
}

bool save_decals(const Decals* decals, DataStream* out)
{
    for (int32_t i = 0; i < decals->count; i++) {
        const Decal& d = decals->list[i];
        if (data_printf(out, "[%f %f] %f %f %f %s\n", double(d.x), double(d.z), double(d.angle), double(d.size),
                        double(d.aspect), d.texture_name ? d.texture_name : "") < 0)
            return false;
    }
    return true;
}
