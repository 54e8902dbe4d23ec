// Replacing a file whole: a reader sees the old content or the new one,
// never a mix, and after a crash the new content is on disk once we return.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

namespace vade {

// Writes `bytes` to a temporary file in the target's folder, flushes it,
// renames it onto the target and flushes the folder. The error is an errno.
std::expected<void, int> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);

} // namespace vade
