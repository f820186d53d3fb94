// The game and a runner racing through a real dustline-server: the game's
// own loop joins with a window on SDL's offscreen display, the runner's
// robot joins as another player, and once the race is under way the
// robot is in the game's drawn frame, moved by the states he sends.
#include "bike/bike.h"
#include "bike/physics.h"
#include "core/catalogue.h"
#include "core/loop.h"
#include "core/network_session.h"
#include "core/session.h"
#include "core/view.h"
#include "data/config.h"
#include "data/home.h"
#include "koru_device/window.h"
#include "net/client.h"
#include "race/race_state.h"
#include "render/frame.h"
#include "render/gl_caps.h"
#include "render/models.h"
#include "render/resources.h"
#include "render/terrain_draw.h"
#include "render/text.h"
#include "support/fixture.h"
#include "support/process.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string bin = DL_BIN_DIR;

struct GameOnServerTest : ::testing::Test {
    TestHome home;
    KoruWindow* window = nullptr;
    static constexpr int width = 640, height = 480; // large enough that the robot ahead covers more than a few pixels

    static void SetUpTestSuite() { setenv("SDL_VIDEODRIVER", "offscreen", 1); }
    void SetUp() override
    {
        install_release(home.data());
        config_defaults();
        list_tracks(data_file_list(), &catalogues.tracks);
        physics_start();
        window = koru_open_gl_window("Dustline test", width, height, 24, 0, 16, 0, 0);
        ASSERT_NE(window, nullptr);
        ASSERT_NE(koru_begin_draw(window), nullptr);
        // The game's renderer, as it starts: the track, bikes and riders
        // drawn with their own textures.
        probe_gl();
        render_initial_state(false);
        install_terrain_drawing();
        install_renderer();
        ASSERT_TRUE(koru_end_draw(window));
        loop_reset(window, StartOptions{}, loop_now());
    }
    void TearDown() override
    {
        net_client_reset(&network_session.client);
        session_free();
        physics_stop();
        loop_release_input();
        // The renderer's caches go while the context is current, as the
        // game's own shutdown does.
        unload_fonts();
        free_models();
        free_programs();
        remove_renderer();
        if (window)
            koru_close_window(window);
        loop_state = {};
    }
    // The game's loop, as the program runs it, until done() or `seconds`.
    template <typename Done>
    bool run_until(double seconds, Done done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            loop_pass();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // The world as the game draws it (no overlays), read back.
    std::vector<unsigned char> drawn()
    {
        std::vector<unsigned char> rgb(size_t(width) * height * 3);
        if (!koru_begin_draw(window))
            return rgb;
        render_begin_frame(width, height);
        draw_view(width, height);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        koru_end_draw(window);
        return rgb;
    }
};

TEST_F(GameOnServerTest, TheOtherPlayersRiderIsInTheDrawnFrame)
{
    TempDir dir;
    write_file(dir.at("server.conf"), "countdown_seconds 8\nresults_folder " + dir.at("results") + "\n");
    const int port = free_port();
    ASSERT_GT(port, 0);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    ChildProcess server(bin + "/dustline-server",
                        {"--config", dir.at("server.conf"), "--port", std::to_string(port), "--track", "dunebowl",
                         "--laps", "1"},
                        {"DL_HOME"});
    ASSERT_TRUE(server.wait_for("listening on port", 30)) << server.printed();

    // The game joins as the player (who never opens the throttle), the
    // runner's robot as the other player.
    network_start(kind_human, 0, false, 0, 0, 1);
    network_connect(address, nullptr);
    const std::string runner_home = dir.at("runner");
    ChildProcess runner(bin + "/dustline-sim", {"--connect", address, "--laps", "1", "--seed", "1"},
                        {"DL_HOME", "DISPLAY", "HOME=" + runner_home, "XDG_DATA_HOME=" + runner_home + "/xdg"});
    ASSERT_TRUE(run_until(60, [&] { return network_race_active() && network_local_slot() >= 0; }))
        << server.printed();
    // The robot is in the game's race: a remote rider with a bike.
    int remote = -1;
    ASSERT_TRUE(run_until(30, [&] {
        for (int slot = 0; slot < rider_slot_count; slot++)
            if (session.slots[slot].kind == kind_remote && session.slots[slot].bike)
                remote = slot;
        return remote >= 0;
    })) << server.printed();
    const Bike* robot = session.slots[remote].bike;
    const dReal* at = dBodyGetPosition(robot->bodies[body_frame]);
    const double grid[3] = {at[0], at[1], at[2]};
    // Three seconds after the start he has ridden off up the start
    // straight, ahead of the player standing on the grid.
    ASSERT_TRUE(run_until(60, [&] { return race.frame > race.start_frame + 3 * 128; })) << server.printed();
    ASSERT_FALSE(network_rider_silent(remote)) << "his states come";
    EXPECT_EQ(session.viewed_slot, network_local_slot());
    at = dBodyGetPosition(robot->bodies[body_frame]);
    EXPECT_GT(std::hypot(at[0] - grid[0], at[2] - grid[2]), 10) << "he rode off";

    // The same frame drawn with him and without him (a rider silent for a
    // second is not drawn): he covers pixels of his own.
    const std::vector<unsigned char> with = drawn();
    GameClient& c = network_session.client;
    const int32_t newest = c.riders[remote].newest_frame;
    c.riders[remote].newest_frame = 0;
    ASSERT_TRUE(network_rider_silent(remote));
    const std::vector<unsigned char> without = drawn();
    c.riders[remote].newest_frame = newest;
    int changed = 0;
    for (size_t i = 0; i < with.size(); i += 3)
        changed += with[i] != without[i] || with[i + 1] != without[i + 1] || with[i + 2] != without[i + 2];
    EXPECT_GT(changed, 20) << "the robot is in the picture";
    RecordProperty("changed_pixels", changed);
    EXPECT_LT(changed, width * height / 4) << "only he changed";
}

} // namespace
