// The Multiplayer screen against a real dustline-server: the game's own
// loop, keys and menus connect, the server puts the player on its grid and
// the rider table fills, and Disconnect leaves. The server takes the test's
// tiny track from the .trackinfo file the game writes of it.
#include "core/chat_commands.h"
#include "core/loop.h"
#include "core/menu_actions.h"
#include "core/network_session.h"
#include "menu/menu.h"
#include "net/client.h"
#include "support/process.h"
#include "race/race_state.h"
#include "support/session_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

const std::string server_program = std::string(DL_BIN_DIR) + "/dustline-server";

enum { enter = 4096 + 28 };

struct MultiplayerScreenTest : SessionTest {
    void TearDown() override
    {
        net_client_reset(&network_session.client);
        SessionTest::TearDown();
        loop_state = {};
        menu = Menu{};
    }
    // Runs the game's loop, as the program does, for up to `seconds` until
    // done().
    template <typename Done>
    bool run_until(double seconds, Done done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            loop_pass();
            fill_menu_world();
            if (done())
                return true;
        }
        return false;
    }
};

TEST_F(MultiplayerScreenTest, ConnectsFillsTheRiderTableAndDisconnects)
{
    // The track's info file, as /savetrackinfo writes it.
    int32_t kinds[rider_slot_count] = {kind_robot};
    session_setup(kinds, false, false, 0, 5, 0);
    ASSERT_TRUE(save_track_info());
    const std::string info = home.home("hill.trackinfo");

    const int port = free_port();
    ASSERT_GT(port, 0);
    write_file(home.root.at("server.conf"), "countdown_seconds 6\nlaps 1\n");
    ChildProcess server(server_program,
                        {"--config", home.root.at("server.conf"), "--port", std::to_string(port), "--track-info", info},
                        {"DL_HOME", "XDG_CONFIG_HOME=" + home.root.at("config")});
    ASSERT_TRUE(server.wait_for("listening on port", 30)) << server.printed();

    loop_reset(nullptr, StartOptions{}, loop_now());
    install_menu_ops();
    menu.keys[menu_key_enter] = enter;
    snprintf(config.server_name.text, sizeof config.server_name.text, "127.0.0.1:%d", port);
    menu_open(&menu, menu_multiplayer);
    fill_menu_world();
    menu_new_step(&menu);
    menu.item = 3; // Back, Server, Password, Connect
    loop_key(enter, true);
    EXPECT_EQ(menu.screen, menu_closed) << "Connect closes the menus";
    EXPECT_STREQ(config.server_name_hist[0].text, config.server_name.text) << "kept in the history";

    // On the server's grid, and then racing: the table lists the player.
    auto said = [&server](const std::string& part) { return server.printed().find(part) != std::string::npos; };
    ASSERT_TRUE(run_until(30, [&] { return said("is in race 1 riding"); })) << server.printed();
    ASSERT_TRUE(run_until(10, [] { return network_race_active() && menu.world.rider_count == 1; }));
    EXPECT_EQ(std::string(menu.world.riders[0].name), std::string(config.name.text));
    EXPECT_TRUE(menu.world.connected);

    // Behind the open menu the race goes on: the server keeps hearing from
    // us for longer than it waits for a silent player. Disconnect leaves at
    // once.
    menu_open(&menu, menu_multiplayer);
    const int32_t frame = race.frame;
    run_until(11, [] { return false; });
    EXPECT_GT(race.frame, frame + 128 * 10);
    EXPECT_FALSE(said("silent")) << server.printed();
    menu_new_step(&menu);
    menu.item = 4; // Back, Server, Recent Servers, Password, Disconnect
    loop_key(enter, true);
    EXPECT_TRUE(run_until(10, [&] { return said(std::string(config.name.text) + " left"); })) << server.printed();
    EXPECT_TRUE(run_until(10, [] { return !net_connected(network_session.client); }));
    kill(server.pid, SIGTERM);
    EXPECT_EQ(server.exit_status(), 0);
}

// Joining from the command line is joining as the screen does: the
// address is the screen's and the first of its history.
TEST_F(MultiplayerScreenTest, JoiningFromTheCommandLineShowsAndKeepsTheServer)
{
    snprintf(config.server_name.text, sizeof config.server_name.text, "localhost");
    snprintf(config.server_name_hist[0].text, sizeof config.server_name_hist[0].text, "race.example.org");
    join_server("127.0.0.1:27951", nullptr);
    EXPECT_STREQ(config.server_name.text, "127.0.0.1:27951");
    EXPECT_STREQ(config.server_name_hist[0].text, "127.0.0.1:27951");
    EXPECT_STREQ(config.server_name_hist[1].text, "race.example.org");
    EXPECT_TRUE(network_session.client.enabled) << "the client is asked to connect";
}

} // namespace
