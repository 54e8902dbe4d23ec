/*
 * Replaces a file by writing the new bytes to a hidden temporary file beside it, flushing that
 * file, renaming it over the target and then flushing the folder. write_all feeds the temporary
 * file, and every error comes back as its errno.
 */
#include "platform/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/process.h"

namespace vade {
namespace {

// Loops because write may take fewer bytes than offered; EINTR is retried, and any other error
// returns its errno with part of the bytes already written.
std::expected<void, int> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace

std::expected<void, int> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
    // Shared by every call in the process, so two threads never pick the same temporary name; the
    // pid keeps processes apart.
    static std::atomic<unsigned> seq{0};
    const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    std::filesystem::path temp;
    UniqueFd fd;
    // O_EXCL turns a taken name into EEXIST, which moves on to the next number; any other open
    // error ends the call. After 100 taken names it gives up with EEXIST.
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        std::string name(".");
        name += target.filename().string();
        name += ".tmp-";
        name += std::to_string(::getpid());
        name += '-';
        name += std::to_string(seq++);
        temp = folder / name;
        fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd && errno != EEXIST) return std::unexpected(errno);
    }
    if (!fd) return std::unexpected(EEXIST);

    // Up to a failed rename the temporary name is still ours, so removing it leaves the target as
    // it was.
    auto fail = [&](int e) -> std::expected<void, int> {
        ::unlink(temp.c_str());
        return std::unexpected(e);
    };
    if (auto w = write_all(fd.get(), bytes); !w) return fail(w.error());
    if (::fsync(fd.get()) != 0) return fail(errno);
    fd.reset();
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);

    // The rename is done by now, so a failure here reports the errno without unlinking: the target
    // already holds the new bytes.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || ::fsync(dir.get()) != 0) return std::unexpected(errno);
    return {};
}

} // namespace vade
