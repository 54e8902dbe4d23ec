// The operation arms the road dispatches to, grouped by the subsystem whose
// work they start. Each answers nothing for an operation that is not its own.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "base/json.h"
#include "workspace/job_context.h"
#include "workspace/request.h"

namespace vade {

class Workbench;

using ArmResult = std::optional<std::expected<json, std::string>>;

// Records, repair-order links, log files and exports.
ArmResult record_arms(Workbench& bench, const Request& request, const JobContext& job);
// The Android and iPhone device lists.
ArmResult device_list_arms(Workbench& bench, const Request& request, const JobContext& job);
// Remote analysis.
ArmResult analysis_arms(Workbench& bench, const Request& request, const JobContext& job);

} // namespace vade
