#include "shell/startup.h"


#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "auth/auth_state.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/stack_thread.h"
#include "platform/stop_signals.h"
#include "platform/tool_groups.h"
#include "shell/app_services.h"
#include "shell/app_config.h"
#include "shell/asset_store.h"
#include "shell/commands.h"
#include "shell/shell_wiring.h"
#include "shell/update_health.h"
#include "shell/update_lab_host.h"
#include "shell/window_close.h"
#include "shell/working_folders.h"
#include "update/supervisor.h"
#include "update/update_lab.h"
#include "vade_config.h"
#include "workspace/workspace_state.h"

namespace vade {

namespace {

constexpr std::size_t configuration_stack_bytes = 8 * 1024 * 1024;

// How long the lab's end waits for an update run still going. A run between
// steps, or waiting on its release, ends at once; a read from the update
// service ends only at its time-outs.
constexpr std::chrono::seconds update_run_stop_bound{10};

// What the orderly stop on a signal knows between calls.
struct SignalStop {
    bool under_way = false;               // loop thread only
    std::atomic<bool> loop_over{false};   // the loop has ended: the services are going
};

// The window close without its question, since after a hang-up or at a
// shutdown nobody may be there to answer: the close is claimed so a window
// close is dropped from now on, the work is cancelled, the tool groups are
// killed, and stop_all waits on the request pool for the sessions, which end
// at once without their tools; then the loop ends with 0. A second signal
// does not wait for that.
void stop_on_signal(Shell& shell, AppServices& services, SignalStop& stop) {
    if (stop.loop_over) return;
    if (std::exchange(stop.under_way, true)) {
        kill_tool_groups();
        shell.exit(0);
        return;
    }
    (void)claim_close(*services.workspace);
    cancel_all(*services.workspace);
    kill_tool_groups();
    bool queued = services.pools.requests.post(
        [&shell, workspace = services.workspace, blocking = &services.pools.blocking] {
            (void)stop_all(*workspace, *blocking);
            kill_tool_groups();   // a tool some request started meanwhile
            shell.exit(0);
        });
    if (!queued) shell.exit(0);
}

// Once the lab's loop is over: the update run is stopped and the release it
// supervises ends with the tool groups. The process never ends under a run
// still going, whose thread would meet the shell and the statics destroyed;
// one stuck on the network past the bound ends with the process, which then
// skips its destructors.
void end_update_run(update::LabState& lab, int code) {
    if (update::stop_update_run(lab, std::chrono::milliseconds(0))) return;
    kill_tool_groups();
    if (update::stop_update_run(lab, update_run_stop_bound)) return;
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace

void fatal_error(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

AppConfiguration build_app_configuration(std::string_view ipc_origin) {
    AppConfiguration config;
    config.window = main_window_config();
    config.content_security_policy = content_security_policy(ipc_origin);
    config.acl = std::make_shared<Acl>();
    config.assets = &embedded_assets();
    return config;
}

AppConfiguration build_configuration_on_own_thread(std::string_view ipc_origin) {
    AppConfiguration result;
    if (!run_with_stack(configuration_stack_bytes, [&] { result = build_app_configuration(ipc_origin); }))
        fatal_error("unable to create thread with 8MiB stack");
    return result;
}

std::optional<std::shared_ptr<UpdateHealth>> startup_health(const update::Environment& env) {
    auto health = std::make_shared<UpdateHealth>();
    if (!env(update::root_variable)) return health;
    auto handshake = update::check_startup_handshake(env, config::version);
    if (!handshake) return std::nullopt;
    health->handshake.emplace(std::move(*handshake));
    return health;
}

namespace {

struct ReachableServices {
    std::mutex mu;
    AppServices* services = nullptr;
};

// What distinguishes the two window modes on the common start-up.
struct WindowMode {
    HandlerKind kind = HandlerKind::application;
    std::shared_ptr<UpdateHealth> health;
    std::shared_ptr<update::LabState> lab;   // update lab only
    LabOptions lab_options;
};

// Managed state, the configuration, the command surface and the setup step
// of either window mode, then the event loop.
int run_window_mode(Shell& shell, const StartupHooks& hooks, WindowMode mode) {
    // Managed state, created once and shared by every command for the life
    // of the process; the services own the task runtime and the workbench.
    // The update lab takes the sign-in state (and its lease) only once it
    // has become the application: while it supervises a started release,
    // that release must be able to sign in.
    bool lab = mode.kind == HandlerKind::update_lab;
    // Customer data and the update store are this user's alone, whatever
    // the umask or an older version left on disk: tightened before anything
    // reads or adds to them. What could not be tightened is told, and the
    // start goes on: a folder left readable must not keep the technician out.
    auto tighten = [](const std::filesystem::path& tree) {
        if (auto made = make_tree_private(tree); !made)
            std::fprintf(stderr, "not all of %s could be made private: %s\n", tree.c_str(),
                         std::strerror(made.error().error));
    };
    const auto data = app_data_dir();
    if (data) tighten(*data);
    if (auto updates = update::production_update_dir()) tighten(*updates);
    auto health = mode.health ? mode.health : std::make_shared<UpdateHealth>();
    std::shared_ptr<AuthState> auth;
    if (!lab) auth = std::make_shared<AuthState>(new_auth_state());
    if (auth && auth->inner() && data) remove_unowned_working_folders(auth->inner()->lease, *data);
    AppServices services(shell, auth);
    if (lab) shell.state().manage(mode.lab);
    shell.state().manage(health);
    if (auth) shell.state().manage(auth);
    shell.state().manage(services.workspace);
    shell.state().manage(guided_test_assets());
    if (hooks.prepare_workspace) hooks.prepare_workspace(*services.workspace);

    AppConfiguration config = build_configuration_on_own_thread(shell.ipc_origin());
    WindowConfig window = config.window;
    if (lab) {
        // The updater shows the same page in the same frame as the application window.
        if (window.label != main_window_label) fatal_error("missing main window configuration");
        window.label = std::string(updater_window_label);
    }

    CommandBodies bodies = services.bodies();
    bodies.desktop_ready = [health, after = hooks.after_ready] {
        auto sent = update::send_ready_line(*health);
        if (after) after();
        return sent;
    };
    // The worker's thread is detached: once the loop is over it must find
    // the services gone instead of reaching them.
    auto reachable = std::make_shared<ReachableServices>();
    reachable->services = &services;
    if (lab) {
        std::function<AuthState()> new_auth = mode.lab_options.new_auth;
        if (!new_auth) new_auth = [] { return new_auth_state(); };
        auto host = std::make_shared<ShellLabHost>(shell, config.acl, [&shell, reachable, new_auth] {
            std::lock_guard lock(reachable->mu);
            if (!reachable->services) return;
            auto state = std::make_shared<AuthState>(new_auth());
            if (state->inner())
                if (auto data = app_data_dir()) remove_unowned_working_folders(state->inner()->lease, *data);
            shell.state().manage(state);
            reachable->services->attach_auth(std::move(state));
        });
        add_update_lab_commands(bodies, mode.lab, update::detached_worker(host, mode.lab_options.worker));
    }
    CommandSurface surface(mode.kind, std::move(bodies), services.spawner());
    connect_shell(shell, *config.acl, surface, *config.assets);
    shell.set_close_handler(stop_workspace_on_close(shell, services.workspace, services.pools));

    // SIGTERM, SIGINT and SIGHUP run the orderly stop on the loop thread.
    auto signal_stop = std::make_shared<SignalStop>();
    auto signals = StopSignals::watch([&shell, &services, signal_stop](int) {
        shell.run_on_main([&shell, &services, signal_stop] { stop_on_signal(shell, services, *signal_stop); });
    });
    if (!signals) std::fprintf(stderr, "stop signals are not handled: %s\n", std::strerror(signals.error()));

    // The setup step runs once the loop is going: the window, then its webview settings.
    shell.run_on_main([&shell, &window, &hooks] {
        if (auto made = shell.create_window(window); !made) fatal_error("Failed to setup app: " + made.error());
        if (auto configured = shell.configure_webview(window.label); !configured) {
            std::string line(webview_setup_failure);
            line.replace(line.find("{}"), 2, configured.error());
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
            shell.exit(1);
            return;
        }
        if (hooks.after_setup) hooks.after_setup();
    });

    int code = shell.run();
    // A signal's call still queued must not reach the services once they are gone.
    signal_stop->loop_over = true;
    if (lab) end_update_run(*mode.lab, code);
    std::lock_guard lock(reachable->mu);
    reachable->services = nullptr;
    return code;
}

} // namespace

int run_application(Shell& shell, const StartupHooks& hooks, std::shared_ptr<UpdateHealth> health) {
    return run_window_mode(shell, hooks, WindowMode{.kind = HandlerKind::application, .health = std::move(health)});
}

int run_update_lab(Shell& shell, std::shared_ptr<update::LabState> lab, LabOptions options,
                   const StartupHooks& hooks) {
    return run_window_mode(shell, hooks,
                           WindowMode{.kind = HandlerKind::update_lab,
                                      .health = nullptr,
                                      .lab = std::move(lab),
                                      .lab_options = std::move(options)});
}

} // namespace vade
