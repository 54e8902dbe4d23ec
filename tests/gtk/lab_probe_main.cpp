// The workbench's start-up modes on the real WebKitGTK shell, as an installed
// launcher runs them, for a test that installs it and starts it. The one
// difference from the product: the release trust key comes from
// VADE_PROBE_TRUST_KEY, so the test signs with a key of its own, and the
// update service from VADE_PROBE_UPDATE_ORIGIN (a loopback port). Writes one
// line per fact to the file named by VADE_PROBE_LOG (appending, both
// processes):
//   catching <pid>              SIGTERM, SIGINT and SIGHUP are caught from
//                               here on (a process started in the background
//                               by a script may have SIGINT ignored before)
//   mode <lab|application> <pid>
//   ready <pid>                 the application's page called desktop_ready
//   ready-at <ms>               the first of those, in Unix milliseconds
//   screenshot <path>           the application's window, once ready
//   exit <code> <pid>
// The application (the started release, or the lab once it has become the
// application) takes its screenshot and then ends, as a technician closing
// it would; a lab that supervised it then ends too. With VADE_PROBE_KEEP_OPEN
// set it stays open until it is stopped.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/linux/gtk_shell.h"
#include "platform/stop_signals.h"
#include "shell/start_mode.h"
#include "shell/startup.h"
#include "shell_test_hooks.h"
#include "update/update_lab.h"

namespace {

void note(const std::string& line) {
    const char* path = std::getenv("VADE_PROBE_LOG");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::string pid() { return std::to_string(::getpid()); }

// Notes the first desktop_ready of the page in `window`, captures that
// window when asked to, and ends the loop with 0.
vade::StartupHooks closing_after_ready(vade::gtk::GtkShell& gtk, std::string window) {
    auto once = std::make_shared<bool>(false);
    vade::StartupHooks hooks;
    hooks.after_ready = [&gtk, window, once] {
        note("ready " + pid());
        if (std::exchange(*once, true)) return;
        auto at = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        note("ready-at " + std::to_string(at.count()));
        if (std::getenv("VADE_PROBE_KEEP_OPEN")) return;
        const char* out = std::getenv("VADE_PROBE_SCREENSHOT");
        if (!out) return gtk.exit(0);
        // Let the page paint what it has just decided to show.
        std::thread([&gtk, window, png = std::string(out)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            gtk.run_on_main([&gtk, window, png] {
                vade::gtk::snapshot(gtk, window, png, [&gtk, png](std::string error) {
                    note(error.empty() ? "screenshot " + png : "screenshot-failed " + error);
                    gtk.exit(0);
                });
            });
        }).detach();
    };
    return hooks;
}

} // namespace

int main(int argc, char** argv) {
    vade::update::take_handshake_variables();
    auto env = vade::update::process_environment();
    vade::StartMode mode = vade::choose_start_mode(argc, argv, env);
    if (mode == vade::StartMode::launcher_refresh) return 0;
    if (vade::StopSignals::catch_from_start()) note("catching " + pid());
    if (mode == vade::StartMode::update_lab) {
        auto update_dir = vade::update::production_update_dir();
        if (!update_dir) return 0;
        auto shell = vade::gtk::GtkShell::create(argc, argv, vade::gtk::GtkShell::updater_engine_folder);
        if (!shell) vade::fatal_error("failed to start dev update window: " + shell.error());
        note("mode lab " + pid());
        vade::LabOptions options;
        if (const char* key = std::getenv("VADE_PROBE_TRUST_KEY")) options.worker.trust_key_text = key;
        if (const char* origin = std::getenv("VADE_PROBE_UPDATE_ORIGIN")) options.worker.origin = origin;
        // Where the lab becomes the application itself.
        auto hooks = closing_after_ready(**shell, "updater");
        int code = vade::run_update_lab(**shell, std::make_shared<vade::update::LabState>(*update_dir), options, hooks);
        note("exit " + std::to_string(code) + " " + pid());
        return code;
    }
    auto health = vade::startup_health(env);
    if (!health) {
        note("handshake-refused " + pid());
        return 0;
    }
    auto shell = vade::gtk::GtkShell::create(argc, argv);
    if (!shell) vade::fatal_error("failed to run Zuriz Vade: " + shell.error());
    note("mode application " + pid());
    int code = vade::run_application(**shell, closing_after_ready(**shell, "main"), std::move(*health));
    note("exit " + std::to_string(code) + " " + pid());
    return code;
}
