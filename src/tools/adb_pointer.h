// The pointer file `tools/adb-current` under the data folder: the name of the
// active installed platform-tools folder inside `tools`, as 64 hexadecimal
// digits and nothing else.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/atomic_file.h"

namespace vade {

std::filesystem::path adb_pointer_path(const std::filesystem::path& data_dir);

// The installed folder the pointer names, or nothing when the file is absent,
// unreadable or not exactly 64 hexadecimal digits (either case, no line end).
std::optional<std::filesystem::path> read_adb_pointer(const std::filesystem::path& data_dir);

// Points at `folder_name` (64 lowercase hexadecimal digits), replacing the
// file whole so a reader never sees half a name. The error says where the
// replacement stopped: before `rename` the old pointer is untouched. Once
// renamed the pointer counts as written, even if the folder's flush failed.
std::expected<void, AtomicWriteError> write_adb_pointer(const std::filesystem::path& data_dir,
                                                        std::string_view folder_name);

} // namespace vade
