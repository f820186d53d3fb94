// The renderer's models: every model requested by name is read once, with
// its levels of detail, and kept for the run with its compiled drawing. The
// rest of the program holds a small integer handle (0: none). Display lists
// are compiled at the first draw that has a context.
#pragma once
#include "assets/model.h"

#include <cstdint>

// The handle of the cached model of that name, else loaded and cached; 0
// when the file cannot be read (nothing is cached then). "@" names are
// searched in the data locations and get their "_lod" chain.
uint32_t get_model(const char* name);
// The model behind a handle; null for 0 or an evicted model.
Model* model_of(uint32_t handle);

// The level of detail drawn for an object at that position, seen from
// model_camera with the launch lod_bias and lod_scale.
Model* choose_model_lod(Model* model, const float object_position[3]);

// Draws the ordinary meshes of the chosen level, up to the first
// environment-mapped one. The caller binds the texture and sets the colour.
void draw_model(Model* model, const float object_position[3]);
// Draws only the environment-mapped meshes. rotation is the object-to-world
// matrix, row-major (world = M x p, M[r * 3 + c]).
void draw_model_env(Model* model, const float eye[3], const float object_position[3], const float rotation[9]);
// The same with bones; meshes whose k differs from bone_count are drawn as
// they are.
void draw_model_skinned(Model* model, const float object_position[3], int bone_count, const Bone* bones);
void draw_model_env_skinned(Model* model, const float eye[3], const float object_position[3], const float rotation[9],
                            int bone_count, const Bone* bones);

// The display list compiled for a mesh, 0 when none (yet).
uint32_t mesh_display_list(const Model* mesh);

// Frees every cached model whose last request is neither from generation 0
// nor from the current one (texture_generation, shared with the textures).
void evict_models();
// Frees every cached model (tests and shut-down).
void free_models();

// The cached models in load order, for tests.
int32_t model_count();
Model* model_record(int32_t index);

// The camera position for the level-of-detail choice; the scene's frame
// update sets it.
extern float model_camera[3];
