#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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

constexpr mode_t owner_bits = 0700;

// Which file or folder a descriptor holds, and on which mount. A bind
// mount of a folder of the same file system has the same device, so the
// mount's own id tells them apart where the kernel gives one.
struct Place {
    dev_t dev = 0;
    ino_t ino = 0;
    std::uint64_t mount = 0;
    mode_t mode = 0;
    std::uint64_t links = 1;

    bool same_folder(const Place& o) const { return dev == o.dev && ino == o.ino; }
    bool same_mount(const Place& o) const { return dev == o.dev && mount == o.mount; }
};

// The errno, or 0.
int place_of(int fd, Place& place) {
    struct statx sx{};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW,
                STATX_TYPE | STATX_MODE | STATX_INO | STATX_NLINK | STATX_MNT_ID, &sx) != 0)
        return errno;
    place.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    place.ino = sx.stx_ino;
    place.mount = (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : 0;
    place.mode = sx.stx_mode;
    place.links = sx.stx_nlink;
    return 0;
}

// fchmod refuses a descriptor opened for its path alone; its entry in /proc
// reaches the same inode, whatever its name is by now. The errno, or 0.
int change_mode_of_pinned(int fd, mode_t mode) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::chmod(self.c_str(), mode) == 0 ? 0 : errno;
}

// Opens the folder `name` of `parent` to walk it, following no link, and
// tells which folder it is. With `stay_on`, a folder on another mount (a
// mount point, a bind mount) is refused as EBUSY before anything on it or in
// it is changed. A folder its owner may not read (a tool left it 0000) is
// brought to 0700 first, through a descriptor that holds that folder, never
// by its name: by then the name may be another file's.
std::expected<UniqueFd, int> open_walkable(int parent, const char* name, const Place* stay_on, Place& place) {
    UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    UniqueFd pinned;
    if (!fd) {
        if (errno != EACCES) return std::unexpected(errno);
        pinned.reset(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!pinned) return std::unexpected(errno);
    }
    if (int e = place_of(fd ? fd.get() : pinned.get(), place); e != 0) return std::unexpected(e);
    if (stay_on && !place.same_mount(*stay_on)) return std::unexpected(EBUSY);
    if (pinned) {
        if (int e = change_mode_of_pinned(pinned.get(), owner_bits); e != 0) return std::unexpected(e);
        place.mode = S_IFDIR | owner_bits;
        fd.reset(::openat(pinned.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return std::unexpected(errno);
    }
    return fd;
}

// The folder above the one open as `here`, which must be `expected`: a
// tree moved meanwhile ends a walk rather than lead it elsewhere.
std::expected<UniqueFd, int> climb(int here, const Place& expected) {
    UniqueFd up(::openat(here, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!up) return std::unexpected(errno);
    Place at;
    if (int e = place_of(up.get(), at); e != 0) return std::unexpected(e);
    if (!at.same_folder(expected)) return std::unexpected(EXDEV);
    return up;
}

// Reads the entries of a folder through the walk's own descriptor of it,
// rewound first: a listing costs no further descriptor, and the buffer is
// kept from one folder to the next.
class Listing {
public:
    // Calls `visit(name, type, inode)` for each entry of the folder open as
    // `fd` but "." and "..", until it answers false. `type` is the entry's
    // d_type (DT_UNKNOWN where the file system does not tell). The errno of
    // reading the folder, or 0.
    template <class Visit>
    int each(int fd, Visit visit) {
        if (::lseek(fd, 0, SEEK_SET) < 0) return errno;
        for (;;) {
            ssize_t got = ::getdents64(fd, buffer_.data(), buffer_.size());
            if (got < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (got == 0) return 0;
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const dirent64*>(buffer_.data() + at);
                at += e->d_reclen;
                const std::string_view entry(e->d_name);
                if (entry == "." || entry == "..") continue;
                if (!visit(e->d_name, e->d_type, e->d_ino)) return 0;
            }
        }
    }

private:
    std::vector<char> buffer_ = std::vector<char>(32 * 1024);
};

// Opens a folder of a tree being removed, on the mount of the folder above
// it only: a mount point inside is left as it is, as it could not be
// removed and emptying it would empty what is mounted there. The folder is
// made writable by us, as one without write permission cannot be emptied.
std::expected<UniqueFd, int> open_to_empty(int parent, const char* name, const Place& above, Place& place) {
    auto fd = open_walkable(parent, name, &above, place);
    if (fd && (place.mode & owner_bits) != owner_bits) (void)::fchmod(fd->get(), owner_bits);
    return fd;
}

// One folder on the way down: its name in the folder above, who it is, the
// folders its last listing found (inode and name), walked one by one from
// `next`, and the entries in it that could not be removed (so a later
// listing of it does not try them again).
struct Level {
    std::string name;
    Place place;
    std::vector<std::pair<ino64_t, std::string>> folders;
    std::size_t next = 0;
    std::set<std::string, std::less<>> passed;
};

// Removes the entry `name` of the folder `parent` and, for a folder,
// everything beneath it on the same mount, at any depth. The walk holds one
// descriptor of its own and no recursion: it goes down by opening a child
// beneath the folder it holds, and back up by "..". Each folder is listed
// once, its files removed as they are met and its folders kept to be walked
// in turn, then listed once more for what its walk brought in its place; a
// wide folder is never listed again from its start after each of its
// folders, which took time in the square of its width. The first errno
// met, or 0.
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

    Place outer;
    if (int e = place_of(parent, outer); e != 0) return e;
    std::vector<Level> levels(1);
    levels[0].name = name;
    auto top = open_to_empty(parent, name, outer, levels[0].place);
    if (!top) return top.error() == ENOENT ? 0 : top.error();
    UniqueFd here = std::move(*top);

    Listing listing;
    // Lists the folder open as `here`: files go at once, folders are kept
    // in `level.folders`.
    auto list = [&](Level& level) {
        level.folders.clear();
        level.next = 0;
        int listed = listing.each(here.get(), [&](const char* entry, unsigned char type, ino64_t inode) {
            if (level.passed.contains(std::string_view(entry))) return true;
            if (type == DT_UNKNOWN) {
                struct stat est{};
                if (::fstatat(here.get(), entry, &est, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno == ENOENT) return true;
                    note(errno);
                    level.passed.emplace(entry);
                    return true;
                }
                if (S_ISDIR(est.st_mode)) type = DT_DIR;
            }
            if (type != DT_DIR) {
                if (::unlinkat(here.get(), entry, 0) == 0 || errno == ENOENT) return true;
                // A folder put in its place since the listing is walked as one.
                if (errno != EISDIR) {
                    note(errno);
                    level.passed.emplace(entry);
                    return true;
                }
            }
            level.folders.push_back({inode, entry});
            return true;
        });
        if (listed != 0) note(listed);
        // In the order of their inodes, which is mostly the order those lie
        // on the disk: the listing's own order (a hash's, on ext4) has a
        // wide folder's removal write inode tables back all over.
        std::sort(level.folders.begin(), level.folders.end());
    };

    list(levels[0]);
    while (!levels.empty()) {
        {
            Level& level = levels.back();
            if (level.next < level.folders.size()) {
                Level down;
                down.name = std::move(level.folders[level.next++].second);
                auto child = open_to_empty(here.get(), down.name.c_str(), level.place, down.place);
                if (!child) {
                    if (child.error() != ENOENT) {
                        note(child.error());
                        level.passed.insert(std::move(down.name));
                    }
                    continue;
                }
                here = std::move(*child);
                levels.push_back(std::move(down));
                list(levels.back());
                continue;
            }
            // Its folders are walked: a listing that finds no further one
            // shows it as empty as it gets.
            if (!level.folders.empty()) {
                list(level);
                continue;
            }
        }

        // This folder is as empty as it gets: back up, and remove it there.
        Level done = std::move(levels.back());
        levels.pop_back();
        int above = parent;
        if (!levels.empty()) {
            auto up = climb(here.get(), levels.back().place);
            if (!up) {
                note(up.error());
                return first;
            }
            here = std::move(*up);
            above = here.get();
        } else {
            here.reset();
        }
        if (!done.passed.empty()) {
            if (!levels.empty()) levels.back().passed.insert(std::move(done.name));
            continue;
        }
        if (::unlinkat(above, done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            note(errno);
            if (!levels.empty()) levels.back().passed.insert(std::move(done.name));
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

// Brings the regular file `name` of the folder `dir`, which is `folder`, to
// its owner's bits only. The checks and the change are made on the one file
// opened, never on a name, which may meanwhile be a link or another file's.
// A file with more than one name is left as it is: its other name may lie
// outside the tree, where its mode is not ours to change (the workbench
// never makes one). So is a file mounted over the name (EBUSY): it is the
// mounted file's. The errno, or 0.
int tighten_file(int dir, const char* name, const Place& folder) {
    // Non-blocking and without a terminal: whatever is under the name by
    // now, the open neither waits on it nor takes it as ours.
    UniqueFd fd(::openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    bool pinned = false;
    if (!fd && errno == EACCES) {
        // One its owner may not read is held by its path alone.
        fd.reset(::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        pinned = true;
    }
    // A link put in its place is not ours to change either.
    if (!fd) return errno == ENOENT || errno == ELOOP ? 0 : errno;
    Place file;
    if (int e = place_of(fd.get(), file); e != 0) return e;
    if (!S_ISREG(file.mode) || file.links > 1 || (file.mode & 07777 & ~owner_bits) == 0) return 0;
    if (!file.same_mount(folder)) return EBUSY;
    const mode_t mode = file.mode & owner_bits;
    if (pinned) return change_mode_of_pinned(fd.get(), mode);
    return ::fchmod(fd.get(), mode) == 0 ? 0 : errno;
}

// One folder on the way down: who it is, and its folders not yet walked.
struct Tightening {
    Place place;
    std::vector<std::string> folders;
};

// Tightens the folder open as `here` and everything beneath it on its own
// mount. Like the removal, the walk holds one descriptor of its own at any
// depth and no recursion, and a folder mounted inside (a mount point, a bind
// mount) is neither entered nor changed: it and what lies in it are another
// file system's, or another place's of the same one. Each is told as EBUSY.
// The first errno met, or 0.
int tighten_tree(UniqueFd here, const Place& top) {
    int first = 0;
    auto note = [&](int e) {
        if (first == 0) first = e;
    };
    std::vector<Tightening> levels;
    Listing listing;
    // The folder now open: itself and its files at once, its folders kept
    // to be walked one by one.
    auto enter = [&](const Place& place) {
        if ((place.mode & 07777) != owner_bits && ::fchmod(here.get(), owner_bits) != 0) note(errno);
        Tightening level{.place = place, .folders = {}};
        int listed = listing.each(here.get(), [&](const char* entry, unsigned char type, ino64_t) {
            if (type == DT_DIR) {
                level.folders.emplace_back(entry);
                return true;
            }
            if (type != DT_REG && type != DT_UNKNOWN) return true;
            struct stat st{};
            if (::fstatat(here.get(), entry, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) note(errno);
            } else if (S_ISDIR(st.st_mode)) {
                level.folders.emplace_back(entry);
            } else if (S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_mode & 07777 & ~owner_bits) != 0) {
                if (int e = tighten_file(here.get(), entry, place); e != 0) note(e);
            }
            return true;
        });
        if (listed != 0) note(listed);
        levels.push_back(std::move(level));
    };

    enter(top);
    while (!levels.empty()) {
        Tightening& level = levels.back();
        if (!level.folders.empty()) {
            const std::string name = std::move(level.folders.back());
            level.folders.pop_back();
            Place place;
            auto child = open_walkable(here.get(), name.c_str(), &level.place, place);
            if (!child) {
                if (child.error() != ENOENT) note(child.error());
                continue;
            }
            here = std::move(*child);
            enter(place);
            continue;
        }
        levels.pop_back();
        if (levels.empty()) break;
        auto up = climb(here.get(), levels.back().place);
        if (!up) {
            note(up.error());
            break;
        }
        here = std::move(*up);
    }
    return first;
}

} // namespace

std::expected<void, FileError> make_tree_private(const std::filesystem::path& path) {
    Place top;
    auto root = open_walkable(AT_FDCWD, path.c_str(), nullptr, top);
    if (!root) {
        if (root.error() == ENOENT) return {};
        return open_fault(root.error());
    }
    if (int e = tighten_tree(std::move(*root), top); e != 0) return fault(Fault::failed, e);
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
