// Models: meshes read from ".km" text files, with chains of coarser levels
// of detail for distant objects, optionally bent by bones. These are plain
// records of vertices and triangles; the renderer caches, uploads and draws
// them.
#pragma once
#include <cstdint>

struct DataStream;

// One mesh. The first mesh of a file is the model itself; its further meshes
// hang on next_mesh. A model is one allocation holding the record, the arrays
// and the name.
struct Model {
    const char* name;       // the name the model was requested by (first mesh)
    Model* next_mesh;       // next mesh of the same file
    int32_t has_env_meshes; // some mesh is environment-mapped (first mesh)
    int32_t vertex_count;
    int32_t triangle_count;
    int32_t weights_per_vertex; // bones k, 0 for rigid meshes
    float specular[4];          // a: 1, or the brightness of an environment-mapped mesh
    float shininess;            // -1 marks an environment-mapped mesh
    float* positions;           // 3 per vertex; skinned meshes: bind pose right behind
    float* normals;             // likewise
    float* tangents;            // likewise
    float* texcoords;           // 2 per vertex, v already flipped
    float* weights;             // k per vertex, summing to 1; null when k = 0
    int32_t* indices;           // 3 per triangle
    float lod_distance;         // 2^n for a "_lodn" level, 0 for the base
    Model* next_lod;            // next coarser level, ascending lod_distance
};

// One bone of a skinned mesh: p maps to rotation x (p - pivot) + translation.
// rotation holds the images of the x, y and z axes one after the other (each
// group of three is a column of the matrix).
struct Bone {
    float pivot[3];
    float rotation[9];
    float translation[3];
};

// Reads a model file and, for "@" names (searched in the data locations),
// its "_lod" chain of coarser levels. Null when the file cannot be read.
// Free the result with free_model.
Model* read_model_chain(const char* name);
// Reads one model file without its level-of-detail chain and without
// caching. Null when the file cannot be opened, has a bad version or its
// first mesh cannot be read. Free the result with free_model.
Model* read_model(const char* name);
// Reads from an open stream; name is stored with the model.
Model* read_model_stream(DataStream* stream, const char* name);
// Frees the model, its meshes and its level-of-detail chain.
void free_model(Model* model);

bool model_has_env_meshes(const Model* model);

// Skins every mesh of this level whose k equals bone_count into its current
// arrays (the skinned drawing does it before sending the mesh).
void skin_model(Model* model, int bone_count, const Bone* bones);
// Poses the bind copy of one mesh into its current arrays.
void skin_mesh(Model* mesh, int bone_count, const Bone* bones);
// Angular environment-map coordinates (2 per vertex) of one mesh, as drawn
// without shaders.
void env_map_texcoords(const Model* mesh, const float eye[3], const float object_position[3], const float rotation[9],
                       float* texcoords);
// The colour an environment-mapped mesh is drawn in: its specular colour
// times its brightness, alpha 1.
void env_mesh_colour(const Model* mesh, float colour[4]);

