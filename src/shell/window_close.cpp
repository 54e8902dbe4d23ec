#include "shell/window_close.h"

namespace vade {

std::function<bool(const std::string& window)> stop_workspace_on_close(Shell& shell,
                                                                       std::shared_ptr<WorkspaceState> workspace,
                                                                       TaskPools& pools) {
    return [&shell, workspace = std::move(workspace), &pools](const std::string& window) {
        if (!claim_close(*workspace)) return false;
        bool queued = pools.requests.post([&shell, workspace, blocking = &pools.blocking, window] {
            if (close_sequence(*workspace, *blocking, shell.dialogs()))
                shell.run_on_main([&shell, window] { (void)shell.destroy_window(window); });
        });
        // A runtime that is already stopping cannot carry the close; a later request starts over.
        if (!queued) workspace->stopping.store(false);
        return false;
    };
}

} // namespace vade
