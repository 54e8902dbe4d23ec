// Closing a window is held back until the workbench has stopped: the close
// request is refused at once, and a task asks about a running restore, stops
// the work and only then destroys the window. While one close is under way
// further requests are dropped.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/task_pool.h"
#include "platform/shell.h"
#include "workspace/workspace_state.h"

namespace vade {

// The shell's close handler for every window. `shell` must outlive the
// pools, and the pools the shell's event loop.
std::function<bool(const std::string& window)> stop_workspace_on_close(Shell& shell,
                                                                       std::shared_ptr<WorkspaceState> workspace,
                                                                       TaskPools& pools);

} // namespace vade
