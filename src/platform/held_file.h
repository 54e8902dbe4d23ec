// A regular file held open for reading, as a firmware file chosen by the
// technician is held from its inspection to the end of the restores that use
// it. Linux has no share modes: another program can still replace or rewrite
// the file, so whoever relies on it compares its stamp again before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

namespace vade {

// Which file, and which version of it: a replaced file has another inode,
// a rewritten one another size or modification time.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

class HeldFile {
public:
    // Opens a regular file (links in the path followed, as the user chose it);
    // a FIFO neither blocks the open nor is accepted, nor is a folder or a
    // device. The error is the errno (EINVAL for a file that is not regular).
    static std::expected<HeldFile, int> open(const std::filesystem::path& path);
    // Takes over a descriptor this process was handed open (a reading
    // program's standard input), on the terms of open: a regular file only.
    // The descriptor is closed however this ends.
    static std::expected<HeldFile, int> adopt(int fd);

    HeldFile(HeldFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    HeldFile& operator=(HeldFile&&) = delete;
    HeldFile(const HeldFile&) = delete;
    ~HeldFile();

    // The open file's stamp now.
    std::expected<FileStamp, int> stamp() const;

    // Up to into.size() bytes from `offset`; fewer only at the end of the file.
    std::expected<std::size_t, int> read_at(std::uint64_t offset, std::span<char> into) const;

    // The open descriptor, to hand to a child as its input; it stays this
    // object's. Reads here never move its offset.
    int descriptor() const { return fd_; }

private:
    explicit HeldFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The stamp of whatever the path names now (links followed).
std::expected<FileStamp, int> path_stamp(const std::filesystem::path& path);

} // namespace vade
