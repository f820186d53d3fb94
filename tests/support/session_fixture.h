// Tracks for the tests of race sessions: a tiny flat field with eight start
// places and two gates, or one of the shipped tracks of the data release.
#pragma once
#include "bike/physics.h"
#include "core/catalogue.h"
#include "core/session.h"
#include "core/simulation.h"
#include "data/config.h"
#include "data/home.h"
#include "race/race_state.h"
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A flat 129 x 129 field (spacing 1) with eight start places in a row
// facing +z and two gates.
inline std::string flat_field()
{
    int m = 6, n = (1 << (m + 1)) + 1;
    std::string hf = std::to_string(m) + " 1 0 10\n:";
    hf += std::string(size_t(n) * n * 2, '\0');
    return hf;
}

struct SessionTest : ::testing::Test {
    TestHome home;
    void SetUp() override
    {
        int n = 129;
        write("terrain.hf", flat_field());
        write("shading.ppm", "P6\n129 129\n255\n" + std::string(size_t(n) * n * 3, '\x80'));
        write("tileinfo", "texture @dirt.png\naddtile\n");
        write("tilemap", std::string(64 * 64, '\0'));
        std::string gates = "startinggate:\n";
        for (int g = 0; g < 8; g++)
            gates += "[" + std::to_string(20 + 5 * g) + " 0 30] 0\n";
        gates += "checkpoints:\n6 [40 0 100] [0 0 1]\n6 [40 0 20] [0 0 -1]\nfirstlap: 0 1\nnormallap: 0 1\n";
        write("timing_gates", gates);
        config_defaults();
        list_tracks(data_file_list(), &catalogues.tracks);
        ASSERT_EQ(catalogues.tracks.folders.size(), 1u);
        physics_start();
    }
    void TearDown() override
    {
        set_simulation_hooks({});
        session_free();
        race = {};
    }
    void write(const std::string& name, const std::string& bytes) { write_file(home.data("hill/" + name), bytes); }
    std::vector<int> occupied()
    {
        std::vector<int> slots;
        for (int i = 0; i < rider_slot_count; i++)
            if (session.slots[i].bike)
                slots.push_back(i);
        return slots;
    }
};

// A shipped track of the data release, chosen for the session: the test
// parameter names it.
struct ShippedTrackTest : ::testing::TestWithParam<const char*> {
    TestHome home;
    void SetUp() override
    {
        install_release(home.data());
        data_reset();
        config_defaults();
        list_tracks(data_file_list(), &catalogues.tracks);
        catalogues.tracks.selected = select_track(catalogues.tracks, GetParam());
        physics_start();
    }
    void TearDown() override
    {
        set_simulation_hooks({});
        session_free();
    }
};
