// Two operations that change what runs on a phone: a restart into one of
// its modes, over adb or fastboot, and the agent application installed into
// (or removed from) the current user, from the unpacked runtime bundle.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "android/phone_actions.h"
#include "base/json.h"
#include "base/target.h"
#include "platform/outside_tools.h"

namespace vade {

inline constexpr std::uint32_t reboot_timeout_seconds = 15;
inline constexpr std::uint32_t agent_install_timeout_seconds = 120;
inline constexpr std::uint32_t agent_remove_timeout_seconds = 60;

// Beneath the runtime folder: the agent's package and its manifest.
inline constexpr std::string_view agent_folder = "android-agent";
inline constexpr std::string_view agent_manifest_name = "manifest.json";
inline constexpr std::string_view agent_package_file = "RuzozIvevAgent.apk";

// Some line of `text`, trimmed of white space, is exactly "Success".
bool has_success_line(std::string_view text);

// {message}: the command was sent; the phone is expected to disconnect.
std::expected<json, std::string> android_reboot(const OutsideTools& tools, const Target& target, RebootMode mode);

// {message}: the agent installed into, or removed from, the phone's current
// user. An install sends nothing to the phone unless the package matches
// the digest its manifest names.
std::expected<json, std::string> android_agent(const OutsideTools& tools, const Target& target,
                                               const std::filesystem::path& runtime_dir, bool install);

} // namespace vade
