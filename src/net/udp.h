// The datagram socket of a networked race, IPv4 or IPv6, never blocking. A
// client's socket is connected to its server, so the system hands it
// nothing that came from elsewhere; a server's is bound to a port and tells
// who sent each datagram. Failures come back as false (or udp_failed) with
// a message for the player.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/socket.h>

enum {
    net_default_port = 19800,
};

// Where a datagram came from or goes to.
struct NetAddress {
    sockaddr_storage storage = {};
    socklen_t length = 0;
};

struct UdpSocket {
    int fd = -1; // -1: closed
};

enum UdpReceive {
    udp_received, // a datagram is in the buffer
    udp_nothing,  // nothing is waiting
    udp_failed,   // see the message; the socket can still be used
};

// Splits "host", "host:port" or "[IPv6 host]:port" (the port is what follows
// the last ":"; net_default_port without one). False, with a message, for
// an empty host, or a port that is not a number from 1 to 65535.
bool parse_host_port(std::string_view text, std::string* host, int* port, std::string* error);

// Why a client's socket did not open: the address does not parse or its
// name cannot be looked up, or none of its addresses took a socket.
enum UdpOpenFailure {
    udp_no_address,
    udp_no_socket,
};

// A client's socket, connected to the server at address ("host[:port]",
// looked up by name when it is one; the first of its addresses that takes
// a socket is used). On failure, failure (when given) tells which step failed.
bool udp_open_client(std::string_view address, UdpSocket* out, std::string* error,
                     UdpOpenFailure* failure = nullptr);

// A server's socket on that port of every local address, IPv6 and IPv4 when
// the system has IPv6, IPv4 alone otherwise. Port 0 lets the system choose
// one (udp_local_port tells which).
bool udp_open_server(int port, UdpSocket* out, std::string* error);

void udp_close(UdpSocket* socket);

// The port a socket is bound to, 0 when it has none.
int udp_local_port(const UdpSocket& socket);

// The next datagram waiting, at most capacity bytes of it (the rest of a
// longer one is lost), with its size and, when from is given, its sender.
UdpReceive udp_receive(const UdpSocket& socket, uint8_t* buffer, size_t capacity, size_t* size, NetAddress* from,
                       std::string* error);

// Sends a datagram: to the server a client socket is connected to, or to an
// address from a server socket.
bool udp_send(const UdpSocket& socket, const uint8_t* data, size_t size, std::string* error);
bool udp_send_to(const UdpSocket& socket, const NetAddress& to, const uint8_t* data, size_t size,
                 std::string* error);

// Whether two addresses are the same host and port (an IPv4 address and its
// IPv6-mapped form count as the same).
bool same_address(const NetAddress& a, const NetAddress& b);

// "1.2.3.4:5" or "[::1]:5", for log lines and the players.
std::string address_text(const NetAddress& address);
