#include "platform/pipe_source.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace vade {

std::expected<std::size_t, int> PipeSource::read(std::span<char> into) {
    if (!fd_) return std::unexpected(EBADF);
    for (;;) {
        if (give_up_.raised()) return std::unexpected(ECANCELED);
        // Read first: a busy pipe then costs one call per chunk, not two.
        ssize_t n = ::read(fd_.get(), into.data(), into.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno);
        pollfd p{.fd = fd_.get(), .events = POLLIN, .revents = 0};
        // The tick bounds how late a raised give_up is seen.
        if (::poll(&p, 1, 100) < 0 && errno != EINTR) return std::unexpected(errno);
    }
}

std::expected<std::size_t, int> PipeSource::read_held(std::span<char> into) {
    if (!fd_) return std::unexpected(EBADF);
    for (;;) {
        ssize_t n = ::read(fd_.get(), into.data(), into.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(errno);
    }
}

} // namespace vade
