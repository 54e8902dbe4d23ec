// A pseudo-terminal standing in for a serial port: the console opens the
// port side by its path, the test plays the board on the other end.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vade::testing {

class PseudoTerminal {
public:
    PseudoTerminal() {
        char name[256] = {};
        if (::openpty(&board_, &port_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        path_ = name;
        ::fcntl(board_, F_SETFD, FD_CLOEXEC);
        ::fcntl(port_, F_SETFD, FD_CLOEXEC);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    ~PseudoTerminal() {
        close_board();
        release_port_side();
    }

    const std::string& path() const { return path_; }

    // The test's own descriptor on the port side keeps the terminal alive until
    // the console has opened it; after that it would only share the bytes.
    void release_port_side() {
        if (port_ >= 0) ::close(port_);
        port_ = -1;
    }

    // The board prints.
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(board_, bytes.data(), bytes.size());
            if (n <= 0) throw std::runtime_error("write to pty");
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // The board prints to a console that may have gone: false, at once, when
    // no one holds the port side (the console closed it, or never opened
    // it), or when the bytes could not all be written within `bound`.
    // Without this a write blocks for ever once the unread bytes fill the
    // terminal's buffer.
    bool send_to_console(std::string_view bytes, std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!bytes.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd pfd{.fd = board_, .events = POLLOUT, .revents = 0};
            const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR) return false;
            if (ready <= 0) continue;
            if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
            const ssize_t n = send_nonblocking(board_, bytes);
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // What reached the board within `wait`, up to `want` bytes.
    std::string receive(std::size_t want, std::chrono::milliseconds wait) {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (out.size() < want) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd pfd{.fd = board_, .events = POLLIN, .revents = 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[4096];
            const ssize_t n = ::read(board_, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

    // The board is unplugged.
    void close_board() {
        if (board_ >= 0) ::close(board_);
        board_ = -1;
    }

private:
    // A write of what fits now, never waiting for room.
    static ssize_t send_nonblocking(int fd, std::string_view bytes) {
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        const int e = errno;
        ::fcntl(fd, F_SETFL, flags);
        errno = e;
        return n;
    }

    int board_ = -1;
    int port_ = -1;
    std::string path_;
};

} // namespace vade::testing
