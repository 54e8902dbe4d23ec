#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/process.h"

namespace vade {
namespace {

using Fault = FileError::Fault;

std::unexpected<FileError> fault(Fault f, int error = 0) { return std::unexpected(FileError{f, error}); }

// The open's own failure: a link met on the way is told apart from the rest.
std::unexpected<FileError> open_fault(int e) {
    if (e == ELOOP || e == EXDEV) return fault(Fault::link, e);
    if (e == ENOENT) return fault(Fault::missing, e);
    return fault(Fault::failed, e);
}

// Resolves `name` beneath `dir`, following no link of any kind and never
// climbing out, in one step, so nothing can be swapped between a check and
// the open.
int open_beneath(int dir, const char* name, std::uint64_t flags) {
    open_how how{};
    // No O_NOFOLLOW: with it a link where a folder is wanted reads as
    // ENOTDIR; RESOLVE_NO_SYMLINKS refuses it as ELOOP all the same.
    how.flags = flags | O_CLOEXEC | O_NOCTTY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        long fd = ::syscall(SYS_openat2, dir, name, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // EAGAIN: a rename raced the lookup; the kernel asks us to try again.
        if (errno == EINTR || (errno == EAGAIN && attempt < 16)) continue;
        return -1;
    }
}

std::expected<RegularFile, FileError> read_open_file(UniqueFd fd, std::size_t cap) {
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return fault(Fault::stat_failed, errno);
    if (!S_ISREG(st.st_mode)) return fault(Fault::not_regular);
    if (static_cast<std::uint64_t>(st.st_size) > cap) return fault(Fault::too_large);

    RegularFile file{.bytes = {}, .mode = st.st_mode & 07777u, .links = st.st_nlink};
    // One byte past the cap shows a file that grew while we read it.
    file.bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == file.bytes.size()) {
            if (file.bytes.size() > cap) break;
            file.bytes.resize(std::min(cap + 1, file.bytes.size() * 2));
        }
        ssize_t n = ::read(fd.get(), file.bytes.data() + got, file.bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fault(Fault::read_failed, errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > cap) return fault(Fault::grew);
    file.bytes.resize(got);
    return file;
}

bool is_plain_component(const std::string& c) { return !c.empty() && c != "." && c != ".."; }

} // namespace

Folder& Folder::operator=(Folder&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<Folder, FileError> Folder::open(const std::filesystem::path& path, std::optional<unsigned> create_mode) {
    int fd = ::open(path.is_absolute() ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fault(Fault::failed, errno);
    Folder start(fd);
    return start.open_folder(path.relative_path(), create_mode);
}

std::expected<Folder, FileError> Folder::open_as_named(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return open_fault(errno);
    return Folder(fd);
}

std::expected<Folder, FileError> Folder::open_folder(const std::filesystem::path& relative,
                                                     std::optional<unsigned> create_mode) const {
    if (fd_ < 0) return fault(Fault::failed, EBADF);
    if (relative.is_absolute()) return fault(Fault::link, EXDEV);
    // One component at a time, so each missing folder can be made beneath
    // the one we hold open.
    int at = fd_;
    Folder here;
    auto step = [&](const char* name) -> std::expected<void, FileError> {
        int fd = open_beneath(at, name, O_RDONLY | O_DIRECTORY);
        if (fd < 0 && errno == ENOENT && create_mode) {
            if (::mkdirat(at, name, *create_mode) != 0 && errno != EEXIST) return fault(Fault::failed, errno);
            fd = open_beneath(at, name, O_RDONLY | O_DIRECTORY);
        }
        if (fd < 0) return open_fault(errno);
        here = Folder(fd);
        at = here.fd_;
        return {};
    };
    for (const auto& part : relative) {
        const std::string name = part.string();
        if (name.empty()) continue;   // a trailing '/'
        if (!is_plain_component(name)) return fault(Fault::link, EXDEV);
        if (auto ok = step(name.c_str()); !ok) return std::unexpected(ok.error());
    }
    if (!here.is_open()) {
        if (auto ok = step("."); !ok) return std::unexpected(ok.error());
    }
    return here;
}

std::expected<RegularFile, FileError> Folder::read_file(const std::filesystem::path& relative, std::size_t cap) const {
    if (fd_ < 0) return fault(Fault::failed, EBADF);
    if (relative.is_absolute()) return fault(Fault::link, EXDEV);
    for (const auto& part : relative)
        if (part == "..") return fault(Fault::link, EXDEV);
    // Non-blocking, so a FIFO under the name cannot hold the open.
    UniqueFd fd(open_beneath(fd_, relative.c_str(), O_RDONLY | O_NONBLOCK));
    if (!fd) return open_fault(errno);
    return read_open_file(std::move(fd), cap);
}

std::expected<void, NewFileError> Folder::write_new_file(std::string_view name, std::string_view bytes,
                                                         unsigned mode) const {
    auto stop = [](NewFileError::Stage stage, int e) { return std::unexpected(NewFileError{stage, e}); };
    const std::string n(name);
    if (fd_ < 0) return stop(NewFileError::Stage::create, EBADF);
    if (!is_plain_component(n) || n.find('/') != std::string::npos) return stop(NewFileError::Stage::create, EINVAL);
    UniqueFd fd(::openat(fd_, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return stop(NewFileError::Stage::create, errno);
    auto discard = [&](int e) {
        fd.reset();
        ::unlinkat(fd_, n.c_str(), 0);
        return stop(NewFileError::Stage::write, e);
    };
    for (std::string_view rest = bytes; !rest.empty();) {
        ssize_t w = ::write(fd.get(), rest.data(), rest.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            return discard(errno);
        }
        rest.remove_prefix(static_cast<std::size_t>(w));
    }
    if (::fchmod(fd.get(), mode) != 0) return discard(errno);
    if (::fsync(fd.get()) != 0) return discard(errno);
    return {};
}

namespace {

std::expected<void, FileError> rename_within(int fd, std::string_view from, std::string_view to, unsigned flags) {
    const std::string f(from), t(to);
    if (fd < 0) return fault(Fault::failed, EBADF);
    if (!is_plain_component(f) || !is_plain_component(t) || f.find('/') != std::string::npos ||
        t.find('/') != std::string::npos)
        return fault(Fault::failed, EINVAL);
    if (::renameat2(fd, f.c_str(), fd, t.c_str(), flags) != 0) return fault(Fault::failed, errno);
    return {};
}

} // namespace

std::expected<void, FileError> Folder::rename_new(std::string_view from, std::string_view to) const {
    return rename_within(fd_, from, to, RENAME_NOREPLACE);
}

std::expected<void, FileError> Folder::exchange(std::string_view a, std::string_view b) const {
    return rename_within(fd_, a, b, RENAME_EXCHANGE);
}

std::expected<void, FileError> Folder::set_mode(unsigned mode) const {
    if (::fchmod(fd_, mode) != 0) return fault(Fault::failed, errno);
    return {};
}

std::expected<void, FileError> Folder::flush() const {
    if (::fsync(fd_) != 0) return fault(Fault::failed, errno);
    return {};
}

std::expected<RegularFile, FileError> read_regular_file(const std::filesystem::path& path, std::size_t cap) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) return open_fault(errno);
    return read_open_file(std::move(fd), cap);
}

std::expected<void, FileError> make_private_folder(const std::filesystem::path& path) {
    constexpr unsigned private_mode = 0700;
    auto folder = Folder::open(path, private_mode);
    if (!folder) return std::unexpected(folder.error());
    return folder->set_mode(private_mode);
}

namespace {

constexpr mode_t owner_bits = 0700;

// Tightens the folder open as `fd` (which this call owns) and what it holds.
void tighten_folder(int fd, std::optional<FileError>& first) {
    auto note = [&](int e) {
        if (!first) first = FileError{FileError::Fault::failed, e};
    };
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        note(errno);
        ::close(fd);
        return;
    }
    if ((st.st_mode & 07777) != owner_bits && ::fchmod(fd, owner_bits) != 0) note(errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        note(errno);
        ::close(fd);
        return;
    }
    while (dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        struct stat entry{};
        if (::fstatat(::dirfd(dir), e->d_name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            note(errno);
            continue;
        }
        if (S_ISDIR(entry.st_mode)) {
            int sub = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) note(errno);
            else tighten_folder(sub, first);
        } else if (S_ISREG(entry.st_mode) && (entry.st_mode & 07777 & ~owner_bits) != 0) {
            if (::fchmodat(::dirfd(dir), e->d_name, entry.st_mode & owner_bits, 0) != 0) note(errno);
        }
    }
    ::closedir(dir);
}

} // namespace

std::expected<void, FileError> make_tree_private(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        return open_fault(errno);
    }
    std::optional<FileError> first;
    tighten_folder(fd, first);
    if (first) return std::unexpected(*first);
    return {};
}

std::expected<void, FileError> create_private_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd && errno != EEXIST) return open_fault(errno);
    return {};
}

} // namespace vade
