/*
 * Writes files so that their data and names survive a crash. Each write is followed by an fsync of
 * the file, and each creation or rename by an fsync of the folder holding it. Opens refuse a
 * symlink as the final component. ReadOnlyFile and NewFile each own one descriptor, which they
 * close on destruction. Only NewFile::flush_and_close reports whether its data reached the disk.
 */
#include "platform/store_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vade {
namespace {

std::unexpected<int> failed() { return std::unexpected(errno); }

// Syncs the folder that holds path so a new or renamed entry there lasts. A bare name like "a.txt"
// has an empty parent, so "." is synced.
std::expected<void, int> flush_folder_of(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed();
    int rc = ::fsync(fd);
    // errno is saved before close, which may change it.
    int e = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(e);
    return {};
}

// Writes all of `bytes` at `offset`, then flushes the file.
std::expected<void, int> write_all_and_sync(int fd, std::uint64_t offset, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed();
        }
        done += static_cast<std::size_t>(n);
    }
    while (::fsync(fd) != 0)
        if (errno != EINTR) return failed();
    return {};
}

// Closes the descriptor at scope end, so every early return below releases it.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

// Cuts the file to offset and writes bytes from there. For example, offset 100 on a 150-byte file
// drops bytes 100 to 149 before the write. Only a file this call created needs its folder synced.
std::expected<void, int> write_at_end_and_flush(const std::filesystem::path& path, std::uint64_t offset,
                                                std::string_view bytes) {
    bool created = false;
    // O_EXCL tells whether this call created the file; an existing file is reopened without
    // O_CREAT.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
        created = true;
    } else if (errno == EEXIST) {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) return failed();
    Fd guard{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) return failed();
    // A directory, FIFO or device under the name is refused with EINVAL.
    if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
    while (::ftruncate(fd, static_cast<off_t>(offset)) != 0)
        if (errno != EINTR) return failed();
    if (auto w = write_all_and_sync(fd, offset, bytes); !w) return w;
    if (created) return flush_folder_of(path);
    return {};
}

// Fails with EEXIST when anything at all, even a dangling symlink, already has the name.
std::expected<void, int> write_new_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return failed();
    Fd guard{fd};
    // The umask may have taken bits the caller asked for.
    if (::fchmod(fd, mode) != 0) return failed();
    if (auto w = write_all_and_sync(fd, 0, bytes); !w) return w;
    return flush_folder_of(path);
}

std::expected<void, int> set_file_mode(const std::filesystem::path& path, unsigned mode) {
    // O_NONBLOCK stops a FIFO at path from blocking the open before the type check refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return failed();
    Fd guard{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) return failed();
    if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return failed();
    return {};
}

std::expected<void, int> make_new_folder(const std::filesystem::path& path, unsigned mode) {
    if (::mkdir(path.c_str(), mode) != 0) return failed();
    return flush_folder_of(path);
}

// When the move crosses folders, both are synced, the target's folder first.
std::expected<void, int> rename_and_flush(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return failed();
    if (auto f = flush_folder_of(to); !f) return f;
    if (from.parent_path() != to.parent_path()) return flush_folder_of(from);
    return {};
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<ReadOnlyFile, int> ReadOnlyFile::open(const std::filesystem::path& path) {
    // Non-blocking, so a FIFO under the name cannot hold the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return failed();
    struct stat st{};
    // A file that is not regular fails with EINVAL. The size recorded is the size at open time.
    int e = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
    if (e != 0) {
        ::close(fd);
        return std::unexpected(e);
    }
    return ReadOnlyFile(fd, static_cast<std::uint64_t>(st.st_size));
}

// Returns 0 at end of file; a short count is not an error.
std::expected<std::size_t, int> ReadOnlyFile::read(std::span<std::uint8_t> out) {
    for (;;) {
        ssize_t n = ::read(fd_, out.data(), out.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return failed();
    }
}

NewFile::~NewFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The umask applies to mode here, and nothing reapplies it afterwards.
std::expected<NewFile, int> NewFile::create(const std::filesystem::path& path, unsigned mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (fd < 0) return failed();
    return NewFile(fd);
}

// Nothing is synced here; durability comes only from flush_and_close.
std::expected<void, int> NewFile::write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed();
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, int> NewFile::flush_and_close() {
    // fd_ is cleared first, so the destructor never closes this descriptor again, whatever the
    // outcome.
    int fd = std::exchange(fd_, -1);
    int rc = 0;
    while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    int e = rc != 0 ? errno : 0;
    // An fsync error takes precedence over a close error, and EINTR from close is not reported.
    if (::close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
    if (e != 0) return std::unexpected(e);
    return {};
}

} // namespace vade
