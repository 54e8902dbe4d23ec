// What every operation of a workbench request, and each of its blocking
// tasks, receives. Copies share the cancel flag and the sign-in state.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/shell.h"
#include "tools/tool_context.h"
#include "workspace/session_gate.h"
#include "workspace/settings.h"

namespace vade {

struct JobContext {
    Shell* app = nullptr;                  // windows, events, dialogs, opener
    std::string owner;                     // the signed-in user id when the request passed the gate
    std::filesystem::path workspace_dir;   // the technician's own folder
    Settings settings;                     // as loaded for this request
    ToolContext tools;
    std::shared_ptr<SessionGate> auth;
};

} // namespace vade
