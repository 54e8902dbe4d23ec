// An in-process shell for unit tests: no display, no page. Tests play the
// page (invoke), read what the pages would have received (events, answers)
// and drive the loop by hand.
#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <set>

#include "platform/shell.h"
#include "support/hang_bound.h"
#include "support/scripted_dialogs.h"

namespace vade::testing {

// What the page's promise settled with.
struct Answer {
    // Defaults to false; call() also returns false with the text "\"no answer\"" when the handler
    // never replies, so the text is still valid JSON.
    bool ok = false;
    std::string text;   // JSON text
    // Parses the text again on every call. For the hang answer from call(), this yields the JSON
    // string no answer.
    json value() const { return json::parse(text); }
};

// Recorded by emit() with an empty target and by emit_to() with the webview label as target, in
// the order sent.
struct SentEvent {
    std::string target;   // empty: every page
    std::string name;
    std::string payload;
};

// One mutex, mu_, guards all state. cv_ wakes run() for queued work or an exit. emitted_ wakes the
// waiters for windows and events.
class FakeShell final : public Shell {
public:
    std::string app_origin() const override { return "app://localhost"; }
    std::string ipc_origin() const override { return "ipc://localhost"; }

    void set_invoke_handler(InvokeHandler h) override { handler_ = std::move(h); }
    void set_asset_resolver(AssetResolver r) override { resolver_ = std::move(r); }
    void set_close_handler(std::function<bool(const std::string&)> h) override { close_handler_ = std::move(h); }

    // A duplicate label is refused. Otherwise the window gets a top-level webview with the same
    // label (flag false, not a child), and emitted_ is notified so wait_for_window wakes.
    std::expected<void, std::string> create_window(const WindowConfig& config) override {
        std::lock_guard lock(mu_);
        if (windows_.contains(config.label)) return std::unexpected("a window labelled " + config.label + " exists");
        windows_[config.label] = config;
        webviews_.push_back({config.label, config.label, false});
        emitted_.notify_all();
        return {};
    }
    // Waits for the first window, as a start-up on another thread opens it.
    std::vector<std::string> wait_for_window() const {
        {
            std::unique_lock lock(mu_);
            // Returns after hang_bound even if no window came, so the list below may then be
            // empty. The lock is dropped before windows(), which locks mu_ again; holding it would
            // deadlock on a non-recursive mutex.
            emitted_.wait_for(lock, hang_bound, [&] { return !windows_.empty(); });
        }
        return windows();
    }
    std::vector<std::string> windows() const override {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        // windows_ is a std::map, so labels come back sorted rather than in creation order.
        for (auto& [label, _] : windows_) out.push_back(label);
        return out;
    }
    std::optional<WindowConfig> window_config(const std::string& label) const {
        std::lock_guard lock(mu_);
        auto it = windows_.find(label);
        // Gives a copy, so later changes to the window do not show in it.
        return it == windows_.end() ? std::nullopt : std::optional(it->second);
    }
    std::expected<Size, std::string> inner_size(const std::string& window) const override {
        std::lock_guard lock(mu_);
        auto it = windows_.find(window);
        if (it == windows_.end()) return std::unexpected("no window " + window);
        return it->second.inner_size;
    }
    std::expected<void, std::string> hide_window(const std::string& window) override {
        std::lock_guard lock(mu_);
        auto it = windows_.find(window);
        if (it == windows_.end()) return std::unexpected("no window " + window);
        it->second.visible = false;
        return {};
    }
    std::expected<void, std::string> destroy_window(const std::string& window) override {
        std::lock_guard lock(mu_);
        // Removes every webview and child listed under this window, top-level and child alike.
        // Closing the last window calls stop(0), which ends run() with 0 unless an exit code was
        // already set.
        if (!windows_.erase(window)) return std::unexpected("no window " + window);
        std::erase_if(webviews_, [&](const WebviewInfo& w) { return w.window == window; });
        std::erase_if(children_, [&](const auto& c) { return c.second.window == window; });
        if (windows_.empty()) stop(0);
        return {};
    }

    std::vector<WebviewInfo> webviews() const override {
        std::lock_guard lock(mu_);
        return webviews_;
    }

    // The title bar's operations on a simulated window; each is logged as
    // "<operation> <window>".
    std::expected<void, std::string> minimize_window(const std::string& window) override {
        // Logs only when the window exists. Minimizing is kept in minimized_, not in the config.
        return on_window(window, "minimize", [&](WindowConfig&) { minimized_.insert(window); });
    }
    std::expected<void, std::string> toggle_maximized(const std::string& window) override {
        // Maximizing or restoring also clears the minimized mark, so minimized() turns false
        // afterwards.
        return on_window(window, "toggle_maximized", [&](WindowConfig& w) {
            w.maximized = !w.maximized;
            minimized_.erase(window);
        });
    }
    std::expected<bool, std::string> is_maximized(const std::string& window) const override {
        std::lock_guard lock(mu_);
        auto it = windows_.find(window);
        if (it == windows_.end()) return std::unexpected("no window " + window);
        return it->second.maximized;
    }
    std::expected<bool, std::string> is_fullscreen(const std::string& window) const override {
        std::lock_guard lock(mu_);
        auto it = windows_.find(window);
        if (it == windows_.end()) return std::unexpected("no window " + window);
        return it->second.fullscreen;
    }
    std::expected<void, std::string> set_fullscreen(const std::string& window, bool fullscreen) override {
        // The logged op carries the flag, e.g. "set_fullscreen true main".
        return on_window(window, fullscreen ? "set_fullscreen true" : "set_fullscreen false",
                         [&](WindowConfig& w) { w.fullscreen = fullscreen; });
    }
    std::expected<void, std::string> start_dragging(const std::string& window) override {
        return on_window(window, "start_dragging", [](WindowConfig&) {});
    }
    // The request is logged even for an unknown window. It then goes through close_as_user, so the
    // close handler can keep the window open; the result is dropped.
    void request_close(const std::string& window) override {
        {
            std::lock_guard lock(mu_);
            window_ops_.push_back("request_close " + window);
        }
        (void)close_as_user(window);
    }
    void move_pages_to_application_data() override {
        std::lock_guard lock(mu_);
        window_ops_.push_back("move_pages_to_application_data");
    }
    bool minimized(const std::string& window) const {
        std::lock_guard lock(mu_);
        return minimized_.contains(window);
    }
    std::vector<std::string> window_ops() const {
        std::lock_guard lock(mu_);
        return window_ops_;
    }

    // The defaulted == lets a test compare whole entries from subscriptions().
    struct Subscription {
        std::string webview;
        std::string event;
        std::uint32_t handler = 0;
        friend bool operator==(const Subscription&, const Subscription&) = default;
    };
    std::expected<std::uint32_t, std::string> listen(const std::string& webview, const std::string& event,
                                                     std::uint32_t handler) override {
        std::lock_guard lock(mu_);
        // Ids start at 1 and only increase, so an id freed by unlisten is never handed out again.
        std::uint32_t id = next_subscription_++;
        subscriptions_[id] = {webview, event, handler};
        return id;
    }
    void unlisten(const std::string& webview, const std::string& event, std::uint32_t id) override {
        std::lock_guard lock(mu_);
        auto it = subscriptions_.find(id);
        // Erases only when the webview and event match those the id was given with; any mismatch
        // or unknown id is ignored without error.
        if (it != subscriptions_.end() && it->second.webview == webview && it->second.event == event)
            subscriptions_.erase(it);
    }
    std::map<std::uint32_t, Subscription> subscriptions() const {
        std::lock_guard lock(mu_);
        return subscriptions_;
    }

    // An empty target stands for every page, as in SentEvent.
    void emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mu_);
        events_.push_back({"", std::string(event), std::move(payload)});
        emitted_.notify_all();
    }
    void emit_to(std::string_view webview, std::string_view event, std::string payload) override {
        std::lock_guard lock(mu_);
        events_.push_back({std::string(webview), std::string(event), std::move(payload)});
        emitted_.notify_all();
    }
    std::vector<SentEvent> events() const {
        std::lock_guard lock(mu_);
        return events_;
    }
    // Waits until `seen` accepts the events sent so far, looked at again at
    // each one sent; false only when a hang reached the bound. `seen` runs
    // under the shell's lock: it may read what it is given, call nothing.
    bool wait_for_events(const std::function<bool(const std::vector<SentEvent>&)>& seen,
                         std::chrono::milliseconds bound = hang_bound) const {
        std::unique_lock lock(mu_);
        // The predicate is tried before any wait, so events already sent count. It is tried again
        // at each notify from emit, emit_to or create_window. At the bound the last result is
        // returned.
        return emitted_.wait_for(lock, bound, [&] { return seen(events_); });
    }

    // The parent window must exist. The label must be unused among all webviews, top-level ones
    // included, so a child cannot take a window's label.
    std::expected<void, std::string> create_child_webview(ChildWebview child) override {
        std::lock_guard lock(mu_);
        if (!windows_.contains(child.window)) return std::unexpected("no window " + child.window);
        for (auto& w : webviews_)
            if (w.label == child.label) return std::unexpected("a webview labelled " + child.label + " exists");
        // Flag true marks a child, as opposed to the false that create_window gives top-level
        // webviews.
        webviews_.push_back({child.label, child.window, true});
        children_[child.label] = std::move(child);
        return {};
    }
    std::expected<void, std::string> set_child_bounds(const std::string& label, Bounds bounds) override {
        std::lock_guard lock(mu_);
        auto it = children_.find(label);
        if (it == children_.end()) return std::unexpected("no webview " + label);
        it->second.bounds = bounds;
        return {};
    }
    std::expected<void, std::string> close_child_webview(const std::string& label) override {
        std::lock_guard lock(mu_);
        // Removes the child from both children_ and webviews_. Labels of top-level webviews are
        // not in children_ and so are refused.
        if (!children_.erase(label)) return std::unexpected("no webview " + label);
        std::erase_if(webviews_, [&](const WebviewInfo& w) { return w.label == label; });
        return {};
    }
    std::optional<ChildWebview> child(const std::string& label) const {
        std::lock_guard lock(mu_);
        auto it = children_.find(label);
        return it == children_.end() ? std::nullopt : std::optional(it->second);
    }
    // What the child's engine would ask before navigating; true when it may go on.
    bool navigate_child(const std::string& label, std::string_view url) {
        // child() returns a copy taken under the lock, so the filter runs unlocked and may call
        // back into the shell. An unknown child gives false; a child without a filter may go
        // anywhere.
        auto c = child(label);
        return c && (!c->navigation_filter || c->navigation_filter(url));
    }
    void press_escape_in(const std::string& label) {
        auto c = child(label);
        // Does nothing when the child is unknown or has no on_escape.
        if (c && c->on_escape) c->on_escape();
    }

    void run_on_main(std::function<void()> fn) override {
        std::lock_guard lock(mu_);
        // Only queues the work; nothing runs until run() or drain() is called on some thread.
        queue_.push_back(std::move(fn));
        cv_.notify_all();
    }
    void exit(int code) override {
        std::lock_guard lock(mu_);
        stop(code);
    }
    // Runs queued main-thread work until exit or the last window is gone.
    int run() override {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mu_);
                // The exit code is checked before the queue, so work still queued after an exit is
                // left unrun.
                cv_.wait(lock, [&] { return exit_code_ || !queue_.empty(); });
                if (exit_code_) return *exit_code_;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            // Runs without the lock, so the work may queue more work, emit, or close windows
            // without deadlocking.
            fn();
        }
    }
    // Runs what is queued for the main thread now, without waiting.
    void drain() {
        // Also runs work that queued work adds during the same call. It ignores the exit code and
        // runs until the queue is empty.
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mu_);
                if (queue_.empty()) return;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
    }

    Dialogs& dialogs() override { return dialogs_; }
    Opener& opener() override { return opener_; }
    ScriptedDialogs& scripted_dialogs() { return dialogs_; }
    RecordingOpener& recording_opener() { return opener_; }

    // Plays the page: sends one call as the backend would deliver it and
    // gives the future answer.
    std::future<Answer> invoke(std::string command, InvokeBody body = json::object(), std::string window = "main",
                               std::string webview = "", bool local_origin = true) {
        // Shared ownership lets the reply callback keep the promise alive after invoke returns. A
        // second reply would throw std::future_error, because a promise is set only once.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        // The default webview is the window's own top-level one, which create_window labels like
        // the window.
        if (webview.empty()) webview = window;
        InvokeReply reply([promise](bool ok, std::string text) { promise->set_value({ok, std::move(text)}); });
        // The handler runs at once on the calling thread; one must have been set, since calling an
        // empty std::function throws std::bad_function_call.
        handler_(Invoke{std::move(command), std::move(body), std::move(window), std::move(webview), local_origin, reply});
        return future;
    }
    // As invoke, waiting for the answer (a hang fails the call).
    Answer call(std::string command, InvokeBody body = json::object(), std::string window = "main",
                bool local_origin = true) {
        // The empty webview means the window's own top-level webview.
        auto f = invoke(std::move(command), std::move(body), std::move(window), "", local_origin);
        // On a hang this returns instead of blocking forever, and its text is still parseable
        // JSON.
        if (f.wait_for(hang_bound) != std::future_status::ready) return {false, "\"no answer\""};
        return f.get();
    }

    // Needs set_asset_resolver first; the resolver runs unlocked on the caller's thread.
    ServedAsset request(std::string_view path) const { return resolver_(path); }
    // The user closes the window from outside; true when it went at once.
    bool close_as_user(const std::string& window) {
        // With no close handler the window always goes. A handler returning false keeps it open,
        // and destroy_window is never reached.
        if (close_handler_ && !close_handler_(window)) return false;
        // False also when the window does not exist.
        return destroy_window(window).has_value();
    }
    std::optional<int> exit_code() const {
        std::lock_guard lock(mu_);
        return exit_code_;
    }

private:
    template <class Op>
    std::expected<void, std::string> on_window(const std::string& window, std::string op, Op change) {
        std::lock_guard lock(mu_);
        auto it = windows_.find(window);
        if (it == windows_.end()) return std::unexpected("no window " + window);
        change(it->second);
        window_ops_.push_back(op + " " + window);
        return {};
    }
    void stop(int code) {
        // The first code wins: a later exit() or last-window close does not overwrite it. Callers
        // already hold mu_.
        if (!exit_code_) exit_code_ = code;
        cv_.notify_all();
    }

    // Mutable so that const readers can lock it.
    mutable std::mutex mu_;
    std::condition_variable cv_;
    // Mutable because const methods such as wait_for_events wait on it.
    mutable std::condition_variable emitted_;
    InvokeHandler handler_;
    AssetResolver resolver_;
    std::function<bool(const std::string&)> close_handler_;
    std::map<std::string, WindowConfig> windows_;
    // Holds both top-level webviews and children, in creation order; the third field tells them
    // apart.
    std::vector<WebviewInfo> webviews_;
    std::map<std::string, ChildWebview> children_;
    std::vector<SentEvent> events_;
    std::vector<std::string> window_ops_;
    std::set<std::string> minimized_;
    std::map<std::uint32_t, Subscription> subscriptions_;
    std::uint32_t next_subscription_ = 1;
    std::deque<std::function<void()>> queue_;
    // Empty until exit() or the last window closing; run() returns it.
    std::optional<int> exit_code_;
    ScriptedDialogs dialogs_;
    RecordingOpener opener_;
};

} // namespace vade::testing
