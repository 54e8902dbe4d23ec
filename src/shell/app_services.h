// The process-wide services every page command shares, made once at start-up:
// the task pools, the workbench state and road, and the sign-in state; and
// the command bodies built over them.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "auth/auth_state.h"
#include "base/task_pool.h"
#include "platform/shell.h"
#include "shell/commands.h"
#include "tools/runtime_bundle.h"
#include "workspace/auth_gate.h"
#include "workspace/road.h"
#include "workspace/workspace_state.h"

namespace vade {

// How a thread that may outlive the services asks the shell to exit: once
// the services are gone the request is dropped (the process is ending anyway).
class ShellExitLink {
public:
    explicit ShellExitLink(Shell& shell) : shell_(&shell) {}
    void exit(int code);
    void cut();

private:
    std::mutex mu_;
    Shell* shell_;
};

class LateAuthGate;

class AppServices {
public:
    // `gate` defaults to the real session check over `auth`; tests pass their own.
    // A null `auth` (and no gate) waits for attach_auth: until then the
    // sign-in commands answer as an unavailable sign-in and no session passes.
    AppServices(Shell& shell, std::shared_ptr<AuthState> auth, std::shared_ptr<SessionGate> gate = nullptr,
                RuntimeUnpacker::Unpack unpack = nullptr);
    // Stops the pools first, so no task outlives what it works on.
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    CommandBodies bodies();
    TaskSpawner spawner();

    // The sign-in state of services made without one; any thread, once.
    // The update lab takes the sign-in lease only when it becomes the
    // application itself, long after its commands were wired.
    void attach_auth(std::shared_ptr<AuthState> state);
    std::shared_ptr<AuthState> auth() const { return auth_.load(); }

    Shell& shell;
    TaskPools pools;
    std::shared_ptr<WorkspaceState> workspace = std::make_shared<WorkspaceState>();
    std::unique_ptr<RuntimeUnpacker> runtime;

private:
    std::atomic<std::shared_ptr<AuthState>> auth_;
    std::shared_ptr<LateAuthGate> late_gate_;   // only while the sign-in state comes later

public:
    std::shared_ptr<SessionGate> gate;
    Workbench bench;
    std::shared_ptr<ShellExitLink> exit_link = std::make_shared<ShellExitLink>(shell);
};

} // namespace vade
