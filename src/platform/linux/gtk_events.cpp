/*
 * Delivers native events to the pages that asked for them. A page registers through listen, which
 * stores a subscription (event name and page handler number) under a per-window id on the loop
 * thread; unlisten removes it the same way. emit and emit_to post delivery to the main loop, so
 * deliver runs there. deliver calls the bridge's emit function once for each matching
 * subscription. on_configure turns a window size change into the resize event.
 */
#include "platform/linux/gtk_shell_impl.h"

#include "platform/linux/page_bridge.h"

namespace vade::gtk {

void GtkShell::Impl::deliver(Window& w, const std::string& event, const std::string& payload) {
    // Only a page on the app origin hears events; a window that has navigated elsewhere gets
    // nothing.
    if (!is_app_uri(webkit_web_view_get_uri(w.view))) return;
    // An event or payload that is not valid UTF-8 is dropped whole, since a GVariant "s" string
    // must be valid UTF-8.
    if (!g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr) ||
        !g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr))
        return;
    // The script is a function body whose parameter names are the dictionary keys inserted below.
    std::string body = "window." + std::string(bridge_emit_function) + "(handler, id, name, payload);";
    for (auto& [id, sub] : w.subscriptions) {
        if (sub.event != event) continue;
        // Name and payload travel as arguments, never as script text.
        GVariantDict args;
        g_variant_dict_init(&args, nullptr);
        g_variant_dict_insert(&args, "handler", "x", static_cast<gint64>(sub.handler));
        g_variant_dict_insert(&args, "id", "x", static_cast<gint64>(id));
        g_variant_dict_insert(&args, "name", "s", event.c_str());
        g_variant_dict_insert(&args, "payload", "s", payload.c_str());
        webkit_web_view_call_async_javascript_function(w.view, body.c_str(), -1, g_variant_dict_end(&args), nullptr,
                                                       nullptr, nullptr, nullptr, nullptr);
    }
}

// The page's title bar follows the window's size through this event.
gboolean GtkShell::Impl::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    Window* w = impl->find_window(window_of(G_OBJECT(widget)));
    // A configure that repeats the stored size sends nothing; returning FALSE lets GTK go on
    // handling the event.
    if (!w || (event->width == w->width && event->height == w->height)) return FALSE;
    w->width = event->width;
    w->height = event->height;
    // The page gets device pixels: at scale 2, an 800 by 600 window is reported as 1600 by 1200.
    int scale = gtk_widget_get_scale_factor(widget);
    impl->deliver(*w, std::string(resize_event),
                  dump_json(json{{"width", event->width * scale}, {"height", event->height * scale}}));
    return FALSE;
}

std::expected<std::uint32_t, std::string> GtkShell::listen(const std::string& webview, const std::string& event,
                                                           std::uint32_t handler) {
    return impl_->on_loop<std::uint32_t>([this, webview, event, handler]() -> std::expected<std::uint32_t, std::string> {
        Impl::Window* w = impl_->find_window(webview);
        if (!w) return std::unexpected("no webview " + webview);
        std::uint32_t id = w->next_event_id++;
        w->subscriptions[id] = {event, handler};
        return id;
    });
}

void GtkShell::unlisten(const std::string& webview, const std::string& event, std::uint32_t id) {
    (void)impl_->on_loop<void>([this, webview, event, id]() -> std::expected<void, std::string> {
        Impl::Window* w = impl_->find_window(webview);
        if (!w) return {};
        // An id that is unknown or belongs to another event name leaves the subscriptions as they
        // are, and so does an unknown webview.
        if (auto it = w->subscriptions.find(id); it != w->subscriptions.end() && it->second.event == event)
            w->subscriptions.erase(it);
        return {};
    });
}

void GtkShell::emit(std::string_view event, std::string payload) {
    run_on_main([this, event = std::string(event), payload = std::move(payload)] {
        // Every window is offered the event; deliver keeps only matching subscriptions on app
        // pages.
        for (auto& [_, w] : impl_->windows) impl_->deliver(*w, event, payload);
    });
}

void GtkShell::emit_to(std::string_view webview, std::string_view event, std::string payload) {
    run_on_main([this, label = std::string(webview), event = std::string(event), payload = std::move(payload)] {
        if (auto* w = impl_->find_window(label)) impl_->deliver(*w, event, payload);
    });
}

} // namespace vade::gtk
