/*
 * Keeps a small pointer file, tools/adb-current under the data folder, whose content names the
 * current adb folder beside it with a 64-character hex name. Reading accepts that name in either
 * letter case and yields the folder path with the name lowered. Writing checks the same shape and
 * replaces the file atomically, so a reader sees either the old name or the new one.
 */
#include "workspace/adb_pointer.h"

#include <cstring>

#include "platform/atomic_file.h"
#include "platform/files.h"

namespace vade {
namespace {

constexpr std::size_t pointer_length = 64;

bool is_hex_name(std::string_view s) {
    if (s.size() != pointer_length) return false;
    for (char c : s) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

} // namespace

std::filesystem::path adb_pointer_path(const std::filesystem::path& data_dir) {
    return data_dir / "tools" / "adb-current";
}

std::optional<std::filesystem::path> read_adb_pointer(const std::filesystem::path& data_dir) {
    // The read is bounded to pointer_length bytes; a missing file or any content that fails
    // is_hex_name yields no path.
    auto file = read_regular_file(adb_pointer_path(data_dir), pointer_length);
    if (!file || !is_hex_name(file->bytes)) return std::nullopt;
    // The installer names the folder in lower case, and the file system
    // tells cases apart: the digits name that folder in either case.
    std::string name = std::move(file->bytes);
    for (char& c : name)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return data_dir / "tools" / name;
}

std::expected<void, std::string> write_adb_pointer(const std::filesystem::path& data_dir, std::string_view folder_name) {
    if (!is_hex_name(folder_name)) return std::unexpected(std::string("invalid pointer name"));
    auto r = replace_file_atomically(adb_pointer_path(data_dir), folder_name);
    if (!r) return std::unexpected(std::string(std::strerror(r.error().error)));
    return {};
}

} // namespace vade
