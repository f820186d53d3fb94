// The orbit and free cameras of the main loop, and the smoothed ground
// height they keep above.
#pragma once

struct Terrain;

// Weighted mean height of the grid samples around (x, z): full weight inside
// radius r, fading to nothing over one sample spacing beyond it.
float terrain_height_near(const Terrain* terrain, float x, float z, float r);

struct FreeCamera {
    float position[3];
    float yaw, pitch;
    float yaw_rate, pitch_rate;
    float speed;
};

// The viewed bike the free camera may track: its main body's position and
// velocity, and whether the race is paused (a paused bike does not move).
struct CameraTarget {
    float position[3];
    float velocity[3];
    bool paused;
};

// One step of the free camera under the control channels (steering, shift,
// throttle and front brake). While the sit/dab channel is held and a bike
// is viewed (target not null), the camera turns to track it instead of
// taking the steering and shift channels.
void free_camera_step(FreeCamera* camera, const float channels[9], float h, const Terrain* terrain,
                      const CameraTarget* target = nullptr);

struct OrbitCamera {
    float yaw;      // 0
    float distance; // 10
    float height;   // 5
};

// The orbit controls while watching another rider.
void orbit_camera_step(OrbitCamera* camera, const float channels[9], float h);
// The eye: target + normalise(direction) x distance, kept at least 5 ft
// above the ground near it and `height` above the target.
void orbit_camera_eye(const float target[3], const float direction[3], float distance, float height,
                      const Terrain* terrain, float eye[3]);

struct Bike;
struct TrackObjects;

// The eye pulled in along its line of sight from the target until nothing
// of the track's stands between them or around it: a statue's collision
// box or a billboard's trunk (a vertical cylinder a quarter of its width
// across), each with a foot to spare; one the target is in already (a bike
// against a block) is passed over. The eye stays at least 1 ft from the
// target.
void clear_sight(const TrackObjects& objects, const float target[3], float eye[3]);

// The point `chase_center` of the bike's main body, in the world.
void chase_target(const Bike* bike, const float chase_center[3], float target[3]);
// The chase view: the target is `chase_center` in the frame of the bike's
// main body; the camera looks along the bike's heading (rigid) or its
// direction of travel, from 10 ft behind and at least 5 ft above both the
// target and the ground near the eye, pulled in towards the target when a
// statue or a tree stands in the way (clear_sight).
void chase_camera(const Bike* bike, const float chase_center[3], bool rigid, const Terrain* terrain, float eye[3],
                  float target[3]);
