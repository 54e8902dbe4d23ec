// TCP sockets on 127.0.0.1 that are close-on-exec and non-blocking from the
// moment they exist, so an outside tool started meanwhile never inherits a
// port we listen on or a connection we serve.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vade {

struct LoopbackListener {
    int fd = -1;
    std::uint16_t port = 0;   // the port the system chose
};

// A socket listening on 127.0.0.1 at a free port. The error is the errno.
std::expected<LoopbackListener, int> listen_on_loopback();

// The next connection waiting on `listen_fd`. The error is the errno
// (EAGAIN when none is waiting).
std::expected<int, int> accept_connection(int listen_fd);

void close_socket(int fd);

// Reads what `fd` offers within `wait`: the count read, 0 when the peer has
// ended the stream. The error is the errno (ETIMEDOUT when nothing came).
std::expected<std::size_t, int> receive_within(int fd, std::span<char> out, std::chrono::milliseconds wait);

// A numeric IPv4 or IPv6 address and a port, as a peer gave it to us.
struct SocketAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{}; // the first 4 for IPv4
    std::uint16_t port = 0;

    // 127.x.y.z, or exactly ::1.
    bool is_loopback() const;
};

// "a.b.c.d:port" or "[v6]:port": numeric addresses only (no host names, no
// leading zeros in IPv4, no scope), the port in plain decimal up to 65535.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// One TCP connection to `to`: connects within `connect_wait`, writes all of
// `bytes` with at most `write_wait` for each piece, closes. The error is the errno.
std::expected<void, int> send_once(const SocketAddress& to, std::string_view bytes,
                                   std::chrono::milliseconds connect_wait, std::chrono::milliseconds write_wait);

} // namespace vade
