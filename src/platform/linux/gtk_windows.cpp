/*
 * Builds and runs the app's windows on the loop thread: each public GtkShell method here hands its
 * work to on_loop, which runs it there and waits for the result, while the two tables stay under
 * mu so other threads can read labels. A window is a top-level holding an overlay, and the overlay
 * holds the app webview plus any child webviews. show_page makes a fresh content manager and view
 * from the kept WindowConfig and is reused by open_window and move_pages_to. Window-state signals
 * keep the cached maximized and fullscreen flags that the query methods read, and destroy_window
 * is the one path that removes a window.
 */
#include "platform/linux/gtk_shell_impl.h"

#include <utility>

#include "platform/linux/page_bridge.h"

namespace vade::gtk {

gboolean GtkShell::Impl::on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    static_cast<Impl*>(data)->self->request_close(window_of(G_OBJECT(widget)));
    // Returning TRUE stops GTK's default handling, which would destroy the widget here;
    // request_close may still end in destroy_window later.
    return TRUE;   // the close handler decides; the window is destroyed only through destroy_window
}

gboolean GtkShell::Impl::on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (Window* w = impl->find_window(window_of(G_OBJECT(widget)))) {
        // These cached flags are what is_maximized, is_fullscreen and toggle_maximized read, so
        // they follow the window system's reports rather than the calls made.
        w->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
        w->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    }
    // FALSE lets other handlers of the signal still run.
    return FALSE;
}

// The app webview stays on the app origin: anything else is refused, and
// no page ever opens a window of its own.
gboolean GtkShell::Impl::on_app_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // Refused before the navigation check, so a new-window request is dropped even for an app URI.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // A null URI fails this check too, and the watcher then sees "navigation " with nothing
        // after it.
        if (!is_app_uri(uri)) {
            if (impl->watcher) impl->watcher->refused(std::string("navigation ") + (uri ? uri : ""));
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    // Other decision types, such as responses, take WebKit's default.
    return FALSE;
}

// Returning no widget means WebKit makes no new view for window.open or similar requests.
GtkWidget* GtkShell::Impl::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void GtkShell::Impl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_FINISHED && impl->watcher) impl->watcher->load_finished(window_of(G_OBJECT(view)));
}

gboolean GtkShell::Impl::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->watcher) impl->watcher->refused("context-menu");
    // TRUE suppresses the default menu; this handler is attached only by lock_page.
    return TRUE;
}

gboolean GtkShell::Impl::on_inspector(WebKitWebInspector*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->watcher) impl->watcher->refused("inspector");
    // Connected to both the inspector's open-window and attach signals; returning TRUE marks each
    // as handled, so the inspector is not shown.
    return TRUE;
}

namespace {

// The page's content manager: the bridge's channel, and the bridge's script
// for app-origin top documents only; then what a watcher adds.
WebKitUserContentManager* new_page_content(GtkShell::Impl& impl, const std::string& label) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The label tag is how on_invoke and other handlers map the manager back to its window through
    // window_of.
    g_object_set_data_full(G_OBJECT(content), window_key, g_strdup(label.c_str()), g_free);
    std::string channel(bridge_channel);
    // The signal is detailed by the channel name, so only messages sent on the bridge channel
    // reach on_invoke.
    g_signal_connect(content, ("script-message-with-reply-received::" + channel).c_str(),
                     G_CALLBACK(&GtkShell::Impl::on_invoke), &impl);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(), nullptr);
    std::string allow = std::string(app_host_origin) + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    auto add_script = [&](const std::string& source) {
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                                          nullptr);
        webkit_user_content_manager_add_script(content, script);
        // The content manager keeps its own reference to the script, so this one can be dropped.
        webkit_user_script_unref(script);
    };
    add_script(page_bridge_script(label));
    // The watcher sees the manager only after the bridge script is in, so anything it adds runs
    // after the bridge at document start.
    if (impl.watcher) impl.watcher->page_content(label, content);
    return content;
}

// The page's webview in the app context, with its background and its
// navigation rules.
WebKitWebView* new_page_view(GtkShell::Impl& impl, WebKitUserContentManager* content, const WindowConfig& config) {
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.app_context,
                                              "user-content-manager", content, nullptr));
    g_object_set_data_full(G_OBJECT(view), window_key, g_strdup(config.label.c_str()), g_free);
    // Channels arrive as 0 to 255 and GdkRGBA wants 0 to 1: a value of 128 becomes about 0.502.
    const GdkRGBA background{config.background.r / 255.0, config.background.g / 255.0, config.background.b / 255.0,
                             config.background.a / 255.0};
    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::Impl::on_app_policy), &impl);
    g_signal_connect(view, "create", G_CALLBACK(&GtkShell::Impl::on_create), &impl);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::Impl::on_load_changed), &impl);
    return view;
}

// The size limits of the configuration as the window system's hints.
void set_size_limits(GtkWindow* window, const WindowConfig& config) {
    GdkGeometry geometry{};
    int hints = 0;
    // A minimum is set when either side is nonzero, so min 400 by 0 gives a minimum width of 400
    // and a minimum height of 0.
    if (config.min_inner_size.width || config.min_inner_size.height) {
        geometry.min_width = static_cast<int>(config.min_inner_size.width);
        geometry.min_height = static_cast<int>(config.min_inner_size.height);
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_inner_size) {
        geometry.max_width = static_cast<int>(config.max_inner_size->width);
        geometry.max_height = static_cast<int>(config.max_inner_size->height);
        hints |= GDK_HINT_MAX_SIZE;
    }
    // Without any limit no hints are set at all, leaving the window unconstrained.
    if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(hints));
}

// The top-level window with the configuration's title, size and flags.
GtkWidget* new_toplevel(GtkShell::Impl& impl, const WindowConfig& config) {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(widget);
    g_object_set_data_full(G_OBJECT(widget), window_key, g_strdup(config.label.c_str()), g_free);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(config.inner_size.width),
                                static_cast<int>(config.inner_size.height));
    set_size_limits(window, config);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_accept_focus(window, config.focusable);
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // Asked before the window is shown; the resulting state comes back through on_window_state,
    // which sets the cached flags.
    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);
    g_signal_connect(widget, "delete-event", G_CALLBACK(&GtkShell::Impl::on_delete), &impl);
    g_signal_connect(widget, "window-state-event", G_CALLBACK(&GtkShell::Impl::on_window_state), &impl);
    g_signal_connect(widget, "configure-event", G_CALLBACK(&GtkShell::Impl::on_configure), &impl);
    return widget;
}

} // namespace

std::expected<void, std::string> GtkShell::Impl::open_window(const WindowConfig& config) {
    {
        std::lock_guard lock(mu);
        // Labels are unique across both tables, so a window can never share a label with a child
        // webview.
        if (windows.contains(config.label)) return std::unexpected("a window labelled " + config.label + " exists");
        if (children.contains(config.label)) return std::unexpected("a webview labelled " + config.label + " exists");
    }
    // Built without holding mu: only the loop thread writes the tables, and the lock is taken
    // again only to insert.
    auto w = std::make_unique<Window>();
    w->label = config.label;
    w->config = config;
    w->window = new_toplevel(*this, config);
    w->overlay = gtk_overlay_new();
    // The overlay asks on_child_position where to put each child webview laid over the page.
    g_signal_connect(w->overlay, "get-child-position", G_CALLBACK(&Impl::on_child_position), this);
    gtk_container_add(GTK_CONTAINER(w->window), w->overlay);
    // show_page adds the page view to the overlay, so it must come after the overlay exists and
    // before show_all.
    show_page(*w);
    // Shows the overlay's contents but not the top-level itself, so a window with visible false
    // stays hidden.
    gtk_widget_show_all(w->overlay);
    if (config.visible) gtk_widget_show(w->window);
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    std::lock_guard lock(mu);
    // The window enters the table only once fully built, so readers of the table never see a
    // half-made window.
    windows[config.label] = std::move(w);
    return {};
}

void GtkShell::Impl::show_page(Window& w) {
    WebKitWebView* old_view = w.view;
    WebKitUserContentManager* old_content = w.content;
    // A fresh manager and view each time, so a page never keeps the scripts or handlers of the one
    // it replaces.
    w.content = new_page_content(*this, w.label);
    w.view = new_page_view(*this, w.content, w.config);
    // The page's subscriptions went with the page that made them.
    w.subscriptions.clear();
    // Removing the view drops the overlay's hold on it; the manager is unreffed separately because
    // webkit_user_content_manager_new gave this code its own reference.
    if (old_view) gtk_container_remove(GTK_CONTAINER(w.overlay), GTK_WIDGET(old_view));
    if (old_content) g_object_unref(old_content);
    gtk_container_add(GTK_CONTAINER(w.overlay), GTK_WIDGET(w.view));
    // A page whose tools cannot be locked is not loaded at all.
    if (w.configured && !lock_page(w)) return;
    std::string page = w.config.page;
    while (page.starts_with('/')) page.erase(0, 1);
    webkit_web_view_load_uri(w.view, (std::string(app_host_origin) + "/" + page).c_str());
}

void GtkShell::Impl::move_pages_to(std::string_view folder) {
    // The same folder is a no-op, so no page is reloaded for nothing.
    if (folder == engine_folder) return;
    // The new context is in place before show_page runs, because new_page_view reads app_context.
    WebKitWebContext* old = std::exchange(app_context, new_app_context(folder));
    engine_folder = folder;
    for (auto& [_, w] : windows) {
        show_page(*w);
        // The new view was added after the overlay's show_all, so it must be shown on its own.
        gtk_widget_show(GTK_WIDGET(w->view));
        gtk_widget_grab_focus(GTK_WIDGET(w->view));
    }
    // Its pages are gone with their views.
    g_object_unref(old);
}

std::expected<void, std::string> GtkShell::create_window(const WindowConfig& config) {
    return impl_->on_loop<void>([this, config] { return impl_->open_window(config); });
}

std::expected<void, std::string> GtkShell::configure_webview(const std::string& window) {
    return impl_->on_loop<void>([this, window]() -> std::expected<void, std::string> {
        Impl::Window* w = impl_->find_window(window);
        if (!w) return std::unexpected("no webview in window " + window);
        // Calling it again for a configured window is a no-op.
        if (w->configured) return {};
        if (auto locked = impl_->lock_page(*w); !locked) return locked;
        // Set only after locking succeeds, so show_page re-locks later pages only for windows that
        // were locked once.
        w->configured = true;
        return {};
    });
}

std::expected<void, std::string> GtkShell::Impl::lock_page(Window& w) {
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    if (!settings) return std::unexpected(std::string("the webview has no settings"));
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    // Read back to confirm the setting held; a page whose tools remain on counts as a failure.
    if (webkit_settings_get_enable_developer_extras(settings))
        return std::unexpected(std::string("developer tools stay enabled"));
    g_signal_connect(w.view, "context-menu", G_CALLBACK(&Impl::on_context_menu), this);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.view);
    // The context-menu handler is already connected when this returns an error, so a failed lock
    // still suppresses the menu.
    if (!inspector) return std::unexpected(std::string("the webview has no inspector to lock"));
    g_signal_connect(inspector, "open-window", G_CALLBACK(&Impl::on_inspector), this);
    g_signal_connect(inspector, "attach", G_CALLBACK(&Impl::on_inspector), this);
    return {};
}

std::vector<std::string> GtkShell::windows() const {
    std::lock_guard lock(impl_->mu);
    std::vector<std::string> out;
    for (auto& [label, _] : impl_->windows) out.push_back(label);
    return out;
}

std::expected<Size, std::string> GtkShell::inner_size(const std::string& window) const {
    return impl_->on_loop<Size>([this, window]() -> std::expected<Size, std::string> {
        Impl::Window* w = impl_->find_window(window);
        if (!w) return std::unexpected("no window " + window);
        int width = 0, height = 0;
        // The window's size is in logical units and is scaled to device pixels: 800 by 600 at
        // scale 2 gives 1600 by 1200.
        gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
        int scale = gtk_widget_get_scale_factor(w->window);
        return Size{static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
    });
}

std::expected<void, std::string> GtkShell::hide_window(const std::string& window) {
    return impl_->on_loop<void>([this, window]() -> std::expected<void, std::string> {
        Impl::Window* w = impl_->find_window(window);
        if (!w) return std::unexpected("no window " + window);
        gtk_widget_hide(w->window);
        return {};
    });
}

std::expected<void, std::string> GtkShell::destroy_window(const std::string& window) {
    return impl_->on_loop<void>([this, window]() -> std::expected<void, std::string> {
        auto& impl = *impl_;
        // The entries are moved out under the lock and torn down after it is released, so GTK
        // destruction never runs while mu is held.
        std::unique_ptr<Impl::Window> w;
        std::vector<std::unique_ptr<Impl::Child>> gone;
        bool last = false;
        {
            std::lock_guard lock(impl.mu);
            auto it = impl.windows.find(window);
            if (it == impl.windows.end()) return std::unexpected("no window " + window);
            w = std::move(it->second);
            impl.windows.erase(it);
            // Every child webview placed in this window leaves the table with it; its widget goes
            // when the top-level is destroyed.
            for (auto c = impl.children.begin(); c != impl.children.end();) {
                if (c->second->spec.window == window) {
                    gone.push_back(std::move(c->second));
                    c = impl.children.erase(c);
                } else {
                    ++c;
                }
            }
            // Decided under the same lock as the removal, so the count matches this removal
            // exactly.
            last = impl.windows.empty();
        }
        gtk_widget_destroy(w->window);   // takes the webviews inside with it
        // The window held its own reference to the manager, separate from the view that used it.
        g_object_unref(w->content);
        if (last) exit(0);
        return {};
    });
}

void GtkShell::request_close(const std::string& window) {
    // Deferred to run_on_main, so by the time it runs the window may already be gone, hence the
    // lookup first.
    run_on_main([this, window] {
        if (!impl_->find_window(window)) return;
        // A close handler that returns false keeps the window open; with no handler set, the
        // window always closes.
        if (impl_->close_handler && !impl_->close_handler(window)) return;
        (void)destroy_window(window);
    });
}

std::vector<WebviewInfo> GtkShell::webviews() const {
    std::lock_guard lock(impl_->mu);
    std::vector<WebviewInfo> out;
    // The app webview of each window is reported under the window's own label, flagged as not a
    // child.
    for (auto& [label, _] : impl_->windows) out.push_back({label, label, false});
    for (auto& [label, c] : impl_->children) out.push_back({label, c->spec.window, true});
    return out;
}

// ---- window operations ----------------------------------------------------------

std::expected<void, std::string> GtkShell::minimize_window(const std::string& window) {
    return impl_->on_loop<void>([this, window]() -> std::expected<void, std::string> {
        Impl::Window* w = impl_->find_window(window);
        if (!w) return std::unexpected("no window " + window);
        gtk_window_iconify(GTK_WINDOW(w->window));
        return {};
    });
}

std::expected<void, std::string> GtkShell::toggle_maximized(const std::string& window) {
    return impl_->on_loop<void>([this, window]() -> std::expected<void, std::string> {
        Impl::Window* w = impl_->find_window(window);
        if (!w) return std::unexpected("no window " + window);
        // Decides from the cached flag, which changes only when the window system reports a new
        // state.
        if (w->maximized)
            gtk_window_unmaximize(GTK_WINDOW(w->window));
        else
            gtk_window_maximize(GTK_WINDOW(w->window));
        return {};
    });
}

std::expected<bool, std::string> GtkShell::is_maximized(const std::string& window) const {
    return impl_->on_loop<bool>([this, window]() -> std::expected<bool, std::string> {
        Impl::Window* w = impl_->find_window(window);
        if (!w) return std::unexpected("no window " + window);
        return w->maximized;
    });
}

std::expected<bool, std::string> GtkShell::is_fullscreen(const std::string& window) const {
    return impl_->on_loop<bool>([this, window]() -> std::expected<bool, std::string> {
        Impl::Window* w = impl_->find_window(window);
        if (!w) return std::unexpected("no window " + window);
        return w->fullscreen;
    });
}

std::expected<void, std::string> GtkShell::set_fullscreen(const std::string& window, bool fullscreen) {
    return impl_->on_loop<void>([this, window, fullscreen]() -> std::expected<void, std::string> {
        Impl::Window* w = impl_->find_window(window);
        if (!w) return std::unexpected("no window " + window);
        if (fullscreen)
            gtk_window_fullscreen(GTK_WINDOW(w->window));
        else
            gtk_window_unfullscreen(GTK_WINDOW(w->window));
        return {};
    });
}

std::expected<void, std::string> GtkShell::start_dragging(const std::string& window) {
    return impl_->on_loop<void>([this, window]() -> std::expected<void, std::string> {
        Impl::Window* w = impl_->find_window(window);
        if (!w) return std::unexpected("no window " + window);
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(w->window)));
        int x = 0, y = 0;
        // Root coordinates of the pointer start the move; with no pointer device, the drag starts
        // at 0,0.
        if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(w->window), GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
        return {};
    });
}

} // namespace vade::gtk
