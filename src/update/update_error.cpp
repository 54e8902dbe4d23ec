/*
 * Builds an io-kind UpdateError from an errno. The text is strerror's message, prefixed by `what`
 * and ": " when `what` is non-empty, and the errno is sorted into a coarse IoKind.
 */
#include "update/update_error.h"

#include <cerrno>
#include <cstring>

namespace vade::update {

UpdateError UpdateError::io(int os_error, const std::string& what) {
    UpdateError e{Kind::io, what.empty() ? std::string(std::strerror(os_error))
                                         : what + ": " + std::strerror(os_error)};
    e.os_error = os_error;
    switch (os_error) {
    case ENOENT: e.io_kind = IoKind::not_found; break;
    case EACCES:
    case EPERM: e.io_kind = IoKind::permission_denied; break;
    // Where EAGAIN equals EWOULDBLOCK, as on Linux, EAGAIN lands here too.
    case EWOULDBLOCK: e.io_kind = IoKind::would_block; break;
    case ETIMEDOUT: e.io_kind = IoKind::timed_out; break;
    case EINTR: e.io_kind = IoKind::interrupted; break;
    default: e.io_kind = IoKind::other; break;
    }
    return e;
}

} // namespace vade::update
