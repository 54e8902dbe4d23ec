/*
 * Small socket helpers over TCP: a loopback listener on a port the kernel chooses, accepting
 * non-blocking connections, a single read bounded by a wait, parsing "host:port" text into a
 * SocketAddress, and a one-shot connect-and-send with separate limits for the connect and for each
 * blocked write.
 */
#include "platform/loopback_socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vade {

std::expected<LoopbackListener, int> listen_on_loopback() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port, which getsockname then reads back.
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) {
        // The family check fails without setting errno, so a zero errno becomes EAFNOSUPPORT.
        int e = errno ? errno : EAFNOSUPPORT;
        ::close(fd);
        return std::unexpected(e);
    }
    return LoopbackListener{fd, ntohs(addr.sin_port)};
}

std::expected<int, int> accept_connection(int listen_fd) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return std::unexpected(errno);
    return fd;
}

void close_socket(int fd) {
    if (fd >= 0) ::close(fd);
}

namespace {

// Waits for `events` on `fd` up to `wait`; the errno on failure, ETIMEDOUT when nothing came.
std::expected<void, int> wait_for(int fd, short events, std::chrono::milliseconds wait) {
    pollfd p{fd, events, 0};
    for (;;) {
        // A negative wait is clamped to 0, so poll then only checks and returns at once.
        int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, wait.count())));
        if (n > 0) return {};
        if (n == 0) return std::unexpected(ETIMEDOUT);
        if (errno != EINTR) return std::unexpected(errno);
    }
}

struct OwnedSocket {
    int fd;
    ~OwnedSocket() { close_socket(fd); }
};

} // namespace

std::expected<std::size_t, int> receive_within(int fd, std::span<char> out, std::chrono::milliseconds wait) {
    for (;;) {
        ssize_t n = ::recv(fd, out.data(), out.size(), MSG_DONTWAIT);
        // A result of 0 is the peer closing, passed back as a zero-length read.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno);
        // One wait only: the caller's time for this read is spent.
        if (auto ready = wait_for(fd, POLLIN, wait); !ready) return std::unexpected(ready.error());
        // A second try after poll reported readiness; finding nothing even then counts as a
        // timeout.
        n = ::recv(fd, out.data(), out.size(), MSG_DONTWAIT);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(ETIMEDOUT);
        if (errno != EINTR) return std::unexpected(errno);
    }
}

bool SocketAddress::is_loopback() const {
    // IPv4 accepts the whole 127.x.x.x range; IPv6 accepts only ::1.
    if (!v6) return bytes[0] == 127;
    static constexpr std::array<std::uint8_t, 16> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return bytes == one;
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
    SocketAddress a;
    std::string host;
    std::string_view port;
    if (text.starts_with('[')) {
        auto close = text.find(']');
        // A bracketed host must be followed directly by a colon: "[::1]:8080" gives host "::1" and
        // port "8080".
        if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        a.v6 = true;
    } else {
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // inet_pton reads a C string, so an embedded NUL would hide the rest of the host; such text is
    // refused.
    if (host.find('\0') != std::string::npos) return std::nullopt;
    if (::inet_pton(a.v6 ? AF_INET6 : AF_INET, host.c_str(), a.bytes.data()) != 1) return std::nullopt;
    // Leading zeros are refused, so "080" fails while "0" passes; five digits at most, and "70000"
    // then fails the range check.
    if (port.empty() || port.size() > 5 || (port.size() > 1 && port[0] == '0')) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
    a.port = static_cast<std::uint16_t>(value);
    return a;
}

std::expected<void, int> send_once(const SocketAddress& to, std::string_view bytes,
                                   std::chrono::milliseconds connect_wait, std::chrono::milliseconds write_wait) {
    sockaddr_storage storage{};
    socklen_t len = 0;
    if (to.v6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&storage);
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(to.port);
        std::memcpy(&a6->sin6_addr, to.bytes.data(), 16);
        len = sizeof *a6;
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&storage);
        a4->sin_family = AF_INET;
        a4->sin_port = htons(to.port);
        std::memcpy(&a4->sin_addr, to.bytes.data(), 4);
        len = sizeof *a4;
    }
    // The socket is closed by OwnedSocket on every return below.
    OwnedSocket s{::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) return std::unexpected(errno);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&storage), len) != 0) {
        if (errno != EINPROGRESS) return std::unexpected(errno);
        // A non-blocking connect finishes when the socket becomes writable, and SO_ERROR then
        // tells whether it succeeded.
        if (auto ready = wait_for(s.fd, POLLOUT, connect_wait); !ready) return ready;
        int error = 0;
        socklen_t error_len = sizeof error;
        if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &error_len) != 0) return std::unexpected(errno);
        if (error != 0) return std::unexpected(error);
    }
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
        ssize_t n = ::send(s.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno);
        // Each stall gets the full write_wait, so the total send time is not bounded by it.
        if (auto ready = wait_for(s.fd, POLLOUT, write_wait); !ready) return ready;
    }
    return {};
}

} // namespace vade
