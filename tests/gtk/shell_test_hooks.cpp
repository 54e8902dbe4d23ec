/*
 * Lets tests observe and drive a GtkShell. A watcher built from a ShellProbe forwards shell events
 * to the probe's callbacks and injects the probe's page script. The other hooks find a webview by
 * its label and act on it. Each lookup walks the toplevel GTK windows depth first and takes the
 * first match, so a missing label just yields false or an error text. Snapshots finish
 * asynchronously through a heap job, while synthetic input is dispatched synchronously as a press
 * and release pair.
 */
#include "shell_test_hooks.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

#include "platform/linux/gtk_shell_impl.h"

namespace vade::gtk {

namespace {

// Name of the script message handler that page scripts post to; it also forms the detailed signal
// name script-message-received::vadeProbe.
constexpr const char* probe_channel = "vadeProbe";

class ProbeWatcher final : public ShellWatcher {
public:
    ProbeWatcher(ShellProbe probe, std::string app_origin) : probe_(std::move(probe)), allow_(app_origin + "/*") {}

    void page_content(const std::string& window, WebKitUserContentManager* content) override {
        // With no page script, neither a handler nor a script is installed, so probe-channel
        // messages are never forwarded for this content manager.
        if (probe_.page_script.empty()) return;
        // Carries the window label into the signal callback; the closure's destroy notify deletes
        // it when the handler is disconnected or the manager is finalized.
        struct Heard {
            ProbeWatcher* watcher;
            std::string window;
        };
        g_signal_connect_data(
            content, (std::string("script-message-received::") + probe_channel).c_str(),
            G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                auto* heard = static_cast<Heard*>(data);
                if (!heard->watcher->probe_.on_message) return;
                // A null conversion result is passed on as an empty string, and the allocated text
                // is freed after the callback returns.
                char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                heard->watcher->probe_.on_message(heard->window, text ? text : "");
                g_free(text);
            }),
            new Heard{this, window}, +[](gpointer data, GClosure*) { delete static_cast<Heard*>(data); },
            GConnectFlags{});
        webkit_user_content_manager_register_script_message_handler(content, probe_channel);
        // NULL-terminated array as webkit_user_script_new expects.
        const char* allow_list[] = {allow_.c_str(), nullptr};
        // The script goes into the top frame only and runs at document start, before the page's
        // own scripts.
        WebKitUserScript* script =
            webkit_user_script_new(probe_.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content, script);
        // The content manager keeps its own reference after add_script, so the local one is
        // dropped.
        webkit_user_script_unref(script);
    }
    // This and the remaining overrides forward only when the test supplied the matching callback.
    void load_finished(const std::string& window) override {
        if (probe_.on_load_finished) probe_.on_load_finished(window);
    }
    void invoked(const std::string& window, const std::string& command) override {
        if (probe_.on_invoke) probe_.on_invoke(window, command);
    }
    void refused(const std::string& what) override {
        if (probe_.on_refused) probe_.on_refused(what);
    }

private:
    ShellProbe probe_;
    std::string allow_;
};

// Recursive forall callback whose data pairs the sought label with the result. Once a result is
// set, every later call returns at once, so the first depth-first match wins.
void find_view(GtkWidget* widget, gpointer data) {
    auto* sought = static_cast<std::pair<std::string, GtkWidget*>*>(data);
    if (sought->second) return;
    if (WEBKIT_IS_WEB_VIEW(widget) && window_of(G_OBJECT(widget)) == sought->first) {
        sought->second = widget;
        return;
    }
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), &find_view, data);
}

// The webview of a window's page or of a child webview: the shell tags each
// with its label.
GtkWidget* webview_widget(const std::string& label) {
    std::pair<std::string, GtkWidget*> sought{label, nullptr};
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w && !sought.second; w = w->next) find_view(GTK_WIDGET(w->data), &sought);
    // The list's elements are not referenced by gtk_window_list_toplevels, so only the list itself
    // is freed.
    g_list_free(windows);
    return sought.second;
}

} // namespace

void set_probe(GtkShell& shell, ShellProbe probe) {
    // Replaces any previous watcher; the app origin is read once, at this call.
    shell.set_watcher(std::make_unique<ProbeWatcher>(std::move(probe), shell.app_origin()));
}

// done gets an empty string on success and an error text otherwise; with no matching webview it
// runs before snapshot returns.
void snapshot(GtkShell&, const std::string& window, std::string png_path, std::function<void(std::string)> done) {
    GtkWidget* view = webview_widget(window);
    if (!view) {
        done("no window " + window);
        return;
    }
    struct Job {
        std::string path;
        std::function<void(std::string)> done;
    };
    webkit_web_view_get_snapshot(
        WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Taking ownership here frees the job on every exit path.
            std::unique_ptr<Job> job(static_cast<Job*>(data));
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!surface) {
                std::string text = error ? error->message : "no snapshot";
                if (error) g_error_free(error);
                job->done(text);
                return;
            }
            auto status = cairo_surface_write_to_png(surface, job->path.c_str());
            cairo_surface_destroy(surface);
            job->done(status == CAIRO_STATUS_SUCCESS ? "" : cairo_status_to_string(status));
        },
        new Job{std::move(png_path), std::move(done)});
}

// Returns false when no webview matches or its toplevel has no GdkWindow yet.
bool send_key(GtkShell&, const std::string& webview, unsigned keyval, unsigned modifiers) {
    GtkWidget* view = webview_widget(webview);
    if (!view) return false;
    GdkWindow* target = gtk_widget_get_window(gtk_widget_get_toplevel(view));
    if (!target) return false;
    // The event goes to the toplevel window, so the webview must hold focus to receive it.
    gtk_widget_grab_focus(view);
    GdkDisplay* display = gtk_widget_get_display(view);
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    GdkKeymapKey* keys = nullptr;
    int n = 0;
    // The hardware keycode is the first keymap entry for keyval, or zero when the keymap has none.
    guint16 code = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) && n > 0)
        code = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // gdk_event_free drops a reference to the event's window, so one is added for each event.
        event->key.window = GDK_WINDOW(g_object_ref(target));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = modifiers;
        event->key.keyval = keyval;
        event->key.hardware_keycode = code;
        if (keyboard) gdk_event_set_device(event, keyboard);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    return true;
}

bool send_right_click(GtkShell&, const std::string& window) {
    GtkWidget* view = webview_widget(window);
    if (!view) return false;
    // Unlike send_key, this targets the view's own GdkWindow, so coordinates are relative to the
    // view.
    GdkWindow* target = gtk_widget_get_window(view);
    if (!target) return false;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(target));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        // The click lands at the centre of the allocation; for example, an 800 by 600 view gives x
        // 400, y 300.
        event->button.x = gtk_widget_get_allocated_width(view) / 2.0;
        event->button.y = gtk_widget_get_allocated_height(view) / 2.0;
        event->button.button = GDK_BUTTON_SECONDARY;
        if (pointer) gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    return true;
}

} // namespace vade::gtk
