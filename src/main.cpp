// The Zuriz Vade workbench executable.
#include "platform/linux/gtk_shell.h"
#include "platform/tool_groups.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
    // Before the display and its threads: the watchdog is a fork of this
    // process, and now it is small. A failure here is tried again at the
    // first tool.
    (void)vade::start_tool_watchdog();
    // Before any window: a refused handshake ends the start silently.
    auto health = vade::startup_health(vade::update::process_environment());
    if (!health) return 0;
    auto shell = vade::gtk::GtkShell::create(argc, argv);
    if (!shell) vade::fatal_error("failed to run Zuriz Vade: " + shell.error());
    return vade::run_application(**shell, {}, std::move(*health));
}
