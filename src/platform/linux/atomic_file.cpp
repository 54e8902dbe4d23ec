#include "platform/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/creation_mask.h"
#include "platform/process.h"

namespace vade {
namespace {

using Stage = AtomicWriteError::Stage;

std::unexpected<AtomicWriteError> stop(Stage stage, int error) { return std::unexpected(AtomicWriteError{stage, error}); }

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// `exact_mode` set: the file gets exactly these bits, whatever the umask.
// Unset: it is made 0644 under the umask, as any file the user saves.
std::expected<void, AtomicWriteError> replace(int dir, std::string_view name, std::string_view bytes,
                                              std::optional<unsigned> exact_mode) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return stop(Stage::create, EINVAL);
    static std::atomic<unsigned> seq{0};
    std::string temp;
    UniqueFd fd;
    // O_EXCL creates a new inode under a name nobody else holds, so a link or
    // a second name planted in the folder is never written through.
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temp = ".";
        temp += name;
        temp += ".tmp-";
        temp += std::to_string(::getpid());
        temp += '-';
        temp += std::to_string(seq++);
        int made = -1, error = 0;
        {
            // A file the user saves takes the user's umask, not the window's.
            std::optional<UserCreationMask> users;
            if (!exact_mode) users.emplace();
            made = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, default_file_mode);
            error = errno;
        }
        fd.reset(made);
        if (!fd && error != EEXIST) return stop(Stage::create, error);
    }
    if (!fd) return stop(Stage::create, EEXIST);

    auto discard = [&](Stage stage, int e) {
        fd.reset();
        ::unlinkat(dir, temp.c_str(), 0);
        return stop(stage, e);
    };
    if (!write_all(fd.get(), bytes)) return discard(Stage::write, errno);
    if (exact_mode && ::fchmod(fd.get(), *exact_mode) != 0) return discard(Stage::write, errno);
    if (::fsync(fd.get()) != 0) return discard(Stage::write, errno);
    fd.reset();
    if (::renameat(dir, temp.c_str(), dir, std::string(name).c_str()) != 0) return discard(Stage::rename, errno);
    if (::fsync(dir) != 0) return stop(Stage::flush_folder, errno);
    return {};
}

} // namespace

std::expected<void, AtomicWriteError> replace_file_atomically(const Folder& folder, std::string_view name,
                                                              std::string_view bytes, unsigned mode) {
    return replace(folder.descriptor(), name, bytes, mode);
}

std::expected<void, AtomicWriteError> replace_file_atomically(const std::filesystem::path& target,
                                                              std::string_view bytes) {
    auto folder = Folder::open_as_named(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path());
    if (!folder) return stop(Stage::open_folder, folder.error().error);
    return replace(folder->descriptor(), target.filename().string(), bytes, std::nullopt);
}

} // namespace vade
