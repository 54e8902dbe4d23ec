/*
 * Packs a finished tool run's exit code and both output texts into one JSON object.
 */
#include "platform/tool_output_json.h"

namespace vade {

json tool_output_json(const ToolOutput& output) {
    json record = json::object();
    record["code"] = output.code;
    record["stdout"] = output.stdout;
    record["stderr"] = output.stderr;
    return record;
}

} // namespace vade
