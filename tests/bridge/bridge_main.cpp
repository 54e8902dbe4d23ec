// vade_test_bridge: the workbench's real command surface and road behind a
// BridgeShell, for browser tests. A test build only; never shipped.
//
//   vade_test_bridge [--data DIR] [--tools DIR] [--dialogs FILE] [--technician ID]
//                    [--analysis fake] [--serial-pty on]
//
// --data        per-user data root (sets LOCALAPPDATA for this process)
// --tools       the runtime tools folder, in place of unpacking the bundle
// --dialogs     a JSON array of dialog answers, used in order
// --technician  the signed-in technician's id (a UUID text)
// --analysis    "fake": the remote analysis service is an in-process fake on
//               127.0.0.1; GET /__vade/test/analysis lists the calls it got,
//               POST /__vade/test/analysis?method=M queues M's next reply
//               (the body is the reply's `analysis` value)
// --serial-pty  "on": a pseudo-terminal is listed as a USB serial port, the
//               harness playing the board: GET /__vade/test/pty answers what
//               reached the board so far, POST /__vade/test/pty makes the
//               board print the body
//
// When its listeners are up it prints one JSON line on standard output:
//   {"ready":true,"token":"…","windows":{"main":"http://127.0.0.1:PORT"}}
// and it ends when its standard input closes (or its last window does).
#include <poll.h>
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
#include "platform/random.h"
#include "shell/app_services.h"
#include "shell/asset_store.h"
#include "shell/shell_wiring.h"
#include "shell/startup.h"
#include "shell/update_health.h"
#include "shell/window_close.h"
#include "fakes/fake_analysis_service.h"
#include "serial/serial_console.h"
#include "support/pseudo_terminal.h"
#include "support/scripted_analysis_access.h"
#include "support/scripted_gate.h"

namespace {

using namespace vade;

constexpr std::string_view default_technician = "7d3f1c2e-5a4b-4c6d-8e9f-0a1b2c3d4e5f";

struct Options {
    std::optional<std::string> data;
    std::optional<std::filesystem::path> tools;
    std::optional<std::string> dialogs;
    std::string technician{default_technician};
    bool fake_analysis = false;
    bool serial_pty = false;
};

// The signed-in technician for the road and, with a fake service, for the
// analysis client.
class BridgeGate final : public SessionGate, public testing::ScriptedAnalysisAccess {
public:
    BridgeGate(std::string technician, AnalysisEndpoint endpoint, bool with_analysis)
        : ScriptedAnalysisAccess(std::move(endpoint)), technician_(std::move(technician)), with_analysis_(with_analysis) {}

    bool available() const override { return true; }
    SessionSnapshot ensure_session(bool) override { return {SessionStatus::ready, technician_}; }
    AnalysisAccess* analysis() override { return with_analysis_ ? this : nullptr; }

private:
    std::string technician_;
    bool with_analysis_;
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
        else if (a == "--serial-pty" && v == "on") o.serial_pty = true;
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
    s.user = Identity{technician, "Técnica de Teste", "tecnica@oficina.test", std::nullopt};
    return auth_status_json(s);
}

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

    RuntimeUnpacker::Unpack unpack;
    if (o.tools)
        unpack = [tools = *o.tools](const std::filesystem::path&) -> std::expected<std::filesystem::path, std::string> {
            return tools;
        };
    // As the application starts, but with the signed-in technician's session
    // check in place of the real sign-in, which needs a browser of its own.
    std::unique_ptr<testing::FakeAnalysisService> analysis;
    AnalysisEndpoint endpoint;
    if (o.fake_analysis) {
        analysis = std::make_unique<testing::FakeAnalysisService>();
        endpoint.origin = analysis->origin();
        endpoint.http.ca_file = analysis->ca_file();
        shell.add_test_route("GET", "/__vade/test/analysis", [&analysis](const std::string&, const auto&) {
            return std::pair{200, analysis_calls(*analysis)};
        });
        shell.add_test_route("POST", "/__vade/test/analysis", [&analysis](const std::string& body, const auto& query) {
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
            pty->send(body);
            return std::pair{200, json{{"sent", body.size()}}};
        });
    }
    auto auth = std::make_shared<AuthState>(AuthErrorCode::CONFIGURATION);
    AppServices services(shell, auth, std::make_shared<BridgeGate>(o.technician, endpoint, o.fake_analysis),
                         std::move(unpack));
    shell.state().manage(std::make_shared<UpdateHealth>());
    shell.state().manage(auth);
    shell.state().manage(services.workspace);
    shell.state().manage(guided_test_assets());
    AppConfiguration config = build_app_configuration(shell.ipc_origin());

    CommandBodies bodies = services.bodies();
    bodies.auth_status = [status = signed_in_status(o.technician)](bool) -> BodyResult {
        return ReplyValue(ordered_json::parse(status));
    };
    CommandSurface surface(HandlerKind::application, std::move(bodies), services.spawner());
    connect_shell(shell, *config.acl, surface, *config.assets);
    shell.set_close_handler(stop_workspace_on_close(shell, services.workspace, services.pools));

    shell.run_on_main([&shell, &config, &token] {
        if (auto made = shell.create_window(config.window); !made) {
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
    // No page call may reach the services once they start to go.
    shell.shutdown();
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
