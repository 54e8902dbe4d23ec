/*
 * Implements the Linux tool-search rules: fixed folder names, PATH splitting, and a snapshot of
 * the environment variables that a search reads.
 */
#include "platform/tool_paths.h"

#include <cstdlib>

#include "platform/dirs.h"

namespace vade {

std::string executable_file_name(std::string_view base_name) { return std::string(base_name); }

// Each colon yields one entry, so "a::b" gives "a", "", "b", and an empty list gives one empty
// entry.
std::vector<std::string> split_path_list(std::string_view list) {
    std::vector<std::string> out;
    for (;;) {
        auto colon = list.find(':');
        out.emplace_back(list.substr(0, colon));
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return out;
}

std::string_view bundled_iphone_tools_folder() { return "tools/libimobiledevice/linux-x64"; }

std::string_view user_sdk_platform_tools_folder() { return "Android/Sdk/platform-tools"; }

namespace {
// An unset variable is nullopt, kept apart from one set to the empty string.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}
} // namespace

ToolEnvironment ToolEnvironment::current() {
    ToolEnvironment e;
    e.android_sdk_root = env("ANDROID_SDK_ROOT");
    e.android_home = env("ANDROID_HOME");
    // Left unset when no local data folder is known.
    if (auto d = vade::local_app_data()) e.local_app_data = *d;
    e.path = env("PATH");
    return e;
}

} // namespace vade
