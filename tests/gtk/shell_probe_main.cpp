// The workbench's start-up and window on the real WebKitGTK shell, with a
// watcher that drives it like a person would and writes what it saw, one line
// per fact, to <out>/probe.log:
//   invoke <command>         a page call reached the native side
//   page <json>              what the page itself reported (errors, policy violations, keys, replies)
//   refused <what>           the shell refused a context menu, the inspector, a navigation
//   dialog <title>           a native question appeared
//   windows <n>              windows open at that moment
//   window-ms <ms>           process start to the window's creation
//   ready-ms <ms>            process start to the first desktop_ready call
//   memory-kib <hwm> <pss>   peak resident and proportional memory of the process and its children then
//   screenshot <path>
// Scenarios: "restore" (a running restore: close asks, is refused, asks
// again and goes ahead), "plain" (no job: a close ends the process at once),
// "measure" (start-up figures only, then close).
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "iphone/restore_job.h"
#include "platform/linux/gtk_shell.h"
#include "shell/startup.h"
#include "workspace/workspace_state.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point process_start = Clock::now();

FILE* log_file = stderr;

void note(const std::string& line) {
    std::fprintf(log_file, "%s\n", line.c_str());
    std::fflush(log_file);
}

constexpr const char* probe_script = R"JS(
(() => {
  const report = (kind, detail) =>
    window.webkit.messageHandlers.vadeProbe.postMessage(JSON.stringify({ kind, detail: String(detail) }));
  document.addEventListener('securitypolicyviolation', (e) => report('csp', e.violatedDirective + ' ' + e.blockedURI));
  window.addEventListener('error', (e) => report('error', e.message));
  window.addEventListener('unhandledrejection', (e) => report('error', 'unhandled rejection ' + e.reason));
  window.addEventListener('keydown', (e) =>
    report('key', (e.ctrlKey ? 'Ctrl+' : '') + (e.shiftKey ? 'Shift+' : '') + e.key.toUpperCase()));
  window.addEventListener('load', () => {
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const bridge = window.__VADE_INTERNALS__;
      const label = bridge.metadata.currentWindow.label;
      report('rendered', String(window.isVade) + ' ' + label);
      bridge.invoke('desktop_bootstrap', { ignored: 1 }).then(
        (v) => report('bootstrap', JSON.stringify(v)),
        (e) => report('bootstrap-failed', JSON.stringify(e)));
      bridge.invoke('desktop_ready').then(
        (v) => report('ready', JSON.stringify(v)),
        (e) => report('ready-failed', JSON.stringify(e)));
      bridge.invoke('update_start').then(
        (v) => report('update-start', 'answered ' + JSON.stringify(v)),
        (e) => report('update-start', JSON.stringify(e)));
      // Leaving the app origin, in place or in a new window, must come to nothing.
      location.assign('https://127.0.0.1:45678/away');
      setTimeout(() => report('still-at', location.href), 300);
      report('window-open', String(window.open('https://127.0.0.1:45678/popup')));
      const closer = bridge.transformCallback((m) => {
        report('event', m.event + ' ' + JSON.stringify(m.payload));
        bridge.invoke('plugin:window|close', { label });
      });
      bridge.invoke('plugin:event|listen', { event: 'probe-close', handler: closer })
        .then(() => report('listening', 'probe-close'));
    }));
  });
})();
)JS";

struct Memory {
    long hwm_kib = 0;
    long pss_kib = 0;
    std::string parts;   // name:peak/proportional of each process
};

long status_field(const std::string& path, const char* key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    }
    return 0;
}

// This process and every process it started (WebKit's web and network processes).
Memory memory_now() {
    Memory m;
    pid_t self = getpid();
    auto add = [&](const std::string& pid) {
        long hwm = status_field("/proc/" + pid + "/status", "VmHWM:");
        long pss = status_field("/proc/" + pid + "/smaps_rollup", "Pss:");
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string name;
        std::getline(comm, name);
        m.parts += " " + name + ":" + std::to_string(hwm) + "/" + std::to_string(pss);
        m.hwm_kib += hwm;
        m.pss_kib += pss;
    };
    add(std::to_string(self));
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            auto close = text.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(text.substr(close + 2));
            std::string state;
            long ppid = 0;
            rest >> state >> ppid;
            if (ppid == self) add(e->d_name);
        }
        closedir(d);
    }
    return m;
}

GtkWidget* find_button(GtkWidget* widget, const std::string& label) {
    if (GTK_IS_BUTTON(widget)) {
        const char* text = gtk_button_get_label(GTK_BUTTON(widget));
        if (text && label == text) return widget;
    }
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* k = kids; k && !found; k = k->next) found = find_button(GTK_WIDGET(k->data), label);
    g_list_free(kids);
    return found;
}

// The open question with this title, if any.
GtkWidget* find_dialog(const std::string& title) {
    GList* tops = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* t = tops; t && !found; t = t->next) {
        const char* text = gtk_window_get_title(GTK_WINDOW(t->data));
        if (GTK_IS_MESSAGE_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data)) && text && title == text)
            found = GTK_WIDGET(t->data);
    }
    g_list_free(tops);
    return found;
}

// Calls step every 50 ms until it answers true.
void every_50ms(std::function<bool()> step) {
    auto* boxed = new std::function<bool()>(std::move(step));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 50,
        [](gpointer data) -> gboolean { return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE; },
        boxed, [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
}

void after(unsigned ms, std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

constexpr const char* restore_title = "Interromper restauração e sair";

} // namespace

int main(int argc, char** argv) {
    std::string scenario = "plain";
    std::string out = ".";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--scenario") == 0) scenario = argv[++i];
        else if (std::strcmp(argv[i], "--out") == 0) out = argv[++i];
    }
    if (FILE* f = std::fopen((out + "/probe.log").c_str(), "w")) log_file = f;

    auto made = vade::gtk::GtkShell::create(argc, argv);
    if (!made) {
        note("no-display " + made.error());
        return 2;
    }
    auto& shell = **made;
    const std::string window = "main";

    struct Progress {
        bool rendered = false, bootstrap = false, ready = false, listening = false;
        int dialogs = 0;
    };
    auto progress = std::make_shared<Progress>();

    vade::gtk::ShellProbe probe;
    probe.page_script = probe_script;
    probe.on_invoke = [progress](const std::string&, const std::string& command) {
        note("invoke " + command);
        if (command == "desktop_ready" && !progress->ready) {
            progress->ready = true;
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - process_start).count();
            Memory m = memory_now();
            note("ready-ms " + std::to_string(ms));
            note("memory-kib " + std::to_string(m.hwm_kib) + " " + std::to_string(m.pss_kib));
            note("memory-parts" + m.parts);
        }
    };
    probe.on_load_finished = [](const std::string&) {
        note("loaded-ms " + std::to_string(
                                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - process_start).count()));
    };
    probe.on_message = [progress](const std::string&, std::string text) {
        note("page " + text);
        if (text.find("\"kind\":\"rendered\"") != std::string::npos) progress->rendered = true;
        if (text.find("\"kind\":\"bootstrap\"") != std::string::npos) progress->bootstrap = true;
        if (text.find("\"kind\":\"listening\"") != std::string::npos) progress->listening = true;
    };
    probe.on_refused = [](const std::string& what) { note("refused " + what); };
    shell.set_probe(std::move(probe));

    // Nothing here may hang a test run.
    after(30000, [&shell] {
        note("timeout");
        shell.exit(3);
    });

    vade::StartupHooks hooks;
    if (scenario == "restore") {
        hooks.prepare_workspace = [](vade::WorkspaceState& state) {
            auto job = std::make_shared<vade::RestoreJob>("owner");
            (void)job->state->with([](vade::RestoreState& s) { s.phase = std::string(vade::restore_phase_running); });
            (void)state.restore_slot.replace(job);
        };
    }
    hooks.after_setup = [&shell, progress, scenario, out, window] {
        note("window-ms " + std::to_string(
                                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - process_start).count()));
        every_50ms([&shell, progress, scenario, out, window] {
            if (!progress->rendered || !progress->bootstrap || !progress->ready || !progress->listening) return false;
            if (scenario == "measure") {
                shell.request_close(window);
                return true;
            }
            // What must not open anything: the inspector keys and the context menu.
            shell.send_key(window, GDK_KEY_F12, 0);
            shell.send_key(window, GDK_KEY_I, GDK_CONTROL_MASK | GDK_SHIFT_MASK);
            shell.send_right_click(window);
            after(700, [&shell, progress, scenario, out, window] {
                std::string png = out + "/main-window.png";
                shell.snapshot(window, png, [&shell, progress, scenario, png, window](std::string error) {
                    note(error.empty() ? "screenshot " + png : "screenshot-failed " + error);
                    if (scenario == "plain") {
                        // A service page over the lower part of the window: its navigation
                        // is filtered and Escape inside it goes to its owner, not the page.
                        vade::ChildWebview child;
                        child.label = "service";
                        child.window = window;
                        child.url = "https://127.0.0.1:9/blocked";
                        child.bounds = {0, 400, 1180, 420};
                        auto filtered = std::make_shared<bool>(false);
                        child.navigation_filter = [filtered](std::string_view url) {
                            note("filter " + std::string(url));
                            *filtered = true;
                            return false;
                        };
                        child.on_escape = [] { note("escape service"); };
                        auto made = shell.create_child_webview(child);
                        note(made ? "child service" : "child-failed " + made.error());
                        note("webviews " + std::to_string(shell.webviews().size()));
                        every_50ms([&shell, window, filtered] {
                            if (!*filtered) return false;
                            shell.send_key("service", GDK_KEY_Escape, 0);
                            shell.send_key("service", GDK_KEY_Escape, GDK_MOD1_MASK);
                            note("child-closed " + std::to_string(shell.close_child_webview("service").has_value()));
                            shell.request_close(window);
                            return true;
                        });
                        return;
                    }
                    // A running restore: the first close is answered "keep it running"...
                    shell.request_close(window);
                    every_50ms([&shell, progress, window] {
                        GtkWidget* dialog = find_dialog(restore_title);
                        if (!dialog) return false;
                        note(std::string("dialog ") + restore_title);
                        gtk_button_clicked(GTK_BUTTON(find_button(dialog, "Continuar restauração")));
                        after(400, [&shell, window] {
                            note("windows " + std::to_string(shell.windows().size()));
                            // ... and the page's own close button asks again and goes ahead.
                            shell.emit("probe-close", "{\"why\":\"probe\"}");
                            every_50ms([] {
                                GtkWidget* again = find_dialog(restore_title);
                                if (!again) return false;
                                note(std::string("dialog ") + restore_title);
                                gtk_button_clicked(GTK_BUTTON(find_button(again, "Interromper e sair")));
                                return true;
                            });
                        });
                        return true;
                    });
                });
            });
            return true;
        });
    };

    int code = vade::run_application(shell, hooks);
    note("exit " + std::to_string(code));
    return code;
}
