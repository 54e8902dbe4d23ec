#include "platform/file_identity.h"

#include <sys/stat.h>

namespace vade {

std::optional<FileIdentity> file_identity(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{.device = static_cast<std::uint64_t>(st.st_dev),
                        .inode = static_cast<std::uint64_t>(st.st_ino),
                        .mode = static_cast<std::uint32_t>(st.st_mode)};
}

} // namespace vade
