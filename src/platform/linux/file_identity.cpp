/*
 * Identifies a folder's entry by the device, inode and mode that stat reports, following a link to
 * its target, and gives no identity when stat fails for any reason.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>

#include <string>

namespace vade {

std::optional<FileIdentity> file_identity(const std::filesystem::path& folder, std::string_view name) {
    std::string file;
    file.reserve(folder.native().size() + 1 + name.size());
    file.append(folder.native()).append(1, '/').append(name);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{.device = static_cast<std::uint64_t>(st.st_dev),
                        .inode = static_cast<std::uint64_t>(st.st_ino),
                        .mode = static_cast<std::uint32_t>(st.st_mode)};
}

} // namespace vade
