// Everything of a bike but the tyres collides through sphere shapes: the
// parts against the ground, against the track's statues and against other
// bikes. The collision pass runs for every simulated bike before each world
// step; what touches becomes a soft contact joint living one step, or, for a
// bike's second bike contact in a step, a pair of direct forces.
#pragma once
#include "base/vec3.h"

#include <ode/ode.h>

#include <cstdint>
#include <vector>

struct Bike;
struct CollisionShape;
struct CollisionSphere;
struct Terrain;
struct TrackObjects;
struct WheelContact;

// Where a shape's body stands: its position and the world images of its own
// x, y and z axes.
struct ShapePose {
    Vec3 position;
    Vec3 axes[3];
};

ShapePose body_pose(dBodyID body);
// A statue's pose from its rows (the images of its axes) and position.
ShapePose rows_pose(const float rows[3][3], float x, float y, float z);

// Depth of the sphere into the triangle (0 or less: apart), with the point
// on the sphere and the unit normal pushing it out. The triangle's corners
// run so that (t1 - t0) x (t2 - t0) points out of the ground.
float sphere_triangle_depth(Vec3 centre, float radius, const Vec3 triangle[3], Vec3* point, Vec3* normal);
// 1 when the sphere reaches into the ground (or past a side of the field),
// with the deepest point, its unit normal and depth.
int sphere_ground_contact(const Terrain* terrain, Vec3 centre, float radius, Vec3* point, Vec3* normal, float* depth);

// Writes the world centres of the instance's spheres for the pose.
void place_shape(CollisionShape* instance, const ShapePose& pose);
// Places every shape instance of the bike where its body stands.
void place_bike_shapes(Bike* bike);
// Where a tyre or a sphere of a part reaches into the ground: the deepest
// point, its unit normal out of the ground and the depth.
struct GroundTouch {
    int32_t part; // body index of the part whose shape touches (spheres only)
    int32_t sphere; // the sphere of that shape
    Vec3 point;
    Vec3 normal;
    float depth;
};
// Places the instance and appends a touch, tagged with part, for every
// sphere that reaches into the ground, in sphere order. 1 when any did.
int find_shape_ground_touches(CollisionShape* instance, int part, const ShapePose& pose, const Terrain* terrain,
                              std::vector<GroundTouch>* touches);

// What a touching sphere pair found.
struct SphereContactInfo {
    Vec3 point; // the middle of the overlap
    Vec3 normal; // unit, from A towards B
    float depth;
    Vec3 velocity_a; // A's body velocity at the point
};

// Probing only asks whether anything touches: nothing is made, pushed or
// written, and the shape instances are taken as they stand placed, so
// probes of bikes that nothing moves may run side by side.
// With joints or forces, contact_placed says the shapes stand placed
// already for the bodies' poses, so they are not placed again.
enum ContactMode { contact_joints = 0, contact_forces = 1, contact_probe = 2, contact_placed = 4 };

// Two spheres with world centres; either body may be null (the static
// world). Joints push B away from A; forces act on both enabled bodies,
// limited to 1000 lbf. 1 when they overlap.
int sphere_contact(const CollisionSphere& a, dBodyID body_a, const CollisionSphere& b, dBodyID body_b, int mode,
                   SphereContactInfo* info);
// Every sphere of A against every sphere of B, when their bounds meet. The
// shapes are placed first unless probing.
int shape_contacts(CollisionShape* a, dBodyID body_a, const ShapePose& pose_a, CollisionShape* b, dBodyID body_b,
                   const ShapePose& pose_b, int mode);
// The tyre of a wheel against another shape. A wheel with no ground contact
// in this pass takes the deepest touch as its contact, so it counts as on
// the ground when it rests on an object or a bike.
int wheel_shape_contacts(CollisionShape* other, dBodyID other_body, const ShapePose& pose, WheelContact* wheel,
                         int mode);

// The bike's wheels and part shapes against one other shape; throws the
// rider when his torso hits it faster than 20 ft/s.
int bike_part_contacts(Bike* bike, CollisionShape* other, dBodyID other_body, const ShapePose& pose, int mode,
                       const Terrain* terrain);

// What a collision pass touched besides the ground.
struct PassResult {
    int ground; // a wheel or a part touched the ground
    int objects; // statues touched
};

// Before every world step for every simulated bike: tyres, part shapes and
// the upside-down torso against the ground, then the statues near the bike
// (objects may be null), each touched statue marked with frame. Set-up
// also runs it to raise a new bike until it clears the ground. It is
// search_ground followed by finish_collision_pass.
PassResult bike_collision_pass(Bike* bike, const Terrain* terrain, TrackObjects* objects, int frame);

// What the pass finds in the ground before it makes anything of it.
struct GroundSearch {
    int wheel_touches[2]; // front, rear: 1 when the tyre reaches into the ground
    GroundTouch wheels[2];
    std::vector<GroundTouch> spheres; // the part shapes', in the pass's part order
};
// The pass's search: the tyres and the part shapes against the ground.
// It reads the bike's bodies and the terrain and writes nothing but found
// and the bike's own shape instances (every one placed where its body
// stands, also without terrain), so the bikes of a step can be searched
// side by side while nothing moves them or changes the ground. No
// terrain: nothing is found.
void search_ground(Bike* bike, const Terrain* terrain, GroundSearch* found);
// The search of a bike whose shapes stand placed already (place_bike_shapes):
// it writes nothing but found.
void search_placed_ground(const Bike* bike, const Terrain* terrain, GroundSearch* found);
// The rest of the pass, for what the search found: the contact joints and
// the rolling resistance, the rider thrown off his back, the section's
// trouble and the statues. The physics world is shared: bike by bike, in
// the order the serial pass takes them.
PassResult finish_collision_pass(Bike* bike, const Terrain* terrain, const GroundSearch& found,
                                 TrackObjects* objects, int frame);
// Whether a tyre or a part reaches into the ground, as the pass would find,
// but making no joints and marking nothing: for placing a bike in the
// middle of a step.
bool bike_touches_ground(Bike* bike, const Terrain* terrain);

// A sphere around a bike that holds every part and tyre of it.
struct BikeBound {
    Vec3 centre;
    float reach;
};
BikeBound bike_bound(const Bike* bike);
// Bikes whose bounds do not meet cannot touch: their contact test would find
// nothing, so the step skips it.
bool bikes_apart(const BikeBound& a, const BikeBound& b);

// A rider who has taken the flag or retired, or lies thrown off his bike, is out of
// the racing riders' way: his bike meets no other bike until he rides
// again (the step skips his pairs), and the robots do not wait behind it.
// A field of forty would otherwise queue behind every fallen rider and
// pile into the finishers slowing down past the line.
bool out_of_the_way(const Bike* bike);
// A robot that has lost its way (riding careful or being helped) and stands
// at a walk is caught in a jam. Two such bikes pass through each other: a
// heap of robots pressed together at a narrowing, each waiting for another,
// would otherwise stand there until the race ends.
bool caught_in_jam(const Bike* bike);
// A robot being towed out of where it is stuck (pressed against a tuff block
// on the inside of a berm, say) passes through the track's objects until the
// tow ends.
bool towed_through_objects(const Bike* bike, int32_t frame);

// Every part of A against B. A bike that already touched another bike in
// this frame meets the next by forces. 1 when anything touched; both bikes
// then remember the frame. Placed: every shape of both stands placed where
// the bodies stand (as the step's searches leave them).
int bike_bike_contacts(Bike* a, Bike* b, int frame, const Terrain* terrain, bool placed = false);
// Whether bike_bike_contacts would find anything for A and B, with every
// shape of both placed where the bodies stand now. It writes nothing, so
// the pairs of a step can be probed side by side, and only those that
// touch need the contact test itself.
bool bike_pair_touches(Bike* a, Bike* b);
// A local bike against a frozen remote one, whose parts act for the test as
// if they moved at half their speed less 10 ft/s.
int remote_bike_contacts(Bike* local, Bike* remote, int frame, const Terrain* terrain);
// The speed a remote part collides with: its direction kept, the size
// |v| / 2 - 10 and never below 0; parts slower than 0.5 ft/s keep theirs.
Vec3 remote_collision_velocity(Vec3 v);
