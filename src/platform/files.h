// Files and folders we read or write where someone else may have put a link,
// a pipe or a second name in our way. Nothing here follows a symbolic link
// or blocks on a FIFO, and a folder, once open, resolves every name beneath
// itself, so a folder swapped for a link after we opened it changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vade {

// Why a file operation failed. `error` is the errno where the system gave one.
struct FileError {
    enum class Fault {
        missing,       // no entry of that name
        link,          // a symbolic link (or a magic link) on the way
        not_regular,   // a folder, pipe, socket or device where a file was wanted
        too_large,     // larger than the cap when opened
        grew,          // grew past the cap while it was read
        stat_failed,   // opened, but its metadata could not be read
        read_failed,   // opened, but a read failed
        failed,        // anything else; see `error`
    } fault;
    int error = 0;
};

// Where writing a new file stopped: it could not be made (it exists, a link
// is in the way, the folder refuses), or its bytes could not all be written
// and flushed (the partial file is then removed).
struct NewFileError {
    enum class Stage { create, write } stage;
    int error = 0;
};

// The bytes of a regular file and what the read saw of it.
struct RegularFile {
    std::string bytes;
    unsigned mode = 0;           // the permission bits
    std::uint64_t links = 1;     // names the file has; above 1, another folder may hold it too
};

// An open folder. Every relative path given to it is resolved beneath it,
// component by component, refusing links, "..", and absolute paths.
class Folder {
public:
    Folder() = default;
    Folder(Folder&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Folder& operator=(Folder&& o) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    // Opens a folder; no component of `path` may be a link (a relative path
    // starts from the working folder).
    // With `create_mode`, missing folders on the way are made with that mode
    // (the process umask still applies).
    static std::expected<Folder, FileError> open(const std::filesystem::path& path,
                                                 std::optional<unsigned> create_mode = std::nullopt);

    // Opens a folder the user named, following links in its path as the
    // user meant them; what is then resolved beneath it follows none.
    static std::expected<Folder, FileError> open_as_named(const std::filesystem::path& path);

    // The folder at `relative` beneath this one, made as `open` makes them.
    std::expected<Folder, FileError> open_folder(const std::filesystem::path& relative,
                                                 std::optional<unsigned> create_mode = std::nullopt) const;

    // A regular file beneath this folder, at most `cap` bytes.
    std::expected<RegularFile, FileError> read_file(const std::filesystem::path& relative, std::size_t cap) const;

    // Makes the file `name` (one component) in this folder, failing if any
    // entry of that name exists, writes `bytes`, sets exactly `mode` and
    // flushes it to disk before returning.
    std::expected<void, NewFileError> write_new_file(std::string_view name, std::string_view bytes,
                                                     unsigned mode) const;

    // Renames the entry `from` of this folder to `to` in the same folder
    // (one component each), never replacing anything already named `to`.
    std::expected<void, FileError> rename_new(std::string_view from, std::string_view to) const;

    // Swaps the entries `a` and `b` of this folder in one step: a reader
    // sees one or the other under each name, never neither.
    std::expected<void, FileError> exchange(std::string_view a, std::string_view b) const;

    // The names of this folder's entries, "." and ".." left out.
    std::expected<std::vector<std::string>, FileError> entry_names() const;

    // Removes the entry `name` (one component) of this folder and, for a
    // folder, everything beneath it, at any depth and whatever the modes a
    // tool left on its folders. A link is removed as a link, never followed,
    // and a folder on another mount (something mounted inside) is neither
    // entered nor emptied, so nothing outside this folder is touched. What
    // could not be removed is passed over; the first such error (EBUSY for a
    // mount) is returned once the rest is gone.
    std::expected<void, FileError> remove_tree(std::string_view name) const;

    // Sets this folder's own permission bits.
    std::expected<void, FileError> set_mode(unsigned mode) const;

    // Flushes the folder's entries (after a rename into it) to disk.
    std::expected<void, FileError> flush() const;

    bool is_open() const { return fd_ >= 0; }
    // The descriptor, for the platform code that builds on a folder.
    int descriptor() const { return fd_; }

private:
    explicit Folder(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A regular file at a path, at most `cap` bytes. The last component is not
// followed if it is a link, and a FIFO neither blocks the open nor is read.
std::expected<RegularFile, FileError> read_regular_file(const std::filesystem::path& path, std::size_t cap);

// Makes the folder and any missing folder above it readable by this user
// only (0700), and brings the folder itself to 0700 if it was already there.
// No link anywhere on the path is followed.
std::expected<void, FileError> make_private_folder(const std::filesystem::path& path);

// Brings a folder and everything beneath it, at any depth, to this user
// alone: folders to 0700, files to their owner's bits only (0644 becomes
// 0600, a program's 0755 becomes 0700). Links are neither followed nor changed, nor is a file
// with more than one name (another of its names may lie outside); nothing
// else is. The walk stays on the folder's own mount: what is mounted inside
// (a mount point, a bind mount of a folder or a file) is neither entered nor
// changed, and is told as EBUSY. A missing folder is no error. What could
// not be walked or changed is passed over, and the first such error is
// returned once the rest is done.
std::expected<void, FileError> make_tree_private(const std::filesystem::path& path);

// Creates an empty file readable and writable by this user alone, if none
// is there (an existing one is left as it is). No link is followed.
std::expected<void, FileError> create_private_file(const std::filesystem::path& path);

// ---- Steps on a path, for an append-only journal and a folder of verified
// files: each opens with O_NOFOLLOW and O_CLOEXEC, and each write is on disk
// (file and folder entry) before it returns. Errors are the errno.

// Cuts the file to `offset` bytes, writes `bytes` there and flushes, creating
// the file (and flushing its folder) when it is missing. What lay past
// `offset` (a torn line) is gone once this returns.
std::expected<void, int> write_at_end_and_flush(const std::filesystem::path& path, std::uint64_t offset,
                                                std::string_view bytes);

// A new file with exactly these bytes and mode, flushed; fails when the name
// exists.
std::expected<void, int> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                        unsigned mode);

// Sets a regular file's mode bits, not following a link.
std::expected<void, int> set_file_mode(const std::filesystem::path& path, unsigned mode);

// A new folder; fails when the name exists.
std::expected<void, int> make_new_folder(const std::filesystem::path& path, unsigned mode);

// Renames and flushes the destination's folder, so the move survives a crash.
std::expected<void, int> rename_and_flush(const std::filesystem::path& from, const std::filesystem::path& to);

// A regular file open for reading from its start, a link refused.
class ReadOnlyFile {
public:
    ReadOnlyFile(ReadOnlyFile&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
    ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    static std::expected<ReadOnlyFile, int> open(const std::filesystem::path& path);
    // The size when opened.
    std::uint64_t size() const { return size_; }
    // Bytes read into `out`; 0 at the end.
    std::expected<std::size_t, int> read(std::span<std::uint8_t> out);

private:
    ReadOnlyFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// A new file being written piece by piece (a download, a copy): made with
// O_EXCL, so nothing already under the name (a link, a planted file) is
// ever written through.
class NewFile {
public:
    NewFile(NewFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    NewFile& operator=(NewFile&&) = delete;
    NewFile(const NewFile&) = delete;
    ~NewFile();

    static std::expected<NewFile, int> create(const std::filesystem::path& path, unsigned mode);
    std::expected<void, int> write(std::span<const std::uint8_t> bytes);
    // Flushes the content to disk and closes the file.
    std::expected<void, int> flush_and_close();

private:
    explicit NewFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace vade
