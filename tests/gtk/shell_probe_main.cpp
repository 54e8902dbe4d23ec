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
//   step <id> <command> <ok|err> <reply>   a page call made on the watcher's word
//   gdk <state>              the window system shows the state that call asked for
//   child-reach <what>       what of the page bridge a service page's document could reach
//   service-bounds <expected|got> x y w h   a service page's place, from the rule and from GTK
//   service-pixel <inside|above> r,g,b      the window's picture inside and above that place
//   card-pixel under-page r,g,b             the window's picture at its middle, where the reconnecting card shows
//   service-typing keyboard <page|pages>   who holds the keyboard once the service page was given it
//   service-<out-of-sight|back> x y w h middle r,g,b keyboard <page|pages>
//                            the page moved out of sight and back: its place, the middle, who holds the keyboard
//   service-frames <n>       frames the window drew while a move never settled (none: its layout stood still)
//   heading <text>           a heading the page showed ("hands-off": each, as the page reports it)
//   browser-windows <n>      Chromium windows shown on the display, once none is or after 2 min
//   move-pages               the page is moved to the application's website data
// Scenarios: "restore" (a running restore: close asks, is refused, asks
// again and goes ahead), "plain" (no job: a close ends the process at once),
// "signin" (the sign-in page's button, a browser elsewhere finishing the
// sign-in, then the home screen's screenshot: the local variant),
// "hands-off" (the same with nothing pressed by the watcher, then how many
// browser windows are still on the display: the trial on a virtual display),
// "window" (the title bar's commands through the page bridge, under a window
// manager), "service" (a service page served on 127.0.0.1 by the watcher in a
// child webview: where it sits, what it can reach, out of sight and back
// through the page, Escape closing it through the page), "measure"
// (start-up figures only, then close). In "plain" the window starts on the
// update lab's website data, and once its page is ready, the page is moved
// to the application's, as a lab's is when it becomes the application; the
// rest runs on the page loaded there.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

#include "base/json.h"
#include "iphone/restore_job.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/page_bridge.h"
#include "shell/startup.h"
#include "child_views.h"
#include "loop_waits.h"
#include "shell_test_hooks.h"
#include "workspace/service_pages.h"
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
  // Every heading the page shows, reported as the document changes to it: a
  // page too busy to answer a look still runs this after the change, so no
  // heading, however briefly shown, goes unreported.
  let shownHeading = '';
  new MutationObserver(() => {
    const h = document.querySelector('h1');
    const text = h ? h.textContent.trim() : '';
    if (text === shownHeading) return;
    shownHeading = text;
    report('heading', text);
  }).observe(document, { subtree: true, childList: true, characterData: true });
  window.addEventListener('load', () => {
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const bridge = window.__VADE_INTERNALS__;
      const label = bridge.metadata.currentWindow.label;
      report('rendered', String(window.isVade) + ' ' + label);
      // What this page's website data held of an earlier page, then this page's mark.
      report('storage', String(localStorage.getItem('vade-probe')));
      localStorage.setItem('vade-probe', 'kept');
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
      // The watcher's steps: each names a page call to make; the page reports
      // how it settled. "$own" stands for this page's own step subscription.
      let stepId = null;
      const stepper = bridge.transformCallback((m) => {
        const { id, command, args } = m.payload;
        if (args.eventId === '$own') args.eventId = stepId;
        bridge.invoke(command, args).then(
          (value) => report('step', JSON.stringify({ id, ok: true, value })),
          (value) => report('step', JSON.stringify({ id, ok: false, value })));
      });
      // The watcher's look at the page (its heading) and its click on a button.
      const looker = bridge.transformCallback(() => {
        const h = document.querySelector('h1');
        report('look', h ? h.textContent.trim() : '');
      });
      const clicker = bridge.transformCallback((m) => {
        const b = document.querySelector(m.payload.selector);
        if (b) b.click();
        report('click', m.payload.selector + (b ? ' clicked' : ' missing'));
      });
      // A service page, as the iPhone tools move and dismiss it: both requests
      // go the workbench road, which serves them without a signed-in account.
      const service = (command, kind) =>
        bridge.invoke('workspace_request', { request: { operation: 'iphone_service', command } }).then(
          (v) => report(kind, JSON.stringify(v)),
          (e) => report(kind + '-failed', JSON.stringify(e)));
      const mover = bridge.transformCallback((m) =>
        service({ action: 'resize', panel: m.payload.panel, top: m.payload.top }, 'service-resize'));
      const dismisser = bridge.transformCallback((m) => {
        report('dismiss', m.payload);
        service({ action: 'close', panel: m.payload }, 'service-close');
      });
      Promise.all([
        bridge.invoke('plugin:event|listen', { event: 'probe-close', handler: closer }),
        bridge.invoke('plugin:event|listen', { event: 'probe-step', handler: stepper }),
        bridge.invoke('plugin:event|listen', { event: 'probe-look', handler: looker }),
        bridge.invoke('plugin:event|listen', { event: 'probe-click', handler: clicker }),
        bridge.invoke('plugin:event|listen', { event: 'probe-service', handler: mover }),
        bridge.invoke('plugin:event|listen', { event: 'iphone-service-dismiss', handler: dismisser }),
      ]).then(([, id]) => {
        stepId = id;
        report('listening', 'probe-close');
      });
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
            // A process that ends while it is read fails the read, and
            // libstdc++ throws for that: it simply no longer counts.
            try {
                std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
                std::string text((std::istreambuf_iterator<char>(stat)), {});
                auto close = text.rfind(')');
                if (close == std::string::npos) continue;
                std::istringstream rest(text.substr(close + 2));
                std::string state;
                long ppid = 0;
                rest >> state >> ppid;
                if (ppid == self) add(e->d_name);
            } catch (const std::exception&) {
            }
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

// How long the watcher waits for a state the window or the page settles in:
// a state once reached stays, so only one never reached meets the bound.
constexpr auto settle_bound = std::chrono::minutes(2);

using vade::testing::after;
using vade::testing::every_50ms;

constexpr const char* restore_title = "Interromper restauração e sair";
constexpr const char* main_title = "Zuriz Vade";

// The application window as the window system knows it.
GtkWindow* main_gtk_window() {
    GList* tops = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* t = tops; t && !found; t = t->next) {
        const char* text = gtk_window_get_title(GTK_WINDOW(t->data));
        if (!GTK_IS_MESSAGE_DIALOG(t->data) && text && std::strcmp(text, main_title) == 0) found = GTK_WINDOW(t->data);
    }
    g_list_free(tops);
    return found;
}

// Its state as the window system reports it, not as the shell remembers it.
GdkWindowState native_state() {
    GtkWindow* w = main_gtk_window();
    GdkWindow* gdk = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

bool native_has(GdkWindowState flag) { return native_state() & flag; }

// One call the page makes on the watcher's word, and what the window system
// must show afterwards.
struct Step {
    std::string command;
    vade::json args;
    std::function<bool()> settled;   // null: nothing to wait for
    std::string settled_note;
    std::function<void()> after;
};

using Reports = std::map<int, std::string>;   // step id -> "ok <json>" or "err <json>"

// Runs the steps in order through the page; each is logged as
// "step <id> <command> <ok|err> <reply>", then "gdk <note>" once its state shows.
void run_steps(vade::gtk::GtkShell& shell, std::shared_ptr<const std::vector<Step>> steps,
               std::shared_ptr<Reports> reports, std::size_t i, std::function<void()> done) {
    if (i == steps->size()) return done();
    const int id = static_cast<int>(i + 1);
    const Step& step = (*steps)[i];
    shell.emit("probe-step", vade::dump_json(vade::json{{"id", id}, {"command", step.command}, {"args", step.args}}));
    const auto started = Clock::now();
    every_50ms([&shell, steps, reports, i, id, started, done] {
        const Step& step = (*steps)[i];
        auto answer = reports->find(id);
        bool settled = !step.settled || step.settled();
        bool late = Clock::now() - started > settle_bound;
        if ((answer == reports->end() || !settled) && !late) return false;
        note("step " + std::to_string(id) + " " + step.command + " " +
             (answer == reports->end() ? std::string("no-answer") : answer->second));
        if (step.settled) note((settled ? "gdk " : "gdk-timeout ") + step.settled_note);
        if (step.after) step.after();
        run_steps(shell, steps, reports, i + 1, done);
        return true;
    });
}

std::shared_ptr<const std::vector<Step>> window_steps() {
    using vade::json;
    const json own = {{"label", "main"}};
    auto maximized = [] { return native_has(GDK_WINDOW_STATE_MAXIMIZED); };
    auto fullscreen = [] { return native_has(GDK_WINDOW_STATE_FULLSCREEN); };
    return std::make_shared<const std::vector<Step>>(std::vector<Step>{
        {"plugin:window|is_maximized", own, nullptr, "", nullptr},
        {"plugin:window|toggle_maximize", own, maximized, "maximized", nullptr},
        {"plugin:window|is_maximized", own, nullptr, "", nullptr},
        {"plugin:window|internal_toggle_maximize", own, [=] { return !maximized(); }, "restored", nullptr},
        {"plugin:window|is_maximized", own, nullptr, "", nullptr},
        {"plugin:window|set_fullscreen", {{"label", "main"}, {"value", true}}, fullscreen, "fullscreen", nullptr},
        {"plugin:window|is_fullscreen", own, nullptr, "", nullptr},
        {"plugin:window|set_fullscreen", {{"label", "main"}, {"value", false}}, [=] { return !fullscreen(); },
         "windowed", nullptr},
        {"plugin:window|is_fullscreen", own, nullptr, "", nullptr},
        // Refused before they reach the window.
        {"plugin:window|set_fullscreen", own, nullptr, "", nullptr},
        {"plugin:window|minimize", json::object(), nullptr, "", nullptr},
        {"plugin:window|minimize", {{"label", "updater"}}, nullptr, "", nullptr},
        {"plugin:window|set_fullscreen", {{"label", "main"}, {"value", "yes"}}, nullptr, "", nullptr},
        {"plugin:event|unlisten", {{"event", "probe-step"}, {"eventId", -1}}, nullptr, "", nullptr},
        {"plugin:window|minimize", own, [] { return native_has(GDK_WINDOW_STATE_ICONIFIED); }, "iconified",
         [] {
             if (GtkWindow* w = main_gtk_window()) gtk_window_deiconify(w);
         }},
        // The page ends its own step subscription: later steps reach nothing.
        {"plugin:event|unlisten", {{"event", "probe-step"}, {"eventId", "$own"}}, nullptr, "", nullptr},
    });
}

// The sign-in page's button once it shows, then the home screen once the
// browser elsewhere has finished the sign-in: "signed-in" and its screenshot.
constexpr const char* home_heading = "Sua bancada de diagnóstico";
std::string last_heading;
bool button_clicked = false;
// Hands off, each heading is noted as the page reports the change to it.
bool note_headings = false;

// Chromium's top-level windows that the display shows (a browser left over
// the workbench after the sign-in).
int browser_windows() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return -1;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    Window root = DefaultRootWindow(x), parent = 0, *kids = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, root, &root, &parent, &kids, &count)) return -1;
    int shown = 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attrs{};
        XClassHint hint{};
        if (!XGetWindowAttributes(x, kids[i], &attrs) || attrs.map_state != IsViewable) continue;
        if (XGetClassHint(x, kids[i], &hint)) {
            if (hint.res_class && g_ascii_strncasecmp(hint.res_class, "chromium", 8) == 0) ++shown;
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    if (kids) XFree(kids);
    return shown;
}

void sign_in_then_home(vade::gtk::GtkShell& shell, const std::string& out, const std::string& window, bool press) {
    auto ticks = std::make_shared<int>(0);
    every_50ms([&shell, out, window, ticks, press] {
        if (++*ticks % 6 == 0) shell.emit("probe-look", "null");
        if (last_heading.empty()) return false;
        if (last_heading == home_heading) {
            note("signed-in");
            // The home screen's first frame after the heading: let it settle.
            auto shoot = [&shell, out, window] {
                std::string png = out + "/home-signed-in.png";
                vade::gtk::snapshot(shell, window, png, [&shell, png, window](std::string error) {
                    note(error.empty() ? "screenshot " + png : "screenshot-failed " + error);
                    shell.request_close(window);
                });
            };
            if (press) {
                after(1500, shoot);
                return true;
            }
            // The tab closes itself; only one that never does reaches the bound.
            const auto waiting = Clock::now();
            every_50ms([shoot, waiting] {
                int shown = browser_windows();
                if (shown > 0 && Clock::now() - waiting < std::chrono::minutes(2)) return false;
                note("browser-windows " + std::to_string(shown));
                // Long enough for a picture of the whole display, taken every 2 s.
                after(3000, shoot);
                return true;
            });
            return true;
        }
        // Until the page has a button to press (it may still be loading);
        // hands off, the page's own reports note what it shows.
        if (*ticks % 20 == 0 && !button_clicked && press) {
            note("heading " + last_heading);
            shell.emit("probe-click", R"J({"selector":"button.access-button:not(.outline)"})J");
        }
        return false;
    });
}

// ---- the service page scenario -------------------------------------------------

// The page a service page shows here: a flat colour the window's picture can
// be checked for, and a script that looks for every way into the page bridge
// and reports what it found by a navigation, which the watcher records and
// refuses so the document stays.
std::string service_page_html() {
    return std::string(R"HTML(<!doctype html>
<html lang="pt-BR"><head><meta charset="utf-8"><title>Consulta</title>
<style>html, body { margin: 0; height: 100%; background: rgb(250, 200, 40); }</style></head>
<body><h1>Consulta de teste</h1><script>
// Reported once the document is whole: a navigation during the load would end it.
addEventListener('load', () => setTimeout(() => {
const found = [];
if ('__VADE_INTERNALS__' in window) found.push('internals');
if ('isVade' in window) found.push('isVade');
const handlers = window.webkit && window.webkit.messageHandlers;
for (const name of [')HTML") + std::string(vade::gtk::bridge_channel) + R"HTML(', 'vadeProbe'])
  if (handlers && handlers[name]) found.push(name);
location.href = '/report?reach=' + (found.length ? found.join(',') : 'none');
}));
</script></body></html>
)HTML";
}


std::string bounds_text(const vade::Bounds& b) {
    return std::to_string(b.x) + " " + std::to_string(b.y) + " " + std::to_string(b.width) + " " +
           std::to_string(b.height);
}

// Where the rule puts a service page in a client area of w by h physical
// pixels: the full width, from `top` (kept inside the area) to the bottom.
vade::Bounds expected_service_bounds(int w, int h, std::uint32_t top) {
    const std::uint32_t height = h > 0 ? static_cast<std::uint32_t>(h) : 0;
    const std::uint32_t y = std::min(top, height == 0 ? 0u : height - 1);
    return {0, static_cast<std::int32_t>(y), std::max(static_cast<std::uint32_t>(w), 1u), std::max(height - y, 1u)};
}

struct ServiceRun {
    std::string origin;            // the watcher's own server, http://127.0.0.1:PORT
    std::string reach;             // what the child's document reported
    int resized = 0;               // the page's resize requests answered so far
    bool closed = false;           // the page's close request was answered, either way
};

constexpr const char* service_panel = "0f8e2c4a-1b3d-4e5f-8a7b-9c0d1e2f3a4B";
constexpr std::uint32_t service_first_top = 120;
constexpr std::uint32_t service_top = 360;
constexpr const char* service_page_colour = "250,200,40";

// Serves the service page on 127.0.0.1 only; the origin, or empty when no port could be had.
std::string serve_service_page(SoupServer* server) {
    soup_server_add_handler(
        server, nullptr,
        [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
            note(std::string("served ") + path);
            if (std::strcmp(path, "/service") != 0) {
                soup_server_message_set_status(message, 404, nullptr);
                return;
            }
            static const std::string html = service_page_html();
            soup_server_message_set_status(message, 200, nullptr);
            soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_STATIC, html.data(),
                                             html.size());
        },
        nullptr, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        note(std::string("server-failed ") + (error ? error->message : ""));
        if (error) g_error_free(error);
        return {};
    }
    GSList* uris = soup_server_get_uris(server);
    int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return port > 0 ? "http://127.0.0.1:" + std::to_string(port) : std::string();
}

// The top the iPhone tools send to move a service page out of sight while
// the reconnecting card shows: past any window's bottom edge.
constexpr std::uint32_t service_out_of_sight = 0xffffffff;

// Frames the window has drawn so far.
gint64 frames_drawn() {
    GtkWindow* window = main_gtk_window();
    GdkFrameClock* clock = window ? gtk_widget_get_frame_clock(GTK_WIDGET(window)) : nullptr;
    return clock ? gdk_frame_clock_get_frame_counter(clock) : 0;
}

// The child labelled so, as GTK places it in the window, in physical pixels,
// beside the rule's place for `top`, with the window's colour at the middle
// of the window, of that place and of the band above it.
struct ServiceLook {
    vade::Bounds got, expected;
    std::string middle, inside, above;
    std::string keyboard;   // "page" when the service page has it, else "pages"
};
std::optional<ServiceLook> look_at_service(const std::string& child_label, std::uint32_t top) {
    GtkWindow* window = main_gtk_window();
    GtkWidget* view = window ? find_webview(GTK_WIDGET(window), child_label) : nullptr;
    GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    if (!view || !gdk) return std::nullopt;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    const int w = gdk_window_get_width(gdk), h = gdk_window_get_height(gdk);
    ServiceLook look;
    look.expected = expected_service_bounds(w * scale, h * scale, top);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(view, GTK_WIDGET(window), 0, 0, &x, &y);
    look.got = {x * scale, y * scale, static_cast<std::uint32_t>(gtk_widget_get_allocated_width(view) * scale),
                static_cast<std::uint32_t>(gtk_widget_get_allocated_height(view) * scale)};
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, w, h);
    auto pixel = [shot](int cx, int cy) {
        if (!shot) return std::string("none");
        if (cx < 0 || cy < 0 || cx >= gdk_pixbuf_get_width(shot) || cy >= gdk_pixbuf_get_height(shot)) return std::string("outside");
        const guchar* p = gdk_pixbuf_get_pixels(shot) + cy * gdk_pixbuf_get_rowstride(shot) + cx * gdk_pixbuf_get_n_channels(shot);
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    };
    look.middle = pixel(w / 2, h / 2);
    look.keyboard = gtk_widget_is_focus(view) ? "page" : "pages";
    look.inside = pixel(static_cast<int>((look.expected.x + look.expected.width / 2) / scale),
                        static_cast<int>((look.expected.y + look.expected.height / 2) / scale));
    look.above = pixel(static_cast<int>(look.expected.width / 2 / scale), look.expected.y / 2 / scale);
    if (shot) g_object_unref(shot);
    return look;
}

// Asks the page to move the service page to `top` through the workbench
// road, then, once GTK holds it at the rule's place for that top and
// `shown(look)` holds, notes "service-<name> <got bounds> middle <r,g,b>"
// and goes on; a look that never settles is noted as it is at the bound.
void move_service(vade::gtk::GtkShell& shell, std::shared_ptr<ServiceRun> run, const std::string& panel,
                  const std::string& child_label, std::uint32_t top, std::string name,
                  std::function<bool(const ServiceLook&)> shown, std::function<void()> next) {
    const int answered = run->resized;
    shell.emit("probe-service", vade::dump_json(vade::json{{"panel", panel}, {"top", top}}));
    const auto asked = Clock::now();
    const gint64 frames = frames_drawn();
    every_50ms([run, child_label, top, name, shown, next, answered, asked, frames] {
        auto look = look_at_service(child_label, top);
        const bool settled = run->resized > answered && look && look->got == look->expected && shown(*look);
        if (!settled && Clock::now() - asked < settle_bound) return false;
        if (!settled) note("service-frames " + std::to_string(frames_drawn() - frames));
        note("service-" + name + " " +
             (look ? bounds_text(look->got) + " middle " + look->middle + " keyboard " + look->keyboard : "gone") +
             (settled ? "" : " unsettled"));
        next();
        return true;
    });
}

// Out of sight, where the window's middle shows the pages again, then back
// at its place with its own colour, without a new load of its document.
void step_service_out_and_back(vade::gtk::GtkShell& shell, std::shared_ptr<ServiceRun> run, const std::string& panel,
                               const std::string& child_label, std::function<void()> next) {
    // As when the technician was typing in the outside page: out of sight,
    // it must leave the keyboard to the pages.
    GtkWindow* window = main_gtk_window();
    if (GtkWidget* view = window ? find_webview(GTK_WIDGET(window), child_label) : nullptr) gtk_widget_grab_focus(view);
    const auto look = look_at_service(child_label, service_top);
    note("service-typing keyboard " + (look ? look->keyboard : std::string("gone")));
    move_service(shell, run, panel, child_label, service_out_of_sight, "out-of-sight",
                 [](const ServiceLook& look) { return look.middle != service_page_colour; },
                 [&shell, run, panel, child_label, next] {
                     move_service(shell, run, panel, child_label, service_top, "back",
                                  [](const ServiceLook& look) { return look.inside == service_page_colour; }, next);
                 });
}

// A service page placed as the workbench places one, moved by the page
// through the workbench road, photographed with the window, and closed by
// Escape inside it through the page's dismissal.
void run_service_page(vade::gtk::GtkShell& shell, const std::string& window, const std::string& out,
                      std::shared_ptr<ServiceRun> run) {
    const std::string panel = service_panel;
    auto label = vade::check_panel_id(panel);
    auto first = vade::page_bounds(shell, window, service_first_top);
    if (!label || !first || run->origin.empty()) {
        note("service-setup-failed");
        shell.request_close(window);
        return;
    }
    vade::ChildWebview child;
    child.label = *label;
    child.window = window;
    child.url = run->origin + "/service";
    child.bounds = *first;
    child.navigation_filter = [run](std::string_view url) {
        note("child-navigation " + std::string(url));
        const std::string report = run->origin + "/report?reach=";
        if (url.starts_with(report)) {
            run->reach = std::string(url.substr(report.size()));
            return false;
        }
        return url.starts_with(run->origin + "/");
    };
    child.on_escape = [&shell, window, panel] { vade::emit_service_dismiss(shell, window, panel); };
    auto made = shell.create_child_webview(child);
    note(made ? "child service" : "child-failed " + made.error());

    const std::string child_label = *label;
    every_50ms([&shell, window, out, run, panel, child_label] {
        if (run->reach.empty()) return false;
        note("child-reach " + run->reach);
        shell.emit("probe-service", vade::dump_json(vade::json{{"panel", panel}, {"top", service_top}}));
        const auto asked = Clock::now();
        const gint64 frames = frames_drawn();
        every_50ms([&shell, window, out, run, panel, child_label, asked, frames] {
            auto look = look_at_service(child_label, service_top);
            if (!run->resized || !look) {
                if (Clock::now() - asked < settle_bound) return false;
                note("service-frames " + std::to_string(frames_drawn() - frames));
                note("service-not-moved");
                shell.request_close(window);
                return true;
            }
            // The picture must show the page's own colour where the page sits.
            const bool settled = look->got == look->expected && look->inside == service_page_colour;
            if (!settled && Clock::now() - asked < settle_bound) return false;
            if (!settled) note("service-frames " + std::to_string(frames_drawn() - frames));
            note("service-bounds expected " + bounds_text(look->expected));
            note("service-bounds got " + bounds_text(look->got));
            note("service-pixel inside " + look->inside);
            note("service-pixel above " + look->above);
            // The reconnecting card shows in the middle of the window: there the
            // window draws the page above whatever the pages show.
            note("card-pixel under-page " + look->middle);
            GtkWindow* top = main_gtk_window();
            GdkWindow* gdk = top ? gtk_widget_get_window(GTK_WIDGET(top)) : nullptr;
            GdkPixbuf* shot = gdk ? gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk)) : nullptr;
            std::string png = out + "/service-window.png";
            GError* error = nullptr;
            if (shot && gdk_pixbuf_save(shot, png.c_str(), "png", &error, nullptr)) note("service-screenshot " + png);
            else note(std::string("service-screenshot-failed ") + (error ? error->message : "no picture"));
            if (error) g_error_free(error);
            if (shot) g_object_unref(shot);

            // The page steps out of the card's way and back, as the iPhone
            // tools move it while the card shows, and the same document shows again.
            step_service_out_and_back(shell, run, panel, child_label, [&shell, window, run, child_label] {
                // Escape inside the page: the page hears its dismissal and closes it.
                vade::gtk::send_key(shell, child_label, GDK_KEY_Escape, 0);
                const auto pressed = Clock::now();
                // The child can be gone before the page has heard the reply to its
                // close, so the window stays until both have happened.
                every_50ms([&shell, window, pressed, run] {
                    const bool gone = shell.webviews().size() == 1;
                    if (!(gone && run->closed) && Clock::now() - pressed < settle_bound) return false;
                    note(gone ? "child-closed-by-page" : "child-still-open");
                    shell.request_close(window);
                    return true;
                });
            });
            return true;
        });
        return true;
    });
}

} // namespace

int main(int argc, char** argv) {
    std::string scenario = "plain";
    std::string out = ".";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--scenario") == 0) scenario = argv[++i];
        else if (std::strcmp(argv[i], "--out") == 0) out = argv[++i];
    }
    if (FILE* f = std::fopen((out + "/probe.log").c_str(), "w")) log_file = f;
    note_headings = scenario == "hands-off";

    const bool moves_pages = scenario == "plain";
    auto made = vade::gtk::GtkShell::create(argc, argv,
                                           moves_pages ? vade::gtk::GtkShell::updater_engine_folder
                                                       : vade::gtk::GtkShell::application_engine_folder);
    if (!made) {
        note("no-display " + made.error());
        return 2;
    }
    auto& shell = **made;
    const std::string window = "main";

    struct Progress {
        bool rendered = false, bootstrap = false, ready = false, listening = false;
        int dialogs = 0;
        bool moved = false;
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
    auto reports = std::make_shared<Reports>();
    auto service = std::make_shared<ServiceRun>();
    probe.on_message = [progress, reports, service](const std::string&, std::string text) {
        note("page " + text);
        if (auto message = vade::parse_json(text); message && message->value("kind", "") == "step") {
            if (auto step = vade::parse_json(message->value("detail", "")); step && step->is_object())
                (*reports)[step->value("id", 0)] =
                    std::string(step->value("ok", false) ? "ok " : "err ") + vade::dump_json((*step)["value"]);
        }
        if (text.find("\"kind\":\"rendered\"") != std::string::npos) progress->rendered = true;
        if (text.find("\"kind\":\"bootstrap\"") != std::string::npos) progress->bootstrap = true;
        if (text.find("\"kind\":\"listening\"") != std::string::npos) progress->listening = true;
        if (auto message = vade::parse_json(text); message && message->value("kind", "") == "look")
            last_heading = message->value("detail", "");
        if (auto message = vade::parse_json(text); message && message->value("kind", "") == "heading") {
            last_heading = message->value("detail", "");
            if (note_headings && !last_heading.empty() && last_heading != home_heading) note("heading " + last_heading);
        }
        if (text.find("\"kind\":\"click\"") != std::string::npos && text.find(" clicked\"") != std::string::npos)
            button_clicked = true;
        // Only an answered move: a refused one moved nothing.
        if (text.find("\"kind\":\"service-resize\"") != std::string::npos) ++service->resized;
        if (text.find("\"kind\":\"service-close") != std::string::npos) service->closed = true;
    };
    probe.on_refused = [](const std::string& what) { note("refused " + what); };
    vade::gtk::set_probe(shell, std::move(probe));

    // Nothing here may hang a test run; only a hang meets this bound.
    after(240000, [&shell] {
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
    // The service page's server lives on this loop for the whole run.
    SoupServer* server = nullptr;
    if (scenario == "service") {
        server = soup_server_new(nullptr, nullptr);
        service->origin = serve_service_page(server);
    }

    hooks.after_setup = [&shell, progress, reports, service, scenario, out, window, moves_pages] {
        note("window-ms " + std::to_string(
                                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - process_start).count()));
        every_50ms([&shell, progress, reports, service, scenario, out, window, moves_pages] {
            if (!progress->rendered || !progress->bootstrap || !progress->ready || !progress->listening) return false;
            if (moves_pages && !progress->moved) {
                // The page loads again on the application's data; the rest runs on that page.
                progress->moved = true;
                progress->rendered = progress->bootstrap = progress->listening = false;
                note("move-pages");
                shell.move_pages_to_application_data();
                return false;
            }
            if (scenario == "measure") {
                shell.request_close(window);
                return true;
            }
            if (scenario == "signin" || scenario == "hands-off") {
                sign_in_then_home(shell, out, window, scenario == "signin");
                return true;
            }
            // What must not open anything: the inspector keys and the context menu.
            vade::gtk::send_key(shell, window, GDK_KEY_F12, 0);
            vade::gtk::send_key(shell, window, GDK_KEY_I, GDK_CONTROL_MASK | GDK_SHIFT_MASK);
            vade::gtk::send_right_click(shell, window);
            after(700, [&shell, progress, reports, service, scenario, out, window] {
                std::string png = out + "/main-window.png";
                vade::gtk::snapshot(shell, window, png, [&shell, progress, reports, service, scenario, out, png, window](std::string error) {
                    note(error.empty() ? "screenshot " + png : "screenshot-failed " + error);
                    if (scenario == "service") {
                        run_service_page(shell, window, out, service);
                        return;
                    }
                    if (scenario == "window") {
                        // The title bar's commands through the page bridge, checked against
                        // what the window manager did with the window.
                        if (auto* screen = gdk_screen_get_default(); screen && GDK_IS_X11_SCREEN(screen))
                            note(std::string("wm ") + gdk_x11_screen_get_window_manager_name(screen));
                        run_steps(shell, window_steps(), reports, 0, [&shell, reports, window] {
                            shell.emit("probe-step", R"({"id":99,"command":"plugin:window|is_maximized","args":{"label":"main"}})");
                            after(800, [&shell, reports, window] {
                                note(reports->contains(99) ? "after-unlisten answered" : "after-unlisten silent");
                                shell.request_close(window);
                            });
                        });
                        return;
                    }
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
                            vade::gtk::send_key(shell, "service", GDK_KEY_Escape, 0);
                            vade::gtk::send_key(shell, "service", GDK_KEY_Escape, GDK_MOD1_MASK);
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
    if (server) g_object_unref(server);
    note("exit " + std::to_string(code));
    return code;
}
