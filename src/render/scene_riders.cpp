// Bikes and their riders: every rigid part at its body, the rider's body
// bent by the pose's bones, his head, the number plates, then the
// environment-mapped meshes again for their reflections.
#include "render/models.h"
#include "base/vec3.h"
#include "bike/bike.h"
#include "bike/rider_pose.h"
#include "data/config.h"
#include "render/gl_caps.h"
#include "render/scene_parts.h"
#include "track/lighting.h"

#include <GL/gl.h>

#include <cmath>

namespace {

// What of the rider is drawn besides the bike.
enum RiderShown { rider_third_person = 0, rider_hidden = 1, rider_first_person = 2 };

// A rigid part of the bike: its model, the index into the bike's bodies whose transform places it,
// and the textures bound for it.
struct RigidPart {
    Model* model;
    int body;
    const PartTexture* texture;
};

// The number plates show the number texture alone.
PartTexture number_part(const Bike* bike)
{
    // Only the first texture handle is set and the other two stay 0, so a plate is drawn from the
    // number texture alone.
    return {bike->number_texture, 0, 0};
}

// World = R p + position; GL takes the matrix by columns.
void body_matrix(dBodyID body, float gl[16], float position[3], float rotation[9])
{
    // ODE stores a body's rotation as three rows padded to four reals, hence the stride of 4 in r.
    // gl gets the transpose because GL reads by columns; rotation keeps the row-major 3 x 3 for
    // the environment pass.
    const dReal* p = dBodyGetPosition(body);
    const dReal* r = dBodyGetRotation(body);
    for (int row = 0; row < 3; row++) {
        position[row] = float(p[row]);
        for (int col = 0; col < 3; col++) {
            rotation[row * 3 + col] = float(r[row * 4 + col]);
            gl[col * 4 + row] = float(r[row * 4 + col]);
        }
        gl[12 + row] = float(p[row]);
        gl[row * 4 + 3] = 0;
    }
    gl[15] = 1;
}

// The axes arrive as three columns of three floats. They become gl's columns as they are and are
// transposed into row-major rotation, so axes[3..5] lands in gl[4..6] and in rotation[1],
// rotation[4], rotation[7].
void columns_matrix(const float axes[9], const float position[3], float gl[16], float rotation[9])
{
    for (int col = 0; col < 3; col++)
        for (int row = 0; row < 3; row++) {
            gl[col * 4 + row] = axes[col * 3 + row];
            rotation[row * 3 + col] = axes[col * 3 + row];
        }
    for (int row = 0; row < 3; row++) {
        gl[12 + row] = position[row];
        gl[row * 4 + 3] = 0;
    }
    gl[15] = 1;
}

const float identity_rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Gathered once per bike so that the lit and reflection passes walk the same parts and the same
// pose. parts may point at this struct's own plate, so a copy made after gather would still point
// into the original.
struct BikeDrawing {
    const Bike* bike;
    int shown;
    RigidPart parts[8];
    int part_count;
    PartTexture plate;
    RiderPose pose;
    bool posed;
};

void gather(BikeDrawing* d, const SceneContent& content, const Bike* bike, int shown)
{
    const BikeGraphics& g = bike->graphics;
    d->bike = bike;
    d->shown = shown;
    d->plate = number_part(bike);
    // A part whose model_of gives null is dropped by the loop below, so part_count ends between 0
    // and 8 and the order of this list is the drawing order.
    RigidPart parts[8] = {
        {model_of(g.frame), body_frame, &g.bike},
        {model_of(g.side_plates), body_frame, &d->plate},
        {model_of(g.front_plate), body_steering, &d->plate},
        {model_of(g.fork_upper), body_steering, &g.bike},
        {model_of(g.fork_lower), body_fork_lower, &g.bike},
        {model_of(g.swingarm), body_swingarm, &g.bike},
        {model_of(g.front_wheel), body_front_wheel, &g.wheels},
        {model_of(g.rear_wheel), body_rear_wheel, &g.wheels},
    };
    d->part_count = 0;
    for (const RigidPart& p : parts)
        if (p.model)
            d->parts[d->part_count++] = p;
    d->posed = false;
    // The pose is computed only when the rider is shown and at least one body model exists;
    // otherwise posed stays false and neither rider, plate nor head is drawn.
    if (shown != rider_hidden && (model_of(g.rider_body) || model_of(g.rider_body_fp))) {
        drawn_rider_pose(content, bike, &d->pose);
        d->posed = true;
    }
}

Model* body_model(const BikeDrawing& d)
{
    const BikeGraphics& g = d.bike->graphics;
    // The first-person body is used only when it exists; otherwise the third-person body is used,
    // which may itself be null.
    if (d.shown == rider_first_person && model_of(g.rider_body_fp))
        return model_of(g.rider_body_fp);
    return model_of(g.rider_body);
}

// The lit pass: colour (1, 1, 1, alpha) over each part's texture.
void draw_lit(const BikeDrawing& d, float alpha)
{
    const BikeGraphics& g = d.bike->graphics;
    float gl[16], position[3], rotation[9];
    // GL_MODULATE, set by draw_bike, multiplies each texel by this colour, so alpha sets how
    // opaque the whole bike and rider are.
    glColor4f(1, 1, 1, alpha);
    for (int i = 0; i < d.part_count; i++) {
        const RigidPart& p = d.parts[i];
        bind_part(*p.texture);
        body_matrix(d.bike->bodies[p.body], gl, position, rotation);
        glPushMatrix();
        glMultMatrixf(gl);
        draw_model(p.model, position);
        glPopMatrix();
    }
    if (!d.posed)
        return;
    float torso[3];
    const dReal* t = dBodyGetPosition(d.bike->bodies[body_torso]);
    for (int k = 0; k < 3; k++)
        torso[k] = float(t[k]);
    // Skinned vertices come out in world coordinates.
    if (Model* body = body_model(d)) {
        bind_part(g.rider_body_texture);
        draw_model_skinned(body, torso, rider_bone_count, d.pose.bones);
    }
    // A hidden rider has already returned at the posed check, so this only stops first-person
    // drawing before the plate and head.
    if (d.shown != rider_third_person)
        return;
    if (Model* plate = model_of(g.rider_plate)) {
        bind_part(d.plate);
        draw_model_skinned(plate, torso, rider_bone_count, d.pose.bones);
    }
    if (Model* head = model_of(g.rider_head)) {
        bind_part(g.rider_head_texture);
        columns_matrix(d.pose.head_rotation, d.pose.head_position, gl, rotation);
        glPushMatrix();
        glMultMatrixf(gl);
        draw_model(head, d.pose.head_position);
        glPopMatrix();
    }
}

// The reflections, added on top without lighting.
void draw_reflections(const BikeDrawing& d, const float eye[3])
{
    const BikeGraphics& g = d.bike->graphics;
    float gl[16], position[3], rotation[9];
    for (int i = 0; i < d.part_count; i++) {
        const RigidPart& p = d.parts[i];
        if (!model_has_env_meshes(p.model))
            continue;
        // Unit 1 is bound even when the normal map is 0, and the normal-mapped program is picked
        // only when shaders are on and a normal map exists.
        bind_texture_unit(1, p.texture->normal_map);
        use_program(shaders_in_use() ? (p.texture->normal_map ? program_norm_env : program_env) : program_fixed);
        body_matrix(d.bike->bodies[p.body], gl, position, rotation);
        glPushMatrix();
        glMultMatrixf(gl);
        draw_model_env(p.model, eye, position, rotation);
        glPopMatrix();
    }
    if (!d.posed)
        return;
    Model* body = body_model(d);
    if (body && model_has_env_meshes(body)) {
        // Skinned vertices are world positions already: the object frame is
        // the world's.
        const float origin[3] = {0, 0, 0};
        // Skinned bodies take the plain environment program, with no normal-map variant.
        use_program(shaders_in_use() ? program_env : program_fixed);
        draw_model_env_skinned(body, eye, origin, identity_rotation, rider_bone_count, d.pose.bones);
    }
    Model* head = model_of(g.rider_head);
    if (d.shown == rider_third_person && model_has_env_meshes(head)) {
        use_program(shaders_in_use() ? program_env : program_fixed);
        columns_matrix(d.pose.head_rotation, d.pose.head_position, gl, rotation);
        glPushMatrix();
        glMultMatrixf(gl);
        draw_model_env(head, eye, d.pose.head_position, rotation);
        glPopMatrix();
    }
}

// The reflections are added on top with (ONE, ONE) blending, which ignores source alpha. The
// colour (alpha, alpha, alpha, 1) therefore scales them by the fade instead: at fade 0.5 half the
// reflected colour is added. Afterwards the fixed program and alpha blending are restored, but
// lighting stays disabled.
void draw_bike(const BikeDrawing& d, float alpha, const float eye[3])
{
    glEnable(GL_LIGHTING);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    draw_lit(d, alpha);

    glDisable(GL_LIGHTING);
    glBlendFunc(GL_ONE, GL_ONE);
    bind_texture_unit(0, lighting.env_map);
    glColor4f(alpha, alpha, alpha, 1);
    draw_reflections(d, eye);
    use_program(program_fixed);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

Vec3 frame_position(const Bike* bike)
{
    const dReal* p = dBodyGetPosition(bike->bodies[body_frame]);
    return {float(p[0]), float(p[1]), float(p[2])};
}

} // namespace

void drawn_rider_pose(const SceneContent& content, const Bike* bike, RiderPose* pose)
{
    // A foot put down rests on the ground of the scene.
    rider_pose(bike, content.terrain, pose);
}

void draw_riders(const SceneContent& content, int32_t first_person_slot, bool translucent_ghosts)
{
    // Other drawing may have bound textures since the last pass, so the cache of bound textures is
    // cleared first.
    forget_bound_textures();
    const float* eye = scene_view.eye_position;
    // A viewed slot outside 0..scene_rider_slots-1 leaves viewed null, and then no ghost fades.
    const Bike* viewed = content.viewed_slot >= 0 && content.viewed_slot < scene_rider_slots
                             ? content.riders[content.viewed_slot].bike
                             : nullptr;
    float fade_distance = float(config.ghost_fade_distance.value);
    for (int slot = 0; slot < scene_rider_slots; slot++) {
        const SceneRider& rider = content.riders[slot];
        if (!rider.bike || rider.stale)
            continue;
        // Non-ghosts and the viewed bike itself keep fade 1 and are drawn only in the opaque pass.
        // A ghost whose fade lies strictly between 0 and 1 is drawn only in the translucent pass.
        // A fade of 0 or less is never drawn.
        float fade = 1;
        if (rider.ghost && viewed && viewed != rider.bike)
            fade = ghost_fade(length(frame_position(rider.bike) - frame_position(viewed)), fade_distance);
        bool translucent = fade > 0 && fade < 1;
        if (translucent != translucent_ghosts || fade <= 0)
            continue;
        int shown = rider_third_person;
        // hide_rider index 1 hides the first-person rider; any other index draws the first-person
        // body without plate or head.
        if (slot == first_person_slot)
            shown = config.hide_rider.index == 1 ? rider_hidden : rider_first_person;
        BikeDrawing d;
        gather(&d, content, rider.bike, shown);
        draw_bike(d, fade, eye);
    }
}
