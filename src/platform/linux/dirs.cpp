#include "platform/dirs.h"

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <unistd.h>

#include "vade_config.h"

namespace vade {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    std::filesystem::path p(v);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

std::optional<std::filesystem::path> home_dir() {
    if (auto h = absolute_env("HOME")) return h;
    // No HOME (a service environment): the account database still knows it.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
        std::filesystem::path p(pw->pw_dir);
        if (p.is_absolute()) return p;
    }
    return std::nullopt;
}

} // namespace

std::expected<std::filesystem::path, std::string> local_app_data() {
    if (auto p = absolute_env("LOCALAPPDATA")) return *p;
    if (auto p = absolute_env("XDG_DATA_HOME")) return *p;
    if (auto h = home_dir()) return *h / ".local" / "share";
    return std::unexpected(std::string("local data folder unavailable"));
}

std::expected<std::filesystem::path, std::string> app_data_dir() {
    auto root = local_app_data();
    if (!root) return root;
    return *root / config::app_identifier;
}

} // namespace vade
