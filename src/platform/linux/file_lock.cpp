/*
 * Takes an exclusive, non-blocking flock on a file, creating it owner-only when absent, after
 * refusing a path in which any existing component is a symbolic link. LockedFile owns the
 * descriptor, and the lock lasts until that descriptor is closed by destruction or by a
 * move-assignment over it. Failures are sorted into linked, in use and other.
 */
#include "platform/file_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vade {

std::expected<void, std::string> refuse_linked_path(const std::filesystem::path& path) {
    std::filesystem::path p = path.lexically_normal();
    // Checks the normalized path, then each parent in turn: "a/b/c" checks a/b/c, a/b and a, while
    // "/x/y" also checks "/". A component that does not exist (ENOENT, ENOTDIR) is passed over.
    for (;;) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) return std::unexpected(std::string("linked update path refused"));
        } else if (errno != ENOENT && errno != ENOTDIR) {
            return std::unexpected(p.string() + ": " + std::strerror(errno));
        }
        if (!p.has_relative_path()) break;
        auto parent = p.parent_path();
        if (parent == p || parent.empty()) break;
        p = parent;
    }
    return {};
}

LockedFile& LockedFile::operator=(LockedFile&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

LockedFile::~LockedFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<LockedFile, LockFailure> lock_file_exclusive(const std::filesystem::path& path) {
    if (auto linked = refuse_linked_path(path); !linked) {
        // The kind is told by matching the exact message text returned above, so the two strings
        // must stay equal.
        bool is_link = linked.error() == "linked update path refused";
        return std::unexpected(LockFailure{is_link ? LockFailure::Kind::linked : LockFailure::Kind::failed,
                                           linked.error()});
    }
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        int e = errno;
        return std::unexpected(LockFailure{e == ELOOP ? LockFailure::Kind::linked : LockFailure::Kind::failed,
                                           path.string() + ": " + std::strerror(e)});
    }
    LockedFile file(fd);
    // flock belongs to the open file description, unlike fcntl record locks,
    // so a second open in this same process is refused too.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        if (e == EINTR) continue;
        if (e == EWOULDBLOCK) return std::unexpected(LockFailure{LockFailure::Kind::in_use, "file is locked"});
        return std::unexpected(LockFailure{LockFailure::Kind::failed, path.string() + ": " + std::strerror(e)});
    }
    return file;
}

} // namespace vade
