/*
 * Manages child web views that float over a window's overlay: creating them, moving them, closing
 * them, and filtering what they may open. The public calls run their work through on_loop and keep
 * each child in children under its label, with mu held around the map changes and bounds updates.
 * Moving a child is split in three: place queues a relayout and starts a per-frame check,
 * on_child_position gives the overlay the area that area_of works out from the stored bounds, and
 * on_child_frame keeps asking for layouts until the view sits there. All children share one
 * ephemeral web context that cancels every download.
 */
#include "platform/linux/gtk_shell_impl.h"

#include <algorithm>

namespace vade::gtk {

// Returning TRUE means the decision is settled here, and FALSE leaves it to WebKit's default
// handling.
gboolean GtkShell::Impl::on_child_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    switch (type) {
    // A child never opens a new window.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        // What the engine cannot show would become a download.
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // The filter is copied out under the lock and called after the lock is released, so it
        // never runs while mu is held.
        std::function<bool(std::string_view)> filter;
        {
            std::lock_guard lock(impl->mu);
            auto it = impl->children.find(window_of(G_OBJECT(view)));
            if (it != impl->children.end()) filter = it->second->spec.navigation_filter;
        }
        // A null URI reaches the filter as an empty string, and a child with no filter may
        // navigate anywhere.
        if (filter && !filter(uri ? uri : "")) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

gboolean GtkShell::Impl::on_child_key(GtkWidget* view, GdkEventKey* event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // Escape with Alt held, and every other key, goes on to the page.
    if (event->keyval != GDK_KEY_Escape || (event->state & GDK_MOD1_MASK)) return FALSE;
    std::function<void()> on_escape;
    {
        std::lock_guard lock(impl->mu);
        auto it = impl->children.find(window_of(G_OBJECT(view)));
        if (it != impl->children.end()) on_escape = it->second->spec.on_escape;
    }
    if (on_escape) on_escape();
    // The key is consumed even when the child is unknown or has no on_escape.
    return TRUE;   // the page never sees it
}

// Every download started from the children's context is cancelled.
void GtkShell::Impl::on_download(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

// Made on first use and shared by all children afterwards, so the download handler is connected
// only once.
WebKitWebContext* GtkShell::Impl::service_context() {
    if (!child_context) {
        child_context = webkit_web_context_new_ephemeral();
        g_signal_connect(child_context, "download-started", G_CALLBACK(on_download), this);
    }
    return child_context;
}

// Where the window holds a child, in its window's own pixels: the overlay
// gives each child exactly this place, read when it lays the window out, so
// a layout always takes the latest bounds.
GdkRectangle GtkShell::Impl::area_of(const Child& child) {
    // Bounds are given in device pixels and divided by the window's scale factor, which falls back
    // to 1 when the window is missing or reports less than 1. Example: scale 2 with bounds {100,
    // 40, 301, 1} gives {50, 20, 150, 1}, because the height that comes out as 0 is raised to 1.
    Window* w = find_window(child.spec.window);
    int scale = w ? gtk_widget_get_scale_factor(w->window) : 1;
    if (scale < 1) scale = 1;
    const Bounds& b = child.spec.bounds;
    return {b.x / scale, b.y / scale, std::max(static_cast<int>(b.width / scale), 1),
            std::max(static_cast<int>(b.height / scale), 1)};
}

// A widget that is not a registered child gets FALSE, which leaves its placement to the overlay.
gboolean GtkShell::Impl::on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto it = impl->children.find(window_of(G_OBJECT(widget)));
    if (it == impl->children.end()) return FALSE;
    *allocation = impl->area_of(*it->second);
    return TRUE;
}

// GTK drops a resize queued while it is laying the window out (a move that
// lands then stays undone until something else resizes the window), so
// after each move the child is looked at once per frame, and moved again,
// until it sits where it was last asked to.
gboolean GtkShell::Impl::on_child_frame(GtkWidget* view, GdkFrameClock*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto it = impl->children.find(window_of(G_OBJECT(view)));
    // The callback stops itself when its child or window is gone.
    if (it == impl->children.end()) return G_SOURCE_REMOVE;
    Child& child = *it->second;
    Window* w = impl->find_window(child.spec.window);
    if (!w) return G_SOURCE_REMOVE;
    const GdkRectangle want = impl->area_of(child);
    int x = 0, y = 0;
    // The check compares the view's offset inside the overlay and its allocated size with the
    // wanted area, and any difference queues another layout for the next frame.
    const bool placed = gtk_widget_translate_coordinates(view, w->overlay, 0, 0, &x, &y) && x == want.x &&
                        y == want.y && gtk_widget_get_allocated_width(view) == want.width &&
                        gtk_widget_get_allocated_height(view) == want.height;
    if (!placed) {
        gtk_widget_queue_resize(w->overlay);
        return G_SOURCE_CONTINUE;
    }
    // Clearing the id lets the next place start a new callback.
    child.settling = 0;
    return G_SOURCE_REMOVE;
}

// Repeated moves share one running frame callback, and settling holds its id so that close can
// remove it.
void GtkShell::Impl::place(Child& child) {
    Window* w = find_window(child.spec.window);
    if (!w) return;
    gtk_widget_queue_resize(w->overlay);
    if (!child.settling)
        child.settling = gtk_widget_add_tick_callback(child.view, &Impl::on_child_frame, this, nullptr);
}

std::expected<void, std::string> GtkShell::create_child_webview(ChildWebview spec) {
    return impl_->on_loop<void>([this, spec = std::move(spec)]() -> std::expected<void, std::string> {
        auto& impl = *impl_;
        Impl::Window* w = impl.find_window(spec.window);
        // The label must be new among both windows and children.
        if (!w) return std::unexpected("no window " + spec.window);
        {
            std::lock_guard lock(impl.mu);
            if (impl.windows.contains(spec.label) || impl.children.contains(spec.label))
                return std::unexpected("a webview labelled " + spec.label + " exists");
        }
        auto child = std::make_unique<Impl::Child>();
        child->spec = spec;
        // Its own content manager: no bridge, no message channel.
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.service_context(),
                                                  "user-content-manager", content, nullptr));
        // The view holds its own reference to the content manager, so this one is released.
        g_object_unref(content);
        child->view = GTK_WIDGET(view);
        // The label is attached to the view and freed with it through g_free.
        g_object_set_data_full(G_OBJECT(view), window_key, g_strdup(spec.label.c_str()), g_free);
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_child_policy), &impl);
        g_signal_connect(view, "create", G_CALLBACK(&Impl::on_create), &impl);
        g_signal_connect(view, "key-press-event", G_CALLBACK(&Impl::on_child_key), &impl);
        gtk_overlay_add_overlay(GTK_OVERLAY(w->overlay), child->view);
        gtk_widget_show(child->view);
        // Moving the unique_ptr into the map keeps the Child at the same address, so this
        // reference stays valid.
        Impl::Child& placed = *child;
        {
            std::lock_guard lock(impl.mu);
            impl.children[spec.label] = std::move(child);
        }
        // The child is placed only after it is in children, because the position and frame
        // handlers look it up there.
        impl.place(placed);
        webkit_web_view_load_uri(view, spec.url.c_str());
        return {};
    });
}

std::expected<void, std::string> GtkShell::set_child_bounds(const std::string& label, Bounds bounds) {
    return impl_->on_loop<void>([this, label, bounds]() -> std::expected<void, std::string> {
        auto it = impl_->children.find(label);
        if (it == impl_->children.end()) return std::unexpected("no webview " + label);
        {
            std::lock_guard lock(impl_->mu);
            it->second->spec.bounds = bounds;
        }
        impl_->place(*it->second);
        // A view a row or a column thin cannot be seen (the workbench moves
        // a page out of sight so), so it must not keep the keyboard: what the
        // technician types goes to the pages that are shown over it instead.
        Impl::Child& child = *it->second;
        Impl::Window* w = impl_->find_window(child.spec.window);
        // For example, bounds of width 1 move the keyboard focus to the window's main view, but
        // only if the child had it.
        if ((bounds.width <= 1 || bounds.height <= 1) && w && gtk_widget_is_focus(child.view))
            gtk_widget_grab_focus(GTK_WIDGET(w->view));
        return {};
    });
}

std::expected<void, std::string> GtkShell::close_child_webview(const std::string& label) {
    return impl_->on_loop<void>([this, label]() -> std::expected<void, std::string> {
        // The child leaves the map under the lock before its widget is destroyed, and it is freed
        // when the lambda returns.
        std::unique_ptr<Impl::Child> child;
        {
            std::lock_guard lock(impl_->mu);
            auto it = impl_->children.find(label);
            if (it == impl_->children.end()) return std::unexpected("no webview " + label);
            child = std::move(it->second);
            impl_->children.erase(it);
        }
        // The frame callback is removed first, so it never runs for a destroyed view.
        if (child->settling) gtk_widget_remove_tick_callback(child->view, child->settling);
        gtk_widget_destroy(child->view);
        return {};
    });
}

} // namespace vade::gtk
