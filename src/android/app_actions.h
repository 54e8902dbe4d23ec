// One action on one app in one Android user: the command each action runs,
// the checks of what Android printed, and the state the app must be left
// in. The package, user and permission are checked here before any of them
// can reach the phone's shell line.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "android/phone_actions.h"
#include "base/json.h"
#include "base/target.h"
#include "platform/outside_tools.h"

namespace vade {

inline constexpr std::uint32_t app_action_timeout_seconds = 30;
inline constexpr std::uint32_t app_listing_timeout_seconds = 15;

// The arguments after "shell", each one word; or the refusal.
std::expected<std::vector<std::string>, std::string> build_app_action_command(
    AppAction action, std::string_view package, std::uint32_t user, const std::optional<std::string>& permission);

// Before the confirmation: the phone still listed and still in `user`.
std::expected<void, std::string> android_profile_check_task(const OutsideTools& tools, const Target& target,
                                                            std::uint32_t user);

// After the confirmation: the action run, its output checked, and for
// disable, enable and uninstall the app's final state confirmed. Nothing is
// undone after a failure.
std::expected<ToolOutput, std::string> android_app_action(const OutsideTools& tools, const Target& target,
                                                          AppAction action, std::string_view package,
                                                          std::uint32_t user,
                                                          const std::optional<std::string>& permission);

std::expected<void, std::string> check_app_action_output(AppAction action, const ToolOutput& output);
std::expected<void, std::string> confirm_app_final_state(AppAction action, std::string_view package,
                                                         const ToolOutput& listing);

// Whether the security analysis still lists `package` in `user` as an app
// the workbench may change.
std::expected<void, std::string> check_app_action_analysis(const json& analysis, std::string_view package,
                                                           std::uint32_t user);

} // namespace vade
