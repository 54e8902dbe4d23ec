// The Android phones attached to the bench: adb's list, then fastboot's, as
// device-list rows. Every device operation lists again before it acts.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "base/target.h"
#include "platform/outside_tools.h"

namespace vade {

inline constexpr std::uint32_t list_timeout_seconds = 10;

// adb rows first, in adb's order, then fastboot rows; at most 128 in all. A
// tool that is not found adds nothing; any other failure ends the listing
// with its sentence and no rows.
std::expected<std::vector<Target>, std::string> list_android_devices(const OutsideTools& tools);

} // namespace vade
