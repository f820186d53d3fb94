// A height field in memory with one ground material, for tests that need
// ground under a bike, a camera or the HUD without a track folder.
#pragma once
#include "track/material.h"
#include "track/terrain.h"

#include <functional>
#include <vector>

// 2^(M+1) + 1 samples a side at the given spacing, heights from a function
// of the sample's x, z.
struct TestField {
    Terrain terrain{};
    std::vector<float> heights;
    std::vector<unsigned char> tile_map;
    TestField(int size_log2, float spacing, const std::function<float(float x, float z)>& height,
              const TileMaterial& material = default_tile_material())
    {
        int tiles = 1 << size_log2;
        int n = 2 * tiles + 1;
        heights.resize(size_t(n) * n);
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++)
                heights[size_t(j) * n + i] = height(float(i) * spacing, float(j) * spacing);
        tile_map.assign(size_t(tiles) * tiles, 0);
        terrain.heights = heights.data();
        terrain.tile_map = tile_map.data();
        terrain.spacing = spacing;
        terrain.inv_spacing = 1 / spacing;
        terrain.tile_size = 2 * spacing;
        terrain.world_size = spacing * float(2 * tiles);
        terrain.size_log2 = size_log2;
        terrain.samples = n;
        terrain.tiles = tiles;
        terrain.materials[0] = material;
        terrain.material_count = 1;
    }
    TestField(const TestField&) = delete;
    TestField& operator=(const TestField&) = delete;
    float world_size() const { return terrain.world_size; }
};
