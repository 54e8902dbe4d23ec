// The JSON form of a finished tool run, as readings and analysis inputs carry it.
#pragma once

#include "base/json.h"
#include "platform/outside_tools.h"

namespace vade {

// {code, stderr, stdout}, whole.
json tool_output_json(const ToolOutput& output);

} // namespace vade
