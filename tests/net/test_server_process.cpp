// The built dustline-server as its own process on the loopback: a tiny
// client of the test makes contact, is welcomed and sent the track; SIGTERM
// tells it "disconnected" and the server exits 0. Also what its command
// line refuses.
#include "net/packets.h"
#include "net/udp.h"
#include "support/fixture.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string server_program = std::string(DL_BIN_DIR) + "/dustline-server";

// A server process with the release beside it and its configuration in
// the test's folder.
struct ServerProcess : ChildProcess {
    ServerProcess(const std::vector<std::string>& arguments, const std::string& config_home)
        : ChildProcess(server_program, arguments, {"DL_HOME", "XDG_CONFIG_HOME=" + config_home})
    {
    }
};

// Sends a client packet until a packet of the type wanted comes back (once
// a second, as the game does; ten tries at most).
bool ask(const UdpSocket& socket, const ClientPacket& packet, uint8_t wanted, ServerPacket* answer)
{
    uint8_t bytes[net_datagram_limit];
    const size_t size = encode_client_packet(packet, bytes);
    std::string error;
    for (int tries = 0; tries < 10; tries++) {
        udp_send(socket, bytes, size, &error);
        pollfd p = {socket.fd, POLLIN, 0};
        while (poll(&p, 1, 1000) > 0) {
            uint8_t in[net_datagram_limit];
            size_t got = 0;
            if (udp_receive(socket, in, sizeof in, &got, nullptr, &error) != udp_received)
                break;
            if (decode_server_packet(in, got, answer) == packet_read && answer->type == wanted)
                return true;
        }
    }
    return false;
}

// The way in as far as the track: contact until welcomed, then the client
// info of rider #7, "Tester", until the track comes.
bool ask_track(const UdpSocket& client, ServerPacket* welcome, ServerPacket* track)
{
    ClientPacket contact;
    contact.type = client_contact;
    if (!ask(client, contact, server_welcome, welcome))
        return false;
    ClientPacket info;
    info.type = client_info;
    info.client_slot = welcome->client_slot;
    info.token = welcome->token;
    set_packet_text(info.text, "dl250\n7\nTester");
    return ask(client, info, server_track, track);
}

TEST(ServerProcess, WelcomesAClientAndStopsOnSigterm)
{
    TestHome home;
    const int port = free_port();
    ASSERT_GT(port, 0);
    ServerProcess server({"--port", std::to_string(port), "--laps", "4"}, home.root.at("config"));
    ASSERT_GT(server.pid, 0);
    ASSERT_TRUE(server.wait_for("listening on port " + std::to_string(port))) << server.text;
    // The configuration was written with its defaults; the command line won.
    const std::string config = read_file(home.root.at("config/dustline/server.conf"));
    EXPECT_NE(config.find("\nport 19800\n"), std::string::npos) << config;
    EXPECT_NE(server.text.find("4 laps"), std::string::npos) << server.text;

    UdpSocket client;
    std::string error;
    ASSERT_TRUE(udp_open_client("127.0.0.1:" + std::to_string(port), &client, &error)) << error;
    ServerPacket welcome, track;
    ASSERT_TRUE(ask_track(client, &welcome, &track)) << server.text;
    EXPECT_EQ(welcome.version, uint32_t(net_protocol_version));
    EXPECT_EQ(welcome.client_slot, 0u);
    EXPECT_STREQ(track.text, "rabbithill");
    EXPECT_EQ(track.laps, 4);
    const uint8_t none[20] = {};
    EXPECT_NE(std::memcmp(track.checksum, none, sizeof none), 0);

    kill(server.pid, SIGTERM);
    ServerPacket told;
    pollfd p = {client.fd, POLLIN, 0};
    bool disconnected = false;
    while (!disconnected && poll(&p, 1, 10000) > 0) {
        uint8_t in[net_datagram_limit];
        size_t got = 0;
        if (udp_receive(client, in, sizeof in, &got, nullptr, &error) != udp_received)
            break;
        disconnected = decode_server_packet(in, got, &told) == packet_read && told.type == server_disconnected;
    }
    EXPECT_TRUE(disconnected);
    EXPECT_EQ(server.exit_status(), 0);
    server.wait_for("Server stopping");
    EXPECT_NE(server.text.find("Server stopping: 1 clients told"), std::string::npos) << server.text;
    // Every line starts with its date and time.
    EXPECT_NE(server.text.find("Slot 0 is Tester, #7 on dl250"), std::string::npos) << server.text;
    EXPECT_EQ(server.text[4], '-');
    EXPECT_EQ(server.text[13], ':');
    udp_close(&client);
}

// A server takes its track from a .trackinfo file, a track it need not
// have: the clients hear of that folder, checksum and lap; a file it cannot
// use stops it at once, saying why.
TEST(ServerProcess, TakesItsTrackFromATrackInfoFile)
{
    TestHome home;
    const int port = free_port();
    ASSERT_GT(port, 0);
    write_file(home.root.at("faraway.trackinfo"), "dir=faraway\nlongname=Far Away\nfirstlap=5\nnormallap=4\n"
                                                 "hash=00112233445566778899aabbccddeeff00112233\n");
    ServerProcess server({"--port", std::to_string(port), "--track-info", home.root.at("faraway.trackinfo")},
                         home.root.at("config"));
    ASSERT_GT(server.pid, 0);
    ASSERT_TRUE(server.wait_for("listening on port " + std::to_string(port))) << server.text;
    EXPECT_NE(server.text.find("Track faraway (Far Away) from "), std::string::npos) << server.text;
    UdpSocket client;
    std::string error;
    ASSERT_TRUE(udp_open_client("127.0.0.1:" + std::to_string(port), &client, &error)) << error;
    ServerPacket welcome, track;
    ASSERT_TRUE(ask_track(client, &welcome, &track)) << server.text;
    EXPECT_STREQ(track.text, "faraway");
    EXPECT_EQ(track.checksum[1], 0x11);
    EXPECT_EQ(track.checksum[19], 0x33);
    kill(server.pid, SIGTERM);
    EXPECT_EQ(server.exit_status(), 0);
    udp_close(&client);

    write_file(home.root.at("bad.trackinfo"), "dir=../etc\n");
    const std::pair<std::string, const char*> refused[] = {
        {home.root.at("bad.trackinfo"), "Can't use the track info '"},
        {home.root.at("missing.trackinfo"), "Can't read the track info '"},
        {home.root.path, "it is not a regular file"},
    };
    for (const auto& [file, message] : refused) {
        ServerProcess stopped({"--port", std::to_string(port), "--track-info", file}, home.root.at("config"));
        EXPECT_EQ(stopped.exit_status(), 1) << file;
        stopped.wait_for(message);
        EXPECT_NE(stopped.text.find(message), std::string::npos) << stopped.text;
    }
}

TEST(ServerProcess, CommandLineRefused)
{
    TestHome home;
    // Each refusal exits 2 with a message naming what was wrong.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--port", "0"}, "--port takes a number from 1 to 65535"},
        {{"--port", "65536"}, "--port takes a number from 1 to 65535"},
        {{"--port"}, "--port needs a value"},
        {{"--laps", "0"}, "--laps takes a number from 1 to 1000"},
        {{"--colour"}, "unknown argument '--colour'"},
    };
    for (const auto& [arguments, message] : cases) {
        std::string command = server_program;
        for (const std::string& a : arguments)
            command += " " + a;
        std::string output;
        EXPECT_EQ(run_command(command, &output), 2) << command;
        EXPECT_NE(output.find(message), std::string::npos) << output;
    }
    // A configuration file it can't use.
    write_file(home.root.at("bad.conf"), "port 19800\nlaps many\n");
    std::string output;
    EXPECT_EQ(run_command(server_program + " --config " + home.root.at("bad.conf"), &output), 2);
    EXPECT_NE(output.find("line 2: laps takes a number"), std::string::npos) << output;
    EXPECT_EQ(run_command(server_program + " --version", &output), 0);
    EXPECT_NE(output.find("network protocol 4"), std::string::npos) << output;
}

} // namespace
