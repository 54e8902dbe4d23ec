/*
 * Finds the per-user data folder: LOCALAPPDATA, else XDG_DATA_HOME, else the home folder's
 * .local/share, each taken only when set to an absolute path, with the home folder read from HOME
 * or else the account database. app_data_dir appends the application's identifier to that folder
 * and keeps the result per thread.
 */
#include "platform/dirs.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <pwd.h>
#include <unistd.h>

#include "vade_config.h"

namespace vade {
namespace {

// Unset, empty and relative values all count as absent, so a relative XDG_DATA_HOME falls through
// to the home folder.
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
    // Asked for at every request: the folder is built again only when a
    // variable that names it changed since this thread last built it.
    struct Built {
        std::string local, xdg, home;
        std::expected<std::filesystem::path, std::string> dir;
    };
    thread_local std::optional<Built> last;
    const auto value = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string_view(v ? v : "");
    };
    const std::string_view local = value("LOCALAPPDATA"), xdg = value("XDG_DATA_HOME"), home = value("HOME");
    // The cache is keyed on the raw text of all three variables, so a failure is cached as well,
    // and changing HOME rebuilds the result even while LOCALAPPDATA still decides it.
    if (!last || last->local != local || last->xdg != xdg || last->home != home) {
        auto root = local_app_data();
        last = Built{std::string(local), std::string(xdg), std::string(home),
                     root ? std::expected<std::filesystem::path, std::string>(*root / config::app_identifier)
                          : std::unexpected(root.error())};
    }
    return last->dir;
}

} // namespace vade
