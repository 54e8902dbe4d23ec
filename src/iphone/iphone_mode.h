// Sending an iPhone in normal mode to Recovery, or bringing one back from
// Recovery. The new mode is not waited for: the page lists the phones again.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "base/json.h"
#include "base/target.h"
#include "platform/outside_tools.h"

namespace vade {

inline constexpr std::uint32_t mode_change_timeout_seconds = 15;

// {message} once the tool accepted the command.
std::expected<json, std::string> iphone_mode(const OutsideTools& tools, const Target& target, bool enter);

} // namespace vade
