// Model files as text for the tests of the model reader and the renderer's
// model cache: mesh headers, one triangle, a square, and parsing from memory.
#pragma once
#include "assets/model.h"
#include "data/stream.h"

#include <string>

namespace model_text {

// The mesh header of the current form.
inline std::string header(float shininess, float brightness, float r, float g, float b, int vertices, int triangles)
{
    return std::to_string(shininess) + " " + std::to_string(brightness) + " " + std::to_string(r) + " " +
           std::to_string(g) + " " + std::to_string(b) + " " + std::to_string(vertices) + " " +
           std::to_string(triangles) + "\n";
}

// One triangle in the x-y plane facing +z, u = x and v = y in the file.
inline const char triangle_body[] = "0 0 0  0 0 1  0 0\n"
                             "1 0 0  0 0 1  1 0\n"
                             "0 1 0  0 0 1  0 1\n"
                             "0 1 2\n";

inline std::string triangle_mesh(float shininess = 16, float brightness = 0.5f)
{
    return header(shininess, brightness, 0.25f, 0.5f, 1, 3, 1) + triangle_body;
}

// A square of two triangles over (0,0)-(1,1) at z = 0, facing +z.
inline std::string square_mesh(float shininess, float brightness, float r, float g, float b)
{
    return header(shininess, brightness, r, g, b, 4, 2) +
           "0 0 0  0 0 1  0 0\n1 0 0  0 0 1  1 0\n1 1 0  0 0 1  1 1\n0 1 0  0 0 "
           "1  0 1\n0 1 2\n0 2 3\n";
}

inline Model* parse(const std::string& text, const char* name = "test.km")
{
    DataStream* stream = data_open_memory(text.data(), text.size());
    Model* model = read_model_stream(stream, name);
    data_close(stream);
    return model;
}

} // namespace model_text
