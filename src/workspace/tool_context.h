// What a tool search and a tool run need from the request: the technician's
// tool folders, the application's folders and the operation's cancel flag.
// Copies share the flag.
#pragma once

#include <filesystem>
#include <string>

#include "base/cancel_flag.h"

namespace vade {

struct ToolContext {
    std::string adb_dir;      // the settings' Android tools folder ("" when unset)
    std::string iphone_dir;   // the settings' iPhone tools folder ("" when unset)
    std::filesystem::path data_dir;
    std::filesystem::path runtime_dir;
    CancelFlag cancel;
};

} // namespace vade
