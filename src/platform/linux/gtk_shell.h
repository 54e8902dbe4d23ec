// The product's shell: GTK 3 windows holding WebKitGTK webviews. The pages
// come from the app URI scheme, talk to the native side through a
// script-message channel and hear events through the page bridge. Service
// pages run in child webviews of a separate, ephemeral web context that has
// neither the bridge nor the app scheme.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/shell.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace vade::gtk {

// What a watcher from outside the product (the window tests) hears of the
// shell, on the loop thread. The product sets none.
class ShellWatcher {
public:
    virtual ~ShellWatcher() = default;
    // A new window's page content with the bridge in place; the watcher may
    // add scripts and message handlers of its own.
    virtual void page_content(const std::string& window, WebKitUserContentManager* content) = 0;
    virtual void load_finished(const std::string& window) = 0;
    virtual void invoked(const std::string& window, const std::string& command) = 0;
    // "context-menu", "inspector", "navigation …"
    virtual void refused(const std::string& what) = 0;
};

class GtkShell final : public Shell {
public:
    // The folder under the data root where the pages' engine keeps its
    // website data and cache: the application's, whatever the start, and the
    // update lab's apart from it for its own window, because the lab's engine
    // is still running while the release it started has its own. A lab that
    // becomes the application moves its page to the application's.
    static constexpr std::string_view application_engine_folder = "webview";
    static constexpr std::string_view updater_engine_folder = "webview-updater";

    // Opens the display; an error when there is none.
    static std::expected<std::unique_ptr<GtkShell>, std::string> create(
        int& argc, char**& argv, std::string_view engine_folder = application_engine_folder);
    ~GtkShell() override;

    std::string app_origin() const override;
    std::string ipc_origin() const override;

    void set_invoke_handler(InvokeHandler handler) override;
    void set_asset_resolver(AssetResolver resolver) override;
    void set_close_handler(std::function<bool(const std::string& window)> handler) override;

    std::expected<void, std::string> create_window(const WindowConfig& config) override;
    std::vector<std::string> windows() const override;
    std::expected<Size, std::string> inner_size(const std::string& window) const override;
    std::expected<void, std::string> hide_window(const std::string& window) override;
    std::expected<void, std::string> destroy_window(const std::string& window) override;
    std::expected<void, std::string> configure_webview(const std::string& window) override;

    std::expected<void, std::string> minimize_window(const std::string& window) override;
    std::expected<void, std::string> toggle_maximized(const std::string& window) override;
    std::expected<bool, std::string> is_maximized(const std::string& window) const override;
    std::expected<bool, std::string> is_fullscreen(const std::string& window) const override;
    std::expected<void, std::string> set_fullscreen(const std::string& window, bool fullscreen) override;
    std::expected<void, std::string> start_dragging(const std::string& window) override;
    // The same request the window frame's close button makes.
    void request_close(const std::string& window) override;
    std::expected<std::uint32_t, std::string> listen(const std::string& webview, const std::string& event,
                                                     std::uint32_t handler) override;
    void unlisten(const std::string& webview, const std::string& event, std::uint32_t id) override;

    std::vector<WebviewInfo> webviews() const override;

    void emit(std::string_view event, std::string payload) override;
    void emit_to(std::string_view webview, std::string_view event, std::string payload) override;

    std::expected<void, std::string> create_child_webview(ChildWebview child) override;
    std::expected<void, std::string> set_child_bounds(const std::string& label, Bounds bounds) override;
    std::expected<void, std::string> close_child_webview(const std::string& label) override;

    void move_pages_to_application_data() override;

    void run_on_main(std::function<void()> fn) override;
    void exit(int code) override;
    int run() override;

    Dialogs& dialogs() override;
    Opener& opener() override;

    // Before the first window (loop thread).
    void set_watcher(std::unique_ptr<ShellWatcher> watcher);

    struct Impl;

private:
    GtkShell();
    std::unique_ptr<Impl> impl_;
};

} // namespace vade::gtk
