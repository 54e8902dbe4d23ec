// TCP sockets on 127.0.0.1 that are close-on-exec and non-blocking from the
// moment they exist, so an outside tool started meanwhile never inherits a
// port we listen on or a connection we serve.
#pragma once

#include <cstdint>
#include <expected>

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

} // namespace vade
