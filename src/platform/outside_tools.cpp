/*
 * Gives a finished tool run's stdout on exit 0; any other code, e.g. 137, becomes the refusal
 * naming it.
 */
#include "platform/outside_tools.h"

namespace vade {

std::expected<std::string, std::string> check_tool_exit(const ToolOutput& output) {
    if (output.code == 0) return output.stdout;
    return std::unexpected("A ferramenta recusou a operação (código " + std::to_string(output.code) +
                           "). Confira cabo, confiança e permissões.");
}

} // namespace vade
