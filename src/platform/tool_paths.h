// The Linux rules for finding outside programs, each in one function, and the
// environment those searches read. Which folders count as absolute is
// path_rules.h's is_absolute_folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vade {

// The file name of a program with this base name ("adb"): Linux programs
// carry no suffix.
std::string executable_file_name(std::string_view base_name);

// The folders of a PATH-style list, in order: ':' separates them and there is
// no quoting. Empty entries are kept (as ""); the search passes over them.
std::vector<std::string> split_path_list(std::string_view list);

// Where, inside the unpacked runtime bundle, the iPhone tools for this
// platform lie.
std::string_view bundled_iphone_tools_folder();

// The Android SDK's tool folder below the per-user local data folder.
std::string_view user_sdk_platform_tools_folder();

// The variables a tool search reads. Taken fresh from the process for every
// search; tests build their own.
struct ToolEnvironment {
    std::optional<std::string> android_sdk_root;   // ANDROID_SDK_ROOT
    std::optional<std::string> android_home;       // ANDROID_HOME
    std::optional<std::filesystem::path> local_app_data;
    std::optional<std::string> path;               // PATH

    static ToolEnvironment current();
};

} // namespace vade
