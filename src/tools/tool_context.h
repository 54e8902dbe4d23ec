// What a tool search and a tool run need from the request: the technician's
// tool folders, the application's folders and the operation's cancel flag.
// Copies share the flag.
#pragma once

#include <filesystem>
#include <string>

#include "base/cancel_flag.h"

namespace vade {

// The two folders of the technician's settings that a tool search looks in
// first; empty when not chosen.
struct ToolSettings {
    std::string adb_dir;      // folder of adb and fastboot
    std::string iphone_dir;   // folder of the libimobiledevice tools
};

struct ToolContext {
    ToolSettings settings;   // as loaded for this request
    std::filesystem::path data_dir;
    std::filesystem::path runtime_dir;
    CancelFlag cancel;
};

} // namespace vade
