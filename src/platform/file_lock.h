// Exclusive file locks between processes, and the check that keeps them (and
// other files we own) from following symbolic links.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vade {

// Walks the path and each ancestor up to "/", reading metadata without
// following links: a missing entry is skipped, a symbolic link fails with
// "linked update path refused", any other metadata failure with its own text.
// Creates, changes and opens nothing.
std::expected<void, std::string> refuse_linked_path(const std::filesystem::path& path);

// An open, exclusively locked file; the lock lasts until the object is
// destroyed. The descriptor is close-on-exec, so a child process (a tool's
// daemon, say) never keeps the lock alive after we end.
class LockedFile {
public:
    LockedFile() = default;
    explicit LockedFile(int fd) : fd_(fd) {}
    LockedFile(LockedFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    LockedFile& operator=(LockedFile&& o) noexcept;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    ~LockedFile();

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct LockFailure {
    enum class Kind { in_use, linked, failed } kind;
    std::string message;
};

// Opens (creating when missing, never truncating) and locks without waiting.
// in_use: another open file description holds the lock (another process, or
// another open in this one). The content is never read or written.
std::expected<LockedFile, LockFailure> lock_file_exclusive(const std::filesystem::path& path);

} // namespace vade
