// Where a tyre meets the ground. Each wheel's tyre is a torus around its
// axle; once per step, before the world step, the deepest point where it
// reaches into the height-field triangles becomes one soft contact joint,
// with grip from the ground material and a rolling resistance force.
#pragma once
#include <cfloat>
#include "base/vec3.h"

#include <ode/ode.h>

struct Terrain;

struct WheelContact {
    dBodyID body;
    Vec3 axle; // wheel coordinates, (1, 0, 0)
    float ring_radius;
    float tube_radius;
    // The last contact test; between the world step and the next test they
    // describe the contact that acted in the step just taken.
    Vec3 contact_point;
    Vec3 slip_velocity; // wheel body velocity at the contact point; kept while airborne
    Vec3 contact_normal; // unit, from the ground towards the tyre
    float depth; // 0 while off the ground
    dJointFeedback contact_feedback; // filled by the step that used the contact joint
};

// The point of the circle of radius ring_radius around centre, in the plane
// square to axle, nearest to x.
Vec3 ring_point(Vec3 centre, Vec3 axle, float ring_radius, Vec3 x);
// Where the line through origin along direction meets the plane; origin when
// the line runs parallel to the plane.
Vec3 line_plane_point(Vec3 origin, Vec3 direction, Vec3 plane_point, Vec3 plane_normal);

// Distance from the triangle's edges and corners to the ring, with the
// nearest boundary point and a normal (not unit length) pushing the ring off.
// Edges that cannot give a depth (tube radius less distance) above `needed`
// are not searched.
float ring_boundary_distance(Vec3 centre, Vec3 axle, float ring_radius, float tube_radius, const Vec3 triangle[3],
                             Vec3 triangle_normal, Vec3* point, Vec3* normal, float needed = -FLT_MAX);
// Penetration depth of the torus into the triangle, 0 or less when apart;
// the normal need not be unit length. A caller that only wants depths above
// `needed` may get -FLT_MAX for a triangle that cannot reach that deep,
// without the costly edge search. The triangle's corners run so that
// (t1 - t0) x (t2 - t0) points out of the ground.
float torus_triangle_depth(Vec3 centre, Vec3 axle, float ring_radius, float tube_radius, const Vec3 triangle[3],
                           Vec3* point, Vec3* normal, float needed = -FLT_MAX);

// The cells from first to last that a span of extent either side of centre
// covers along one axis of the field; false for a span too wide or too far
// off to walk.
bool cell_range(float centre, float extent, float inv_spacing, int* first, int* last);
// The two ground triangles of cell (i, j) in the order every contact test
// walks them; their corners run so that the normal points out of the ground.
void cell_triangles(const Terrain* terrain, int i, int j, Vec3 out[2][3]);
// Whether every corner of the cells i0..i1 by j0..j1 (as cell_triangles
// reads them) lies below y: then no triangle of theirs rises to y. False
// for a height that is not a number.
bool cells_below(const Terrain* terrain, int i0, int i1, int j0, int j1, float y);

// The deepest point of the wheel's torus in the ground under it. 1 with the
// point, the unit normal and the depth when the tyre touches, else 0.
int find_wheel_contact(const Terrain* terrain, const WheelContact* wheel, Vec3* point, Vec3* normal, float* depth);
// The same search and depth test as first written, without the shortcuts
// of those above: for tests and benchmarks, which hold find_wheel_contact
// to finding the same contact bit for bit, and torus_triangle_depth to the
// same depth, point and normal of every triangle that can win.
int find_wheel_contact_plain(const Terrain* terrain, const WheelContact* wheel, Vec3* point, Vec3* normal,
                             float* depth);
float torus_triangle_depth_plain(Vec3 centre, Vec3 axle, float ring_radius, float tube_radius, const Vec3 triangle[3],
                                 Vec3* point, Vec3* normal, float needed = -FLT_MAX);
// Tests the wheel, records the result, creates its contact joint in the
// step's contact group and adds the rolling resistance. 1 when touching.
int wheel_ground_contact(const Terrain* terrain, WheelContact* wheel, float grip_factor);
// wheel_ground_contact after its test: takes what find_wheel_contact gave
// (touches 0: the tyre is off the ground, and the rest is not read).
int apply_wheel_contact(const Terrain* terrain, WheelContact* wheel, float grip_factor, int touches, Vec3 point,
                        Vec3 normal, float depth);

// Grip of arcade physics: falls with the frame's lean to 0.625 at 45 degrees.
float arcade_grip_factor(float lean_angle);

// The tyre gets stiffer the more its tube is squashed.
struct ContactSoftness {
    float spring; // lbf/ft
    float damper; // lbf per ft/s
    float erp;
    float cfm;
};
ContactSoftness tyre_softness(float depth, float tube_radius);

// First friction direction: across the slip, or along the rolling direction
// when the tyre hardly slips sideways. False when neither gives a direction,
// leaving the choice to the physics library.
bool friction_direction(Vec3 normal, Vec3 slip_velocity, Vec3 world_axle, Vec3* direction);
