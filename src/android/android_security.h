// The security reading of one Android user: fourteen fixed shell probes
// and, when asked, the agent's app inventory. Its report is the input of the
// remote security analysis.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/target.h"
#include "platform/outside_tools.h"

namespace vade {

inline constexpr std::uint32_t probe_timeout_seconds = 20;
inline constexpr std::uint32_t agent_query_timeout_seconds = 20;

// The probes in run order; "{}" stands for the user id.
inline constexpr std::array<std::string_view, 14> security_probes = {
    "am get-current-user",
    "pm list packages -i --user {}",
    "pm list packages --user {}",
    "dumpsys package",
    "settings --user {} get secure enabled_accessibility_services",
    "dumpsys device_policy",
    "cmd appops query-op --user {} SYSTEM_ALERT_WINDOW allow",
    "settings --user {} get secure enabled_notification_listeners",
    "settings --user {} get secure default_input_method",
    "cmd package resolve-activity --brief --user {} -a android.intent.action.MAIN -c android.intent.category.HOME",
    "cmd package query-activities --brief --user {} -a android.intent.action.MAIN -c android.intent.category.LAUNCHER",
    "cmd package query-receivers --brief --user {} -a android.intent.action.BOOT_COMPLETED",
    "cmd appops query-op --user {} REQUEST_INSTALL_PACKAGES allow",
    "am get-current-user",
};

// {metadata, observations, serial}. Without the agent (`with_agent` false,
// or no agent answering) `metadata` is empty. A probe that cannot run is
// recorded, not fatal; a broken inventory, a changed phone or a changed
// user ends the reading with no partial report.
std::expected<json, std::string> analyze_android_security(const OutsideTools& tools, const Target& target,
                                                          bool with_agent);

} // namespace vade
