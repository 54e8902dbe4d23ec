#include "platform/linux/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/linux/gtk_dialogs.h"
#include "platform/linux/gtk_loop.h"
#include "platform/linux/page_bridge.h"

namespace vade::gtk {

namespace {

constexpr const char* app_scheme = "app";
constexpr const char* app_host_origin = "app://localhost";
constexpr const char* probe_channel = "vadeProbe";
constexpr const char* window_key = "vade-window";
constexpr std::string_view resize_event = "vade://resize";

// Runs a callable once on the loop thread. g_idle_add is safe from any
// thread and keeps the order of the calls.
bool is_app_uri(const char* uri) {
    if (!uri) return false;
    std::string_view u(uri);
    std::string_view origin(app_host_origin);
    return u.starts_with(origin) && u.size() > origin.size() && u[origin.size()] == '/';
}

std::string window_of(GObject* object) {
    const char* label = static_cast<const char*>(g_object_get_data(object, window_key));
    return label ? label : "";
}

// A script-message reply handed to other threads: every WebKit object in it
// is touched, and finally released, on the loop thread only.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        auto* r = reply;
        auto* c = context;
        post_to_loop([r, c] {
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
        });
    }
};

} // namespace

struct GtkShell::Impl {
    struct Window {
        std::string label;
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
    };

    GtkShell* self = nullptr;
    std::thread::id loop_thread = std::this_thread::get_id();
    WebKitWebContext* app_context = nullptr;
    WebKitWebContext* child_context = nullptr;

    mutable std::mutex mu;   // the two tables; written on the loop thread, read anywhere
    std::map<std::string, std::unique_ptr<Window>> windows;
    std::map<std::string, std::unique_ptr<Child>> children;

    InvokeHandler invoke_handler;
    AssetResolver resolver;
    std::function<bool(const std::string&)> close_handler;
    ShellProbe probe;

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

    // ---- app scheme -------------------------------------------------------

    static void serve(WebKitURISchemeRequest* request, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (!is_app_uri(webkit_uri_scheme_request_get_uri(request)) || !impl->resolver) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        const char* path = webkit_uri_scheme_request_get_path(request);
        ServedAsset asset = impl->resolver(path ? path : "/");
        GBytes* bytes = g_bytes_new(asset.body.data(), asset.body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.body.size()));
        webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        if (asset.content_security_policy)
            soup_message_headers_append(headers, "Content-Security-Policy", asset.content_security_policy->c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);   // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // ---- page calls -------------------------------------------------------

    static gboolean on_invoke(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        std::string label = window_of(G_OBJECT(content));
        Window* w = impl->find_window(label);
        char* text = jsc_value_to_json(value, 0);
        auto message = parse_json(text ? text : "");
        g_free(text);
        if (!w || !message || !message->is_object() || !message->contains("command") ||
            !(*message)["command"].is_string()) {
            webkit_script_message_reply_return_error_message(reply, "malformed call");
            return TRUE;
        }
        InvokeBody body = json::object();
        if (auto b = message->find("bytes"); b != message->end()) {
            std::vector<std::uint8_t> bytes;
            if (!b->is_array()) {
                webkit_script_message_reply_return_error_message(reply, "malformed call");
                return TRUE;
            }
            for (auto& v : *b) {
                if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255) {
                    webkit_script_message_reply_return_error_message(reply, "malformed call");
                    return TRUE;
                }
                bytes.push_back(static_cast<std::uint8_t>(v.get<std::uint64_t>()));
            }
            body = std::move(bytes);
        } else if (auto a = message->find("args"); a != message->end()) {
            body = std::move(*a);
        }

        auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
        InvokeReply answer([pending](bool ok, std::string json_text) {
            // The page parses both parts; nothing is pasted into script text.
            std::string envelope = dump_json(json::array({ok, std::move(json_text)}));
            post_to_loop([pending, envelope = std::move(envelope)] {
                JSCValue* v = jsc_value_new_string(pending->context, envelope.c_str());
                webkit_script_message_reply_return_value(pending->reply, v);
                g_object_unref(v);
            });
        });
        Invoke call{(*message)["command"].get<std::string>(), std::move(body), label, label,
                    is_app_uri(webkit_web_view_get_uri(w->view)), answer};
        if (impl->probe.on_invoke) impl->probe.on_invoke(label, call.command);
        if (impl->invoke_handler)
            impl->invoke_handler(std::move(call));
        else
            answer.reject_text("Command " + call.command + " not found");
        return TRUE;
    }

    static void on_probe_message(WebKitUserContentManager* content, WebKitJavascriptResult* result, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (!impl->probe.on_message) return;
        char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
        impl->probe.on_message(window_of(G_OBJECT(content)), text ? text : "");
        g_free(text);
    }

    // ---- window signals ---------------------------------------------------

    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
        static_cast<Impl*>(data)->self->request_close(window_of(G_OBJECT(widget)));
        return TRUE;   // the close handler decides; the window is destroyed only through destroy_window
    }

    static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (Window* w = impl->find_window(window_of(G_OBJECT(widget)))) {
            w->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
            w->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
        }
        return FALSE;
    }

    // The app webview stays on the app origin: anything else is refused, and
    // no page ever opens a window of its own.
    static gboolean on_app_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (!is_app_uri(uri)) {
                if (impl->probe.on_refused) impl->probe.on_refused(std::string("navigation ") + (uri ? uri : ""));
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (event == WEBKIT_LOAD_FINISHED && impl->probe.on_load_finished)
            impl->probe.on_load_finished(window_of(G_OBJECT(view)));
    }

    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (impl->probe.on_refused) impl->probe.on_refused("context-menu");
        return TRUE;
    }

    static gboolean on_inspector(WebKitWebInspector*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (impl->probe.on_refused) impl->probe.on_refused("inspector");
        return TRUE;
    }

    // ---- child webviews ---------------------------------------------------

    static gboolean on_child_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        switch (type) {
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
            std::function<bool(std::string_view)> filter;
            {
                std::lock_guard lock(impl->mu);
                auto it = impl->children.find(window_of(G_OBJECT(view)));
                if (it != impl->children.end()) filter = it->second->spec.navigation_filter;
            }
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

    static gboolean on_child_key(GtkWidget* view, GdkEventKey* event, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (event->keyval != GDK_KEY_Escape || (event->state & GDK_MOD1_MASK)) return FALSE;
        std::function<void()> on_escape;
        {
            std::lock_guard lock(impl->mu);
            auto it = impl->children.find(window_of(G_OBJECT(view)));
            if (it != impl->children.end()) on_escape = it->second->spec.on_escape;
        }
        if (on_escape) on_escape();
        return TRUE;   // the page never sees it
    }

    static void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

    WebKitWebContext* service_context() {
        if (!child_context) {
            child_context = webkit_web_context_new_ephemeral();
            g_signal_connect(child_context, "download-started", G_CALLBACK(on_download), this);
        }
        return child_context;
    }

    void place(Child& child) {
        Window* w = find_window(child.spec.window);
        int scale = w ? gtk_widget_get_scale_factor(w->window) : 1;
        if (scale < 1) scale = 1;
        const Bounds& b = child.spec.bounds;
        gtk_widget_set_margin_start(child.view, b.x / scale);
        gtk_widget_set_margin_top(child.view, b.y / scale);
        gtk_widget_set_size_request(child.view, static_cast<int>(b.width) / scale, static_cast<int>(b.height) / scale);
    }

    // ---- events -----------------------------------------------------------

    void deliver(Window& w, const std::string& event, const std::string& payload) {
        if (!is_app_uri(webkit_web_view_get_uri(w.view))) return;
        if (!g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr) ||
            !g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr))
            return;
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
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        Window* w = impl->find_window(window_of(G_OBJECT(widget)));
        if (!w || (event->width == w->width && event->height == w->height)) return FALSE;
        w->width = event->width;
        w->height = event->height;
        int scale = gtk_widget_get_scale_factor(widget);
        impl->deliver(*w, std::string(resize_event),
                      dump_json(json{{"width", event->width * scale}, {"height", event->height * scale}}));
        return FALSE;
    }
};

// ---- construction -----------------------------------------------------------

GtkShell::GtkShell() : impl_(std::make_unique<Impl>()) { impl_->self = this; }

std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::create(int& argc, char**& argv) {
    if (!gtk_init_check(&argc, &argv)) return std::unexpected(std::string("cannot open the display"));
    std::unique_ptr<GtkShell> shell(new GtkShell());
    auto& impl = *shell->impl_;
    impl.app_context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(impl.app_context, app_scheme, &Impl::serve, &impl, nullptr);
    // A custom scheme that is not CORS-enabled and secure is treated as an
    // opaque origin; module scripts and storage need both.
    auto* security = webkit_web_context_get_security_manager(impl.app_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);
    impl.dialogs = std::make_unique<GtkDialogs>(
        [raw = &impl]() -> GtkWindow* {
            std::lock_guard lock(raw->mu);
            return raw->windows.empty() ? nullptr : GTK_WINDOW(raw->windows.begin()->second->window);
        },
        [raw = &impl] { return raw->on_loop_thread(); }, [raw = &impl] { return raw->loop_ended.load(); });
    impl.opener = std::make_unique<GioOpener>();
    return shell;
}

GtkShell::~GtkShell() {
    std::vector<GtkWidget*> widgets;
    {
        std::lock_guard lock(impl_->mu);
        for (auto& [_, c] : impl_->children) widgets.push_back(c->view);
        for (auto& [_, w] : impl_->windows) widgets.push_back(w->window);
        impl_->children.clear();
        impl_->windows.clear();
    }
    for (auto* w : widgets) gtk_widget_destroy(w);
    if (impl_->child_context) g_object_unref(impl_->child_context);
    if (impl_->app_context) g_object_unref(impl_->app_context);
}

std::string GtkShell::app_origin() const { return app_host_origin; }
std::string GtkShell::ipc_origin() const { return "ipc://localhost"; }

void GtkShell::set_invoke_handler(InvokeHandler handler) { impl_->invoke_handler = std::move(handler); }
void GtkShell::set_asset_resolver(AssetResolver resolver) { impl_->resolver = std::move(resolver); }
void GtkShell::set_close_handler(std::function<bool(const std::string&)> handler) {
    impl_->close_handler = std::move(handler);
}
void GtkShell::set_probe(ShellProbe probe) { impl_->probe = std::move(probe); }

Dialogs& GtkShell::dialogs() { return *impl_->dialogs; }
Opener& GtkShell::opener() { return *impl_->opener; }

// ---- windows ----------------------------------------------------------------

std::expected<void, std::string> GtkShell::create_window(const WindowConfig& config) {
    return impl_->on_loop<void>([this, config]() -> std::expected<void, std::string> {
        auto& impl = *impl_;
        {
            std::lock_guard lock(impl.mu);
            if (impl.windows.contains(config.label)) return std::unexpected("a window labelled " + config.label + " exists");
            for (auto& [label, _] : impl.children)
                if (label == config.label) return std::unexpected("a webview labelled " + config.label + " exists");
        }
        auto w = std::make_unique<Impl::Window>();
        w->label = config.label;

        w->content = webkit_user_content_manager_new();
        g_object_set_data_full(G_OBJECT(w->content), window_key, g_strdup(config.label.c_str()), g_free);
        std::string channel(bridge_channel);
        g_signal_connect(w->content, ("script-message-with-reply-received::" + channel).c_str(),
                         G_CALLBACK(&Impl::on_invoke), &impl);
        webkit_user_content_manager_register_script_message_handler_with_reply(w->content, channel.c_str(), nullptr);
        // Only app-origin top documents get the bridge.
        std::string allow = std::string(app_host_origin) + "/*";
        const char* allow_list[] = {allow.c_str(), nullptr};
        auto add_script = [&](const std::string& source) {
            WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                                              nullptr);
            webkit_user_content_manager_add_script(w->content, script);
            webkit_user_script_unref(script);
        };
        add_script(page_bridge_script(config.label));
        if (!impl.probe.page_script.empty()) {
            g_signal_connect(w->content, (std::string("script-message-received::") + probe_channel).c_str(),
                             G_CALLBACK(&Impl::on_probe_message), &impl);
            webkit_user_content_manager_register_script_message_handler(w->content, probe_channel);
            add_script(impl.probe.page_script);
        }

        w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.app_context,
                                               "user-content-manager", w->content, nullptr));
        g_object_set_data_full(G_OBJECT(w->view), window_key, g_strdup(config.label.c_str()), g_free);
        const GdkRGBA background{config.background.r / 255.0, config.background.g / 255.0, config.background.b / 255.0,
                                 config.background.a / 255.0};
        webkit_web_view_set_background_color(w->view, &background);
        g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Impl::on_app_policy), &impl);
        g_signal_connect(w->view, "create", G_CALLBACK(&Impl::on_create), &impl);
        g_signal_connect(w->view, "load-changed", G_CALLBACK(&Impl::on_load_changed), &impl);

        w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        g_object_set_data_full(G_OBJECT(w->window), window_key, g_strdup(config.label.c_str()), g_free);
        gtk_window_set_title(GTK_WINDOW(w->window), config.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(w->window), static_cast<int>(config.inner_size.width),
                                    static_cast<int>(config.inner_size.height));
        GdkGeometry geometry{};
        int hints = 0;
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
        if (hints) gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &geometry, GdkWindowHints(hints));
        gtk_window_set_decorated(GTK_WINDOW(w->window), config.decorations);
        gtk_window_set_resizable(GTK_WINDOW(w->window), config.resizable);
        gtk_window_set_deletable(GTK_WINDOW(w->window), config.closable);
        gtk_window_set_keep_above(GTK_WINDOW(w->window), config.always_on_top);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w->window), config.skip_taskbar);
        gtk_window_set_accept_focus(GTK_WINDOW(w->window), config.focusable);
        if (config.center) gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
        if (config.maximized) gtk_window_maximize(GTK_WINDOW(w->window));
        if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(w->window));
        g_signal_connect(w->window, "delete-event", G_CALLBACK(&Impl::on_delete), &impl);
        g_signal_connect(w->window, "window-state-event", G_CALLBACK(&Impl::on_window_state), &impl);
        g_signal_connect(w->window, "configure-event", G_CALLBACK(&Impl::on_configure), &impl);

        w->overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(w->overlay), GTK_WIDGET(w->view));
        gtk_container_add(GTK_CONTAINER(w->window), w->overlay);

        std::string page = config.page;
        while (page.starts_with('/')) page.erase(0, 1);
        webkit_web_view_load_uri(w->view, (std::string(app_host_origin) + "/" + page).c_str());
        gtk_widget_show_all(w->overlay);
        if (config.visible) gtk_widget_show(w->window);
        gtk_widget_grab_focus(GTK_WIDGET(w->view));
        std::lock_guard lock(impl.mu);
        impl.windows[config.label] = std::move(w);
        return {};
    });
}

std::expected<void, std::string> GtkShell::configure_webview(const std::string& window) {
    return impl_->on_loop<void>([this, window]() -> std::expected<void, std::string> {
        auto& impl = *impl_;
        Impl::Window* w = impl.find_window(window);
        if (!w) return std::unexpected("no webview in window " + window);
        if (w->configured) return {};
        WebKitSettings* settings = webkit_web_view_get_settings(w->view);
        if (!settings) return std::unexpected(std::string("the webview has no settings"));
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
        if (webkit_settings_get_enable_developer_extras(settings))
            return std::unexpected(std::string("developer tools stay enabled"));
        g_signal_connect(w->view, "context-menu", G_CALLBACK(&Impl::on_context_menu), &impl);
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->view);
        if (!inspector) return std::unexpected(std::string("the webview has no inspector to lock"));
        g_signal_connect(inspector, "open-window", G_CALLBACK(&Impl::on_inspector), &impl);
        g_signal_connect(inspector, "attach", G_CALLBACK(&Impl::on_inspector), &impl);
        w->configured = true;
        return {};
    });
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
        std::unique_ptr<Impl::Window> w;
        std::vector<std::unique_ptr<Impl::Child>> gone;
        bool last = false;
        {
            std::lock_guard lock(impl.mu);
            auto it = impl.windows.find(window);
            if (it == impl.windows.end()) return std::unexpected("no window " + window);
            w = std::move(it->second);
            impl.windows.erase(it);
            for (auto c = impl.children.begin(); c != impl.children.end();) {
                if (c->second->spec.window == window) {
                    gone.push_back(std::move(c->second));
                    c = impl.children.erase(c);
                } else {
                    ++c;
                }
            }
            last = impl.windows.empty();
        }
        gtk_widget_destroy(w->window);   // takes the webviews inside with it
        g_object_unref(w->content);
        if (last) exit(0);
        return {};
    });
}

void GtkShell::request_close(const std::string& window) {
    run_on_main([this, window] {
        if (!impl_->find_window(window)) return;
        if (impl_->close_handler && !impl_->close_handler(window)) return;
        (void)destroy_window(window);
    });
}

std::vector<WebviewInfo> GtkShell::webviews() const {
    std::lock_guard lock(impl_->mu);
    std::vector<WebviewInfo> out;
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
        if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(w->window), GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
        return {};
    });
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
        if (auto it = w->subscriptions.find(id); it != w->subscriptions.end() && it->second.event == event)
            w->subscriptions.erase(it);
        return {};
    });
}

// ---- events -----------------------------------------------------------------

void GtkShell::emit(std::string_view event, std::string payload) {
    run_on_main([this, event = std::string(event), payload = std::move(payload)] {
        for (auto& [_, w] : impl_->windows) impl_->deliver(*w, event, payload);
    });
}

void GtkShell::emit_to(std::string_view webview, std::string_view event, std::string payload) {
    run_on_main([this, label = std::string(webview), event = std::string(event), payload = std::move(payload)] {
        if (auto* w = impl_->find_window(label)) impl_->deliver(*w, event, payload);
    });
}

// ---- child webviews ---------------------------------------------------------

std::expected<void, std::string> GtkShell::create_child_webview(ChildWebview spec) {
    return impl_->on_loop<void>([this, spec = std::move(spec)]() -> std::expected<void, std::string> {
        auto& impl = *impl_;
        Impl::Window* w = impl.find_window(spec.window);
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
        g_object_unref(content);
        child->view = GTK_WIDGET(view);
        g_object_set_data_full(G_OBJECT(view), window_key, g_strdup(spec.label.c_str()), g_free);
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_child_policy), &impl);
        g_signal_connect(view, "create", G_CALLBACK(&Impl::on_create), &impl);
        g_signal_connect(view, "key-press-event", G_CALLBACK(&Impl::on_child_key), &impl);
        gtk_widget_set_halign(child->view, GTK_ALIGN_START);
        gtk_widget_set_valign(child->view, GTK_ALIGN_START);
        impl.place(*child);
        gtk_overlay_add_overlay(GTK_OVERLAY(w->overlay), child->view);
        gtk_widget_show(child->view);
        {
            std::lock_guard lock(impl.mu);
            impl.children[spec.label] = std::move(child);
        }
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
        return {};
    });
}

std::expected<void, std::string> GtkShell::close_child_webview(const std::string& label) {
    return impl_->on_loop<void>([this, label]() -> std::expected<void, std::string> {
        std::unique_ptr<Impl::Child> child;
        {
            std::lock_guard lock(impl_->mu);
            auto it = impl_->children.find(label);
            if (it == impl_->children.end()) return std::unexpected("no webview " + label);
            child = std::move(it->second);
            impl_->children.erase(it);
        }
        gtk_widget_destroy(child->view);
        return {};
    });
}

// ---- loop -------------------------------------------------------------------

void GtkShell::run_on_main(std::function<void()> fn) { post_to_loop(std::move(fn)); }

void GtkShell::exit(int code) {
    {
        std::lock_guard lock(impl_->exit_mu);
        if (!impl_->exit_code) impl_->exit_code = code;
    }
    post_to_loop([] {
        if (gtk_main_level() > 0) gtk_main_quit();
    });
}

int GtkShell::run() {
    impl_->loop_thread = std::this_thread::get_id();
    bool asked;
    {
        std::lock_guard lock(impl_->exit_mu);
        asked = impl_->exit_code.has_value();
    }
    if (!asked) gtk_main();
    impl_->loop_ended = true;
    std::lock_guard lock(impl_->exit_mu);
    return impl_->exit_code.value_or(0);
}

// ---- smoke-test helpers -----------------------------------------------------

void GtkShell::snapshot(const std::string& window, std::string png_path, std::function<void(std::string)> done) {
    Impl::Window* w = impl_->find_window(window);
    if (!w) {
        done("no window " + window);
        return;
    }
    struct Job {
        std::string path;
        std::function<void(std::string)> done;
    };
    webkit_web_view_get_snapshot(
        w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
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

bool GtkShell::send_key(const std::string& webview, unsigned keyval, unsigned modifiers) {
    GtkWidget* view = nullptr;
    if (Impl::Window* w = impl_->find_window(webview)) view = GTK_WIDGET(w->view);
    if (auto c = impl_->children.find(webview); c != impl_->children.end()) view = c->second->view;
    if (!view) return false;
    GdkWindow* target = gtk_widget_get_window(gtk_widget_get_toplevel(view));
    if (!target) return false;
    gtk_widget_grab_focus(view);
    GdkDisplay* display = gtk_widget_get_display(view);
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    GdkKeymapKey* keys = nullptr;
    int n = 0;
    guint16 code = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) && n > 0)
        code = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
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

bool GtkShell::send_right_click(const std::string& window) {
    Impl::Window* w = impl_->find_window(window);
    if (!w) return false;
    GtkWidget* view = GTK_WIDGET(w->view);
    GdkWindow* target = gtk_widget_get_window(view);
    if (!target) return false;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(target));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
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
