// The client side of the tests of the loopback HTTP servers (the sign-in
// callback, the guided test): a plain TCP connection to 127.0.0.1 that sends
// exactly the bytes it is given, so a test can also send what no browser
// would, in pieces, slowly, or not at all.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/hang_bound.h"

namespace vade::testing {

class LoopbackClient {
public:
    // Connects at once; connected() says whether anything listened. A
    // receive buffer, when given, is set before connecting: a client that
    // reads nothing then holds no more than that of what the server sends.
    explicit LoopbackClient(std::uint16_t port, std::optional<int> receive_buffer = std::nullopt)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (fd_ >= 0 && receive_buffer)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &*receive_buffer, sizeof *receive_buffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
    }
    LoopbackClient(LoopbackClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    LoopbackClient& operator=(LoopbackClient&&) = delete;
    ~LoopbackClient() { close(); }

    bool connected() const { return fd_ >= 0; }

    // The client side's port, which names the connection in /proc/net/tcp.
    std::uint16_t local_port() const {
        sockaddr_in addr{};
        socklen_t size = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size);
        return ntohs(addr.sin_port);
    }

    // What the peer gets is what the kernel took; a closed peer is no error here.
    void send(std::string_view bytes) const { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void close_sending() const { ::shutdown(fd_, SHUT_WR); }

    // Whether something (a byte or the close) can be read within `wait`.
    bool readable(std::chrono::milliseconds wait) const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
    }

    struct Received {
        std::string bytes;
        bool closed = false;   // the server closed (or reset) before the wait ran out
    };
    // Everything until the server closes, waiting at most `wait` in all.
    Received read_until_close(std::chrono::milliseconds wait) const {
        Received out;
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readable(left)) return out;
            char buf[4096];
            const auto n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                out.closed = true;
                return out;
            }
            out.bytes.append(buf, static_cast<std::size_t>(n));
        }
    }

    // What read_until_close got, or "timed out" when the server did not
    // close in time: a reply a test compares is always a whole one.
    std::string reply(std::chrono::milliseconds wait = hang_bound) const {
        auto got = read_until_close(wait);
        return got.closed ? std::move(got.bytes) : "timed out";
    }

    void close() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

private:
    int fd_;
};

// One request on a connection of its own: the reply, or "refused" when
// nothing listens.
inline std::string http_exchange(std::uint16_t port, std::string_view request,
                                 std::chrono::milliseconds wait = hang_bound) {
    LoopbackClient client(port);
    if (!client.connected()) return "refused";
    client.send(request);
    return client.reply(wait);
}

} // namespace vade::testing
