// Which file a path names right now, cheaply: one stat. A kept-open handle
// compares it with what it saw at open to tell that the file underneath was
// replaced, removed or had its permissions changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vade {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t mode = 0;   // type and permission bits
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The file `name` in `folder`; nothing when it cannot be stat'ed (removed, its
// folder gone or unreadable). Asked before every use of a kept handle, so it
// joins the two without building a path of parts.
std::optional<FileIdentity> file_identity(const std::filesystem::path& folder, std::string_view name);

} // namespace vade
