#include "tools/adb_pointer.h"

#include <cerrno>

#include "base/ascii.h"
#include "base/hex.h"
#include "platform/atomic_file.h"
#include "platform/files.h"

namespace vade {
namespace {

constexpr std::size_t pointer_length = 64;

bool is_hex_name(std::string_view s) { return s.size() == pointer_length && is_hex_text(s); }

} // namespace

std::filesystem::path adb_pointer_path(const std::filesystem::path& data_dir) {
    return data_dir / "tools" / "adb-current";
}

std::optional<std::filesystem::path> read_adb_pointer(const std::filesystem::path& data_dir) {
    auto file = read_regular_file(adb_pointer_path(data_dir), pointer_length);
    if (!file || !is_hex_name(file->bytes)) return std::nullopt;
    // The installer names the folder in lower case, and the file system
    // tells cases apart: the digits name that folder in either case.
    return data_dir / "tools" / ascii_lower(file->bytes);
}

std::expected<void, AtomicWriteError> write_adb_pointer(const std::filesystem::path& data_dir,
                                                        std::string_view folder_name) {
    if (!is_hex_name(folder_name)) return std::unexpected(AtomicWriteError{AtomicWriteError::Stage::create, EINVAL});
    // Under the data root, like everything there: this user's alone.
    constexpr unsigned private_file_mode = 0600;
    const auto pointer = adb_pointer_path(data_dir);
    auto folder = Folder::open_as_named(pointer.parent_path());
    if (!folder) return std::unexpected(AtomicWriteError{AtomicWriteError::Stage::open_folder, folder.error().error});
    auto r = replace_file_atomically(*folder, pointer.filename().string(), folder_name, private_file_mode);
    if (!r && r.error().stage != AtomicWriteError::Stage::flush_folder) return std::unexpected(r.error());
    return {};
}

} // namespace vade
