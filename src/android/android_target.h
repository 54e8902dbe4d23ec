// Between an Android operation and adb: the selected phone checked against a
// fresh listing, adb run against that phone alone (by transport id), the
// foreground Android user, and the JSON form of a tool run. The page's copy of
// the target may be stale; only the fresh listing counts.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/target.h"
#include "platform/outside_tools.h"
#include "platform/tool_output_json.h"

namespace vade {

// The phone is listed again with the same serial, transport and transport
// id; an adb phone must also be authorised ("device") and carry an id.
// Called before the work and, by most operations, again after it.
std::expected<void, std::string> require_android_target(const OutsideTools& tools, const Target& target);

// adb with "-t", the transport id in decimal, then `args` in order. The serial
// is only validated, never sent. The exit code is the caller's to check.
std::expected<ToolOutput, std::string> run_adb_for_target(const OutsideTools& tools, const Target& target,
                                                          const std::vector<std::string>& args,
                                                          std::uint32_t timeout_seconds);

// The user (profile) in the foreground, 0 to 100000.
std::expected<std::uint32_t, std::string> current_android_user(const OutsideTools& tools, const Target& target);

} // namespace vade
