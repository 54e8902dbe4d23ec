// The test bridge as a harness meets it: a child process on 127.0.0.1, spoken
// to over raw HTTP. Its guards must refuse a call before anything runs, and a
// call that passes must get what the desktop window would.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "shell/app_config.h"
#include "shell/app_services.h"
#include "shell/shell_wiring.h"
#include "support/fake_shell.h"
#include "support/scoped_local_app_data.h"
#include "support/scripted_gate.h"

// Declared so posix_spawn can hand the child this process's own environment.
extern char** environ;

namespace vade {
namespace {

// The same id goes to the bridge's --technician and to the in-process ScriptedGate, so both sides
// serve the same technician.
constexpr const char* technician = "0b6e2c1a-93f4-4d2b-8a57-c1e0f9d3a2b4";

// The bridge as a child: its standard input is our pipe, its first line of
// output the ready line.
class BridgeProcess {
public:
    // Spawns the bridge binary with pipes on its standard input and output, then blocks up to
    // hang_bound for its ready line; the token, the main window's origin and the port all come
    // from that line. Throws if a pipe, the spawn or the ready line fails.
    explicit BridgeProcess(const std::filesystem::path& data, std::vector<std::string> extra = {}) {
        int in[2], out[2];
        // O_CLOEXEC keeps the parent's ends out of the child; dup2 clears the flag on the child's
        // stdin and stdout. If the child inherited the write end of its own input, closing it here
        // would never reach end of input there.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        std::string data_arg = data.string();
        std::vector<const char*> argv{VADE_TEST_BRIDGE, "--data", data_arg.c_str(), "--technician", technician};
        for (const auto& e : extra) argv.push_back(e.c_str());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, VADE_TEST_BRIDGE, &fa, nullptr, const_cast<char**>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        // This write end is the child's lifeline: closing it is how the test asks the bridge to
        // end.
        stdin_ = in[1];
        stdout_ = out[0];
        if (rc != 0) throw std::runtime_error("cannot start the bridge");
        ready = json::parse(read_line(testing::hang_bound));
        token = ready["token"].get<std::string>();
        origin = ready["windows"]["main"].get<std::string>();
        port = std::stoi(origin.substr(origin.rfind(':') + 1));
    }
    ~BridgeProcess() {
        // Asks the bridge to end; one still running after 10 seconds is killed and reaped so no
        // process is left behind.
        close_stdin();
        if (!wait_exit(std::chrono::seconds(10))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(stdout_);
    }

    void close_stdin() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }
    // The exit code once the process ended within `bound`.
    std::optional<int> wait_exit(std::chrono::milliseconds bound) {
        // The status is cached because waitpid reaps a child only once; a second call would no
        // longer find it.
        if (status_) return status_;
        auto until = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < until) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                // Death by a signal is reported as 128 plus the signal number, so SIGKILL (9)
                // reads as 137.
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    pid_t pid() const { return pid_; }

    json ready;
    std::string token, origin;
    int port = 0;

private:
    // Reads one byte at a time so nothing past the newline is taken from the pipe. poll times out
    // every 100 ms so the bound is rechecked. End of file breaks out, and the error then carries
    // whatever partial line arrived.
    std::string read_line(std::chrono::milliseconds bound) {
        std::string line;
        auto until = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::read(stdout_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        throw std::runtime_error("no ready line from the bridge: " + line);
    }

    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    std::optional<int> status_;
};

struct Call {
    // A status of 0 and a null body mean no HTTP response came back at all.
    int status = 0;
    json body;
};

// The bridge as a test's fixture; with the pseudo-terminal board when `pty`.
template <bool pty>
struct BridgeOf : ::testing::Test {
    // Members start in declaration order: the data root exists before the bridge starts, and the
    // client is built only after the bridge has reported its port.
    testing::ScopedLocalAppData local;
    BridgeProcess bridge{local.root(), pty ? std::vector<std::string>{"--serial-pty", "on"} : std::vector<std::string>{}};
    httplib::Client client{"127.0.0.1", bridge.port};

    httplib::Headers good_headers() const {
        // A call that passes every guard needs both the bridge's origin and its token.
        return {{"Origin", bridge.origin}, {"X-Vade-Token", bridge.token}};
    }
    Call post(const std::string& path, const json& body, const httplib::Headers& headers) {
        auto res = client.Post(path, headers, dump_json(body), "application/json");
        if (!res) return {};
        auto parsed = parse_json(res->body);
        // A body that is not JSON is kept as a JSON string of its raw text, so a test can still
        // print it.
        return {res->status, parsed ? *parsed : json(res->body)};
    }
    Call request(const json& request, const httplib::Headers& headers) {
        return post("/__vade/ipc/workspace_request", json{{"request", request}}, headers);
    }
    json settings() {
        auto got = request({{"operation", "settings_get"}}, good_headers());
        EXPECT_EQ(got.status, 200);
        // EXPECT rather than ASSERT: on failure this returns a null value and the caller's own
        // checks report it.
        return got.body["ok"];
    }
};
using Bridge = BridgeOf<false>;
using BridgeWithPty = BridgeOf<true>;

TEST_F(Bridge, WorkspaceRequestAnswersAsTheDesktopWindowWould) {
    json changed = settings();
    ASSERT_TRUE(changed.is_object()) << changed;
    changed["workshop"] = "Oficina do Teste";
    changed["theme"] = "sand";
    auto saved = request({{"operation", "settings_save"}, {"settings", changed}}, good_headers());
    ASSERT_EQ(saved.status, 200);
    ASSERT_TRUE(saved.body.contains("ok")) << saved.body;

    auto bridged = request({{"operation", "settings_get"}}, good_headers());
    ASSERT_EQ(bridged.status, 200);
    EXPECT_EQ(bridged.body["ok"]["workshop"], "Oficina do Teste");

    // The same call in-process, through the same wiring, over the same data.
    testing::FakeShell shell;
    Acl acl;
    // The in-process services mirror the bridge's: an AuthState built with CONFIGURATION and a
    // scripted gate for the same technician.
    AppServices services{shell, std::make_shared<AuthState>(AuthErrorCode::CONFIGURATION), std::make_shared<testing::ScriptedGate>(technician)};
    CommandSurface surface{HandlerKind::application, services.bodies(), services.spawner()};
    connect_shell(shell, acl, surface, embedded_assets());
    auto direct = shell.call("workspace_request", json{{"request", {{"operation", "settings_get"}}}});
    ASSERT_TRUE(direct.ok) << direct.text;
    // The bridged "ok" member must equal what the window's own call returns, value for value.
    EXPECT_EQ(bridged.body["ok"], direct.value());

    // A refusal travels as the window's rejection does: the text as a JSON string.
    auto bad = request({{"operation", "Cancel"}}, good_headers());
    ASSERT_EQ(bad.status, 200);
    auto direct_bad = shell.call("workspace_request", json{{"request", {{"operation", "Cancel"}}}});
    EXPECT_EQ(bad.body["err"], direct_bad.value());
}

TEST_F(Bridge, GuardsRefuseBeforeAnythingRuns) {
    // Every case below tries a save that writes its name into workshop; comparing this value
    // afterwards proves none of them ran.
    const std::string before = settings()["workshop"].get<std::string>();
    const std::string host = "127.0.0.1:" + std::to_string(bridge.port);
    struct Case {
        std::string name;
        httplib::Headers headers;
    };
    const Case cases[] = {
        {"no token", {{"Origin", bridge.origin}}},
        {"wrong token", {{"Origin", bridge.origin}, {"X-Vade-Token", std::string(bridge.token.size(), 'a')}}},
        {"token as a cookie of another name", {{"Origin", bridge.origin}, {"Cookie", "other=" + bridge.token}}},
        {"no origin", {{"X-Vade-Token", bridge.token}}},
        {"foreign origin", {{"Origin", "http://evil.example"}, {"X-Vade-Token", bridge.token}}},
        {"another port's origin", {{"Origin", "http://127.0.0.1:1"}, {"X-Vade-Token", bridge.token}}},
        {"localhost as host", {{"Host", "localhost:" + std::to_string(bridge.port)}, {"Origin", bridge.origin}, {"X-Vade-Token", bridge.token}}},
        {"rebound name as host", {{"Host", "evil.example"}, {"Origin", bridge.origin}, {"X-Vade-Token", bridge.token}}},
        {"host without port", {{"Host", "127.0.0.1"}, {"Origin", bridge.origin}, {"X-Vade-Token", bridge.token}}},
    };
    json changed = settings();
    for (const auto& c : cases) {
        changed["workshop"] = c.name;
        auto got = request({{"operation", "settings_save"}, {"settings", changed}}, c.headers);
        // 403 for each case, with the body printed when one slips through.
        EXPECT_EQ(got.status, 403) << c.name << ": " << got.body;
    }
    EXPECT_EQ(settings()["workshop"], before);

    // The token cookie works as the header does; pages and events need it too.
    httplib::Headers cookie{{"Origin", bridge.origin}, {"Cookie", "vade_bridge=" + bridge.token}};
    // The cookie must be named vade_bridge; the same token under another name was refused above.
    EXPECT_EQ(request({{"operation", "settings_get"}}, cookie).status, 200);
    // The plain GETs carry neither cookie nor token, so each page, the script, the event stream
    // and the test state must refuse.
    EXPECT_EQ(client.Get("/index.html")->status, 403);
    EXPECT_EQ(client.Get("/__vade/bridge.js")->status, 403);
    EXPECT_EQ(client.Get("/__vade/events?page=abc")->status, 403);
    EXPECT_EQ(client.Get("/__vade/test/state")->status, 403);
    EXPECT_EQ(client.Get("/__vade/enter?token=" + std::string(bridge.token.size(), '0'))->status, 403);
    // The right token still fails when the Host header is not the bridge's own address.
    EXPECT_EQ(client.Get("/__vade/enter?token=" + bridge.token, {{"Host", "localhost:" + std::to_string(bridge.port)}})->status,
              403);
}

TEST_F(Bridge, EntryServesThePageUnderItsPolicyWithTheBridgeScript) {
    auto entry = client.Get("/__vade/enter?token=" + bridge.token);
    ASSERT_TRUE(entry);
    // Entry answers 303 to /index.html and sets the token as an HttpOnly, SameSite=Strict cookie
    // for the whole path.
    EXPECT_EQ(entry->status, 303);
    EXPECT_EQ(entry->get_header_value("Location"), "/index.html");
    EXPECT_EQ(entry->get_header_value("Set-Cookie"),
              "vade_bridge=" + bridge.token + "; Path=/; HttpOnly; SameSite=Strict");

    httplib::Headers cookie{{"Cookie", "vade_bridge=" + bridge.token}};
    auto page = client.Get("/", cookie);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // The page's policy must equal what serve_app_request gives for "/" under a policy of 'self'.
    auto expected = serve_app_request(embedded_assets(), "/", content_security_policy("'self'"));
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"), *expected.content_security_policy);
    EXPECT_NE(page->body.find("<script src=\"/__vade/bridge.js\"></script>"), std::string::npos);
    // The bridge script must appear before the first module script in the page.
    EXPECT_LT(page->body.find("/__vade/bridge.js"), page->body.find("type=\"module\""));

    auto script = client.Get("/__vade/bridge.js", cookie);
    ASSERT_TRUE(script);
    // The script served is specific to the window, here labelled main.
    EXPECT_NE(script->body.find("const label = \"main\""), std::string::npos);
}

TEST_F(Bridge, WindowOperationsAreSimulatedAndObservable) {
    auto call = [&](const std::string& op, const json& args = json::object()) {
        // The command name is percent-encoded in the path; the ACL error for warp shows it as the
        // bridge reads it.
        return post("/__vade/ipc/plugin%3Awindow%7C" + op, args, good_headers());
    };
    EXPECT_EQ(call("is_maximized", {{"label", "main"}}).body, json({{"ok", false}}));
    EXPECT_EQ(call("toggle_maximize", {{"label", "main"}}).body, json({{"ok", nullptr}}));
    // toggle_maximize flipped the window's state, and is_maximized reports the change.
    EXPECT_EQ(call("is_maximized", {{"label", "main"}}).body, json({{"ok", true}}));
    EXPECT_EQ(call("set_fullscreen", {{"label", "main"}, {"value", true}}).body, json({{"ok", nullptr}}));
    // A command outside the ACL comes back as an "err" text instead of running.
    EXPECT_EQ(call("warp", {{"label", "main"}}).body, json({{"err", "Command plugin:window|warp not allowed by ACL"}}));

    // The state route accepts the token header here without an Origin header.
    auto state = client.Get("/__vade/test/state", {{"X-Vade-Token", bridge.token}});
    ASSERT_TRUE(state);
    auto s = json::parse(state->body);
    EXPECT_EQ(s["windows"][0]["label"], "main");
    EXPECT_EQ(s["windows"][0]["maximized"], true);
    EXPECT_EQ(s["windows"][0]["fullscreen"], true);
    // Exactly one webview, main, not a child, showing the origin's /index.html.
    EXPECT_EQ(s["webviews"], json::parse(R"([{"label":"main","window":"main","child":false,"url":")" +
                                          bridge.origin + R"(/index.html"}])"));
}

TEST_F(Bridge, EndsWhenItsParentStopsListening) {
    bridge.close_stdin();
    // Exit code 0: closing standard input is a normal end, not a failure.
    EXPECT_EQ(bridge.wait_exit(testing::hang_bound), std::optional<int>(0));
}

TEST_F(Bridge, LastWindowClosedEndsTheRun) {
    // The application's close handler holds the close back until the
    // workbench has stopped, then destroys the window itself.
    auto closed = post("/__vade/test/close?window=main", json::object(), good_headers());
    // closed false means the close was held back; the bridge then exits 0 once its last window is
    // destroyed.
    EXPECT_EQ(closed.body, json({{"closed", false}}));
    EXPECT_EQ(bridge.wait_exit(testing::hang_bound), std::optional<int>(0));
}

TEST_F(Bridge, SigningOutClosesTheWorkbenchUntilTheBridgeEnds) {
    // Proves the workbench answered before signing out, so the refusal below comes from the
    // logout.
    ASSERT_EQ(request({{"operation", "settings_get"}}, good_headers()).body.contains("ok"), true);
    auto out = post("/__vade/ipc/auth_logout", json::object(), good_headers());
    ASSERT_EQ(out.status, 200);
    EXPECT_EQ(out.body["ok"]["status"], "signed_out") << out.body;
    // auth_status agrees after logout, even with force false.
    EXPECT_EQ(post("/__vade/ipc/auth_status", json{{"force", false}}, good_headers()).body["ok"]["status"], "signed_out");
    auto refused = request({{"operation", "settings_get"}}, good_headers());
    // After sign-out, workspace requests get a fixed refusal text instead of running.
    EXPECT_EQ(refused.body, json({{"err", "Entre com sua conta Zuriz para acessar a bancada."}}));
}

TEST_F(Bridge, FiftyClientsAtOnceAreAllQueuedWhileTheBridgeIsBusy) {
    // Stopped, the bridge accepts nothing: every connection that completes
    // does so in the listen queue, and one that finds it full waits for a retry.
    ASSERT_EQ(::kill(bridge.pid(), SIGSTOP), 0);
    std::vector<int> clients;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(bridge.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 50; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        clients.push_back(fd);
    }
    // Each handshake is the kernel's; a bound only so a fault ends the test.
    std::size_t connected = 0;
    const auto until = std::chrono::steady_clock::now() + testing::hang_bound;
    while (connected < clients.size() && std::chrono::steady_clock::now() < until) {
        // Recounted from zero on each pass, since a socket may complete between passes.
        connected = 0;
        for (int fd : clients) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            // Writable with SO_ERROR 0 means the handshake finished; a refused or reset socket
            // shows a non-zero error.
            if (::poll(&p, 1, 0) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
                ++connected;
        }
        if (connected < clients.size()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Resumed before the check so that a shortfall still leaves a running bridge for the fixture
    // to end.
    ASSERT_EQ(::kill(bridge.pid(), SIGCONT), 0);
    EXPECT_EQ(connected, clients.size());
    for (int fd : clients) ::close(fd);
    // Once resumed and with the 50 sockets closed, the bridge still answers a normal call.
    EXPECT_EQ(settings().is_object(), true);
}

TEST_F(BridgeWithPty, TheBoardCannotPrintToAnEndedConsoleAndTheBridgeStillEnds) {
    // The test route names the pseudo-terminal that is listed as the USB port.
    auto pty = client.Get("/__vade/test/pty", {{"X-Vade-Token", bridge.token}});
    ASSERT_TRUE(pty);
    const std::string path = json::parse(pty->body)["path"].get<std::string>();
    auto board = [&](const std::string& text) {
        auto res = client.Post("/__vade/test/pty", good_headers(), text, "text/plain");
        // 0 stands for no HTTP response.
        return res ? res->status : 0;
    };
    // No console yet: nobody to print to.
    EXPECT_EQ(board("boot\r\n"), 409);

    // Opening the console on that path is what gives the board's text a reader.
    auto opened = request({{"operation", "serial_open"}, {"port", path}, {"baud", 115200}}, good_headers());
    ASSERT_TRUE(opened.body.contains("ok")) << opened.body;
    // With a console reading, the board's line is accepted.
    EXPECT_EQ(board("U-Boot 2021.01\r\n"), 200);
    auto closed = request({{"operation", "serial_close"}}, good_headers());
    ASSERT_TRUE(closed.body.contains("ok")) << closed.body;
    // More than the terminal holds unread: a write that waited for room would never return.
    EXPECT_EQ(board(std::string(256 * 1024, 'x')), 409);

    bridge.close_stdin();
    // Even after the board's refused write, closing standard input still ends the bridge with code
    // 0.
    EXPECT_EQ(bridge.wait_exit(testing::hang_bound), std::optional<int>(0));
}

} // namespace
} // namespace vade
