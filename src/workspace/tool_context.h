// What a tool search and a tool run need from the request: the technician's
// settings (their tool folders), the application's folders and the operation's cancel flag.
// Copies share the flag.
#pragma once

#include <filesystem>
#include <string>

#include "base/cancel_flag.h"
#include "workspace/settings.h"

namespace vade {

struct ToolContext {
    Settings settings;   // as loaded for this request; only the two tool folders matter here
    std::filesystem::path data_dir;
    std::filesystem::path runtime_dir;
    CancelFlag cancel;
};

} // namespace vade
