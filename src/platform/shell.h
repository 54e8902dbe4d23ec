// The desktop shell: windows, their webviews, the page bridge and the event
// loop. One interface, one backend per platform (WebKitGTK for the product, a
// loopback HTTP bridge for page tests, an in-process fake for unit tests).
// Everything the workbench needs from a window system goes through here.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/json.h"
#include "platform/dialogs.h"

namespace vade {

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// A rectangle inside a window's page area, in physical pixels.
struct Bounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// How a window is made. Sizes are logical (device-independent) pixels.
struct WindowConfig {
    std::string label;
    std::string page;   // path of the entry page in the asset store, served from the app origin
    std::string title;
    Size inner_size;
    Size min_inner_size;
    std::optional<Size> max_inner_size;
    bool center = true;
    bool decorations = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool focused = true;
    bool focusable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool drag_drop = true;   // whether the shell itself takes files dropped on the window
    Rgba background;
    bool shadow = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
};

// The argument of a page's call: a JSON value, or raw bytes when the page
// sent a binary payload.
using InvokeBody = std::variant<json, std::vector<std::uint8_t>>;

// The one-shot answer channel of a call. Copies share the channel; only the
// first resolve or reject goes to the page, later ones are dropped and
// return false. Safe from any thread.
class InvokeReply {
public:
    // ok = true resolves the page's promise with the JSON text, false rejects it.
    using Sink = std::function<void(bool ok, std::string json_text)>;

    explicit InvokeReply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

    bool resolve(std::string json_text) const { return send(true, std::move(json_text)); }
    bool reject(std::string json_text) const { return send(false, std::move(json_text)); }
    bool resolve(const json& v) const { return resolve(dump_json(v)); }
    bool resolve(const ordered_json& v) const { return resolve(dump_json(v)); }
    bool resolve(const RawJson& v) const { return resolve(v.text); }
    // Every error of the command surface is a text: the page receives a JSON string.
    bool reject_text(std::string_view text) const { return reject(dump_json(json(std::string(text)))); }

    bool answered() const { return state_->sent.load(std::memory_order_acquire); }

private:
    struct State {
        explicit State(Sink s) : sink(std::move(s)) {}
        std::atomic<bool> sent{false};
        Sink sink;
    };
    bool send(bool ok, std::string text) const {
        if (state_->sent.exchange(true, std::memory_order_acq_rel)) return false;
        state_->sink(ok, std::move(text));
        return true;
    }
    std::shared_ptr<State> state_;
};

// One command call from a page, as the backend delivers it.
struct Invoke {
    std::string command;     // "workspace_request", or "plugin:window|minimize" for the shell's own
    InvokeBody body;
    std::string window;      // label of the window that holds the calling webview
    std::string webview;     // label of the calling webview
    bool local_origin = false;   // the calling document is served from the app origin
    InvokeReply reply;
};

// Delivered on the event-loop thread for every call of a page; the handler
// answers through call.reply, now or later from any thread.
using InvokeHandler = std::function<void(Invoke call)>;

// What the app protocol answers for one request path.
struct ServedAsset {
    std::string body;
    std::string content_type;
    std::optional<std::string> content_security_policy;
};
using AssetResolver = std::function<ServedAsset(std::string_view request_path)>;

// A webview placed inside a window over part of its page: no page bridge, no
// app protocol, its own ephemeral browsing data.
struct ChildWebview {
    std::string label;    // unique among all webviews
    std::string window;   // the window it is placed in
    std::string url;
    Bounds bounds;
    // Asked before every navigation of the child's own document; false cancels it silently.
    std::function<bool(std::string_view url)> navigation_filter;
    // Escape pressed (without Alt) inside the child: the key never reaches the page.
    std::function<void()> on_escape;
};

struct WebviewInfo {
    std::string label;
    std::string window;
    bool child = false;
    friend bool operator==(const WebviewInfo&, const WebviewInfo&) = default;
};

// Process-wide objects shared by every command, one per type. The first value
// of a type stays; later ones are refused.
class ManagedState {
public:
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mu_);
        return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }
    // Null when nothing of that type is managed.
    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mu_);
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mu_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

class Shell {
public:
    virtual ~Shell() = default;

    ManagedState& state() { return state_; }

    // Origin of the pages ("app://localhost" and the like) and of the IPC
    // transport, as the content security policy names them.
    virtual std::string app_origin() const = 0;
    virtual std::string ipc_origin() const = 0;

    // Set before run(): where page calls go, and what the app protocol serves.
    virtual void set_invoke_handler(InvokeHandler handler) = 0;
    virtual void set_asset_resolver(AssetResolver resolver) = 0;
    // Asked on the loop thread when the user closes a window; false keeps it open.
    virtual void set_close_handler(std::function<bool(const std::string& window)> handler) = 0;

    // Windows, by label. Loop thread only.
    virtual std::expected<void, std::string> create_window(const WindowConfig& config) = 0;
    virtual std::vector<std::string> windows() const = 0;
    virtual std::expected<Size, std::string> inner_size(const std::string& window) const = 0;   // physical pixels
    virtual std::expected<void, std::string> hide_window(const std::string& window) = 0;
    virtual std::expected<void, std::string> destroy_window(const std::string& window) = 0;
    // Turns off the window page's developer tools, default context menu and
    // browser accelerator keys. Loop thread only.
    virtual std::expected<void, std::string> configure_webview(const std::string& window) {
        (void)window;
        return {};
    }

    // The update lab that has become the application: its window's page
    // keeps its website data and cache where the application's pages keep
    // theirs in every start, and is loaded again there. Any thread; the work
    // happens on the loop thread. A backend that keeps nothing on disk has
    // nothing to move.
    virtual void move_pages_to_application_data() {}

    // What a page's own title bar does to its window. The page's arguments
    // are read and checked above this interface (shell/window_commands), so
    // a backend only does the operation. Unknown windows are errors. Any
    // thread; the work happens on the loop thread.
    virtual std::expected<void, std::string> minimize_window(const std::string& window) = 0;
    virtual std::expected<void, std::string> toggle_maximized(const std::string& window) = 0;
    virtual std::expected<bool, std::string> is_maximized(const std::string& window) const = 0;
    virtual std::expected<bool, std::string> is_fullscreen(const std::string& window) const = 0;
    virtual std::expected<void, std::string> set_fullscreen(const std::string& window, bool fullscreen) = 0;
    // Moves the window with the pointer while its button is held.
    virtual std::expected<void, std::string> start_dragging(const std::string& window) = 0;
    // As the user closing the window from outside: the close handler decides,
    // later on the loop thread, whether it goes.
    virtual void request_close(const std::string& window) = 0;

    // Event subscriptions of the page shown in a webview. `handler` is the
    // page's id for its kept callback; the answer is the subscription's id,
    // which each delivered event carries. Removing an unknown subscription
    // does nothing. Loop thread, while the page's call is being delivered.
    virtual std::expected<std::uint32_t, std::string> listen(const std::string& webview, const std::string& event,
                                                             std::uint32_t handler) = 0;
    virtual void unlisten(const std::string& webview, const std::string& event, std::uint32_t id) = 0;

    // Every webview (a window's page and the child webviews), by label.
    virtual std::vector<WebviewInfo> webviews() const = 0;

    // Events to the pages; the payload is JSON text. emit reaches every page
    // webview, emit_to the one webview with that label. Any thread.
    virtual void emit(std::string_view event, std::string payload) = 0;
    virtual void emit_to(std::string_view webview, std::string_view event, std::string payload) = 0;

    // Child webviews. Creation fails when the label is taken or the window is unknown.
    virtual std::expected<void, std::string> create_child_webview(ChildWebview child) = 0;
    virtual std::expected<void, std::string> set_child_bounds(const std::string& label, Bounds bounds) = 0;
    virtual std::expected<void, std::string> close_child_webview(const std::string& label) = 0;

    // Runs fn on the event-loop thread; any thread may call it.
    virtual void run_on_main(std::function<void()> fn) = 0;
    // Ends the event loop; run() then returns the code. Any thread.
    virtual void exit(int code) = 0;
    // Runs the event loop until the last window is gone (0) or exit(code).
    virtual int run() = 0;

    virtual Dialogs& dialogs() = 0;
    virtual Opener& opener() = 0;

private:
    ManagedState state_;
};

} // namespace vade
