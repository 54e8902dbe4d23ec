/*
 * Opens or adopts a file descriptor, keeping it only when it names a regular file, and then serves
 * positioned reads and identity stamps from it, closing it when the holder is destroyed. A stamp
 * combines device, inode, size and modification time, so a caller can compare the held file with
 * what a path names now through path_stamp.
 */
#include "platform/held_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vade {
namespace {

FileStamp stamp_of(const struct stat& st) {
    return FileStamp{.device = static_cast<std::uint64_t>(st.st_dev),
                     .inode = static_cast<std::uint64_t>(st.st_ino),
                     .size = static_cast<std::uint64_t>(st.st_size),
                     .modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

} // namespace

std::expected<HeldFile, int> HeldFile::open(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from waiting on something like a FIFO with no writer; it is
    // cleared once the target is known to be regular.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::unexpected(errno);
    // Wrapped before the checks, so every failure below closes the descriptor through the
    // destructor.
    HeldFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno);
    if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(errno);
    return file;
}

std::expected<HeldFile, int> HeldFile::adopt(int fd) {
    if (fd < 0) return std::unexpected(EBADF);
    HeldFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno);
    if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
    // An adopted descriptor that fails a check is closed as well, since the holder already owns
    // it.
    return file;
}

HeldFile::~HeldFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<FileStamp, int> HeldFile::stamp() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(errno);
    return stamp_of(st);
}

std::expected<std::size_t, int> HeldFile::read_at(std::uint64_t offset, std::span<char> into) const {
    std::size_t done = 0;
    while (done < into.size()) {
        // pread leaves the descriptor's offset alone, so reads from different places can share one
        // held file.
        ssize_t n = ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        // End of file ends the loop, so a result shorter than the span means the file ended before
        // it was filled.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::expected<FileStamp, int> path_stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
    return stamp_of(st);
}

} // namespace vade
