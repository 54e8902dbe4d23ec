#include "workspace/adb_pointer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "platform/process.h"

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
    UniqueFd fd(::open(adb_pointer_path(data_dir).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    // One byte past the valid length is enough to refuse a longer file.
    char buf[pointer_length + 1];
    std::size_t got = 0;
    while (got < sizeof buf) {
        ssize_t n = ::read(fd.get(), buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    std::string_view name(buf, got);
    if (!is_hex_name(name)) return std::nullopt;
    return data_dir / "tools" / std::string(name);
}

std::expected<void, std::string> write_adb_pointer(const std::filesystem::path& data_dir, std::string_view folder_name) {
    if (!is_hex_name(folder_name)) return std::unexpected(std::string("invalid pointer name"));
    auto r = replace_file_atomically(adb_pointer_path(data_dir), folder_name);
    if (!r) return std::unexpected(std::string(std::strerror(r.error())));
    return {};
}

} // namespace vade
