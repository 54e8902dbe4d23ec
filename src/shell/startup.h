// Start-up of the application: the managed state, the configuration built on
// its own large-stack thread, the command surface wired to the shell, the
// main window with its webview settings, and the event loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"
#include "shell/acl.h"
#include "shell/asset_store.h"
#include "shell/update_health.h"
#include "update/update_lab.h"
#include "update/update_worker.h"

namespace vade {

class AuthState;
class WorkspaceState;

// The fixed configuration: the window, the pages' policy, the permission
// tables and the embedded pages.
struct AppConfiguration {
    WindowConfig window;
    std::string content_security_policy;
    std::shared_ptr<Acl> acl;
    const AssetStore* assets = nullptr;
};

AppConfiguration build_app_configuration(std::string_view ipc_origin);

// Builds the configuration on a thread with an 8 MiB stack, which the caller
// joins at once. A thread that cannot be started is fatal.
AppConfiguration build_configuration_on_own_thread(std::string_view ipc_origin);

// Writes the message to standard error and aborts: nothing is cleaned up.
[[noreturn]] void fatal_error(std::string_view message);

// Printed, with the failure, when the window's webview settings cannot be applied.
inline constexpr std::string_view webview_setup_failure = "Não foi possível configurar o WebView do Zuriz Vade: {}";

// For the smoke-test program only; the product passes none.
struct StartupHooks {
    std::function<void(WorkspaceState&)> prepare_workspace;   // before the window opens
    std::function<void()> after_setup;                         // loop thread, once the window is configured
    std::function<void()> after_ready;                         // loop thread, after each desktop_ready
};

// A start under the update supervisor (VADE_UPDATE_ROOT present, even
// empty) must pass the start-up handshake, which then lives in the health
// for the process's life. Nothing when it is refused: the process then ends
// with 0, writing nothing. A start without the variable gets an empty health.
std::optional<std::shared_ptr<UpdateHealth>> startup_health(const update::Environment& env);

// The application mode: runs until the last window is gone (0), an exit is
// asked (its code), or SIGTERM, SIGINT or SIGHUP has run the orderly stop
// (0). The shell must outlive the call.
// `health` is what startup_health gave (an empty one when null).
int run_application(Shell& shell, const StartupHooks& hooks = {}, std::shared_ptr<UpdateHealth> health = nullptr);

// What the update lab runs with; the product passes the defaults.
struct LabOptions {
    update::UpdateWorkerSettings worker = update::UpdateWorkerSettings::built_in();
    std::function<AuthState()> new_auth;   // null: the product's sign-in state
};

// The update lab mode, for a process whose update folder could be formed:
// window "updater" (a copy of the application window's settings) shows the
// update splash while the worker runs, and the window becomes the
// application when this executable is the current release. Ends as
// run_application does, or with 0 once a supervised release has ended.
int run_update_lab(Shell& shell, std::shared_ptr<update::LabState> lab, LabOptions options = {},
                   const StartupHooks& hooks = {});

} // namespace vade
