// Per-user folders. Nothing here creates anything on disk.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vade {

// The per-user local data root: $LOCALAPPDATA when set, else $XDG_DATA_HOME,
// else ~/.local/share. Only absolute values count; an error when none can be formed.
std::expected<std::filesystem::path, std::string> local_app_data();

// local_app_data() joined with the application identifier.
std::expected<std::filesystem::path, std::string> app_data_dir();

} // namespace vade
