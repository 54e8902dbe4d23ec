// A shell backend for browser tests: every window is an HTTP listener on
// 127.0.0.1 that serves the pages as the app protocol does and carries the
// page bridge over plain HTTP (POST per call, Server-Sent Events for events).
// Window state, child webviews, dialogs and the opener are simulated and
// watched through test endpoints. Test-only: it must never be linked into
// the product, since whoever holds the run's token can drive the workbench.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/shell.h"
#include "support/scripted_dialogs.h"

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace vade::bridge {

// The scripted dialogs with one ordered log of every dialog shown (title,
// text, buttons), which the tests read back.
class LoggedDialogs final : public Dialogs {
public:
    void push(testing::ScriptedDialogs::Answer answer) { script_.push(std::move(answer)); }
    json log() const;

    std::expected<bool, std::string> ask(const MessageDialog& dialog) override;
    std::expected<std::optional<std::filesystem::path>, std::string> pick_folder(const FileDialog& dialog) override;
    std::expected<std::optional<std::filesystem::path>, std::string> pick_file(const FileDialog& dialog) override;
    std::expected<std::vector<std::filesystem::path>, std::string> pick_files(const FileDialog& dialog) override;
    std::expected<std::optional<std::filesystem::path>, std::string> pick_save_file(const FileDialog& dialog) override;

private:
    void record(json entry);

    testing::ScriptedDialogs script_;
    mutable std::mutex mu_;
    json log_ = json::array();
};

// The opener's log: what the workbench asked the desktop to open.
class LoggedOpener final : public Opener {
public:
    std::expected<void, std::string> open(const std::string& target) override;
    json log() const;

private:
    mutable std::mutex mu_;
    json log_ = json::array();
};

// One answer of the dialog script: true/false for a question, {"error": text}
// for a dialog that fails, {"path": p} or null for a single pick, {"paths": [..]}.
std::expected<testing::ScriptedDialogs::Answer, std::string> dialog_answer(const json& value);

class BridgeShell final : public Shell {
public:
    // `token` is the run's secret: every request but the page's entry must
    // carry it. `page_script` is the page bridge; each window's copy has
    // __VADE_WINDOW_LABEL__ replaced by its label as a JSON string.
    BridgeShell(std::string token, std::string page_script);
    ~BridgeShell() override;

    std::string app_origin() const override;

    // A test route of the harness's own (token and Origin guarded like the
    // rest): answers {status, JSON} for a request body and its query. Added
    // before the first window is created.
    using TestRoute = std::function<std::pair<int, json>(const std::string& body, const std::multimap<std::string, std::string>& query)>;
    void add_test_route(std::string method, std::string path, TestRoute route) {
        test_routes_.push_back({std::move(method), std::move(path), std::move(route)});
    }
    // The pages reach the bridge on their own origin, whichever port their window has.
    std::string ipc_origin() const override { return "'self'"; }

    void set_invoke_handler(InvokeHandler handler) override { handler_ = std::move(handler); }
    void set_asset_resolver(AssetResolver resolver) override { resolver_ = std::move(resolver); }
    void set_close_handler(std::function<bool(const std::string&)> handler) override {
        close_handler_ = std::move(handler);
    }

    std::expected<void, std::string> create_window(const WindowConfig& config) override;
    std::vector<std::string> windows() const override;
    std::expected<Size, std::string> inner_size(const std::string& window) const override;
    std::expected<void, std::string> hide_window(const std::string& window) override;
    std::expected<void, std::string> destroy_window(const std::string& window) override;
    std::vector<WebviewInfo> webviews() const override;

    std::expected<void, std::string> minimize_window(const std::string& window) override;
    std::expected<void, std::string> toggle_maximized(const std::string& window) override;
    std::expected<bool, std::string> is_maximized(const std::string& window) const override;
    std::expected<bool, std::string> is_fullscreen(const std::string& window) const override;
    std::expected<void, std::string> set_fullscreen(const std::string& window, bool fullscreen) override;
    std::expected<void, std::string> start_dragging(const std::string& window) override;
    void request_close(const std::string& window) override;
    std::expected<std::uint32_t, std::string> listen(const std::string& webview, const std::string& event,
                                                     std::uint32_t handler) override;
    void unlisten(const std::string& webview, const std::string& event, std::uint32_t id) override;

    void emit(std::string_view event, std::string payload) override;
    void emit_to(std::string_view webview, std::string_view event, std::string payload) override;

    std::expected<void, std::string> create_child_webview(ChildWebview child) override;
    std::expected<void, std::string> set_child_bounds(const std::string& label, Bounds bounds) override;
    std::expected<void, std::string> close_child_webview(const std::string& label) override;

    void run_on_main(std::function<void()> fn) override;
    void exit(int code) override;
    int run() override;

    Dialogs& dialogs() override { return dialogs_; }
    Opener& opener() override { return opener_; }
    LoggedDialogs& logged_dialogs() { return dialogs_; }
    LoggedOpener& logged_opener() { return opener_; }

    // "http://127.0.0.1:PORT" of a window's listener.
    std::expected<std::string, std::string> origin_of(const std::string& window) const;
    // Stops every listener and joins its threads; calls still waiting are answered 503.
    void shutdown();

private:
    struct Listener;
    struct Page;

    // One handler per route; serve() installs them on a window's listener.
    using Request = httplib::Request;
    using Response = httplib::Response;
    void serve(Listener& l);
    // Whatever the route; false once it has answered the refusal.
    bool admitted(Listener& l, const Request& req, Response& res);
    void enter(Listener& l, const Request& req, Response& res);
    void bridge_script(Listener& l, const Request& req, Response& res);
    void ipc(Listener& l, const Request& req, Response& res);
    void events(Listener& l, const Request& req, Response& res);
    void state_route(Listener& l, const Request& req, Response& res);
    void webviews_route(Listener& l, const Request& req, Response& res);
    void dialog_log(Listener& l, const Request& req, Response& res);
    void opened_log(Listener& l, const Request& req, Response& res);
    void queue_dialog_answers(Listener& l, const Request& req, Response& res);
    void navigate(Listener& l, const Request& req, Response& res);
    void press_key(Listener& l, const Request& req, Response& res);
    void resize(Listener& l, const Request& req, Response& res);
    void close_from_outside(Listener& l, const Request& req, Response& res);
    void app_protocol(Listener& l, const Request& req, Response& res);
    void handle_invoke(Listener& l, const std::string& command, const std::string& page_id, InvokeBody body,
                       std::string& status_body, int& status);
    json test_state() const;
    json webview_list() const;
    std::shared_ptr<Page> page(const std::string& id, const std::string& window);
    void deliver(const std::string& window_filter, bool all, std::string_view event, const std::string& payload);
    void window_resized(const std::string& window);
    // Runs op on the window's simulated state, under the shell's lock.
    template <class T, class Op>
    std::expected<T, std::string> with_window(const std::string& window, Op op) const;
    // Runs fn on the loop thread and waits for it; false when the loop is gone.
    bool on_main(std::function<void()> fn);

    std::string token_;
    std::string page_script_;
    InvokeHandler handler_;
    AssetResolver resolver_;
    std::function<bool(const std::string&)> close_handler_;
    struct ExtraRoute {
        std::string method, path;
        TestRoute route;
    };
    std::vector<ExtraRoute> test_routes_;

    mutable std::mutex mu_;
    std::condition_variable cv_;          // the loop's queue
    std::condition_variable events_cv_;   // the pages' event queues
    std::map<std::string, std::unique_ptr<Listener>> listeners_;
    std::vector<std::unique_ptr<Listener>> closed_;   // stopped, joined at shutdown
    std::map<std::string, ChildWebview> children_;
    std::map<std::string, std::shared_ptr<Page>> pages_;
    std::deque<std::function<void()>> queue_;
    std::optional<int> exit_code_;
    bool stopping_ = false;
    bool loop_running_ = false;
    std::uint32_t next_listener_id_ = 1;
    std::string current_page_;   // the page whose call the loop thread is running

    LoggedDialogs dialogs_;
    LoggedOpener opener_;
};

} // namespace vade::bridge
