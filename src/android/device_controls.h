// Switching a function of the phone, or bringing up a screen on it, so the
// technician can check the part by eye. The workbench only judges whether
// Android accepted the command.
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

inline constexpr std::uint32_t control_timeout_seconds = 12;
inline constexpr std::uint32_t manufacturer_timeout_seconds = 8;

// The arguments after "shell" of the action's first command and of its
// fallback, if it has one. `oem_tests` needs the manufacturer's component
// (see oem_test_component) and gives nothing here.
std::vector<std::vector<std::string>> control_commands(AndroidControlAction action);

// The test menu component for a manufacturer as getprop printed it, or
// nothing for a maker without one.
std::optional<std::string> oem_test_component(std::string_view manufacturer);

// {message} once Android accepted the first command, or the fallback.
std::expected<json, std::string> android_control(const OutsideTools& tools, const Target& target,
                                                 AndroidControlAction action);

} // namespace vade
