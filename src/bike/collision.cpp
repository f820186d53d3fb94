#include "bike/collision.h"

#include "bike/assists.h"
#include "bike/bike.h"
#include "bike/body_math.h"
#include "bike/physics.h"
#include "bike/rider.h"
#include "bike/wheel_contact.h"
#include "track/objects.h"
#include "track/shape.h"
#include "track/terrain.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

using namespace bike_math;

namespace {

// Soft contacts with the friction pyramid on both friction directions.
constexpr int contact_mode = dContactSoftERP | dContactSoftCFM | dContactApprox1_1 | dContactApprox1_2;
constexpr float ground_stiffness = 2500, ground_damping = 250;
constexpr float force_limit = 1000; // lbf, a contact in force mode
constexpr float thrown_on_back_v2 = 25; // (5 ft/s)^2, torso upside down on the ground
constexpr float thrown_by_hit_v2 = 400; // (20 ft/s)^2, torso against an object or a bike
// A tyre meeting a shape is a sphere of the tube's radius at the ring point
// nearest the shape's sphere.
constexpr float tyre_friction = 1, tyre_stiffness = 25000, tyre_damping = 2500;
// Statues are looked for in the bins that the frame's square of this
// half-width covers.
constexpr float object_reach = 6;
// Added to the bounds that only skip work, never to a contact test itself.
constexpr float bound_slack = 1.0f / 1024;

// The five part shapes in the order they meet the ground and other shapes.
constexpr int part_order[] = {body_frame, body_steering, body_fork_lower, body_swingarm, body_torso};
// A bike's seven instances in the order they meet another bike.
constexpr int bike_order[] = {body_front_wheel, body_rear_wheel, body_frame,   body_steering,
                              body_fork_lower,  body_swingarm,   body_torso};

Vec3 unit_or(Vec3 v, Vec3 fallback)
{
    float l2 = length_squared(v);
    if (!(l2 > 0) || !std::isfinite(l2))
        return fallback;
    return v * (1 / std::sqrt(l2));
}

void set_contact_geometry(dContact* contact, Vec3 point, Vec3 normal, float depth)
{
    contact->geom.pos[0] = point.x;
    contact->geom.pos[1] = point.y;
    contact->geom.pos[2] = point.z;
    contact->geom.normal[0] = normal.x;
    contact->geom.normal[1] = normal.y;
    contact->geom.normal[2] = normal.z;
    contact->geom.depth = depth;
}

// A soft contact of stiffness K and damping D, pushing body1 along the
// normal. False, and no joint, when the softness is not a number the
// solver can use (K dt + D of 0 would make the contact infinitely stiff).
bool soft_contact(dBodyID body1, dBodyID body2, Vec3 point, Vec3 normal, float depth, float mu, float k, float d)
{
    float sum = k * dt + d;
    if (!(sum > 0) || !std::isfinite(sum) || (!body1 && !body2))
        return false;
    dContact contact{};
    contact.surface.mode = contact_mode;
    contact.surface.mu = mu;
    contact.surface.soft_erp = k * dt / sum;
    contact.surface.soft_cfm = 1 / sum;
    set_contact_geometry(&contact, point, normal, depth);
    dJointID joint = dJointCreateContact(physics.world, physics.contact_group, &contact);
    dJointAttach(joint, body1, body2);
    return true;
}

Vec3 velocity_at(dBodyID body, Vec3 point)
{
    return body ? point_velocity(body, point) : Vec3{0, 0, 0};
}

// Boxes further apart than the slack on some axis: nothing in one meets
// anything in the other. An empty box (low above high) is apart from all.
bool boxes_apart(const float low_a[3], const float high_a[3], const float low_b[3], const float high_b[3])
{
    for (int k = 0; k < 3; k++)
        if (high_a[k] + bound_slack < low_b[k] || high_b[k] + bound_slack < low_a[k])
            return true;
    return false;
}

// Whether a contact test in this mode places its shapes first.
bool places_shapes(int mode)
{
    return mode != contact_probe && !(mode & contact_placed);
}

bool spheres_meet(const CollisionSphere& a, const CollisionSphere& b)
{
    float dx = b.centre[0] - a.centre[0], dy = b.centre[1] - a.centre[1], dz = b.centre[2] - a.centre[2];
    float reach = a.radius + b.radius;
    return dx * dx + dy * dy + dz * dz < reach * reach;
}

bool acts_on(dBodyID body)
{
    return body && dBodyIsEnabled(body);
}

// A side of the field as a wall, for a sphere that reaches past it: the
// tyres meet the same walls, so a part cannot leave the field where a wheel
// could not.
float sphere_wall_depth(const Terrain* t, Vec3 c, float r, Vec3* point, Vec3* normal)
{
    const float w = t->world_size;
    struct Wall {
        Vec3 outward;
        float beyond; // how far the centre lies past the wall
    } const walls[4] = {{{-1, 0, 0}, -c.x}, {{1, 0, 0}, c.x - w}, {{0, 0, -1}, -c.z}, {{0, 0, 1}, c.z - w}};
    float best = 0;
    for (const Wall& wall : walls) {
        float depth = r + wall.beyond;
        if (depth > best) {
            best = depth;
            *point = c + wall.outward * r;
            *normal = -wall.outward;
        }
    }
    return best;
}

// The statue numbers in the bins that the square around (x, z) covers,
// each once, in ascending order (the order their contacts are made in).
void nearby_statues(const TrackObjects* objects, float world, float x, float z, std::vector<int32_t>* out)
{
    int x0 = statue_bin_index(x - object_reach, world), x1 = statue_bin_index(x + object_reach, world);
    int z0 = statue_bin_index(z - object_reach, world), z1 = statue_bin_index(z + object_reach, world);
    out->clear();
    for (int bz = z0; bz <= z1; bz++)
        for (int bx = x0; bx <= x1; bx++) {
            const StatueBin& bin = objects->bins[bz][bx];
            out->insert(out->end(), bin.statues, bin.statues + bin.count);
        }
    std::sort(out->begin(), out->end());
    out->erase(std::unique(out->begin(), out->end()), out->end());
}

} // namespace

ShapePose body_pose(dBodyID body)
{
    return {body_position(body), {body_axis(body, 0), body_axis(body, 1), body_axis(body, 2)}};
}

ShapePose rows_pose(const float rows[3][3], float x, float y, float z)
{
    return {{x, y, z}, {to_vec3(rows[0]), to_vec3(rows[1]), to_vec3(rows[2])}};
}

float sphere_triangle_depth(Vec3 c, float r, const Vec3 t[3], Vec3* point, Vec3* normal)
{
    Vec3 n = cross(t[1] - t[0], t[2] - t[0]);
    Vec3 face = unit_or(n, {0, 1, 0});
    Vec3 e[3], m[3];
    bool beyond = false;
    for (int k = 0; k < 3; k++) {
        e[k] = t[(k + 1) % 3] - t[k];
        m[k] = cross(e[k], n);
        if (dot(c - t[k], m[k]) > 0)
            beyond = true;
    }
    if (beyond) {
        // The nearest point of the triangle lies on its boundary: of each
        // edge the point nearest the centre, and of those the nearest (the
        // lowest edge on a tie). Taking the first edge whose foot falls
        // within it instead would miss a sphere over the long edge whose
        // foot on the first edge also falls within that edge.
        Vec3 nearest = t[0];
        float best = -1;
        for (int k = 0; k < 3; k++) {
            float e2 = length_squared(e[k]);
            float s = e2 > 0 ? clampf(dot(c - t[k], e[k]) / e2, 0, 1) : 0;
            Vec3 foot = t[k] + e[k] * s;
            float d2 = length_squared(c - foot);
            if (best < 0 || d2 < best) {
                best = d2;
                nearest = foot;
            }
        }
        Vec3 away = c - nearest;
        float l = length(away);
        *normal = unit_or(away, face);
        *point = c - *normal * r;
        return r - l;
    }
    float d = dot(c - t[0], face);
    float depth = r - d;
    if (depth > 2 * r) {
        // Sunk more than its radius below the plane: it counts only while
        // its centre lies over the triangle seen from above.
        for (int k = 0; k < 3; k++)
            if (dot(c - t[k], cross(e[k], Vec3{0, 1, 0})) > 0)
                return 0;
    }
    *normal = face;
    *point = c - face * r;
    return depth;
}

int sphere_ground_contact(const Terrain* terrain, Vec3 c, float r, Vec3* point, Vec3* normal, float* depth)
{
    if (!terrain || !terrain->heights || terrain->samples <= 0 || !(terrain->spacing > 0) || !is_finite(c) ||
        !(r > 0))
        return 0;
    int i0, i1, j0, j1;
    if (!cell_range(c.x, r, terrain->inv_spacing, &i0, &i1) || !cell_range(c.z, r, terrain->inv_spacing, &j0, &j1))
        return 0;
    float best = 0;
    Vec3 best_point = {}, best_normal = {};
    const float floor_y = c.y - r;
    // Most spheres ride clear of the ground: the cells' corners alone show
    // it before any triangle is made.
    const bool clear = cells_below(terrain, i0, i1, j0, j1, floor_y);
    for (int j = j0; j <= j1 && !clear; j++)
        for (int i = i0; i <= i1; i++) {
            // A cell whose corners all lie below the sphere's lowest point
            // cannot reach it: every point of its triangles is further from
            // the centre than the radius.
            Vec3 triangles[2][3];
            cell_triangles(terrain, i, j, triangles);
            const Vec3* t = triangles[0];
            if (t[0].y < floor_y && t[1].y < floor_y && t[2].y < floor_y && triangles[1][0].y < floor_y &&
                triangles[1][1].y < floor_y && triangles[1][2].y < floor_y)
                continue;
            for (const Vec3* tri : triangles) {
                Vec3 p, n;
                float d = sphere_triangle_depth(c, r, tri, &p, &n);
                if (d > best) {
                    best = d;
                    best_point = p;
                    best_normal = n;
                }
            }
        }
    Vec3 p = {}, n = {};
    float wall = sphere_wall_depth(terrain, c, r, &p, &n);
    if (wall > best) {
        best = wall;
        best_point = p;
        best_normal = n;
    }
    if (!(best > 0) || !std::isfinite(best) || !is_finite(best_point))
        return 0;
    *point = best_point;
    *normal = unit_or(best_normal, {0, 1, 0});
    *depth = best;
    return 1;
}

void place_shape(CollisionShape* s, const ShapePose& pose)
{
    const CollisionShape* loaded = s->source ? s->source : s;
    float low[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF}, high[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    for (int32_t i = 0; i < s->sphere_count; i++) {
        const float* c = loaded->spheres[i].centre;
        Vec3 w = pose.axes[0] * c[0] + pose.axes[1] * c[1] + pose.axes[2] * c[2] + pose.position;
        CollisionSphere& placed = s->spheres[i];
        placed.centre[0] = w.x;
        placed.centre[1] = w.y;
        placed.centre[2] = w.z;
        for (int k = 0; k < 3; k++) {
            if (placed.centre[k] - placed.radius < low[k])
                low[k] = placed.centre[k] - placed.radius;
            if (placed.centre[k] + placed.radius > high[k])
                high[k] = placed.centre[k] + placed.radius;
        }
    }
    for (int k = 0; k < 3; k++) {
        s->low[k] = low[k];
        s->high[k] = high[k];
    }
}

void place_bike_shapes(Bike* bike)
{
    for (int part : bike_order)
        if (CollisionShape* shape = bike->shapes[part])
            place_shape(shape, body_pose(bike->bodies[part]));
}

namespace {

// Whether a shape placed about centre (its body's position) rides clear of
// the ground and of the field's sides: its bound (a hair more, for
// rounding) lies within the field and above every corner of the cells
// under it. Then none of its spheres reaches the ground, as each would
// find on its own.
bool shape_clear_of_ground(const CollisionShape* s, Vec3 centre, const Terrain* terrain)
{
    const float reach = s->bound + bound_slack;
    if (!(centre.x - reach > 0 && centre.z - reach > 0 && centre.x + reach < terrain->world_size &&
          centre.z + reach < terrain->world_size))
        return false;
    int i0, i1, j0, j1;
    return cell_range(centre.x, reach, terrain->inv_spacing, &i0, &i1) &&
           cell_range(centre.z, reach, terrain->inv_spacing, &j0, &j1) &&
           cells_below(terrain, i0, i1, j0, j1, centre.y - reach);
}

// find_shape_ground_touches for an instance placed already.
int placed_shape_ground_touches(const CollisionShape* s, int part, const Terrain* terrain,
                                std::vector<GroundTouch>* touches)
{
    int touched = 0;
    for (int32_t i = 0; i < s->sphere_count; i++) {
        const CollisionSphere& sphere = s->spheres[i];
        GroundTouch t = {part, i, {}, {}, 0};
        if (!sphere_ground_contact(terrain, to_vec3(sphere.centre), sphere.radius, &t.point, &t.normal, &t.depth))
            continue;
        touched = 1;
        touches->push_back(t);
    }
    return touched;
}

} // namespace

int find_shape_ground_touches(CollisionShape* s, int part, const ShapePose& pose, const Terrain* terrain,
                              std::vector<GroundTouch>* touches)
{
    place_shape(s, pose);
    return placed_shape_ground_touches(s, part, terrain, touches);
}

int sphere_contact(const CollisionSphere& a, dBodyID body_a, const CollisionSphere& b, dBodyID body_b, int mode,
                   SphereContactInfo* info)
{
    Vec3 ca = to_vec3(a.centre), cb = to_vec3(b.centre);
    float reach = a.radius + b.radius;
    float d2 = length_squared(cb - ca);
    if (!(d2 < reach * reach))
        return 0;
    if (mode == contact_probe)
        return 1;
    float dist = std::sqrt(d2);
    // Centres that coincide give no direction: push straight up.
    Vec3 n = dist > 0 ? (cb - ca) * (1 / dist) : Vec3{0, 1, 0};
    if (!is_finite(n))
        n = {0, 1, 0};
    float depth = reach - dist;
    Vec3 x = ca + n * (a.radius - depth / 2);
    float mu = std::fmin(a.friction, b.friction);
    float k = std::fmin(a.stiffness, b.stiffness);
    float d = std::fmin(a.damping, b.damping);
    Vec3 va = velocity_at(body_a, x);
    if ((mode & ~contact_placed) == contact_joints) {
        soft_contact(body_b, body_a, x, n, depth, mu, k, d);
    } else {
        float closing = dot(va - velocity_at(body_b, x), n);
        float w = clampf(finite_or_zero(depth * k + closing * d), -force_limit, force_limit);
        Vec3 f = n * w;
        if (acts_on(body_b))
            dBodyAddForceAtPos(body_b, f.x, f.y, f.z, x.x, x.y, x.z);
        if (acts_on(body_a))
            dBodyAddForceAtPos(body_a, -f.x, -f.y, -f.z, x.x, x.y, x.z);
    }
    if (info)
        *info = {x, n, depth, va};
    return 1;
}

int shape_contacts(CollisionShape* a, dBodyID body_a, const ShapePose& pose_a, CollisionShape* b, dBodyID body_b,
                   const ShapePose& pose_b, int mode)
{
    float bound = a->bound + b->bound;
    if (!(length_squared(pose_b.position - pose_a.position) < bound * bound))
        return 0;
    if (places_shapes(mode)) {
        place_shape(a, pose_a);
        place_shape(b, pose_b);
    }
    // Spheres that meet lie in both placed boxes.
    if (boxes_apart(a->low, a->high, b->low, b->high))
        return 0;
    int touched = 0;
    for (int32_t i = 0; i < a->sphere_count; i++) {
        const CollisionSphere& sa = a->spheres[i];
        // A sphere that does not reach B's bound or box touches none of B's
        // (a hair of slack: rounding must not drop a grazing pair).
        float reach = sa.radius + b->bound + bound_slack;
        if (!(length_squared(to_vec3(sa.centre) - pose_b.position) < reach * reach))
            continue;
        const float low[3] = {sa.centre[0] - sa.radius, sa.centre[1] - sa.radius, sa.centre[2] - sa.radius};
        const float high[3] = {sa.centre[0] + sa.radius, sa.centre[1] + sa.radius, sa.centre[2] + sa.radius};
        if (boxes_apart(low, high, b->low, b->high))
            continue;
        for (int32_t j = 0; j < b->sphere_count; j++)
            if (spheres_meet(sa, b->spheres[j])) {
                touched |= sphere_contact(sa, body_a, b->spheres[j], body_b, mode, nullptr);
                if (touched && mode == contact_probe)
                    return 1;
            }
    }
    return touched;
}

int wheel_shape_contacts(CollisionShape* s, dBodyID body, const ShapePose& pose, WheelContact* wheel, int mode)
{
    dBodyID w = wheel->body;
    Vec3 c = body_position(w);
    float reach = wheel->ring_radius + wheel->tube_radius + s->bound;
    if (!(length_squared(c - pose.position) < reach * reach))
        return 0;
    Vec3 axle = vector_to_world(w, wheel->axle);
    if (places_shapes(mode))
        place_shape(s, pose);
    // The tyre lies within the ring's reach of the wheel's centre.
    const float ring_reach = wheel->ring_radius + wheel->tube_radius;
    const float low[3] = {c.x - ring_reach, c.y - ring_reach, c.z - ring_reach};
    const float high[3] = {c.x + ring_reach, c.y + ring_reach, c.z + ring_reach};
    if (boxes_apart(low, high, s->low, s->high))
        return 0;
    bool touched = false;
    SphereContactInfo kept = {};
    for (int32_t i = 0; i < s->sphere_count; i++) {
        const CollisionSphere& sphere = s->spheres[i];
        // The ring lies within ring_radius of the wheel's centre.
        float near = wheel->ring_radius + wheel->tube_radius + sphere.radius + bound_slack;
        if (!(length_squared(to_vec3(sphere.centre) - c) < near * near))
            continue;
        Vec3 q = ring_point(c, axle, wheel->ring_radius, to_vec3(sphere.centre));
        CollisionSphere tyre = {{q.x, q.y, q.z}, wheel->tube_radius, tyre_friction, tyre_stiffness, tyre_damping};
        SphereContactInfo info;
        if (!sphere_contact(tyre, w, sphere, body, mode, &info))
            continue;
        if (mode == contact_probe)
            return 1;
        if (!touched || info.depth > kept.depth)
            kept = info;
        touched = true;
    }
    if (touched && wheel->depth == 0) {
        wheel->contact_point = kept.point;
        wheel->slip_velocity = kept.velocity_a;
        wheel->contact_normal = kept.normal;
        wheel->depth = kept.depth;
        wheel->contact_feedback = {};
    }
    return touched ? 1 : 0;
}

int bike_part_contacts(Bike* bike, CollisionShape* other, dBodyID other_body, const ShapePose& pose, int mode,
                       const Terrain* terrain)
{
    int touched = wheel_shape_contacts(other, other_body, pose, &bike->front_contact, mode);
    touched |= wheel_shape_contacts(other, other_body, pose, &bike->rear_contact, mode);
    if (touched && mode == contact_probe)
        return 1;
    bool torso = false;
    for (int part : part_order) {
        CollisionShape* shape = bike->shapes[part];
        if (!shape)
            continue;
        dBodyID body = bike->bodies[part];
        // The bounds first: the part's full pose only for a part in reach.
        float bound = other->bound + shape->bound + bound_slack;
        if (!(length_squared(body_position(body) - pose.position) < bound * bound))
            continue;
        int hit = shape_contacts(other, other_body, pose, shape, body, body_pose(body), mode);
        if (hit && mode == contact_probe)
            return 1;
        touched |= hit;
        if (part == body_torso && hit)
            torso = true;
    }
    if (torso && bike->crash_timer == 0) {
        Vec3 v = body_velocity(bike->bodies[body_torso]);
        if (other_body)
            v = v - body_velocity(other_body);
        if (length_squared(v) > thrown_by_hit_v2)
            throw_rider(bike, terrain);
    }
    return touched;
}

PassResult bike_collision_pass(Bike* bike, const Terrain* terrain, TrackObjects* objects, int frame)
{
    GroundSearch found;
    search_ground(bike, terrain, &found);
    return finish_collision_pass(bike, terrain, found, objects, frame);
}

void search_ground(Bike* bike, const Terrain* terrain, GroundSearch* found)
{
    place_bike_shapes(bike);
    search_placed_ground(bike, terrain, found);
}

void search_placed_ground(const Bike* bike, const Terrain* terrain, GroundSearch* found)
{
    found->wheel_touches[0] = found->wheel_touches[1] = 0;
    found->spheres.clear();
    if (!terrain)
        return;
    const WheelContact* wheels[2] = {&bike->front_contact, &bike->rear_contact};
    for (int w = 0; w < 2; w++) {
        GroundTouch& t = found->wheels[w];
        t = {};
        found->wheel_touches[w] = find_wheel_contact(terrain, wheels[w], &t.point, &t.normal, &t.depth);
    }
    for (int part : part_order) {
        const CollisionShape* shape = bike->shapes[part];
        // Most parts ride clear of the ground: one look at the cells under
        // the whole shape settles it for all its spheres.
        if (shape && !shape_clear_of_ground(shape, body_position(bike->bodies[part]), terrain))
            placed_shape_ground_touches(shape, part, terrain, &found->spheres);
    }
}

PassResult finish_collision_pass(Bike* bike, const Terrain* terrain, const GroundSearch& found,
                                 TrackObjects* objects, int frame)
{
    PassResult result = {};
    dBodyID frame_body = bike->bodies[body_frame];
    float grip = (bike->options & option_arcade) ? arcade_grip_factor(lean_angle(frame_body)) : 1;
    if (terrain) {
        WheelContact* wheels[2] = {&bike->front_contact, &bike->rear_contact};
        for (int w = 0; w < 2; w++) {
            const GroundTouch& t = found.wheels[w];
            result.ground |= apply_wheel_contact(terrain, wheels[w], grip, found.wheel_touches[w], t.point, t.normal,
                                                 t.depth);
        }
    } else {
        bike->front_contact.depth = bike->rear_contact.depth = 0;
    }

    // The spheres' joints in the order the search met them: part by part,
    // sphere by sphere.
    int parts = 0;
    bool torso = false;
    for (const GroundTouch& t : found.spheres) {
        const CollisionShape* shape = bike->shapes[t.part];
        dBodyID body = bike->bodies[t.part];
        if (body)
            soft_contact(body, nullptr, t.point, t.normal, t.depth, shape->spheres[t.sphere].friction,
                         ground_stiffness, ground_damping);
        parts = 1;
        if (t.part == body_torso)
            torso = true;
    }
    dBodyID torso_body = bike->bodies[body_torso];
    if (torso && body_axis(torso_body, 1).y < 0 && length_squared(body_velocity(torso_body)) > thrown_on_back_v2 &&
        bike->crash_timer < 1)
        throw_rider(bike, terrain);
    if (parts && bike->timing.section_trouble == 0)
        bike->timing.section_trouble = 1;
    result.ground |= parts;

    if (objects && terrain && objects->statue_count > 0) {
        const BikeBound bound = bike_bound(bike);
        Vec3 p = body_position(frame_body);
        // Kept from pass to pass: the step runs this for every bike, one
        // after the other.
        static std::vector<int32_t> near;
        nearby_statues(objects, terrain->world_size, p.x, p.z, &near);
        for (int32_t number : near) {
            if (number < 0 || number >= objects->statue_count)
                continue;
            Statue& statue = objects->statues[number];
            if (!statue.shape || bikes_apart(bound, {{statue.x, statue.y, statue.z}, statue.shape->bound}))
                continue;
            ShapePose pose = rows_pose(statue.rotation, statue.x, statue.y, statue.z);
            if (bike_part_contacts(bike, statue.shape, nullptr, pose, contact_joints, terrain)) {
                statue.touched_frame = frame;
                result.objects++;
            }
        }
    }
    return result;
}

bool out_of_the_way(const Bike* bike)
{
    return bike->timing.finished || bike->timing.retired || bike->crash_timer > 0;
}

bool caught_in_jam(const Bike* bike)
{
    constexpr float walk = 4; // ft/s
    const int32_t mode = bike->autopilot.mode;
    return (mode == robot_careful || mode == robot_stuck) &&
           length_squared(body_velocity(bike->bodies[body_frame])) < walk * walk;
}

bool towed_through_objects(const Bike* bike, int32_t frame)
{
    return frame < bike->autopilot.tow_until_frame;
}

BikeBound bike_bound(const Bike* bike)
{
    BikeBound bound = {body_position(bike->bodies[body_frame]), 0};
    for (int i = 0; i < bike_body_count; i++) {
        float r = 0;
        if (i == body_front_wheel || i == body_rear_wheel) {
            const WheelContact& w = i == body_front_wheel ? bike->front_contact : bike->rear_contact;
            r = w.ring_radius + w.tube_radius;
        }
        if (bike->shapes[i] && bike->shapes[i]->bound > r)
            r = bike->shapes[i]->bound;
        if (r == 0)
            continue;
        float d = length(body_position(bike->bodies[i]) - bound.centre) + r;
        if (d > bound.reach)
            bound.reach = d;
    }
    return bound;
}

bool bikes_apart(const BikeBound& a, const BikeBound& b)
{
    // A foot to spare for rounding: only bikes plainly apart are skipped.
    float reach = a.reach + b.reach + 1;
    return !(length_squared(b.centre - a.centre) < reach * reach);
}

bool bike_touches_ground(Bike* bike, const Terrain* terrain)
{
    if (!terrain)
        return false;
    Vec3 point, normal;
    float depth;
    if (find_wheel_contact(terrain, &bike->front_contact, &point, &normal, &depth) ||
        find_wheel_contact(terrain, &bike->rear_contact, &point, &normal, &depth))
        return true;
    for (int part : part_order) {
        CollisionShape* shape = bike->shapes[part];
        if (!shape)
            continue;
        place_shape(shape, body_pose(bike->bodies[part]));
        for (int32_t i = 0; i < shape->sphere_count; i++)
            if (sphere_ground_contact(terrain, to_vec3(shape->spheres[i].centre), shape->spheres[i].radius, &point,
                                      &normal, &depth))
                return true;
    }
    return false;
}

int bike_bike_contacts(Bike* a, Bike* b, int frame, const Terrain* terrain, bool placed)
{
    int mode = frame == a->bike_contact_frame || frame == b->bike_contact_frame ? contact_forces : contact_joints;
    if (placed)
        mode |= contact_placed;
    int touched = 0;
    for (int part : bike_order) {
        CollisionShape* shape = a->shapes[part];
        if (!shape)
            continue;
        dBodyID body = a->bodies[part];
        touched |= bike_part_contacts(b, shape, body, body_pose(body), mode, terrain);
    }
    if (touched) {
        // A run that rubbed against another bike says nothing about the
        // lines the robots follow.
        for (Bike* bike : {a, b}) {
            bike->bike_contact_frame = frame;
            for (int32_t& id : bike->autopilot.followed)
                id = 0;
        }
    }
    return touched;
}

bool bike_pair_touches(Bike* a, Bike* b)
{
    for (int part : bike_order) {
        CollisionShape* shape = a->shapes[part];
        if (!shape)
            continue;
        // A probe takes the shapes as placed: of the pose it needs only
        // the position, for the bounds.
        dBodyID body = a->bodies[part];
        if (bike_part_contacts(b, shape, body, {body_position(body), {}}, contact_probe, nullptr))
            return true;
    }
    return false;
}

Vec3 remote_collision_velocity(Vec3 v)
{
    float speed = length(v);
    if (!(speed >= 0.5f))
        return v;
    float slower = std::fmax(0.0f, speed * 0.5f - 10);
    return v * (slower / speed);
}

int remote_bike_contacts(Bike* local, Bike* remote, int frame, const Terrain* terrain)
{
    Vec3 kept[bike_body_count];
    for (int i = 0; i < bike_body_count; i++) {
        kept[i] = body_velocity(remote->bodies[i]);
        Vec3 v = remote_collision_velocity(kept[i]);
        dBodySetLinearVel(remote->bodies[i], v.x, v.y, v.z);
    }
    int touched = bike_bike_contacts(local, remote, frame, terrain);
    for (int i = 0; i < bike_body_count; i++)
        dBodySetLinearVel(remote->bodies[i], kept[i].x, kept[i].y, kept[i].z);
    return touched;
}
