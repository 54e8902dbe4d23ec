// What the files of the GTK shell share: the shell's state on the loop
// thread, its tables, and the signal handlers each concern defines in its
// own file. Private to src/platform/linux/gtk_*.cpp.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/linux/gtk_dialogs.h"
#include "platform/linux/gtk_loop.h"
#include "platform/linux/gtk_shell.h"

namespace vade::gtk {

inline constexpr const char* app_scheme = "app";
inline constexpr const char* app_host_origin = "app://localhost";
inline constexpr const char* window_key = "vade-window";
inline constexpr std::string_view resize_event = "vade://resize";

// Whether a URI is on the app origin (a path after "app://localhost").
bool is_app_uri(const char* uri);

// The label a window, a webview or a content manager was tagged with.
std::string window_of(GObject* object);

struct GtkShell::Impl {
    struct Window {
        std::string label;
        WindowConfig config;   // as it was made: its page is made again from it
        GtkWidget* window = nullptr;
        GtkWidget* overlay = nullptr;
        WebKitWebView* view = nullptr;
        WebKitUserContentManager* content = nullptr;
        struct Subscription {
            std::string event;
            std::uint32_t handler = 0;   // the page's kept callback
        };
        std::map<std::uint32_t, Subscription> subscriptions;   // by event id
        std::uint32_t next_event_id = 1;
        int width = 0, height = 0;
        bool maximized = false;
        bool fullscreen = false;
        bool configured = false;
    };
    struct Child {
        ChildWebview spec;
        GtkWidget* view = nullptr;
        guint settling = 0;   // the frame callback that waits for it at its bounds, while it runs
    };

    GtkShell* self = nullptr;
    std::thread::id loop_thread = std::this_thread::get_id();
    WebKitWebContext* app_context = nullptr;
    std::string engine_folder;   // under the data root: where app_context keeps its data and cache
    WebKitWebContext* child_context = nullptr;

    mutable std::mutex mu;   // the two tables; written on the loop thread, read anywhere
    std::map<std::string, std::unique_ptr<Window>> windows;
    std::map<std::string, std::unique_ptr<Child>> children;

    InvokeHandler invoke_handler;
    AssetResolver resolver;
    std::function<bool(const std::string&)> close_handler;
    std::unique_ptr<ShellWatcher> watcher;

    std::mutex exit_mu;
    std::optional<int> exit_code;
    std::atomic<bool> loop_ended{false};

    std::unique_ptr<GtkDialogs> dialogs;
    std::unique_ptr<GioOpener> opener;

    bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread; }

    Window* find_window(const std::string& label) {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }

    // Runs fn on the loop thread and waits for it; directly when already there.
    template <class T>
    std::expected<T, std::string> on_loop(std::function<std::expected<T, std::string>()> fn) {
        if (on_loop_thread()) return fn();
        auto promise = std::make_shared<std::promise<std::expected<T, std::string>>>();
        auto future = promise->get_future();
        post_to_loop([promise, fn = std::move(fn)] { promise->set_value(fn()); });
        while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            if (loop_ended.load()) return std::unexpected(std::string("the window loop has ended"));
        }
        return future.get();
    }

    // The app scheme (gtk_app_scheme.cpp).
    static void serve(WebKitURISchemeRequest* request, gpointer data);

    // Page calls (gtk_page_calls.cpp).
    static gboolean on_invoke(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer data);

    // The context of the app's pages, keeping its website data and cache in
    // `folder` of the data root (gtk_shell.cpp).
    WebKitWebContext* new_app_context(std::string_view folder);

    // Windows (gtk_windows.cpp): a new window with its page, on the loop thread.
    std::expected<void, std::string> open_window(const WindowConfig& config);
    // The window's page made anew in app_context and loaded, replacing the one it shows.
    void show_page(Window& w);
    // Turns off the page's developer tools and default context menu.
    std::expected<void, std::string> lock_page(Window& w);
    // Every window's page made anew in a context keeping its data in `folder`.
    void move_pages_to(std::string_view folder);
    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data);
    static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data);
    static gboolean on_app_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data);
    static gboolean on_inspector(WebKitWebInspector*, gpointer data);

    // Child webviews (gtk_child_webviews.cpp).
    static gboolean on_child_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data);
    static gboolean on_child_key(GtkWidget* view, GdkEventKey* event, gpointer data);
    static void on_download(WebKitWebContext*, WebKitDownload* download, gpointer);
    WebKitWebContext* service_context();
    GdkRectangle area_of(const Child& child);
    // Lays the child out at its bounds, now and at each frame until it is there.
    void place(Child& child);
    static gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data);
    static gboolean on_child_frame(GtkWidget* view, GdkFrameClock*, gpointer data);

    // Events (gtk_events.cpp).
    void deliver(Window& w, const std::string& event, const std::string& payload);
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data);
};

} // namespace vade::gtk
