#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// Writes all of `size` bytes at the file's position; the errno, or 0.
int write_all(int fd, const void* data, std::size_t size) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, at, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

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
    if (int e = write_all(fd.get(), bytes.data(), bytes.size()); e != 0) return discard(e);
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

std::expected<std::vector<std::string>, FileError> Folder::entry_names() const {
    if (fd_ < 0) return fault(Fault::failed, EBADF);
    // A descriptor of its own: the listing moves its offset and closes it.
    int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fault(Fault::failed, errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int e = errno;
        ::close(fd);
        return fault(Fault::failed, e);
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    const int e = errno;
    ::closedir(dir);
    if (e != 0) return fault(Fault::failed, e);
    return names;
}

namespace {

// Opens the folder `name` of `parent` for emptying, following no link. Its
// mode is fixed first: a folder a tool left as 0000 cannot even be opened by
// its owner, and one without write permission cannot be emptied.
int open_for_removal(int parent, const char* name) {
    // AT_SYMLINK_NOFOLLOW: a folder swapped for a link meanwhile keeps the
    // link's target as it was.
    (void)::fchmodat(parent, name, 0700, AT_SYMLINK_NOFOLLOW);
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) (void)::fchmod(fd, 0700);
    return fd;
}

// One folder on the way down: its name in the folder above, who it is, and
// the entries in it that could not be removed (so a later pass over it does
// not try them again).
struct Level {
    std::string name;
    dev_t dev = 0;
    ino_t ino = 0;
    std::set<std::string> passed;
};

// Removes the entry `name` of the folder `parent` and, for a folder,
// everything beneath it, at any depth. The walk holds one descriptor of its
// own: it goes down by opening a child beneath the folder it holds, and back
// up by "..", which must be the folder it came from (a tree moved meanwhile
// ends the walk rather than lead it elsewhere). The first errno met, or 0.
int remove_entry(int parent, const char* name) {
    struct stat st{};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT) return errno;
        return 0;
    }
    int first = 0;
    auto note = [&](int e) {
        if (first == 0) first = e;
    };
    auto identify = [](int fd, Level& level) {
        struct stat here{};
        if (::fstat(fd, &here) != 0) return errno;
        level.dev = here.st_dev;
        level.ino = here.st_ino;
        return 0;
    };

    UniqueFd here(open_for_removal(parent, name));
    if (!here) return errno == ENOENT ? 0 : errno;
    std::vector<Level> levels(1);
    levels[0].name = name;
    if (int e = identify(here.get(), levels[0]); e != 0) return e;

    while (!levels.empty()) {
        Level& level = levels.back();
        // Files go at once; the first folder met is walked into, and the
        // listing starts over once it is gone.
        std::optional<std::string> down;
        int listing = ::openat(here.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
        if (!dir) {
            note(errno);
            if (listing >= 0) ::close(listing);
        } else {
            while (dirent* e = ::readdir(dir)) {
                const std::string entry(e->d_name);
                if (entry == "." || entry == ".." || level.passed.contains(entry)) continue;
                struct stat est{};
                if (::fstatat(here.get(), e->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno == ENOENT) continue;
                    note(errno);
                    level.passed.insert(entry);
                    continue;
                }
                if (S_ISDIR(est.st_mode)) {
                    down = entry;
                    break;
                }
                if (::unlinkat(here.get(), e->d_name, 0) != 0 && errno != ENOENT) {
                    note(errno);
                    level.passed.insert(entry);
                }
            }
            ::closedir(dir);
        }
        if (down) {
            UniqueFd child(open_for_removal(here.get(), down->c_str()));
            Level next;
            next.name = *down;
            int e = child ? identify(child.get(), next) : errno;
            if (e == ENOENT) continue;
            if (e != 0) {
                note(e);
                level.passed.insert(*down);
                continue;
            }
            levels.push_back(std::move(next));
            here = std::move(child);
            continue;
        }

        // This folder is as empty as it gets: back up, and remove it there.
        Level done = std::move(levels.back());
        levels.pop_back();
        int above = parent;
        if (!levels.empty()) {
            UniqueFd up(::openat(here.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat ust{};
            if (!up || ::fstat(up.get(), &ust) != 0) {
                note(errno);
                return first;
            }
            if (ust.st_dev != levels.back().dev || ust.st_ino != levels.back().ino) {
                note(EXDEV);
                return first;
            }
            here = std::move(up);
            above = here.get();
        } else {
            here.reset();
        }
        if (!done.passed.empty()) {
            if (!levels.empty()) levels.back().passed.insert(done.name);
            continue;
        }
        if (::unlinkat(above, done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            note(errno);
            if (!levels.empty()) levels.back().passed.insert(done.name);
        }
    }
    return first;
}

} // namespace

std::expected<void, FileError> Folder::remove_tree(std::string_view name) const {
    const std::string n(name);
    if (fd_ < 0) return fault(Fault::failed, EBADF);
    if (!is_plain_component(n) || n.find('/') != std::string::npos) return fault(Fault::failed, EINVAL);
    if (int e = remove_entry(fd_, n.c_str()); e != 0) return fault(Fault::failed, e);
    return {};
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

// Brings the regular file `name` of `dir` to its owner's bits only. The
// checks and the change are made on the one file opened, never on a link's
// target. A file with more than one name is left as it is: its other name
// may lie outside the tree, where its mode is not ours to change (the
// workbench never makes one). The errno, or 0.
int tighten_file(int dir, const char* name) {
    UniqueFd pinned(::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!pinned) return errno == ENOENT ? 0 : errno;
    struct stat st{};
    if (::fstat(pinned.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1 || (st.st_mode & 07777 & ~owner_bits) == 0) return 0;
    // A descriptor opened for its path alone is changed through its name in /proc.
    const std::string self = "/proc/self/fd/" + std::to_string(pinned.get());
    if (::chmod(self.c_str(), st.st_mode & owner_bits) != 0) return errno;
    return 0;
}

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
        } else if (S_ISREG(entry.st_mode) && entry.st_nlink == 1 && (entry.st_mode & 07777 & ~owner_bits) != 0) {
            if (int r = tighten_file(::dirfd(dir), e->d_name); r != 0) note(r);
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

// ---- steps on a path -------------------------------------------------------------------

namespace {

std::unexpected<int> last_error() { return std::unexpected(errno); }

std::expected<void, int> flush_folder_of(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    UniqueFd fd(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return last_error();
    if (::fsync(fd.get()) != 0) return last_error();
    return {};
}

// Writes all of `bytes` at `offset`, then flushes the file.
std::expected<void, int> write_all_and_sync(int fd, std::uint64_t offset, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        done += static_cast<std::size_t>(n);
    }
    while (::fsync(fd) != 0)
        if (errno != EINTR) return last_error();
    return {};
}

} // namespace

std::expected<void, int> write_at_end_and_flush(const std::filesystem::path& path, std::uint64_t offset,
                                                std::string_view bytes) {
    bool created = false;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd) {
        created = true;
    } else if (errno == EEXIST) {
        fd.reset(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    }
    if (!fd) return last_error();
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return last_error();
    if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
    while (::ftruncate(fd.get(), static_cast<off_t>(offset)) != 0)
        if (errno != EINTR) return last_error();
    if (auto w = write_all_and_sync(fd.get(), offset, bytes); !w) return w;
    if (created) return flush_folder_of(path);
    return {};
}

std::expected<void, int> write_new_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd) return last_error();
    // The umask may have taken bits the caller asked for.
    if (::fchmod(fd.get(), mode) != 0) return last_error();
    if (auto w = write_all_and_sync(fd.get(), 0, bytes); !w) return w;
    return flush_folder_of(path);
}

std::expected<void, int> set_file_mode(const std::filesystem::path& path, unsigned mode) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return last_error();
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return last_error();
    if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
    if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) return last_error();
    return {};
}

std::expected<void, int> make_new_folder(const std::filesystem::path& path, unsigned mode) {
    if (::mkdir(path.c_str(), mode) != 0) return last_error();
    return flush_folder_of(path);
}

std::expected<void, int> rename_and_flush(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    if (auto f = flush_folder_of(to); !f) return f;
    if (from.parent_path() != to.parent_path()) return flush_folder_of(from);
    return {};
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<ReadOnlyFile, int> ReadOnlyFile::open(const std::filesystem::path& path) {
    // Non-blocking, so a FIFO under the name cannot hold the open.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return last_error();
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return last_error();
    if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
    return ReadOnlyFile(fd.release(), static_cast<std::uint64_t>(st.st_size));
}

std::expected<std::size_t, int> ReadOnlyFile::read(std::span<std::uint8_t> out) {
    for (;;) {
        ssize_t n = ::read(fd_, out.data(), out.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return last_error();
    }
}

NewFile::~NewFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<NewFile, int> NewFile::create(const std::filesystem::path& path, unsigned mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (fd < 0) return last_error();
    return NewFile(fd);
}

std::expected<void, int> NewFile::write(std::span<const std::uint8_t> bytes) {
    if (int e = write_all(fd_, bytes.data(), bytes.size()); e != 0) return std::unexpected(e);
    return {};
}

std::expected<void, int> NewFile::flush_and_close() {
    int fd = std::exchange(fd_, -1);
    int rc = 0;
    while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    int e = rc != 0 ? errno : 0;
    if (::close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
    if (e != 0) return std::unexpected(e);
    return {};
}

} // namespace vade
