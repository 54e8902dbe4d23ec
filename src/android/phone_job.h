// What an Android task receives from the operation that runs it: the tools
// under the operation's cancel flag, that flag, the same tools under a fresh
// flag for the steps that tidy the phone up after a cancel too, and the
// folder where the runtime bundle was unpacked.
#pragma once

#include <filesystem>

#include "base/cancel_flag.h"
#include "platform/outside_tools.h"

namespace vade {

struct PhoneJob {
    const OutsideTools& tools;          // every run of the task proper
    CancelFlag cancel;                  // the flag behind `tools`, to tell a cancel from any other failed run
    const OutsideTools& cleanup_tools;  // a fresh, lowered flag: removals that must run after a cancel
    std::filesystem::path runtime_dir;  // holds android-agent/ and android-helper/
};

} // namespace vade
