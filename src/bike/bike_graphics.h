// What draws a bike and its rider: the renderer's handles of the models of
// every part and of the four textures with their normal and specular
// companions (0: none). Without a renderer every handle stays 0.
#pragma once
#include <cstdint>
#include <string>

struct BikeModel;

struct PartTexture {
    uint32_t texture;
    uint32_t normal_map;
    uint32_t specular_map;
};

struct BikeGraphics {
    uint32_t frame;
    uint32_t side_plates;
    uint32_t front_plate;
    uint32_t fork_upper;
    uint32_t fork_lower;
    uint32_t swingarm;
    uint32_t front_wheel;
    uint32_t rear_wheel;
    uint32_t rider_body;
    uint32_t rider_body_fp; // 0 when the bike has none
    uint32_t rider_head;
    uint32_t rider_plate;
    PartTexture bike;
    PartTexture wheels;
    PartTexture rider_body_texture;
    PartTexture rider_head_texture;
};

// The textures asked for (any may be null: the bike's defaults) with the
// models that go with them. A texture that does not load, or whose models
// do not, falls back to the bike's default texture and models.
void load_bike_graphics(BikeGraphics* graphics, const BikeModel& model, const char* rider_body_texture,
                        const char* rider_head_texture, const char* bike_texture, const char* wheel_texture);

// The variant a texture selects: the text from the first "-" of its file
// name up to the second ("-red" for "dl250-red-x.png"); empty without two.
std::string texture_variant(const char* texture);
// A model file with the variant put before its extension.
std::string variant_model_name(const char* model, const std::string& variant);
