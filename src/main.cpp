// The Zuriz Vade workbench executable.
#include "platform/linux/gtk_shell.h"
#include "platform/stop_signals.h"
#include "platform/tool_groups.h"
#include "shell/start_mode.h"
#include "shell/startup.h"
#include "update/launcher_refresh.h"
#include "update/update_lab.h"

namespace {

// Before the display and its threads, and before any lock is taken: the
// watchdog is a fork of this process, and now it is small and holds nothing.
// A failure here is tried again at the first tool.
void start_watchdog() { (void)vade::start_tool_watchdog(); }

// Before the watchdog's fork and any other thread: a stop signal that
// arrives before the window's loop exists ends the process with 0 at once,
// whatever its start is waiting on (a display that never answers); from the
// loop's own watch on, it stops the process in order. A failure leaves the
// default action, which the loop's own watch replaces.
void catch_stop_signals() { (void)vade::StopSignals::catch_from_start(); }

} // namespace

int main(int argc, char** argv) {
    // First, while this is the only thread: nothing the workbench starts,
    // in any mode, inherits the update lab's handshake.
    vade::update::take_handshake_variables();
    auto env = vade::update::process_environment();
    switch (vade::choose_start_mode(argc, argv, env)) {
    case vade::StartMode::launcher_refresh:
        vade::update::run_launcher_refresh_mode();
        return 0;
    case vade::StartMode::update_lab: {
        // Without an update folder there is no lab: the start ends silently.
        auto update_dir = vade::update::production_update_dir();
        if (!update_dir) return 0;
        catch_stop_signals();
        start_watchdog();
        auto shell = vade::gtk::GtkShell::create(argc, argv, vade::gtk::GtkShell::updater_engine_folder);
        if (!shell) vade::fatal_error("failed to start dev update window: " + shell.error());
        return vade::run_update_lab(**shell, std::make_shared<vade::update::LabState>(*update_dir));
    }
    case vade::StartMode::supervised_application:
        break;
    }
    catch_stop_signals();
    start_watchdog();
    // Before any window: a refused handshake ends the start silently.
    auto health = vade::startup_health(env);
    if (!health) return 0;
    auto shell = vade::gtk::GtkShell::create(argc, argv);
    if (!shell) vade::fatal_error("failed to run Zuriz Vade: " + shell.error());
    return vade::run_application(**shell, {}, std::move(*health));
}
