// What every operation of a workbench request, and each of its blocking
// tasks, receives. Copies share the cancel flag and the sign-in state.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/shell.h"
#include "workspace/session_gate.h"
#include "workspace/tool_context.h"

namespace vade {

// The sentence for an operation called off by its user or by the workbench.
inline constexpr std::string_view operation_cancelled = "Operação cancelada.";

struct JobContext {
    Shell* app = nullptr;                  // windows, events, dialogs, opener
    std::string owner;                     // the signed-in user id when the request passed the gate
    std::filesystem::path workspace_dir;   // the technician's own folder
    ToolContext tools;
    std::shared_ptr<SessionGate> auth;
};

} // namespace vade
