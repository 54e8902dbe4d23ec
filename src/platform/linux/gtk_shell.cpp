#include "platform/linux/gtk_shell_impl.h"

#include "platform/creation_mask.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/own_environment.h"

namespace vade::gtk {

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

GtkShell::GtkShell() : impl_(std::make_unique<Impl>()) { impl_->self = this; }

namespace {

namespace fs = std::filesystem;

// The engine's web processes draw through Mesa, whose shader cache would
// otherwise land in the user's own cache folder. They inherit the variable
// from here, so it names the cache of the engine that starts them. A
// folder the user chose still wins; one of our own engine folders came
// from this process or from the update lab that started it, and is then
// the workbench's own, which a program it opens does not get.
void keep_shader_cache_in(const fs::path& root, const fs::path& cache) {
    constexpr const char* variable = "MESA_SHADER_CACHE_DIR";
    if (const char* set = g_getenv(variable); set && *set) {
        const fs::path chosen(set);
        if (chosen != root / GtkShell::application_engine_folder / "cache" &&
            chosen != root / GtkShell::updater_engine_folder / "cache")
            return;
    }
    set_own_variable(variable, cache.native());
}

// The engine's website data (local storage, HSTS list, and so on) and cache,
// inside the data root and private like the rest of it, under a name that
// does not depend on what the executable is called: by default WebKit would
// take the user's own data and cache folders and the program's name (a
// stored release runs as "app"). Where the data root cannot be had, the
// engine keeps nothing on disk at all.
WebKitWebsiteDataManager* engine_data(std::string_view folder) {
    auto root = app_data_dir();
    if (root) {
        const auto base = *root / folder;
        const auto data = base / "data";
        const auto cache = base / "cache";
        if (make_private_folder(data) && make_private_folder(cache)) {
            keep_shader_cache_in(*root, cache);
            return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                   cache.c_str(), nullptr);
        }
    }
    return webkit_website_data_manager_new_ephemeral();
}

} // namespace

WebKitWebContext* GtkShell::Impl::new_app_context(std::string_view folder) {
    WebKitWebsiteDataManager* data = engine_data(folder);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(context, app_scheme, &Impl::serve, this, nullptr);
    // A custom scheme that is not CORS-enabled and secure is treated as an
    // opaque origin; module scripts and storage need both.
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);
    return context;
}

std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::create(int& argc, char**& argv,
                                                                       std::string_view engine_folder) {
    // Before the engine or anything else of the window runs: WebKit writes
    // its files with the process's umask.
    keep_created_files_private();
    if (!gtk_init_check(&argc, &argv)) return std::unexpected(std::string("cannot open the display"));
    std::unique_ptr<GtkShell> shell(new GtkShell());
    auto& impl = *shell->impl_;
    impl.engine_folder = engine_folder;
    impl.app_context = impl.new_app_context(engine_folder);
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
void GtkShell::set_watcher(std::unique_ptr<ShellWatcher> watcher) { impl_->watcher = std::move(watcher); }

Dialogs& GtkShell::dialogs() { return *impl_->dialogs; }
Opener& GtkShell::opener() { return *impl_->opener; }

// ---- loop -------------------------------------------------------------------

void GtkShell::move_pages_to_application_data() {
    run_on_main([this] { impl_->move_pages_to(application_engine_folder); });
}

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

} // namespace vade::gtk
