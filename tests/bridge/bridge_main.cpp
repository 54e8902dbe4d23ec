// vade_test_bridge: the workbench's real command surface and road behind a
// BridgeShell, for browser tests. A test build only; never shipped.
//
//   vade_test_bridge [--data DIR] [--tools DIR] [--dialogs FILE] [--technician ID]
//                    [--analysis fake|standin] [--serial-pty on] [--updater lab]
//                    [--monitor-speed N]
//
// --data        per-user data root (sets LOCALAPPDATA for this process)
// --tools       the runtime tools folder, in place of unpacking the bundle
// --dialogs     a JSON array of dialog answers, used in order
// --technician  the signed-in technician's id (a UUID text)
// --analysis    "fake": accepted for older harnesses; the fake below always
//               runs. GET /__vade/test/analysis lists the calls it got,
//               POST /__vade/test/analysis?method=M queues M's next reply
//               (the body is the reply's `analysis` value); "standin": the
//               fake answers as the local stand-in of `scripts/run --local`
//               (standins/) instead of as described below
// --serial-pty  "on": a pseudo-terminal is listed as a USB serial port, the
//               harness playing the board: GET /__vade/test/pty answers what
//               reached the board so far, POST /__vade/test/pty makes the
//               board print the body (409 when no console has the port open)
// --updater     "lab": the update lab's window "updater" in place of "main",
//               with a real lab and worker against a fake update service on
//               127.0.0.1 that offers a signed release of about 1 MiB, sent
//               slowly enough for each phase to show; the release is a
//               stand-in program that sends its ready line, so the run goes
//               checking, downloading, verifying, launching, ready
// --monitor-speed  N (1 to 10000): the battery monitor's clock moves only by
//               its own waits, and each wait takes 1/N of its real time, so a
//               one-minute monitor runs its six rounds in well under a
//               second of waiting
//
// The remote analysis service is a fake on 127.0.0.1 (its test CA trusted):
// "renderReport" answers a text and an HTML rendering of what it was sent,
// "compareReports" a short presentation naming both targets, every other
// method echoes its input. The technician's avatar is a fixed 1x1 PNG, and
// signing out signs the technician out until the bridge ends.
//
// When its listeners are up it prints one JSON line on standard output:
//   {"ready":true,"token":"…","windows":{"main":"http://127.0.0.1:PORT"}}
// and it ends when its standard input closes (or its last window does).
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "auth/auth_types.h"
#include "bridge/bridge_shell.h"
#include "fakes/fake_analysis_service.h"
#include "standins/local_analysis.h"
#include "iphone/battery_monitor.h"
#include "platform/random.h"
#include "shell/app_services.h"
#include "shell/asset_store.h"
#include "shell/shell_wiring.h"
#include "shell/startup.h"
#include "shell/update_health.h"
#include "shell/window_close.h"
#include "serial/serial_console.h"
#include "support/pseudo_terminal.h"
#include "support/scripted_analysis_access.h"
#include "support/scripted_gate.h"
#include "base/sha256.h"
#include "fakes/fake_update_service.h"
#include "shell/update_lab_host.h"
#include "support/release_signer.h"
#include "update/update_worker.h"

namespace {

using namespace vade;

constexpr std::string_view default_technician = "7d3f1c2e-5a4b-4c6d-8e9f-0a1b2c3d4e5f";

struct Options {
    std::optional<std::string> data;
    std::optional<std::filesystem::path> tools;
    std::optional<std::string> dialogs;
    std::string technician{default_technician};
    bool fake_analysis = false;
    bool standin_analysis = false;
    bool serial_pty = false;
    bool updater_lab = false;
    std::optional<unsigned> monitor_speed;
};

// The monitor's time in the browser scenarios: it advances by exactly what
// the monitor waits for, never by the real time a round takes, so the number
// of rounds in a session is fixed; the waits themselves are shortened.
class SteppedTime final : public Clock, public Sleeper {
public:
    explicit SteppedTime(unsigned speed) : speed_(speed) {}
    time_point now() const override { return start_ + elapsed(); }
    std::chrono::system_clock::time_point wall_now() const override {
        return wall_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed());
    }
    bool sleep_for(std::chrono::milliseconds d, const std::function<bool()>& stop,
                   std::chrono::milliseconds tick) override {
        const auto real = std::chrono::duration_cast<std::chrono::microseconds>(d) / speed_;
        const bool whole = system_sleeper().sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(real),
                                                      stop, tick);
        if (whole) elapsed_ns_ += std::chrono::nanoseconds(d).count();
        return whole;
    }

private:
    std::chrono::nanoseconds elapsed() const { return std::chrono::nanoseconds(elapsed_ns_.load()); }
    const unsigned speed_;
    const time_point start_ = std::chrono::steady_clock::now();
    const std::chrono::system_clock::time_point wall_start_ = std::chrono::system_clock::now();
    std::atomic<std::int64_t> elapsed_ns_{0};
};

// The fake service's calls as the harness reads them: method and posted input.
json analysis_calls(const testing::FakeAnalysisService& service) {
    json out = json::array();
    constexpr std::string_view prefix = "/v1/diagnostics/";
    for (const auto& c : service.calls()) {
        auto body = parse_json(c.body);
        out.push_back(json{{"method", c.path.starts_with(prefix) ? c.path.substr(prefix.size()) : c.path},
                           {"input", body ? *body : json(c.body)}});
    }
    return out;
}

// The update service the bridge's lab checks: one signed release, a stand-in
// program padded to about 1 MiB and sent in pieces 20 ms apart. The stand-in
// sends its ready line and then sleeps until the bridge ends it.
class LabFeed {
public:
    explicit LabFeed(const std::filesystem::path& data) : script_(data / "release-script") {
        std::ofstream(script_) << "ready\n";
        setenv("VADE_FAKE_RELEASE_SCRIPT", script_.c_str(), 1);
        std::string bytes = read_all(VADE_FAKE_RELEASE) + std::string(1 << 20, '#');
        auto now = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        update::Release release = testing::ReleaseSigner::valid_release(7, now - 60);
        release.expires_at = now + 24 * 3600;
        release.version = "0.2.0";
        release.sha256 = sha256_hex(bytes);
        release.length = bytes.size();
        service_.put_object(bytes);
        testing::FakeReply slow;
        slow.content_type = "application/octet-stream";
        slow.body = bytes;
        slow.chunked = true;
        slow.chunk_delay = std::chrono::milliseconds(20);
        service_.push_object(release.sha256, slow);
        service_.publish(signer_.envelope(release));
    }
    ~LabFeed() {
        // The started stand-in outlives nothing of the bridge's.
        std::ifstream done(script_.string() + ".done");
        std::string mode;
        long pid = 0;
        if (done >> mode >> pid && pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
        // The worker, waiting on it, then ends the loop that is already over.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    update::UpdateWorkerSettings settings() const {
        update::UpdateWorkerSettings s;
        s.origin = service_.origin();
        s.trust_key_text = signer_.trust_key_text();
        s.policy = testing::ReleaseSigner::policy();
        s.ca_file = service_.ca_file();
        return s;
    }

private:
    static std::string read_all(const char* path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path script_;
    testing::FakeUpdateService service_;
    testing::ReleaseSigner signer_;
};

std::expected<Options, std::string> parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (i + 1 >= argc) return std::unexpected("missing value after " + std::string(a));
        std::string v = argv[++i];
        if (a == "--data") o.data = v;
        else if (a == "--tools") o.tools = v;
        else if (a == "--dialogs") o.dialogs = v;
        else if (a == "--technician") o.technician = v;
        else if (a == "--analysis" && v == "fake") o.fake_analysis = true;
        else if (a == "--analysis" && v == "standin") o.standin_analysis = true;
        else if (a == "--serial-pty" && v == "on") o.serial_pty = true;
        else if (a == "--updater" && v == "lab") o.updater_lab = true;
        else if (a == "--monitor-speed") {
            char* end = nullptr;
            unsigned long n = std::strtoul(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || n < 1 || n > 10000) return std::unexpected("--monitor-speed takes 1 to 10000");
            o.monitor_speed = static_cast<unsigned>(n);
        }
        else return std::unexpected("unknown option " + std::string(a));
    }
    return o;
}

std::expected<std::string, std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string signed_in_status(const std::string& technician) {
    AuthSnapshot s;
    s.status = AuthStatus::ready;
    s.user = Identity{technician, "Técnica", "tecnica@oficina.test",
                      AccountProfile{"de Teste", "@@tecnica", std::string("5b0f3c1e-9a2d-4e7f-8c6b-1d2e3f4a5b6c")}};
    return auth_status_json(s);
}

std::string signed_out_status() {
    AuthSnapshot s;
    s.status = AuthStatus::signed_out;
    return auth_status_json(s);
}

// A 1x1 PNG, as the sign-in service's avatar would arrive.
constexpr std::string_view avatar_png =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// The analysis service's answers for the pages' report methods.
std::optional<testing::FakeReply> analysis_reply(const testing::LoggedRequest& req) {
    constexpr std::string_view prefix = "/v1/diagnostics/";
    if (!req.path.starts_with(prefix) || req.method != "POST") return std::nullopt;
    auto input = nlohmann::json::parse(req.body, nullptr, false);
    if (input.is_discarded()) return testing::FakeReply::json(400, R"({"error":{"code":"INVALID_REQUEST"}})");
    std::string method = req.path.substr(prefix.size());
    nlohmann::json analysis;
    if (method == "renderReport") {
        std::string title = input.value("title", std::string());
        std::string body = input.contains("data") ? input["data"].dump(2) : "null";
        analysis = {{"text", title + "\n\n" + body + "\n"},
                    {"html", "<!doctype html><html><body><h1>" + title + "</h1><pre>" + body + "</pre></body></html>"}};
    } else if (method == "compareReports") {
        auto target = [&](const char* side) {
            return input.contains(side) && input[side].is_object() ? input[side].value("target", std::string()) : std::string();
        };
        analysis = {{"presentation",
                     {{"title", "Comparação concluída"},
                      {"summary", "Entrada " + target("before") + " comparada com a saída " + target("after") + "."}}},
                    {"status", "ok"},
                    {"differences", nlohmann::json::array({{{"label", "Bateria"}, {"status", "attention"}}})}};
    } else {
        analysis = {{"method", method}, {"input", input}};
    }
    return testing::FakeReply::json(200, nlohmann::json{{"analysis", analysis}}.dump());
}

// The scripted technician's session, with the fake analysis service behind
// it. Signed in from the start; once signed out, every check answers so
// until the bridge ends, as the real session would until a new sign-in.
class BridgeGate final : public SessionGate {
public:
    BridgeGate(std::string technician, AnalysisEndpoint endpoint)
        : inner_(std::move(technician)), access_(std::move(endpoint)) {}
    bool available() const override { return true; }
    SessionSnapshot ensure_session(bool force) override {
        if (signed_out_) return SessionSnapshot{SessionStatus::signed_out, std::nullopt};
        return inner_.ensure_session(force);
    }
    AnalysisAccess* analysis() override { return &access_; }

    void sign_out() { signed_out_ = true; }
    bool signed_out() const { return signed_out_; }

private:
    testing::ScriptedGate inner_;
    testing::ScriptedAnalysisAccess access_;
    std::atomic<bool> signed_out_{false};
};

// Ends the loop once the parent's end of standard input closes, so a
// harness that dies never leaves a bridge behind.
class ParentWatch {
public:
    explicit ParentWatch(Shell& shell)
        : thread_([this, &shell] {
              char buf[256];
              while (!stop_) {
                  pollfd p{STDIN_FILENO, POLLIN, 0};
                  int n = ::poll(&p, 1, 200);
                  if (n < 0 && errno != EINTR) break;
                  if (n <= 0) continue;
                  if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
              }
              if (!stop_) shell.exit(0);
          }) {}
    ~ParentWatch() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

int run(const Options& o) {
    if (o.data) setenv("LOCALAPPDATA", o.data->c_str(), 1);
    auto script = read_file(VADE_BRIDGE_PAGE_SCRIPT);
    if (!script) {
        std::cerr << script.error() << '\n';
        return 2;
    }
    const std::string token = new_id() + new_id();
    bridge::BridgeShell shell(token, *script);
    std::optional<SteppedTime> monitor_time;
    if (o.monitor_speed) {
        monitor_time.emplace(*o.monitor_speed);
        shell.state().manage(std::make_shared<MonitorSetup>(MonitorSetup{&*monitor_time, &*monitor_time}));
    }

    if (o.dialogs) {
        auto text = read_file(*o.dialogs);
        auto answers = text ? parse_json(*text) : std::unexpected(text.error());
        if (!answers || !answers->is_array()) {
            std::cerr << "the dialog script must be a JSON array\n";
            return 2;
        }
        for (const auto& a : *answers) {
            auto answer = bridge::dialog_answer(a);
            if (!answer) {
                std::cerr << answer.error() << '\n';
                return 2;
            }
            shell.logged_dialogs().push(std::move(*answer));
        }
    }

    testing::FakeAnalysisService analysis_service;
    if (o.standin_analysis) analysis_service.server().set_fallback(standins::answer_analysis);
    else analysis_service.server().set_fallback(analysis_reply);
    AnalysisEndpoint endpoint;
    endpoint.origin = analysis_service.origin();
    endpoint.http.ca_file = analysis_service.ca_file();

    RuntimeUnpacker::Unpack unpack;
    if (o.tools)
        unpack = [tools = *o.tools](const std::filesystem::path&) -> std::expected<std::filesystem::path, std::string> {
            return tools;
        };
    // As the application starts, but with the signed-in technician's session
    // check in place of the real sign-in, which needs a browser of its own.
    {
        auto* analysis = &analysis_service;
        shell.add_test_route("GET", "/__vade/test/analysis", [analysis](const std::string&, const auto&) {
            return std::pair{200, analysis_calls(*analysis)};
        });
        shell.add_test_route("POST", "/__vade/test/analysis", [analysis](const std::string& body, const auto& query) {
            auto method = query.find("method");
            auto value = parse_json(body);
            if (method == query.end() || !value) return std::pair{400, json{{"error", "method and a JSON body"}}};
            analysis->push(method->second, testing::FakeReply::json(200, dump_json(json{{"analysis", *value}})));
            return std::pair{200, json{{"queued", method->second}}};
        });
    }
    std::unique_ptr<testing::PseudoTerminal> pty;
    std::mutex pty_mu;
    std::string pty_received;
    if (o.serial_pty) {
        pty = std::make_unique<testing::PseudoTerminal>();
        // Only a console holds the port side, so the board's end hangs up
        // once the console has closed it.
        pty->release_port_side();
        auto setup = std::make_shared<SerialSetup>(default_serial_setup());
        setup->list_ports = [path = pty->path()]() -> std::expected<std::vector<SerialPortInfo>, std::string> {
            return std::vector<SerialPortInfo>{{path, SerialPortKind::usb, 0x10c4, "Bancada", "Adaptador de teste"}};
        };
        shell.state().manage(setup);
        shell.add_test_route("GET", "/__vade/test/pty", [&](const std::string&, const auto&) {
            std::lock_guard lock(pty_mu);
            pty_received += pty->receive(1 << 20, std::chrono::milliseconds(50));
            return std::pair{200, json{{"path", pty->path()}, {"received", pty_received}}};
        });
        shell.add_test_route("POST", "/__vade/test/pty", [&](const std::string& body, const auto&) {
            std::lock_guard lock(pty_mu);
            // A board printing to no console is refused at once: a write
            // that waited for a reader would hold the bridge for ever.
            if (!pty->send_to_console(body, std::chrono::minutes(2)))
                return std::pair{409, json{{"error", "no console reads the port"}}};
            return std::pair{200, json{{"sent", body.size()}}};
        });
    }
    auto auth = std::make_shared<AuthState>(AuthErrorCode::CONFIGURATION);
    auto gate = std::make_shared<BridgeGate>(o.technician, std::move(endpoint));
    AppServices services(shell, auth, gate, std::move(unpack));
    shell.state().manage(std::make_shared<UpdateHealth>());
    shell.state().manage(auth);
    shell.state().manage(services.workspace);
    shell.state().manage(guided_test_assets());
    AppConfiguration config = build_app_configuration(shell.ipc_origin());

    CommandBodies bodies = services.bodies();
    bodies.auth_status = [status = signed_in_status(o.technician), gate](bool) -> BodyResult {
        return ReplyValue(ordered_json::parse(gate->signed_out() ? signed_out_status() : status));
    };
    bodies.auth_profile_avatar = [](const std::string&) -> BodyResult { return ReplyValue(json(std::string(avatar_png))); };
    bodies.auth_logout = [gate, &services]() -> BodyResult {
        (void)stop_all(*services.workspace, services.pools.blocking);
        gate->sign_out();
        return ReplyValue(ordered_json::parse(signed_out_status()));
    };
    // The update lab's window in place of the application's, as its start-up makes it.
    std::unique_ptr<LabFeed> lab_feed;
    WindowConfig window = config.window;
    HandlerKind kind = HandlerKind::application;
    if (o.updater_lab) {
        std::filesystem::path root = o.data ? std::filesystem::path(*o.data) : std::filesystem::temp_directory_path();
        lab_feed = std::make_unique<LabFeed>(root);
        auto lab = std::make_shared<update::LabState>(root / "updates");
        shell.state().manage(lab);
        window.label = std::string(updater_window_label);
        kind = HandlerKind::update_lab;
        add_update_lab_commands(bodies, lab,
                                update::detached_worker(std::make_shared<ShellLabHost>(shell, config.acl),
                                                        lab_feed->settings()));
    }
    CommandSurface surface(kind, std::move(bodies), services.spawner());
    connect_shell(shell, *config.acl, surface, *config.assets);
    shell.set_close_handler(stop_workspace_on_close(shell, services.workspace, services.pools));

    shell.run_on_main([&shell, &window, &token] {
        if (auto made = shell.create_window(window); !made) {
            std::cerr << made.error() << '\n';
            shell.exit(2);
            return;
        }
        json windows = json::object();
        for (const auto& w : shell.windows()) windows[w] = *shell.origin_of(w);
        std::cout << dump_json(json{{"ready", true}, {"token", token}, {"windows", windows}}) << std::endl;
    });

    int code;
    {
        ParentWatch watch(shell);
        code = shell.run();
    }
    // A session the page left running (a capture never stopped) ends here,
    // while the shell it reports to is still whole.
    (void)stop_all(*services.workspace, services.pools.blocking);
    // No page call may reach the services once they start to go.
    shell.shutdown();
    lab_feed.reset();
    return code;
}

} // namespace

int main(int argc, char** argv) {
    auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << options.error() << '\n';
        return 2;
    }
    try {
        return run(*options);
    } catch (const std::exception& e) {
        std::cerr << "bridge failed: " << e.what() << '\n';
        return 1;
    }
}
