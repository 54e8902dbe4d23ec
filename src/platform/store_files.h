// The file steps of an append-only journal and of a folder of verified
// files: each opens with O_NOFOLLOW and O_CLOEXEC, and each write is on disk
// (file and folder entry) before it returns. Errors are the errno.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

namespace vade {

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
