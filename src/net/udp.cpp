/*
 * Wraps POSIX datagram sockets for race clients and servers. open_socket makes every socket
 * non-blocking and close-on-exec. A client's socket is connected to the first looked-up address
 * that accepts a connect. A server's socket is bound to every local address; one dual-stack IPv6
 * socket is tried first, then plain IPv4. Receive and send retry on EINTR, turn errno into text,
 * and report an empty queue as udp_nothing rather than a failure. plain turns IPv4-mapped
 * addresses into IPv4 before they are compared or printed.
 */
#include "net/udp.h"

#include "koru/log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <system_error>
#include <unistd.h>

namespace {

std::string system_message(int error)
{
    // The text of an errno value, through the standard generic category.
    return std::error_code(error, std::generic_category()).message();
}

// The message for the caller, with a log line.
bool fail(std::string* error, const std::string& message)
{
    koru_log("%s\n", message.c_str());
    if (error)
        *error = message;
    return false;
}

// A socket that never blocks and is not handed to programs this one starts.
int open_socket(int family)
{
    const int fd = socket(family, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    const int flags = fcntl(fd, F_GETFL, 0);
    // The flags are read first so that O_NONBLOCK is added to them rather than replacing them.
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
        // errno is saved around close so the caller reports the fcntl failure, not close's result.
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// An IPv4 address seen through an IPv6 socket (::ffff:a.b.c.d) as the IPv4
// address it is; any other address as it is.
NetAddress plain(const NetAddress& address)
{
    if (address.storage.ss_family != AF_INET6)
        return address;
    const auto* six = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    // A non-mapped IPv6 address, such as ::1, is returned unchanged.
    if (!IN6_IS_ADDR_V4MAPPED(&six->sin6_addr))
        return address;
    NetAddress out;
    auto* four = reinterpret_cast<sockaddr_in*>(&out.storage);
    four->sin_family = AF_INET;
    four->sin_port = six->sin6_port;
    std::memcpy(&four->sin_addr, six->sin6_addr.s6_addr + 12, 4);
    out.length = sizeof(sockaddr_in);
    return out;
}

} // namespace

bool parse_host_port(std::string_view text, std::string* host, int* port, std::string* error)
{
    const std::string quoted = "\"" + std::string(text) + "\"";
    std::string_view name = text, digits;
    bool has_port = false;
    // The bracket form is read first so the colons inside an IPv6 address are not taken for the
    // port separator.
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) {
            *error = "no \"]\" after the IPv6 address in " + quoted;
            return false;
        }
        name = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            // Anything after ']' other than ":port" is refused, as in "[::1]x".
            if (rest[0] != ':') {
                *error = "only \":port\" may follow the \"]\" in " + quoted;
                return false;
            }
            digits = rest.substr(1);
            has_port = true;
        }
    } else if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        name = text.substr(0, colon);
        digits = text.substr(colon + 1);
        has_port = true;
    }
    if (name.empty()) {
        *error = "no host name or address in " + quoted;
        return false;
    }
    // Without a port the default is used. With a ':' the digits must follow, so "host:" is
    // refused.
    int value = net_default_port;
    if (has_port) {
        value = 0;
        // At most five digits keep value below 100000 before the range check, so it cannot
        // overflow.
        bool number = !digits.empty() && digits.size() <= 5;
        for (char c : digits) {
            // Once a non-digit is seen, number stays false and value stops changing.
            number = number && c >= '0' && c <= '9';
            if (number)
                value = value * 10 + (c - '0');
        }
        if (!number || value < 1 || value > 65535) {
            *error = "the port in " + quoted + " is not a number from 1 to 65535";
            return false;
        }
    }
    *host = name;
    *port = value;
    return true;
}

bool udp_open_client(std::string_view address, UdpSocket* out, std::string* error, UdpOpenFailure* failure)
{
    *out = UdpSocket{};
    if (failure)
        *failure = udp_no_address;
    std::string host, message;
    int port = 0;
    if (!parse_host_port(address, &host, &port, &message))
        return fail(error, "udp_open_client: " + message);
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    // The service is always the port as digits, so AI_NUMERICSERV spares getaddrinfo a
    // service-name lookup.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int looked_up = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (looked_up != 0) {
        // EAI_SYSTEM means the reason is in errno rather than in the getaddrinfo code.
        return fail(error, "udp_open_client: can't find the server \"" + host + "\": " +
                               (looked_up == EAI_SYSTEM ? system_message(errno) : gai_strerror(looked_up)));
    }
    int last_error = 0;
    // Addresses are tried in the order getaddrinfo gives. A connect on a datagram socket only
    // fixes the peer and sends nothing, so a silent server does not stop it.
    for (const addrinfo* a = found; a; a = a->ai_next) {
        const int fd = open_socket(a->ai_family);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            out->fd = fd;
            break;
        }
        // Kept for the message if no address works; each failed socket is closed before the next
        // try.
        last_error = errno;
        if (fd >= 0)
            close(fd);
    }
    // The list is freed on both outcomes before the result is reported.
    freeaddrinfo(found);
    if (out->fd < 0 && failure)
        *failure = udp_no_socket;
    if (out->fd < 0)
        return fail(error, "udp_open_client: can't reach \"" + std::string(address) + "\": " +
                               system_message(last_error));
    return true;
}

bool udp_open_server(int port, UdpSocket* out, std::string* error)
{
    *out = UdpSocket{};
    // Port 0 passes here and asks the system to choose.
    if (port < 0 || port > 65535)
        return fail(error, "udp_open_server: port " + std::to_string(port) + " is not from 0 to 65535");
    // Both kinds of address on one socket where the system has IPv6.
    int fd = open_socket(AF_INET6);
    if (fd >= 0) {
        // With IPV6_V6ONLY off, IPv4 peers reach this socket as mapped addresses, which plain
        // turns back into IPv4.
        const int off = 0;
        sockaddr_in6 any = {};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        any.sin6_port = htons(uint16_t(port));
        if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
            bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
            // Any failure on the IPv6 path, a system without IPv6 among them, falls through to a
            // plain IPv4 socket on the same port.
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        fd = open_socket(AF_INET);
        sockaddr_in any = {};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        any.sin_port = htons(uint16_t(port));
        if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
            // errno is saved before close can change it; it comes from socket or bind, whichever
            // failed.
            const int saved = errno;
            if (fd >= 0)
                close(fd);
            return fail(error, "udp_open_server: can't open port " + std::to_string(port) + ": " +
                                   system_message(saved));
        }
    }
    out->fd = fd;
    return true;
}

void udp_close(UdpSocket* socket)
{
    if (socket->fd >= 0)
        close(socket->fd);
    // fd becomes -1 whether or not it was open, so a second call does nothing.
    socket->fd = -1;
}

int udp_local_port(const UdpSocket& socket)
{
    NetAddress self;
    // getsockname reads length as the buffer's size and writes the real size back, so it must
    // start at the storage size.
    self.length = sizeof self.storage;
    if (socket.fd < 0 || getsockname(socket.fd, reinterpret_cast<sockaddr*>(&self.storage), &self.length) != 0)
        return 0;
    if (self.storage.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&self.storage)->sin6_port);
    if (self.storage.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&self.storage)->sin_port);
    // Any other family gives 0.
    return 0;
}

UdpReceive udp_receive(const UdpSocket& socket, uint8_t* buffer, size_t capacity, size_t* size, NetAddress* from,
                       std::string* error)
{
    *size = 0;
    NetAddress sender;
    sender.length = sizeof sender.storage;
    ssize_t n;
    // Retried while a signal interrupts the call, so EINTR never reaches the caller.
    do
        n = recvfrom(socket.fd, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&sender.storage), &sender.length);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        // Both names are checked since they may differ. On this non-blocking socket they mean the
        // queue is empty.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return udp_nothing;
        // A connected socket learns of an earlier datagram that found no one
        // at the server's port.
        if (error)
            *error = errno == ECONNREFUSED ? "nothing answers at the server's address"
                                           : "can't receive: " + system_message(errno);
        return udp_failed;
    }
    *size = size_t(n);
    // from is written only on success, so on udp_nothing or udp_failed the caller's address keeps
    // its value.
    if (from)
        *from = sender;
    return udp_received;
}

bool udp_send(const UdpSocket& socket, const uint8_t* data, size_t size, std::string* error)
{
    ssize_t n;
    do
        n = send(socket.fd, data, size, 0);
    while (n < 0 && errno == EINTR);
    // On a connected socket, ECONNREFUSED reports an earlier datagram that found no one, hence the
    // same message as udp_receive.
    if (n < 0 && error) {
        *error = errno == ECONNREFUSED ? "nothing answers at the server's address"
                                       : "can't send: " + system_message(errno);
    }
    // A datagram goes whole or not at all, so any non-negative n is success.
    return n >= 0;
}

bool udp_send_to(const UdpSocket& socket, const NetAddress& to, const uint8_t* data, size_t size, std::string* error)
{
    ssize_t n;
    do
        n = sendto(socket.fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to.storage), to.length);
    while (n < 0 && errno == EINTR);
    if (n < 0 && error)
        *error = "can't send to " + address_text(to) + ": " + system_message(errno);
    return n >= 0;
}

bool same_address(const NetAddress& first, const NetAddress& second)
{
    const NetAddress a = plain(first), b = plain(second);
    if (a.storage.ss_family != b.storage.ss_family)
        return false;
    if (a.storage.ss_family == AF_INET) {
        const auto* x = reinterpret_cast<const sockaddr_in*>(&a.storage);
        const auto* y = reinterpret_cast<const sockaddr_in*>(&b.storage);
        // Both sides are in network byte order, so they compare without conversion.
        return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
    }
    if (a.storage.ss_family == AF_INET6) {
        const auto* x = reinterpret_cast<const sockaddr_in6*>(&a.storage);
        const auto* y = reinterpret_cast<const sockaddr_in6*>(&b.storage);
        // The scope id is compared too, so one link-local address on two interfaces counts as two.
        return x->sin6_port == y->sin6_port && x->sin6_scope_id == y->sin6_scope_id &&
               std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0;
    }
    // Any other family never matches, not even itself.
    return false;
}

std::string address_text(const NetAddress& address)
{
    const NetAddress a = plain(address);
    char host[NI_MAXHOST], port[NI_MAXSERV];
    // The numeric flags keep getnameinfo from doing name lookups. A length of 0 marks an address
    // that was never filled in.
    if (a.length == 0 || getnameinfo(reinterpret_cast<const sockaddr*>(&a.storage), a.length, host, sizeof host, port,
                                     sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "(unknown address)";
    // Only IPv6 hosts get brackets, so the port's colon stays apart from the address's colons.
    return a.storage.ss_family == AF_INET6 ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;
}
