// The bridge's simulated desktop, in-process: what the backend sets up (child
// webviews, dialogs, the opener, events) as a test drives it over HTTP.
#include "bridge/bridge_shell.h"

#include "shell/window_commands.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <thread>

namespace vade::bridge {
namespace {

// The run's secret: the shell is built with it and headers() sends it as X-Vade-Token on every
// request the tests make.
const std::string token = "0123456789abcdef0123456789abcdef";

// Fixture with one window "main" whose listener the client talks to, and whose shell loop runs on
// its own thread for the whole test.
struct BridgeShellRunning : ::testing::Test {
    // Each window's copy of this script gets __VADE_WINDOW_LABEL__ replaced by the window's label
    // as a JSON string.
    BridgeShell shell{token, "const label = __VADE_WINDOW_LABEL__"};
    std::thread loop;
    std::string origin;
    std::unique_ptr<httplib::Client> client;
    std::vector<Invoke> calls;   // loop thread only until joined
    std::vector<std::string> escapes;

    BridgeShellRunning() {
        // Commands prefixed "plugin:" go to run_shell_command, which serves the event listen calls
        // used below. Any other command resolves with the caller's window, its local-origin flag
        // and the body's byte count. For example, a 3-byte octet-stream body gives bytes 3, and a
        // JSON body gives 0.
        shell.set_invoke_handler([this](Invoke call) {
            if (call.command.starts_with("plugin:")) return run_shell_command(shell, std::move(call));
            call.reply.resolve(json{{"window", call.window},
                                    {"local", call.local_origin},
                                    {"bytes", std::holds_alternative<std::vector<std::uint8_t>>(call.body)
                                                  ? std::get<1>(call.body).size()
                                                  : 0u}});
            // Moved only after resolve, because the reply is reached through the call.
            calls.push_back(std::move(call));
        });
        // Every page path resolves to the same small HTML asset.
        shell.set_asset_resolver([](std::string_view) { return ServedAsset{"<p>", "text/html", "default-src 'self'"}; });
        WindowConfig w;
        w.label = "main";
        w.page = "index.html";
        w.inner_size = {1180, 820};
        // The window is created before run() starts, so origin_of already has a listener to
        // report.
        EXPECT_TRUE(shell.create_window(w));
        origin = *shell.origin_of("main");
        client = std::make_unique<httplib::Client>(origin);
        loop = std::thread([this] { shell.run(); });
    }
    // Order matters: exit ends run(), join makes calls safe to read, and only then does shutdown
    // stop the listeners and join their threads.
    ~BridgeShellRunning() override {
        shell.exit(0);
        loop.join();
        shell.shutdown();
    }

    // Both the Origin and the token are checked on each guarded route.
    httplib::Headers headers() const { return {{"Origin", origin}, {"X-Vade-Token", token}}; }
    // Wraps the status with the body, which is parsed when it is JSON and kept as a string
    // otherwise. A failed connection yields "no answer".
    json post(const std::string& path, const std::string& body = "{}") {
        auto res = client->Post(path, headers(), body, "application/json");
        if (!res) return "no answer";
        auto parsed = parse_json(res->body);
        return json{{"status", res->status}, {"body", parsed ? *parsed : json(res->body)}};
    }
    // Returns the parsed body only, with no status, so it suits routes that answer JSON.
    json get(const std::string& path) {
        auto res = client->Get(path, headers());
        return res ? json::parse(res->body) : json("no answer");
    }
    void add_child(const std::string& label) {
        ChildWebview c;
        c.label = label;
        c.window = "main";
        c.url = "https://servico.example/inicio";
        c.bounds = {0, 48, 800, 600};
        // Only URLs under this prefix may load in the child; the navigate route reports the
        // filter's verdict.
        c.navigation_filter = [](std::string_view url) { return url.starts_with("https://servico.example/"); };
        // Records which child received Escape, so the test can check that the hook ran.
        c.on_escape = [this, label] { escapes.push_back(label); };
        ASSERT_TRUE(shell.create_child_webview(std::move(c)));
    }
};

TEST_F(BridgeShellRunning, CallsCarryTheListenersWindowAndTheirBody) {
    // The reply is wrapped as {"ok": ...}, and local is true because the call came through the
    // window's own listener.
    EXPECT_EQ(post("/__vade/ipc/echo"), json::parse(R"({"status":200,"body":{"ok":{"window":"main","local":true,"bytes":0}}})"));
    auto bytes = client->Post("/__vade/ipc/echo", headers(), std::string("\x01\x02\x03", 3), "application/octet-stream");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(json::parse(bytes->body)["ok"]["bytes"], 3);
    // A body that is not JSON never reaches the handler.
    EXPECT_EQ(post("/__vade/ipc/echo", "{\"a\":")["status"], 400);
    // A duplicate key is refused with 400 like malformed JSON.
    EXPECT_EQ(post("/__vade/ipc/echo", "{\"a\":1,\"a\":2}")["status"], 400);
}

TEST_F(BridgeShellRunning, ChildWebviewsAreListedFilteredAndGetEscape) {
    add_child("servico");
    auto list = get("/__vade/test/webviews");
    // The main window is listed first and the child second.
    ASSERT_EQ(list.size(), 2u) << list;
    EXPECT_EQ(list[1], json::parse(R"({"label":"servico","window":"main","child":true,"url":"https://servico.example/inicio",
                                      "bounds":{"x":0,"y":48,"width":800,"height":600}})"));

    struct Case { std::string url; bool allowed; };
    for (const Case& c : {Case{"https://servico.example/ordem", true}, Case{"https://outro.example/", false}}) {
        auto got = post("/__vade/test/navigate?label=servico&url=" + httplib::detail::encode_query_param(c.url));
        EXPECT_EQ(got["body"]["allowed"], c.allowed) << c.url;
    }
    // The allowed navigation moved the child; the refused one did not.
    EXPECT_EQ(get("/__vade/test/webviews")[1]["url"], "https://servico.example/ordem");

    // Only a plain Escape counts: with alt held, or with another key, the hook is not run and
    // handled is false.
    EXPECT_EQ(post("/__vade/test/key?label=servico&key=Escape&alt=true")["body"]["handled"], false);
    EXPECT_EQ(post("/__vade/test/key?label=servico&key=Enter")["body"]["handled"], false);
    EXPECT_EQ(post("/__vade/test/key?label=servico&key=Escape")["body"]["handled"], true);
    // An unknown label answers 404 instead of handled false.
    EXPECT_EQ(post("/__vade/test/key?label=nenhum&key=Escape")["status"], 404);

    // The key endpoint answered after the hook ran on the loop thread.
    EXPECT_EQ(escapes, std::vector<std::string>{"servico"});
    ASSERT_TRUE(shell.close_child_webview("servico"));
    EXPECT_EQ(get("/__vade/test/webviews").size(), 1u);
}

TEST_F(BridgeShellRunning, DialogsAnswerFromTheScriptAndAreLogged) {
    // Three answers are queued in order, for a question, a save pick and a failing dialog. A bare
    // number fits none of the answer forms, so 400 is returned.
    EXPECT_EQ(post("/__vade/test/dialogs", R"([true, {"path": "/tmp/relatorio.pdf"}, {"error": "sem tela"}])")["status"], 200);
    EXPECT_EQ(post("/__vade/test/dialogs", R"([42])")["status"], 400);

    MessageDialog question{"Excluir registro", "Excluir este registro?", MessageKind::warning, "Excluir", "Cancelar"};
    using Asked = std::expected<bool, std::string>;
    // Each dialog takes the next queued answer, whatever its kind.
    EXPECT_EQ(shell.dialogs().ask(question), Asked(true));
    auto picked = shell.dialogs().pick_save_file(FileDialog{"Salvar relatório", {{"PDF", {"pdf"}}}, "r.pdf", std::nullopt});
    ASSERT_TRUE(picked && *picked);
    EXPECT_EQ(**picked, "/tmp/relatorio.pdf");
    EXPECT_EQ(shell.dialogs().ask(question), Asked(std::unexpected("sem tela")));
    // Past the script a dialog is closed without an answer.
    EXPECT_EQ(shell.dialogs().ask(question), Asked(false));

    auto log = get("/__vade/test/dialogs");
    // Four entries, because the failing dialog and the one past the script are logged too.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], json::parse(R"({"dialog":"message","title":"Excluir registro","text":"Excluir este registro?",
                                     "kind":"warning","buttons":["Excluir","Cancelar"]})"));
    EXPECT_EQ(log[1]["dialog"], "pick_save_file");
    EXPECT_EQ(log[1]["file_name"], "r.pdf");

    ASSERT_TRUE(shell.opener().open("https://zuriz.example/perfil"));
    EXPECT_EQ(get("/__vade/test/opened"), json::array({"https://zuriz.example/perfil"}));
}

TEST_F(BridgeShellRunning, EventsReachTheListeningPageOverItsStream) {
    // Posts the URL-encoded command "plugin:event|listen" as the given page, and its ok value is
    // the new listener's id.
    auto listen = [&](const std::string& page, const std::string& event, int handler) {
        httplib::Headers h = headers();
        h.emplace("X-Vade-Page", page);
        auto res = client->Post("/__vade/ipc/plugin%3Aevent%7Clisten", h,
                                dump_json(json{{"event", event}, {"handler", handler}}), "application/json");
        return res ? json::parse(res->body) : json("no answer");
    };
    auto first = listen("pagina-1", "progresso", 7);
    ASSERT_TRUE(first["ok"].is_number_unsigned()) << first;
    auto other = listen("pagina-2", "outro", 3);
    ASSERT_TRUE(other["ok"].is_number_unsigned()) << other;
    // Listening needs a page to deliver to.
    EXPECT_TRUE(post("/__vade/ipc/plugin%3Aevent%7Clisten", R"({"event":"progresso","handler":1})")["body"].contains("err"));

    // pagina-1 receives the broadcast and the emit_to on "main", but not "nada", which nobody
    // listens to. These events are emitted before the stream opens and are still delivered when it
    // connects.
    shell.emit("progresso", R"({"feito":1})");
    shell.emit("nada", "null");
    shell.emit_to("main", "progresso", "2");

    std::string stream;
    httplib::Client reader(origin);
    // The reader stops after six newlines: two from ": open" and two from each message.
    reader.Get("/__vade/events?page=pagina-1", headers(), [&](const char* data, std::size_t n) {
        stream.append(data, n);
        return std::count(stream.begin(), stream.end(), '\n') < 6;   // ": open", then two messages
    });
    // Every message carries the id that listen returned.
    const std::string id = std::to_string(first["ok"].get<std::uint64_t>());
    EXPECT_EQ(stream, ": open\n\n"
                      "data: {\"handler\":7,\"message\":{\"event\":\"progresso\",\"id\":" + id + ",\"payload\":{\"feito\":1}}}\n\n"
                      "data: {\"handler\":7,\"message\":{\"event\":\"progresso\",\"id\":" + id + ",\"payload\":2}}\n\n");
}

} // namespace
} // namespace vade::bridge
