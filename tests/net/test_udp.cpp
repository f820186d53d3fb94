// The datagram socket over the loopback: a client and a server in this
// process talking, a stranger the client does not hear, and the addresses
// and ports it refuses.
#include "net/udp.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <string>

namespace {

// Waits (a second at most) until a datagram is there to read, so that the
// receive after it does not race the loopback.
void wait_for_datagram(const UdpSocket& socket)
{
    // Only readiness to read is asked for, and the result is ignored: on timeout the receive that
    // follows finds nothing and its own expectation fails.
    pollfd p = {socket.fd, POLLIN, 0};
    poll(&p, 1, 1000);
}

std::string receive(const UdpSocket& socket, NetAddress* from = nullptr)
{
    wait_for_datagram(socket);
    // 64 bytes is the most any test receives; a longer datagram is cut to this size, as
    // LongDatagramsAreCutToTheBuffer checks.
    uint8_t buffer[64];
    size_t size = 0;
    std::string error;
    // After the wait a datagram must be there, so any result but udp_received fails the test and
    // prints the error text.
    EXPECT_EQ(udp_receive(socket, buffer, sizeof buffer, &size, from, &error), udp_received) << error;
    // Only size bytes are kept, so a short datagram carries no leftover buffer contents.
    return std::string(reinterpret_cast<const char*>(buffer), size);
}

bool send_text(const UdpSocket& socket, const std::string& text)
{
    std::string error;
    // udp_send takes no address: the datagram goes to the peer the client socket was opened for.
    const bool sent = udp_send(socket, reinterpret_cast<const uint8_t*>(text.data()), text.size(), &error);
    EXPECT_TRUE(sent) << error;
    return sent;
}

bool send_text_to(const UdpSocket& socket, const NetAddress& to, const std::string& text)
{
    std::string error;
    const bool sent = udp_send_to(socket, to, reinterpret_cast<const uint8_t*>(text.data()), text.size(), &error);
    EXPECT_TRUE(sent) << error;
    return sent;
}

// Receives without waiting first, to check that nothing more is queued; any datagram found is
// thrown away.
UdpReceive poll_once(const UdpSocket& socket)
{
    uint8_t buffer[64];
    size_t size = 0;
    std::string error;
    return udp_receive(socket, buffer, sizeof buffer, &size, nullptr, &error);
}

// Each test gets a server on a port the system picks, read back with udp_local_port; the client is
// opened only later, by hello, and TearDown closes both.
struct Loopback : testing::Test {
    UdpSocket server, client;
    int port = 0;
    std::string error;

    void SetUp() override
    {
        // Port 0 lets the system choose a free port, so runs do not clash over a fixed one.
        ASSERT_TRUE(udp_open_server(0, &server, &error)) << error;
        port = udp_local_port(server);
        ASSERT_GT(port, 0);
    }
    void TearDown() override
    {
        udp_close(&client);
        udp_close(&server);
    }
    // The client's address as the server saw it, from a first datagram.
    NetAddress hello(const std::string& client_address)
    {
        // The server learns the client's address only from a datagram it receives, which is why
        // hello comes before any reply.
        EXPECT_TRUE(udp_open_client(client_address, &client, &error)) << error;
        send_text(client, "hello");
        NetAddress from;
        EXPECT_EQ(receive(server, &from), "hello");
        return from;
    }
};

TEST_F(Loopback, ClientAndServerTalk)
{
    EXPECT_EQ(poll_once(server), udp_nothing);
    const NetAddress from = hello("127.0.0.1:" + std::to_string(port));
    // The address the server reports carries the client's own local port, so it really is the
    // sender's.
    EXPECT_EQ(address_text(from), "127.0.0.1:" + std::to_string(udp_local_port(client)));
    EXPECT_EQ(poll_once(client), udp_nothing);

    send_text_to(server, from, "welcome");
    EXPECT_EQ(receive(client), "welcome");
    EXPECT_EQ(poll_once(client), udp_nothing);

    // The same client again is the same address; another is not.
    send_text(client, "again");
    NetAddress again;
    EXPECT_EQ(receive(server, &again), "again");
    EXPECT_TRUE(same_address(from, again));
    UdpSocket other;
    // A second client, reached through name lookup, has another local port, so same_address must
    // tell it apart from the first.
    ASSERT_TRUE(udp_open_client("localhost:" + std::to_string(port), &other, &error)) << error;
    send_text(other, "other");
    NetAddress elsewhere;
    EXPECT_EQ(receive(server, &elsewhere), "other");
    EXPECT_FALSE(same_address(from, elsewhere));
    udp_close(&other);
}

TEST_F(Loopback, ClientHearsOnlyItsServer)
{
    const NetAddress client_address = hello("127.0.0.1:" + std::to_string(port));
    // A stranger on another port writes to the client first, then the
    // server does: only the server's datagram arrives.
    UdpSocket stranger;
    // A server socket on its own chosen port can send to any address, which lets it act as the
    // stranger.
    ASSERT_TRUE(udp_open_server(0, &stranger, &error)) << error;
    send_text_to(stranger, client_address, "not your server");
    send_text_to(server, client_address, "your server");
    EXPECT_EQ(receive(client), "your server");
    // Polling after the server's datagram shows the stranger's was not just late: nothing else is
    // queued.
    EXPECT_EQ(poll_once(client), udp_nothing);
    udp_close(&stranger);
}

TEST_F(Loopback, LongDatagramsAreCutToTheBuffer)
{
    const NetAddress from = hello("127.0.0.1:" + std::to_string(port));
    send_text_to(server, from, std::string(100, 'x'));
    // 100 bytes sent, 64 received: the rest is not in the returned size.
    EXPECT_EQ(receive(client), std::string(64, 'x'));
}

TEST_F(Loopback, OverIPv6)
{
    UdpSocket probe;
    // Opening a client to port 9 serves only to probe whether the IPv6 loopback works; if it does
    // not, the test is skipped rather than failed.
    if (!udp_open_client("[::1]:9", &probe, &error))
        GTEST_SKIP() << "no IPv6 loopback here: " << error;
    udp_close(&probe);
    const NetAddress from = hello("[::1]:" + std::to_string(port));
    // An IPv6 address is written in brackets before its port.
    EXPECT_EQ(address_text(from), "[::1]:" + std::to_string(udp_local_port(client)));
    send_text_to(server, from, "welcome");
    EXPECT_EQ(receive(client), "welcome");
}

TEST(HostAndPort, ReadOrRefused)
{
    const struct {
        const char* text;
        bool valid;
        const char* host;
        int port;
    } cases[] = {
        {"example.org", true, "example.org", net_default_port},
        {"example.org:7000", true, "example.org", 7000},
        {"10.0.0.1:1", true, "10.0.0.1", 1},
        {"10.0.0.1:65535", true, "10.0.0.1", 65535},
        {"[::1]:7000", true, "::1", 7000},
        {"[fe80::1]", true, "fe80::1", net_default_port},
        {"host:0", false},
        {"host:65536", false},
        {"host:99999999999", false},
        {"host:-5", false},
        {"host:+5", false},
        {"host:port", false},
        {"host:70x", false},
        {"host:", false},
        {":7000", false},
        {"", false},
        {"[::1", false},
        {"[::1]7000", false},
        {"[]:7000", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string host, error;
        int port = 0;
        // ASSERT stops at the first case whose validity is wrong, since its host and port would
        // then mean nothing.
        ASSERT_EQ(parse_host_port(c.text, &host, &port, &error), c.valid);
        if (c.valid) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        } else {
            // Each refusal must quote the text given; for the empty case find("") returns 0, so
            // that one always passes.
            EXPECT_NE(error.find(c.text), std::string::npos) << "the message names what was given: " << error;
        }
    }
}

TEST(HostAndPort, SocketsThatCannotBeOpened)
{
    UdpSocket socket, taken;
    std::string error;
    // A client to port 0 is refused with a message that mentions the port.
    EXPECT_FALSE(udp_open_client("127.0.0.1:0", &socket, &error));
    EXPECT_NE(error.find("port"), std::string::npos) << error;
    // The .invalid domain is reserved and never resolves, so the lookup fails and the message
    // names the host.
    EXPECT_FALSE(udp_open_client("no.such.host.invalid:7000", &socket, &error));
    EXPECT_NE(error.find("no.such.host.invalid"), std::string::npos) << error;
    // After both failed opens the socket still holds fd -1.
    EXPECT_EQ(socket.fd, -1);
    // 65536 and -1 both lie outside the port range 0 to 65535.
    EXPECT_FALSE(udp_open_server(65536, &socket, &error));
    EXPECT_FALSE(udp_open_server(-1, &socket, &error));
    // A port another socket holds.
    ASSERT_TRUE(udp_open_server(0, &taken, &error)) << error;
    // Clearing the error first shows that this failure wrote a message of its own.
    error.clear();
    EXPECT_FALSE(udp_open_server(udp_local_port(taken), &socket, &error));
    EXPECT_FALSE(error.empty());
    udp_close(&taken);
}

} // namespace
