#include "platform/sealed_program.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vade {

std::expected<SealedProgram, int> SealedProgram::seal(std::string_view bytes) {
    UniqueFd fd(::memfd_create("vade-program", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) return std::unexpected(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd.get(), 0500) != 0) return std::unexpected(errno);
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0)
        return std::unexpected(errno);

    SealedProgram sealed;
    // Named through this process's entry, not "self": the child resolves the
    // path after it has closed its inherited descriptors, while ours stays open.
    sealed.path_ = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd.get());
    sealed.fd_ = std::move(fd);
    return sealed;
}

} // namespace vade
