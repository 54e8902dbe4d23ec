// The two Android commands' own road to adb, apart from the workbench's: its
// own adb search (the SDK folders only), its own runner (8 s, small output
// caps, strict UTF-8), upper-case error codes, and the reading of one phone.
// The sign-in checks and the one-at-a-time flag around them are the shell's.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "android/adb_devices.h"
#include "android/android_error.h"
#include "platform/tool_paths.h"

namespace vade {

inline constexpr std::size_t android_command_stdout_cap = 524288;
inline constexpr std::size_t android_command_stderr_cap = 16384;
inline constexpr std::chrono::milliseconds android_command_timeout{8000};

// SDK_ROOT, then ANDROID_HOME (each with "platform-tools"), then the two
// folders below the local data folder; relative folders are passed over and
// the first regular file named adb wins. PATH and the workbench's own tool
// settings are never looked at.
std::expected<std::filesystem::path, AndroidErrorCode> find_adb_executable(const ToolEnvironment& env);

// adb with `args`: its standard output as text, or the code of what went wrong.
std::expected<std::string, AndroidErrorCode> run_adb_command(const std::filesystem::path& adb,
                                                             const std::vector<std::string>& args,
                                                             std::chrono::milliseconds timeout = android_command_timeout);

std::expected<std::vector<AndroidDevice>, AndroidErrorCode> run_adb_devices(const std::filesystem::path& adb);

// {serial, state, model, transport_id} in that order, compact; absent as null.
std::string write_android_device(const AndroidDevice& device);
// "[", the devices separated by ",", "]".
std::string write_android_devices(const std::vector<AndroidDevice>& devices);

std::map<std::string, std::string> parse_android_properties(std::string_view getprop);
std::map<std::string, std::string> parse_battery_dump(std::string_view dump);
std::map<std::string, std::uint64_t> parse_meminfo(std::string_view meminfo);
bool is_device_still_listed(const std::vector<AndroidDevice>& devices, std::string_view serial,
                            std::uint32_t transport_id);

// The reading of one phone, as the compact JSON text the page receives:
// {device, properties, battery, memory_kib, warnings}.
std::expected<std::string, AndroidErrorCode> android_read_task(const ToolEnvironment& env, const std::string& serial,
                                                               std::uint32_t transport_id);

} // namespace vade
