#include "bridge/bridge_shell.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <span>

#include "base/ascii.h"

namespace vade::bridge {
namespace {

using namespace std::chrono_literals;

// Cookie set by /__vade/enter that carries the run's token; admitted() reads it only when the
// request has no token header.
constexpr std::string_view cookie_name = "vade_bridge";
constexpr std::string_view token_header = "X-Vade-Token";
// Header naming the calling page, so listen() knows which page's queue should receive the events.
constexpr std::string_view page_header = "X-Vade-Page";
// create_window replaces the first occurrence with the window label as a JSON string literal, e.g.
// main becomes "main" with quotes.
constexpr std::string_view label_placeholder = "__VADE_WINDOW_LABEL__";
// A page that stops reading its events loses the oldest past this many.
constexpr std::size_t max_queued_events = 10000;
// 64u << 20 is 67,108,864 bytes, the largest request body the server accepts.
constexpr std::size_t max_body_bytes = 64u << 20;

// Unequal lengths return at once; for equal lengths every byte is visited, so the loop's running
// time does not depend on where the first difference lies.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // XOR is zero only for equal bytes and OR keeps any nonzero bit, so "ab" against "ac" leaves
    // diff nonzero.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Splits e.g. "a=1; vade_bridge=xyz" on ';', trims leading spaces and returns the value of the
// first item whose name matches exactly; "vade_bridgeX=1" is skipped because the character after
// the name is not '='. No match gives an empty string.
std::string cookie_value(const httplib::Request& req, std::string_view name) {
    const std::string header = req.get_header_value("Cookie");
    std::string_view cookies = header;
    while (!cookies.empty()) {
        auto end = cookies.find(';');
        auto item = cookies.substr(0, end);
        while (item.starts_with(' ')) item.remove_prefix(1);
        if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=')
            return std::string(item.substr(name.size() + 1));
        // The last item has no ';' after it, so find gave npos and the walk ends here.
        if (end == std::string_view::npos) break;
        cookies.remove_prefix(end + 1);
    }
    return {};
}

// Exactly one header of that name with exactly that value.
bool single_header_is(const httplib::Request& req, const char* name, std::string_view value) {
    // Requiring a count of one refuses a request that repeats the header, even when one copy has
    // the expected value.
    return req.get_header_value_count(name) == 1 && req.get_header_value(name) == value;
}

// JSON replies always carry no-store, so a browser never reuses an earlier answer.
void answer(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(dump_json(body), "application/json");
}

void refuse(httplib::Response& res, int status, std::string_view why) {
    res.status = status;
    res.set_content(std::string(why) + "\n", "text/plain");
}

// Accepts 1 to 64 characters, each an ASCII letter, digit or '-'; anything else, including an
// empty id, is refused.
bool valid_page_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!is_ascii_alnum(c) && c != '-') return false;
    return true;
}

// Each newline in data starts a new "data: " line and a blank line ends the event, so "a\nb"
// becomes "data: a\ndata: b\n\n".
std::string sse_message(std::string_view data) {
    std::string out = "data: ";
    for (char c : data) {
        if (c == '\n') out += "\ndata: ";
        else out += c;
    }
    return out + "\n\n";
}

json size_json(Size s) { return json{{"width", s.width}, {"height", s.height}}; }

json bounds_json(const Bounds& b) {
    return json{{"x", b.x}, {"y", b.y}, {"width", b.width}, {"height", b.height}};
}

// Waits for an answer that any thread may give, giving up when `gone` says so.
struct PendingAnswer {
    std::mutex mu;
    std::condition_variable cv;
    // Holds the ok flag and the raw JSON text of the reply; empty until the InvokeReply callback
    // fills it.
    std::optional<std::pair<bool, std::string>> value;
};

} // namespace

// ---- dialogs and opener -----------------------------------------------------------

std::expected<testing::ScriptedDialogs::Answer, std::string> dialog_answer(const json& value) {
    using Answer = testing::ScriptedDialogs::Answer;
    // A boolean answers a message dialog and null is a cancelled picker; an object must have
    // exactly one key, so {"path":"a","x":1} falls through to the error.
    if (value.is_boolean()) return Answer(value.get<bool>());
    if (value.is_null()) return Answer(std::optional<std::filesystem::path>{});
    if (value.is_object() && value.size() == 1) {
        if (value.contains("error") && value["error"].is_string()) return Answer(value["error"].get<std::string>());
        if (value.contains("path") && value["path"].is_string())
            return Answer(std::optional<std::filesystem::path>(value["path"].get<std::string>()));
        if (value.contains("paths") && value["paths"].is_array()) {
            std::vector<std::filesystem::path> paths;
            for (const auto& p : value["paths"]) {
                // One non-text entry refuses the whole list rather than dropping that entry.
                if (!p.is_string()) return std::unexpected("every path must be a text");
                paths.emplace_back(p.get<std::string>());
            }
            return Answer(std::move(paths));
        }
    }
    // The refusal quotes the value it could not map, as JSON.
    return std::unexpected("a dialog answer is true, false, null, {\"error\"}, {\"path\"} or {\"paths\"}: " +
                           dump_json(value));
}

// Appends under mu_ so dialogs asked from any thread keep one ordered log; log() hands back a copy
// taken under the same lock.
void LoggedDialogs::record(json entry) {
    std::lock_guard lock(mu_);
    log_.push_back(std::move(entry));
}

json LoggedDialogs::log() const {
    std::lock_guard lock(mu_);
    return log_;
}

std::expected<bool, std::string> LoggedDialogs::ask(const MessageDialog& d) {
    // Indexed by the enum's integer value, so the order here must follow the order of its kinds.
    static constexpr const char* kinds[] = {"info", "warning", "error"};
    json buttons = json::array();
    // Only labels that are set appear, so a dialog with neither label logs an empty buttons array.
    if (!d.accept_label.empty()) buttons.push_back(d.accept_label);
    if (!d.refuse_label.empty()) buttons.push_back(d.refuse_label);
    record({{"dialog", "message"},
            {"title", d.title},
            {"text", d.text},
            {"kind", kinds[static_cast<int>(d.kind)]},
            {"buttons", buttons}});
    // The call is logged before the scripted answer is taken, so the log shows it even when the
    // script has no answer.
    return script_.ask(d);
}

namespace {
// Shared log shape for the four pickers; folder is JSON null when the dialog names none.
json picker_entry(std::string_view kind, const FileDialog& d) {
    json filters = json::array();
    for (const auto& f : d.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
    return {{"dialog", kind},
            {"title", d.title},
            {"filters", filters},
            {"file_name", d.file_name},
            {"folder", d.folder ? json(d.folder->string()) : json(nullptr)}};
}
} // namespace

// Each picker records its own kind and then defers to the script, as ask() does.
std::expected<std::optional<std::filesystem::path>, std::string> LoggedDialogs::pick_folder(const FileDialog& d) {
    record(picker_entry("pick_folder", d));
    return script_.pick_folder(d);
}
std::expected<std::optional<std::filesystem::path>, std::string> LoggedDialogs::pick_file(const FileDialog& d) {
    record(picker_entry("pick_file", d));
    return script_.pick_file(d);
}
std::expected<std::vector<std::filesystem::path>, std::string> LoggedDialogs::pick_files(const FileDialog& d) {
    record(picker_entry("pick_files", d));
    return script_.pick_files(d);
}
std::expected<std::optional<std::filesystem::path>, std::string> LoggedDialogs::pick_save_file(const FileDialog& d) {
    record(picker_entry("pick_save_file", d));
    return script_.pick_save_file(d);
}

// Opening only records the target, so it succeeds for any text.
std::expected<void, std::string> LoggedOpener::open(const std::string& target) {
    std::lock_guard lock(mu_);
    log_.push_back(target);
    return {};
}

json LoggedOpener::log() const {
    std::lock_guard lock(mu_);
    return log_;
}

// ---- windows and pages --------------------------------------------------------------

struct BridgeShell::Listener {
    WindowConfig config;
    httplib::Server server;
    // Port picked by bind_to_any_port; origin and host below are built from it.
    int port = 0;
    std::string origin;   // http://127.0.0.1:PORT
    std::string host;     // 127.0.0.1:PORT
    std::string script;   // the page bridge for this window
    // Runs the accept loop; joined in shutdown(), never in destroy_window().
    std::thread thread;
    // Simulated window state, under the shell's lock.
    bool maximized = false;
    bool fullscreen = false;
    bool minimized = false;
    bool visible = true;
    // Starts at config.inner_size and changes only through the inner-size test route.
    Size size;
    // Set when the window is destroyed or the shell shuts down; blocked calls and event streams
    // poll it to give up.
    bool closed = false;
};

struct BridgeShell::Page {
    // One subscription: id comes from next_listener_id_, handler is the page's number echoed back
    // in each message.
    struct Listen {
        std::uint32_t id;
        std::string event;
        std::uint32_t handler;
    };
    std::string id;
    std::string window;
    std::vector<Listen> listens;
    // Ready-made server-sent messages waiting for the page's event stream, capped at
    // max_queued_events.
    std::deque<std::string> queue;
};

BridgeShell::BridgeShell(std::string token, std::string page_script)
    : token_(std::move(token)), page_script_(std::move(page_script)) {}

// Stops the servers and joins their threads before the members they use go away.
BridgeShell::~BridgeShell() { shutdown(); }

// Gives the origin of the first listener in listeners_ iteration order; with no window it returns
// the address without a port.
std::string BridgeShell::app_origin() const {
    std::lock_guard lock(mu_);
    auto it = listeners_.begin();
    return it == listeners_.end() ? std::string("http://127.0.0.1") : it->second->origin;
}

std::expected<std::string, std::string> BridgeShell::origin_of(const std::string& window) const {
    std::lock_guard lock(mu_);
    auto it = listeners_.find(window);
    if (it == listeners_.end()) return std::unexpected("no window " + window);
    return it->second->origin;
}

// Builds the listener outside mu_ and inserts it only once its server is running, so windows()
// never shows a half-started window.
std::expected<void, std::string> BridgeShell::create_window(const WindowConfig& config) {
    auto l = std::make_unique<Listener>();
    l->config = config;
    l->size = config.inner_size;
    l->maximized = config.maximized;
    l->fullscreen = config.fullscreen;
    l->visible = config.visible;
    {
        std::lock_guard lock(mu_);
        // Refuses once shutdown() has begun and refuses a label already in use.
        if (stopping_) return std::unexpected(std::string("the shell is stopping"));
        if (listeners_.contains(config.label)) return std::unexpected("a window labelled " + config.label + " exists");
    }
    // Each window's server gets a pool of 32 workers; every open event stream holds one worker.
    l->server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    l->server.set_keep_alive_timeout(1);
    l->server.set_payload_max_length(max_body_bytes);
    int listening = -1;
    // Captures the listening socket when the library sets its options, so its queue can be widened
    // below.
    l->server.set_socket_options([&listening](socket_t sock) {
        httplib::default_socket_options(sock);
        listening = sock;
    });
    // A port of zero or less means binding failed.
    l->port = l->server.bind_to_any_port("127.0.0.1");
    if (l->port <= 0) return std::unexpected("cannot listen on 127.0.0.1 for window " + config.label);
    // The library listens with a queue of 5: a page's burst of calls and
    // event streams overflows it, and each refused connection waits a
    // second for its retry. Listening again only sets the queue's length.
    if (listening < 0 || ::listen(listening, SOMAXCONN) != 0)
        return std::unexpected("cannot widen the listen queue for window " + config.label);
    l->host = "127.0.0.1:" + std::to_string(l->port);
    l->origin = "http://" + l->host;
    l->script = page_script_;
    if (auto at = l->script.find(label_placeholder); at != std::string::npos)
        l->script.replace(at, label_placeholder.size(), dump_json(json(config.label)));
    // Routes are installed before the accept thread starts, so no request can arrive before they
    // exist.
    serve(*l);
    // The lambda keeps a pointer to the server inside the heap-allocated Listener, which stays in
    // place when the unique_ptr moves into listeners_.
    l->thread = std::thread([server = &l->server] { server->listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so a window closed at
    // once would leave its listener behind.
    // Only a listener that never starts reaches the bound.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
         !l->server.is_running() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    std::lock_guard lock(mu_);
    listeners_[config.label] = std::move(l);
    return {};
}

std::vector<std::string> BridgeShell::windows() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (auto& [label, _] : listeners_) out.push_back(label);
    return out;
}

std::expected<Size, std::string> BridgeShell::inner_size(const std::string& window) const {
    std::lock_guard lock(mu_);
    auto it = listeners_.find(window);
    if (it == listeners_.end()) return std::unexpected("no window " + window);
    return it->second->size;
}

// Only clears the visible flag; no event reaches the page.
std::expected<void, std::string> BridgeShell::hide_window(const std::string& window) {
    std::lock_guard lock(mu_);
    auto it = listeners_.find(window);
    if (it == listeners_.end()) return std::unexpected("no window " + window);
    it->second->visible = false;
    return {};
}

// The listener moves to closed_ instead of being freed, so its server and thread live until
// shutdown() joins them; the window's children and pages are dropped with it.
std::expected<void, std::string> BridgeShell::destroy_window(const std::string& window) {
    Listener* stopped = nullptr;
    bool last = false;
    {
        std::lock_guard lock(mu_);
        auto it = listeners_.find(window);
        if (it == listeners_.end()) return std::unexpected("no window " + window);
        it->second->closed = true;
        stopped = it->second.get();
        closed_.push_back(std::move(it->second));
        listeners_.erase(it);
        std::erase_if(children_, [&](const auto& c) { return c.second.window == window; });
        std::erase_if(pages_, [&](const auto& p) { return p.second->window == window; });
        last = listeners_.empty();
    }
    // Wakes the window's event streams so they see closed and finish.
    events_cv_.notify_all();
    // Called after mu_ is released, since this server's request handlers take mu_ themselves.
    stopped->server.stop();
    // This is the shell's own exit(): closing the last window makes run() return 0.
    if (last) exit(0);
    return {};
}

// Every window is also a top-level webview with its own label; child webviews are marked true and
// name their parent.
std::vector<WebviewInfo> BridgeShell::webviews() const {
    std::lock_guard lock(mu_);
    std::vector<WebviewInfo> out;
    for (auto& [label, _] : listeners_) out.push_back({label, label, false});
    for (auto& [label, c] : children_) out.push_back({label, c.window, true});
    return out;
}

json BridgeShell::webview_list() const {
    std::lock_guard lock(mu_);
    json out = json::array();
    for (auto& [label, l] : listeners_)
        out.push_back({{"label", label}, {"window", label}, {"child", false}, {"url", l->origin + "/" + l->config.page}});
    for (auto& [label, c] : children_)
        out.push_back({{"label", label}, {"window", c.window}, {"child", true}, {"url", c.url}, {"bounds", bounds_json(c.bounds)}});
    return out;
}

json BridgeShell::test_state() const {
    json windows = json::array();
    {
        // The windows are read in their own block because webview_list() takes mu_ itself.
        std::lock_guard lock(mu_);
        for (auto& [label, l] : listeners_)
            windows.push_back({{"label", label},
                               {"origin", l->origin},
                               {"maximized", l->maximized},
                               {"fullscreen", l->fullscreen},
                               {"minimized", l->minimized},
                               {"visible", l->visible},
                               {"size", size_json(l->size)}});
    }
    return {{"windows", windows},
            {"webviews", webview_list()},
            {"dialogs", dialogs_.log()},
            {"opened", opener_.log()}};
}

// The parent must exist, and the label must be unused by any window or child.
std::expected<void, std::string> BridgeShell::create_child_webview(ChildWebview child) {
    std::lock_guard lock(mu_);
    if (!listeners_.contains(child.window)) return std::unexpected("no window " + child.window);
    if (listeners_.contains(child.label) || children_.contains(child.label))
        return std::unexpected("a webview labelled " + child.label + " exists");
    // The label is copied first because child is moved into the map in the same call.
    auto label = child.label;
    children_.emplace(std::move(label), std::move(child));
    return {};
}

std::expected<void, std::string> BridgeShell::set_child_bounds(const std::string& label, Bounds bounds) {
    std::lock_guard lock(mu_);
    auto it = children_.find(label);
    if (it == children_.end()) return std::unexpected("no webview " + label);
    it->second.bounds = bounds;
    return {};
}

std::expected<void, std::string> BridgeShell::close_child_webview(const std::string& label) {
    std::lock_guard lock(mu_);
    // erase returns 0 for an unknown label.
    if (!children_.erase(label)) return std::unexpected("no webview " + label);
    return {};
}

// ---- events ---------------------------------------------------------------------------

std::shared_ptr<BridgeShell::Page> BridgeShell::page(const std::string& id, const std::string& window) {
    // pages_[id] creates the entry on first use; a page already tied to another window gives
    // nullptr, so an id cannot move between windows.
    std::lock_guard lock(mu_);
    auto& p = pages_[id];
    if (!p) p = std::make_shared<Page>(Page{id, window, {}, {}});
    return p->window == window ? p : nullptr;
}

// One message is queued per matching subscription, so a page listening twice to an event gets it
// twice. payload is spliced in raw and must already be JSON text, e.g.
// {"handler":3,"message":{"event":"x","id":7,"payload":{}}}.
void BridgeShell::deliver(const std::string& webview, bool all, std::string_view event, const std::string& payload) {
    const std::string event_json = dump_json(json(std::string(event)));
    {
        std::lock_guard lock(mu_);
        for (auto& [_, p] : pages_) {
            if (!all && p->window != webview) continue;
            for (const auto& l : p->listens) {
                if (l.event != event) continue;
                p->queue.push_back(sse_message("{\"handler\":" + std::to_string(l.handler) +
                                               ",\"message\":{\"event\":" + event_json +
                                               ",\"id\":" + std::to_string(l.id) + ",\"payload\":" + payload + "}}"));
                // Past 10000 queued messages the oldest is dropped, one per new message.
                if (p->queue.size() > max_queued_events) p->queue.pop_front();
            }
        }
    }
    // Streams are woken after mu_ is released, so they can take it at once.
    events_cv_.notify_all();
}

// emit reaches every page; emit_to reaches only pages whose window label equals webview.
void BridgeShell::emit(std::string_view event, std::string payload) { deliver({}, true, event, payload); }

void BridgeShell::emit_to(std::string_view webview, std::string_view event, std::string payload) {
    deliver(std::string(webview), false, event, payload);
}

void BridgeShell::window_resized(const std::string& window) {
    auto size = inner_size(window);
    // An unknown window sends no event.
    if (size) emit_to(window, "vade://resize", dump_json(size_json(*size)));
}

// ---- the loop -----------------------------------------------------------------------

void BridgeShell::run_on_main(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    // Tasks run in the order queued, one at a time, on whichever thread is inside run().
    queue_.push_back(std::move(fn));
    cv_.notify_all();
}

void BridgeShell::exit(int code) {
    std::lock_guard lock(mu_);
    // The first code wins; later calls only wake the loop again.
    if (!exit_code_) exit_code_ = code;
    cv_.notify_all();
}

int BridgeShell::run() {
    for (;;) {
        std::function<void()> fn;
        {
            std::unique_lock lock(mu_);
            loop_running_ = true;
            // A set exit code wins over waiting tasks, which are then never run.
            cv_.wait(lock, [&] { return exit_code_ || !queue_.empty(); });
            if (exit_code_) {
                loop_running_ = false;
                return *exit_code_;
            }
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        // fn runs without mu_ held, so it may call shell methods that lock it.
        fn();
    }
}

// Returns true once fn has run; false only if the loop stopped, or the shell began stopping,
// without running it.
bool BridgeShell::on_main(std::function<void()> fn) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    run_on_main([fn = std::move(fn), done] {
        fn();
        done->set_value();
    });
    // Until the loop has returned it may still run fn, which may refer to
    // the caller's frame: give up only once it cannot.
    while (finished.wait_for(100ms) != std::future_status::ready) {
        std::lock_guard lock(mu_);
        // Once the loop has left run() it can no longer run fn, so a last look at the future
        // decides the result.
        if (!loop_running_ && (exit_code_ || stopping_)) return finished.wait_for(0s) == std::future_status::ready;
    }
    return true;
}

void BridgeShell::shutdown() {
    // Live and closed listeners are gathered under mu_, then stopped and joined after it is
    // released, since their handlers take mu_.
    std::vector<std::unique_ptr<Listener>> all;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        // Sets exit code 0 unless one is set, so a running run() returns.
        if (!exit_code_) exit_code_ = 0;
        for (auto& [_, l] : listeners_) {
            l->closed = true;
            all.push_back(std::move(l));
        }
        listeners_.clear();
        for (auto& l : closed_) all.push_back(std::move(l));
        closed_.clear();
    }
    cv_.notify_all();
    events_cv_.notify_all();
    for (auto& l : all) l->server.stop();
    for (auto& l : all)
        if (l->thread.joinable()) l->thread.join();
}

// ---- window operations ----------------------------------------------------------------

template <class T, class Op>
std::expected<T, std::string> BridgeShell::with_window(const std::string& window, Op op) const {
    // op runs with mu_ held, so it must not call shell methods that lock mu_ again.
    std::lock_guard lock(mu_);
    auto it = listeners_.find(window);
    if (it == listeners_.end()) return std::unexpected("no window " + window);
    return op(*it->second);
}

std::expected<void, std::string> BridgeShell::minimize_window(const std::string& window) {
    return with_window<void>(window, [](Listener& w) -> std::expected<void, std::string> {
        w.minimized = true;
        return {};
    });
}

// Un-maximizing also clears minimized; a resize event is sent on each toggle even though the
// stored size does not change.
std::expected<void, std::string> BridgeShell::toggle_maximized(const std::string& window) {
    auto done = with_window<void>(window, [](Listener& w) -> std::expected<void, std::string> {
        w.maximized = !w.maximized;
        w.minimized = false;
        return {};
    });
    if (done) window_resized(window);
    return done;
}

std::expected<bool, std::string> BridgeShell::is_maximized(const std::string& window) const {
    return with_window<bool>(window, [](const Listener& w) -> std::expected<bool, std::string> { return w.maximized; });
}

std::expected<bool, std::string> BridgeShell::is_fullscreen(const std::string& window) const {
    return with_window<bool>(window, [](const Listener& w) -> std::expected<bool, std::string> { return w.fullscreen; });
}

// The resize event goes out only when the fullscreen state actually changes.
std::expected<void, std::string> BridgeShell::set_fullscreen(const std::string& window, bool fullscreen) {
    bool changed = false;
    auto done = with_window<void>(window, [&](Listener& w) -> std::expected<void, std::string> {
        changed = w.fullscreen != fullscreen;
        w.fullscreen = fullscreen;
        return {};
    });
    if (changed) window_resized(window);
    return done;
}

// Only checks that the window exists; the simulated window does not move.
std::expected<void, std::string> BridgeShell::start_dragging(const std::string& window) {
    return with_window<void>(window, [](Listener&) -> std::expected<void, std::string> { return {}; });
}

void BridgeShell::request_close(const std::string& window) {
    // After the page's call has been answered, as the desktop window does it.
    run_on_main([this, window] {
        // A close handler returning false keeps the window open; with no handler the window always
        // closes.
        if (!close_handler_ || close_handler_(window)) (void)destroy_window(window);
    });
}

// The calling page is the one whose call the loop thread is running.
std::expected<std::uint32_t, std::string> BridgeShell::listen(const std::string& webview, const std::string& event,
                                                              std::uint32_t handler) {
    // current_page_ is set only while handle_invoke's task runs on the loop thread, so calls from
    // anywhere else find it empty.
    if (current_page_.empty()) return std::unexpected(std::string("this call came from no page"));
    auto p = page(current_page_, webview);
    if (!p) return std::unexpected(std::string("the page belongs to another window"));
    std::lock_guard lock(mu_);
    // Ids come from one counter shared by every page and window.
    std::uint32_t id = next_listener_id_++;
    p->listens.push_back({id, event, handler});
    return id;
}

// The window argument is ignored: the subscription is found in the calling page by id and event.
void BridgeShell::unlisten(const std::string&, const std::string& event, std::uint32_t id) {
    std::lock_guard lock(mu_);
    if (auto it = pages_.find(current_page_); it != pages_.end())
        std::erase_if(it->second->listens, [&](const Page::Listen& l) { return l.id == id && l.event == event; });
}

// ---- HTTP ------------------------------------------------------------------------------

void BridgeShell::handle_invoke(Listener& l, const std::string& command, const std::string& page_id, InvokeBody body,
                                std::string& reply_body, int& status) {
    auto pending = std::make_shared<PendingAnswer>();
    // The callback may be called from any thread; it stores the reply and wakes the waiting HTTP
    // worker.
    InvokeReply reply([pending](bool ok, std::string text) {
        std::lock_guard lock(pending->mu);
        pending->value.emplace(ok, std::move(text));
        pending->cv.notify_all();
    });
    const std::string window = l.config.label;
    // The page's calls reach the handler on the loop thread, as the desktop
    // webview delivers them.
    run_on_main([this, command, page_id, window, body = std::move(body), reply]() mutable {
        current_page_ = page_id;
        // Without a handler the call is rejected with "no handler" rather than left waiting.
        if (handler_) handler_(Invoke{command, std::move(body), window, window, true, reply});
        else reply.reject_text("no handler");
        // Cleared after the call, so listen() from any later non-page code sees no page.
        current_page_.clear();
    });
    std::unique_lock lock(pending->mu);
    // Checks every 100 ms whether the window or shell is gone; pending->mu is held while mu_ is
    // taken.
    while (!pending->cv.wait_for(lock, 100ms, [&] { return pending->value.has_value(); })) {
        std::lock_guard shell_lock(mu_);
        if (stopping_ || l.closed || exit_code_) {
            // A reply that arrives after this 503 still lands in pending, which the reply callback
            // keeps alive.
            status = 503;
            reply_body = "{\"err\":\"the window is gone\"}";
            return;
        }
    }
    status = 200;
    // The reply text is spliced in raw, so ok with "42" gives {"ok":42} and an error text must be
    // JSON too.
    reply_body = std::string(pending->value->first ? "{\"ok\":" : "{\"err\":") + pending->value->second + "}";
}

// Routes are matched in the order installed, so the final ".*" route only sees what every earlier
// pattern missed.
void BridgeShell::serve(Listener& l) {
    struct Route {
        std::string_view method;
        const char* pattern;
        void (BridgeShell::*handle)(Listener&, const Request&, Response&);
    };
    // The page bridge's own routes.
    static constexpr Route bridge_routes[] = {
        {"GET", "/__vade/enter", &BridgeShell::enter},
        {"GET", "/__vade/bridge.js", &BridgeShell::bridge_script},
        {"POST", R"(/__vade/ipc/(.+))", &BridgeShell::ipc},
        {"GET", "/__vade/events", &BridgeShell::events},
    };
    // What a person would see and do outside the page; the suite's own test
    // routes come right after the first two, before the rest.
    static constexpr Route first_test_routes[] = {
        {"GET", "/__vade/test/state", &BridgeShell::state_route},
        {"GET", "/__vade/test/webviews", &BridgeShell::webviews_route},
    };
    static constexpr Route other_test_routes[] = {
        {"GET", "/__vade/test/dialogs", &BridgeShell::dialog_log},
        {"GET", "/__vade/test/opened", &BridgeShell::opened_log},
        {"POST", "/__vade/test/dialogs", &BridgeShell::queue_dialog_answers},
        {"POST", "/__vade/test/navigate", &BridgeShell::navigate},
        {"POST", "/__vade/test/key", &BridgeShell::press_key},
        {"POST", "/__vade/test/inner-size", &BridgeShell::resize},
        {"POST", "/__vade/test/close", &BridgeShell::close_from_outside},
        // Everything else is the app protocol.
        {"GET", ".*", &BridgeShell::app_protocol},
    };

    auto& svr = l.server;
    // A refused request already has its response, so Handled stops routing; an admitted one goes
    // on to the routes.
    svr.set_pre_routing_handler([this, &l](const Request& req, Response& res) {
        return admitted(l, req, res) ? httplib::Server::HandlerResponse::Unhandled
                                     : httplib::Server::HandlerResponse::Handled;
    });
    // Any method other than GET is installed as POST.
    auto install = [&svr](std::string_view method, const std::string& pattern, httplib::Server::Handler handler) {
        if (method == "GET") svr.Get(pattern, std::move(handler));
        else svr.Post(pattern, std::move(handler));
    };
    auto install_all = [&](std::span<const Route> routes) {
        for (const auto& route : routes)
            install(route.method, route.pattern, [this, &l, handle = route.handle](const Request& req, Response& res) {
                (this->*handle)(l, req, res);
            });
    };
    install_all(bridge_routes);
    install_all(first_test_routes);
    // Test routes registered on the shell go in after the first two test routes and before the
    // rest; their query is passed as a multimap and their status and JSON body are sent with
    // no-store.
    for (const auto& extra : test_routes_) {
        install(extra.method, extra.path, [route = extra.route](const Request& req, Response& res) {
            std::multimap<std::string, std::string> query(req.params.begin(), req.params.end());
            auto [status, body] = route(req.body, query);
            answer(res, status, body);
        });
    }
    install_all(other_test_routes);
}

// The listener's exact host (no DNS rebinding), its own origin on every
// POST, and the run's token on all but the entry.
bool BridgeShell::admitted(Listener& l, const Request& req, Response& res) {
    // e.g. a Host of localhost:PORT is refused even though it names the same server.
    if (!single_header_is(req, "Host", l.host)) {
        refuse(res, 403, "foreign host");
        return false;
    }
    // Every method except GET must carry an Origin equal to this window's origin.
    if (req.method != "GET" && !single_header_is(req, "Origin", l.origin)) {
        refuse(res, 403, "foreign origin");
        return false;
    }
    // The entry route reads the token from its query string instead.
    if (req.method == "GET" && req.path == "/__vade/enter") return true;
    // A token header that is present but wrong is refused without falling back to the cookie.
    std::string presented = req.has_header(std::string(token_header).c_str())
                                ? req.get_header_value(std::string(token_header).c_str())
                                : cookie_value(req, cookie_name);
    if (!same_secret(presented, token_)) {
        refuse(res, 403, "token required");
        return false;
    }
    return true;
}

// The browser's way in: the token once in the address, then a cookie that
// the page's scripts cannot read.
void BridgeShell::enter(Listener& l, const Request& req, Response& res) {
    if (!same_secret(req.get_param_value("token"), token_)) return refuse(res, 403, "token required");
    // HttpOnly keeps the token from page scripts; SameSite=Strict keeps it off requests that come
    // from other sites.
    res.set_header("Set-Cookie", std::string(cookie_name) + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
    res.set_header("Cache-Control", "no-store");
    // 303 makes the browser follow with a GET of the window's page.
    res.set_redirect("/" + l.config.page, 303);
}

void BridgeShell::bridge_script(Listener& l, const Request&, Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(l.script, "text/javascript");
}

void BridgeShell::ipc(Listener& l, const Request& req, Response& res) {
    // The command is the text captured after /__vade/ipc/ by the route pattern.
    const std::string command = req.matches[1];
    std::string page_id = req.get_header_value(std::string(page_header).c_str());
    // The page id is optional, but one that is present must pass valid_page_id.
    if (!page_id.empty() && !valid_page_id(page_id)) return refuse(res, 400, "bad page id");
    std::string type = req.get_header_value("Content-Type");
    // Parameters are dropped, so "application/json; charset=utf-8" counts as application/json.
    type = type.substr(0, type.find(';'));
    InvokeBody body;
    if (type == "application/octet-stream") {
        body = std::vector<std::uint8_t>(req.body.begin(), req.body.end());
    } else if (type == "application/json" || (type.empty() && req.body.empty())) {
        // A JSON call with an empty body becomes an empty object, as does an empty body with no
        // Content-Type.
        if (req.body.empty()) {
            body = json::object();
        } else {
            auto parsed = parse_json(req.body);
            if (!parsed) return refuse(res, 400, "body is not JSON: " + parsed.error());
            body = std::move(*parsed);
        }
    } else {
        return refuse(res, 415, "a call is JSON or application/octet-stream");
    }
    std::string reply;
    int status = 200;
    // Blocks this worker until the handler replies or the window goes.
    handle_invoke(l, command, page_id, std::move(body), reply, status);
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(reply, "application/json");
}

void BridgeShell::events(Listener& l, const Request& req, Response& res) {
    // The stream needs a valid page id in its query and creates the page on first connection.
    std::string id = req.get_param_value("page");
    if (!valid_page_id(id)) return refuse(res, 400, "bad page id");
    auto p = page(id, l.config.label);
    if (!p) return refuse(res, 409, "the page belongs to another window");
    res.set_header("Cache-Control", "no-store");
    // The provider holds a shared_ptr to the page, so the queue stays valid even after
    // destroy_window drops it from pages_.
    res.set_chunked_content_provider("text/event-stream", [this, p, &l](std::size_t offset, httplib::DataSink& sink) {
        std::string out;
        // The first chunk is sent at once, without waiting, so the page sees the stream open.
        if (offset == 0) out = ": open\n\n";
        {
            std::unique_lock lock(mu_);
            if (out.empty())
                events_cv_.wait_for(lock, 1s, [&] { return !p->queue.empty() || stopping_ || l.closed; });
            if (stopping_ || l.closed) {
                // mu_ is released before done() so the sink never runs under the shell's lock.
                lock.unlock();
                sink.done();
                return true;
            }
            while (!p->queue.empty()) {
                out += p->queue.front();
                p->queue.pop_front();
            }
        }
        // A comment now and then shows whether the page is still there.
        if (out.empty()) out = ": keep-alive\n\n";
        // A failed write, once the page has gone, ends the stream.
        return sink.write(out.data(), out.size());
    });
}

void BridgeShell::state_route(Listener&, const Request&, Response& res) { answer(res, 200, test_state()); }

void BridgeShell::webviews_route(Listener&, const Request&, Response& res) { answer(res, 200, webview_list()); }

void BridgeShell::dialog_log(Listener&, const Request&, Response& res) { answer(res, 200, dialogs_.log()); }

void BridgeShell::opened_log(Listener&, const Request&, Response& res) { answer(res, 200, opener_.log()); }

// Every answer is checked before any is queued, so one bad entry queues none.
void BridgeShell::queue_dialog_answers(Listener&, const Request& req, Response& res) {
    auto parsed = parse_json(req.body);
    if (!parsed || !parsed->is_array()) return refuse(res, 400, "a JSON array of answers");
    std::vector<testing::ScriptedDialogs::Answer> answers;
    for (const auto& a : *parsed) {
        auto answer = dialog_answer(a);
        if (!answer) return refuse(res, 400, answer.error());
        answers.push_back(std::move(*answer));
    }
    for (auto& a : answers) dialogs_.push(std::move(a));
    // Reports how many answers were added.
    answer(res, 200, json{{"queued", answers.size()}});
}

// Runs the child's navigation filter as its engine would before loading.
void BridgeShell::navigate(Listener&, const Request& req, Response& res) {
    std::string label = req.get_param_value("label"), url = req.get_param_value("url");
    std::optional<bool> allowed;
    // The filter is copied out under mu_ and run without it, so it may call back into the shell.
    bool ran = on_main([&] {
        std::function<bool(std::string_view)> filter;
        {
            std::lock_guard lock(mu_);
            auto it = children_.find(label);
            if (it == children_.end()) return;
            filter = it->second.navigation_filter;
        }
        // A child with no filter allows every URL.
        allowed = !filter || filter(url);
        std::lock_guard lock(mu_);
        // The URL is stored only when allowed and only if the child still exists after the filter
        // ran.
        if (auto it = children_.find(label); *allowed && it != children_.end()) it->second.url = url;
    });
    if (!ran) return refuse(res, 503, "the shell has stopped");
    // allowed stays empty only when the child was not found.
    if (!allowed) return refuse(res, 404, "no child webview " + label);
    answer(res, 200, json{{"allowed", *allowed}});
}

// A key pressed inside a child webview: Escape without Alt goes to its hook.
void BridgeShell::press_key(Listener&, const Request& req, Response& res) {
    std::string label = req.get_param_value("label"), key = req.get_param_value("key");
    // kind defaults to "down" and alt counts only when it is exactly "true".
    std::string kind = req.has_param("kind") ? req.get_param_value("kind") : "down";
    bool alt = req.get_param_value("alt") == "true";
    std::optional<bool> handled;
    bool ran = on_main([&] {
        std::function<void()> hook;
        {
            std::lock_guard lock(mu_);
            auto it = children_.find(label);
            if (it == children_.end()) return;
            hook = it->second.on_escape;
        }
        // Any other key, kind or Alt, or a child with no hook, gives handled false, which is still
        // a 200 answer.
        handled = key == "Escape" && kind == "down" && !alt && hook;
        if (*handled) hook();
    });
    if (!ran) return refuse(res, 503, "the shell has stopped");
    if (!handled) return refuse(res, 404, "no child webview " + label);
    answer(res, 200, json{{"handled", *handled}});
}

void BridgeShell::resize(Listener&, const Request& req, Response& res) {
    std::string window = req.get_param_value("window");
    // std::stoul skips leading spaces and stops at the first non-digit, so "640px" gives 640; text
    // with no leading number throws.
    unsigned long width = 0, height = 0;
    try {
        width = std::stoul(req.get_param_value("width"));
        height = std::stoul(req.get_param_value("height"));
    } catch (const std::exception&) {
        return refuse(res, 400, "width and height are numbers");
    }
    {
        std::lock_guard lock(mu_);
        auto it = listeners_.find(window);
        if (it == listeners_.end()) return refuse(res, 404, "no window " + window);
        it->second->size = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    }
    window_resized(window);
    answer(res, 200, json{{"size", size_json({static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)})}});
}

// The user closes a window from outside the page (title bar, keyboard).
void BridgeShell::close_from_outside(Listener&, const Request& req, Response& res) {
    std::string window = req.get_param_value("window");
    bool closed = false;
    bool ran = on_main([&] {
        // A close handler that vetoes leaves closed false, which is answered with 200.
        if (close_handler_ && !close_handler_(window)) return;
        closed = destroy_window(window).has_value();
    });
    // The 503 is sent only when the loop stopped and the window was not closed.
    if (!ran && !closed) return refuse(res, 503, "the shell has stopped");
    answer(res, 200, json{{"closed", closed}});
}

// The pages, with the page bridge placed before the page's own scripts.
void BridgeShell::app_protocol(Listener&, const Request& req, Response& res) {
    // Bridge paths that matched no earlier route end here with 404 rather than going to the
    // resolver.
    if (req.path.starts_with("/__vade/")) return refuse(res, 404, "no such bridge endpoint");
    if (!resolver_) return refuse(res, 503, "nothing to serve");
    std::string_view raw = req.target;
    // The query string is cut off before the path goes to the resolver.
    raw = raw.substr(0, raw.find('?'));
    ServedAsset asset = resolver_(raw);
    if (asset.content_type.starts_with("text/html")) {
        // The bridge script goes before the first "<script" only; an HTML page with no script tag
        // gets no bridge.
        if (auto at = asset.body.find("<script"); at != std::string::npos)
            asset.body.insert(at, "<script src=\"/__vade/bridge.js\"></script>\n    ");
    }
    // The asset's policy header is sent only when the resolver gives one.
    if (asset.content_security_policy) res.set_header("Content-Security-Policy", *asset.content_security_policy);
    res.set_header("Cache-Control", "no-store");
    res.set_content(asset.body, asset.content_type);
}

} // namespace vade::bridge
