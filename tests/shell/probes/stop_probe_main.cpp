// Stands in for the workbench in the stop-signal tests: the product's
// start-up on the in-process shell, with one operation in progress and one
// tool running. Signals are the test's to send.
//   stop_probe <tool>
// Prints "ready" once the window is up and the tool started; when the loop
// has ended, "cancel raised" or "cancel lowered" for the operation and
// "tool <code>" for how the tool had ended by then ("tool running" if not).
#include <chrono>
#include <cstdio>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/tool_groups.h"
#include "shell/startup.h"
#include "support/fake_shell.h"
#include "workspace/workspace_state.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    (void)vade::start_tool_watchdog();
    vade::testing::FakeShell shell;
    std::optional<vade::OperationGuard> operation;
    std::optional<vade::ChildProcess> tool;

    vade::StartupHooks hooks;
    hooks.prepare_workspace = [&](vade::WorkspaceState& workspace) {
        if (auto entered = workspace.operation_registry->enter("probe")) operation.emplace(std::move(*entered));
    };
    hooks.after_setup = [&] {
        std::vector<std::string> none;
        if (auto started = vade::ChildProcess::spawn(argv[1], none)) tool.emplace(std::move(*started));
        std::printf("ready\n");
        std::fflush(stdout);
    };
    int code = vade::run_application(shell, hooks);

    std::printf("cancel %s\n", operation && operation->cancel().raised() ? "raised" : "lowered");
    std::optional<std::int32_t> ended;
    if (tool) {
        // A SIGKILL sent before the loop ended lands at once; allow it a moment.
        pollfd exit{tool->exit_fd(), POLLIN, 0};
        if (exit.fd >= 0) (void)::poll(&exit, 1, 1000);
        if (auto state = tool->try_wait(); state) ended = *state;
    }
    if (ended) std::printf("tool %d\n", *ended);
    else std::printf("tool running\n");
    std::fflush(stdout);
    return code;
}
