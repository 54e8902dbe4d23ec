/*
 * Exercises the command layer between a page and its handlers. dispatch_invoke checks the ACL
 * first and only then matches the name. It decodes arguments with exact error texts, then answers
 * at once or hands the body to a task spawner that answers later through the reply. A Surface
 * wires a fake shell, an ACL and a CommandSurface the way start-up does, with bodies injected per
 * test, and bodies left unset answer as unavailable. The tests also cover framework commands
 * passed to the shell, raw JSON text passed through untouched, ordered output keys, the update
 * lab's handler, and a reply that is sent only once.
 */
#include "shell/commands.h"

#include <atomic>
#include <thread>
#include <gtest/gtest.h>

#include "support/fake_shell.h"

namespace vade {
namespace {

using testing::Answer;
using testing::FakeShell;

// The page's side of the shell, wired as start-up wires it, with the task
// runtime played by one thread per task.
struct Surface {
    // The spawner counts tasks and runs each on its own detached thread. A count of zero therefore
    // shows a command was answered at once, without a task.
    explicit Surface(CommandBodies bodies = {}, HandlerKind kind = HandlerKind::application)
        : commands(kind, std::move(bodies), [this](std::function<void()> task) {
              ++tasks;
              std::thread(std::move(task)).detach();
          }) {
        // Every invoke the fake shell receives goes through dispatch_invoke with this Surface's
        // ACL and command surface.
        shell.set_invoke_handler([this](Invoke call) { dispatch_invoke(acl, shell, commands, std::move(call)); });
    }
    Answer call(std::string command, InvokeBody body = json::object(), std::string window = "main",
                bool local = true) {
        return shell.call(std::move(command), std::move(body), std::move(window), local);
    }
    FakeShell shell;
    Acl acl;
    CommandSurface commands;
    std::atomic<int> tasks{0};
};

// Refusals arrive as JSON strings, so each expected text is wrapped the same way before comparing.
json rejected_text(const std::string& s) { return json(s); }

TEST(Commands, AccessCheckComesBeforeNameMatching) {
    Surface s;
    struct Case { std::string command, window; bool local; std::string refusal; };
    // The ACL refuses each case with the same wording, whatever the reason: the name is unknown,
    // differs in case, belongs to the other window, comes from a non-local page, or is a plugin
    // command not on the list.
    const Case cases[] = {
        {"update_status", "main", true, "Command update_status not allowed by ACL"},
        {"no_such_command", "main", true, "Command no_such_command not allowed by ACL"},
        {"Desktop_bootstrap", "main", true, "Command Desktop_bootstrap not allowed by ACL"},
        {"workspace_request", "updater", true, "Command workspace_request not allowed by ACL"},
        {"desktop_bootstrap", "main", false, "Command desktop_bootstrap not allowed by ACL"},
        {"plugin:window|minimize", "main", false, "Command plugin:window|minimize not allowed by ACL"},
        {"plugin:event|emit", "main", true, "Command plugin:event|emit not allowed by ACL"},
        {"plugin:dialog|open", "updater", true, "Command plugin:dialog|open not allowed by ACL"},
    };
    for (const auto& c : cases) {
        auto a = s.call(c.command, json::object(), c.window, c.local);
        EXPECT_FALSE(a.ok) << c.command;
        EXPECT_EQ(a.value(), rejected_text(c.refusal)) << c.command;
    }
    // No task started and no window was touched, so nothing ran after the refusal.
    EXPECT_EQ(s.tasks, 0);
    EXPECT_TRUE(s.shell.window_ops().empty());
}

TEST(Commands, AllowedCommandUnknownToTheHandlerIsNotFound) {
    // The update lab's window may call update_status, but the application's handler does not know it.
    Surface s;
    auto a = s.call("update_status", json::object(), "updater");
    EXPECT_FALSE(a.ok);
    // A name the ACL allows but this handler kind does not serve gets a separate "not found" text.
    EXPECT_EQ(a.value(), json("Command update_status not found"));
}

TEST(Commands, FrameworkCommandsGoToTheShellAfterTheCheck) {
    Surface s;
    WindowConfig main;
    main.label = "main";
    // The window has to exist before the shell can record a maximize toggle on it.
    ASSERT_TRUE(s.shell.create_window(main));
    EXPECT_TRUE(s.call("plugin:window|toggle_maximize", json{{"label", "main"}}).ok);
    // Framework commands are carried out by the shell itself once the ACL passes. Listen is open
    // to the updater label too.
    EXPECT_TRUE(s.call("plugin:event|listen", json{{"event", "e"}, {"handler", 1}}, "updater").ok);
    EXPECT_EQ(s.shell.window_ops(), std::vector<std::string>{"toggle_maximized main"});
    EXPECT_EQ(s.shell.subscriptions().size(), 1u);
}

TEST(Commands, ArgumentsAreTakenWithTheirExactMessages) {
    CommandBodies bodies;
    bodies.auth_status = [](bool) -> BodyResult { return json("ran"); };
    bodies.auth_start = [](bool) -> BodyResult { return json("ran"); };
    bodies.auth_profile_avatar = [](const std::string&) -> BodyResult { return json("ran"); };
    bodies.android_read = [](const std::string&, std::uint32_t) -> BodyResult { return json("ran"); };
    Surface s(bodies);
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    struct Case { std::string command; InvokeBody args; std::string error; };
    // The cases show the decoding rules. Keys are camelCase and case-sensitive, and values are
    // type-checked. An array or a bytes payload has no keys to read. The first failing argument in
    // declared order is the one reported, so serial comes before transportId.
    const Case cases[] = {
        {"auth_status", json::object(),
         "invalid args `force` for command `auth_status`: command auth_status missing required key force"},
        {"auth_status", json{{"force", "true"}},
         "invalid args `force` for command `auth_status`: invalid type: string \"true\", expected a boolean"},
        {"auth_status", json{{"force", nullptr}},
         "invalid args `force` for command `auth_status`: invalid type: null, expected a boolean"},
        {"auth_status", json::array({true}),
         "invalid args `force` for command `auth_status`: command auth_status missing required key force"},
        {"auth_status", bytes,
         "invalid args `force` for command `auth_status`: command auth_status expected a value for key force but "
         "the IPC call used a bytes payload"},
        {"auth_start", json{{"Remember", true}},
         "invalid args `remember` for command `auth_start`: command auth_start missing required key remember"},
        {"auth_profile_avatar", json{{"avatar_id", "a"}},
         "invalid args `avatarId` for command `auth_profile_avatar`: command auth_profile_avatar missing required key "
         "avatarId"},
        {"auth_profile_avatar", json{{"avatarId", 7}},
         "invalid args `avatarId` for command `auth_profile_avatar`: invalid type: integer `7`, expected a string"},
        // serial is taken before transportId
        {"android_read", json::object(),
         "invalid args `serial` for command `android_read`: command android_read missing required key serial"},
        {"android_read", json{{"serial", "x"}, {"transport_id", 1}},
         "invalid args `transportId` for command `android_read`: command android_read missing required key "
         "transportId"},
        {"android_read", json{{"serial", 5}, {"transportId", -1}},
         "invalid args `serial` for command `android_read`: invalid type: integer `5`, expected a string"},
        {"android_read", json{{"serial", "x"}, {"transportId", -1}},
         "invalid args `transportId` for command `android_read`: invalid value: integer `-1`, expected u32"},
        {"android_read", json{{"serial", "x"}, {"transportId", 4294967296ULL}},
         "invalid args `transportId` for command `android_read`: invalid value: integer `4294967296`, expected u32"},
        {"android_read", json{{"serial", "x"}, {"transportId", 1.5}},
         "invalid args `transportId` for command `android_read`: invalid type: floating point `1.5`, expected u32"},
        {"android_read", json{{"serial", "x"}, {"transportId", 2.0}},
         "invalid args `transportId` for command `android_read`: invalid type: floating point `2.0`, expected u32"},
        {"android_read", json{{"serial", "x"}, {"transportId", "1"}},
         "invalid args `transportId` for command `android_read`: invalid type: string \"1\", expected u32"},
        {"android_read", json{{"serial", "a\"b\\c\n"}, {"transportId", json::array()}},
         "invalid args `transportId` for command `android_read`: invalid type: sequence, expected u32"},
        {"workspace_request", json{{"Request", json::object()}},
         "invalid args `request` for command `workspace_request`: command workspace_request missing required key "
         "request"},
    };
    // transportId must be an integer from 0 to 4294967295; even 2.0 is refused as floating point.
    // Every case stops before the body, which would have answered "ran".
    for (const auto& c : cases) {
        auto a = s.call(c.command, c.args);
        EXPECT_FALSE(a.ok) << c.error;
        EXPECT_EQ(a.value(), json(c.error));
    }
}

TEST(Commands, ValuesInRangeReachTheBody) {
    std::atomic<std::uint32_t> seen{0};
    std::string serial;
    CommandBodies bodies;
    bodies.android_read = [&](const std::string& s, std::uint32_t id) -> BodyResult {
        serial = s;
        seen = id;
        return json{{"ok", true}};
    };
    bodies.auth_status = [](bool force) -> BodyResult { return json(force); };
    Surface s(bodies);
    // 4294967295 is the largest u32 and passes, and the extra key is ignored.
    auto a = s.call("android_read", json{{"serial", "R58M"}, {"transportId", 4294967295U}, {"extra", 1}});
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(seen, 4294967295U);
    EXPECT_EQ(serial, "R58M");
    // An empty serial and transport id 0 both pass decoding, so no emptiness or zero check happens
    // there.
    EXPECT_EQ(s.call("android_read", json{{"serial", ""}, {"transportId", 0}}).value(), (json{{"ok", true}}));
    EXPECT_EQ(s.call("auth_status", json{{"force", false}}).value(), json(false));
}

TEST(Commands, DesktopBootstrapAnswersItsKeysInOrderWhateverTheArguments) {
    Surface s;
    // The arguments are never read: an empty object, an object with an extra key and a bytes
    // payload all get the same answer.
    for (const InvokeBody& args : {InvokeBody(json::object()), InvokeBody(json{{"x", 1}}),
                                   InvokeBody(std::vector<std::uint8_t>{9})}) {
        auto f = s.shell.invoke("desktop_bootstrap", args);
        // Immediate: answered before the handler returned, with no task.
        ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        auto a = f.get();
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.text, R"({"version":"0.1.0","platform":"linux"})");
    }
    // The bootstrap never spawned a task.
    EXPECT_EQ(s.tasks, 0);
}

TEST(Commands, DesktopReadyWithoutHandshakeRepliesNull) {
    Surface s;
    // With no desktop_ready body set, the command succeeds at once with null.
    auto f = s.shell.invoke("desktop_ready");
    ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    auto a = f.get();
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, "null");

    CommandBodies bodies;
    // The error string from an injected body becomes the rejection text.
    bodies.desktop_ready = [] () -> std::expected<void, std::string> { return std::unexpected("startup unavailable"); };
    Surface failing(bodies);
    EXPECT_EQ(failing.call("desktop_ready").value(), json("startup unavailable"));
}

TEST(Commands, TheLauncherCheckFollowsOnlyAReadyLineThatWentOut) {
    auto sent = std::make_shared<bool>(true);
    auto checks = std::make_shared<int>(0);
    CommandBodies bodies;
    // sent decides whether the ready line went out. after_ready runs only when desktop_ready
    // succeeded.
    bodies.desktop_ready = [sent]() -> std::expected<void, std::string> {
        if (*sent) return {};
        return std::unexpected("startup unavailable");
    };
    bodies.after_ready = [checks] { ++*checks; };
    Surface s(bodies);
    EXPECT_EQ(s.call("desktop_ready").value(), json(nullptr));
    EXPECT_EQ(*checks, 1);
    *sent = false;
    EXPECT_EQ(s.call("desktop_ready").value(), json("startup unavailable"));
    // The failed ready call did not run the launcher check again.
    EXPECT_EQ(*checks, 1);
}

TEST(Commands, WorkspaceRequestReachesTheRoadWithTheCallersLabels) {
    struct Seen { json request; std::string window, webview; };
    auto seen = std::make_shared<Seen>();
    CommandBodies bodies;
    // Records what the body received and answers by operation: null, raw text, a JSON value or an
    // error sentence.
    bodies.workspace_request = [seen](const json& request, const std::string& window,
                                      const std::string& webview) -> BodyResult {
        *seen = {request, window, webview};
        const std::string op = request.is_object() ? request.value("operation", "") : "";
        if (op == "cancel") return json(nullptr);
        if (op == "records_list") return ReplyValue(RawJson{R"([{"b":1,"a":2}])"});
        if (op == "settings_get") return json{{"theme", "sky"}};
        if (op == "busy")
            return std::unexpected("Aguarde a operação em andamento neste aparelho.");
        return std::unexpected("invalid args `request` for command `workspace_request`: unknown variant `x`, expected …");
    };
    Surface s(bodies);

    // The window and webview labels given to invoke both reach the body.
    auto f = s.shell.invoke("workspace_request", json{{"request", {{"operation", "settings_get"}}}}, "main", "main-view");
    // Waits up to hang_bound, because the body runs on a task thread.
    ASSERT_EQ(f.wait_for(testing::hang_bound), std::future_status::ready);
    auto a = f.get();
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value(), (json{{"theme", "sky"}}));
    EXPECT_EQ(seen->request, (json{{"operation", "settings_get"}}));
    EXPECT_EQ(seen->window, "main");
    EXPECT_EQ(seen->webview, "main-view");
    // workspace_request ran as exactly one task.
    EXPECT_EQ(s.tasks, 1);

    EXPECT_EQ(s.call("workspace_request", json{{"request", {{"operation", "cancel"}}}}).text, "null");
    // Text the road wrote already goes to the page byte for byte.
    EXPECT_EQ(s.call("workspace_request", json{{"request", {{"operation", "records_list"}}}}).text, R"([{"b":1,"a":2}])");
    auto busy = s.call("workspace_request", json{{"request", {{"operation", "busy"}}}});
    EXPECT_FALSE(busy.ok);
    EXPECT_EQ(busy.value(), json("Aguarde a operação em andamento neste aparelho."));
    // A value that is no Request is still handed on: the road decodes and words the refusal.
    auto bad = s.call("workspace_request", json{{"request", 5}});
    EXPECT_FALSE(bad.ok);
    // The body received the raw value 5, unchanged.
    EXPECT_EQ(seen->request, json(5));
    EXPECT_EQ(bad.value(), json("invalid args `request` for command `workspace_request`: unknown variant `x`, expected …"));
}

TEST(Commands, WorkspaceStopRepliesNullOrTheStopSentence) {
    Surface idle;
    // With no stop body set, stopping answers null.
    EXPECT_EQ(idle.call("workspace_stop").text, "null");

    CommandBodies bodies;
    bodies.workspace_stop = []() -> std::expected<void, std::string> { return std::unexpected("Falha ao encerrar syslog."); };
    Surface s(bodies);
    auto a = s.call("workspace_stop");
    EXPECT_FALSE(a.ok);
    // The body's error sentence becomes the rejection as is.
    EXPECT_EQ(a.value(), json("Falha ao encerrar syslog."));
}

TEST(Commands, MissingSubsystemsAnswerAsUnavailable) {
    Surface s;
    // Each sign-in command without a body succeeds with this status object, its keys in status,
    // user, error order.
    const json status{{"status", "error"}, {"user", nullptr}, {"error", "CONFIGURATION"}};
    for (auto [command, args] : {std::pair{"auth_status", json{{"force", true}}}, {"auth_start", json{{"remember", false}}},
                                 {"auth_cancel", json::object()}, {"auth_reopen", json::object()},
                                 {"auth_logout", json::object()}}) {
        auto a = s.call(command, args);
        EXPECT_TRUE(a.ok) << command;
        EXPECT_EQ(a.text, R"({"status":"error","user":null,"error":"CONFIGURATION"})") << command;
    }
    struct Case { std::string command; json args; std::string refusal; };
    // Other commands without bodies reject, each with its own code or sentence.
    const Case refusals[] = {
        {"auth_open_profile", json::object(), "CONFIGURATION"},
        {"auth_profile_avatar", json{{"avatarId", "a1"}}, "CONFIGURATION"},
        {"android_devices", json::object(), "SESSION_REQUIRED"},
        {"android_read", json{{"serial", "x"}, {"transportId", 1}}, "SESSION_REQUIRED"},
        {"workspace_request", json{{"request", {{"operation", "settings_get"}}}}, "Conta Zuriz indisponível."},
    };
    for (const auto& c : refusals) {
        auto a = s.call(c.command, c.args);
        EXPECT_FALSE(a.ok) << c.command;
        EXPECT_EQ(a.value(), json(c.refusal)) << c.command;
    }
}

TEST(Commands, InjectedBodiesAnswerWithOrderedValuesAndErrorCodes) {
    CommandBodies bodies;
    bodies.auth_cancel = []() -> BodyResult {
        // ordered_json keeps insertion order, so the page gets the keys in the order the body set
        // them.
        ordered_json s;
        s["status"] = "signed_out";
        s["user"] = nullptr;
        s["error"] = nullptr;
        return s;
    };
    bodies.auth_profile_avatar = [](const std::string& id) -> BodyResult {
        if (id == "missing") return std::unexpected("INVALID_RESPONSE");
        return json("data:image/png;base64,AAAA");
    };
    bodies.android_devices = []() -> BodyResult { return std::unexpected("TOOL_MISSING"); };
    Surface s(bodies);
    EXPECT_EQ(s.call("auth_cancel").text, R"({"status":"signed_out","user":null,"error":null})");
    EXPECT_EQ(s.call("auth_profile_avatar", json{{"avatarId", "a"}}).value(), json("data:image/png;base64,AAAA"));
    auto a = s.call("auth_profile_avatar", json{{"avatarId", "missing"}});
    EXPECT_FALSE(a.ok);
    // The rejection's raw text is the JSON-quoted error code.
    EXPECT_EQ(a.text, "\"INVALID_RESPONSE\"");
    EXPECT_EQ(s.call("android_devices").value(), json("TOOL_MISSING"));
}

TEST(Commands, UpdateLabKnowsItsOwnTwoOnceAllowed) {
    CommandBodies bodies;
    bodies.update_status = []() -> BodyResult {
        ordered_json p;
        p["phase"] = "checking";
        p["downloaded"] = 0;
        p["total"] = nullptr;
        return p;
    };
    // With HandlerKind::update_lab, the same surface serves the lab's commands instead of the
    // application's.
    Surface lab(bodies, HandlerKind::update_lab);
    auto f = lab.shell.invoke("update_status", json::object(), "updater");
    // update_status is answered immediately, with no task to wait for.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(f.get().text, R"({"phase":"checking","downloaded":0,"total":null})");
    // update_start without a body rejects as unavailable.
    EXPECT_EQ(lab.call("update_start", json::object(), "updater").value(), json("update unavailable"));
    EXPECT_EQ(lab.call("desktop_bootstrap", json::object(), "updater").value(),
              json("Command desktop_bootstrap not allowed by ACL"));
    // After the verified updater grant, desktop_bootstrap passes the ACL for the updater label and
    // the lab handler answers it too.
    ASSERT_TRUE(lab.acl.add_capability(verified_local_updater_capability()));
    EXPECT_TRUE(lab.call("desktop_bootstrap", json::object(), "updater").ok);
}

TEST(Commands, TaskCommandsReturnAtOnceAndAnswerLater) {
    std::vector<std::function<void()>> queued;
    CommandBodies bodies;
    bodies.auth_status = [](bool) -> BodyResult { return json("done"); };
    // This spawner only queues, so the test runs the task by hand and can show that the answer
    // waits for it.
    CommandSurface commands(HandlerKind::application, bodies, [&](std::function<void()> t) { queued.push_back(std::move(t)); });
    FakeShell shell;
    Acl acl;
    shell.set_invoke_handler([&](Invoke call) { dispatch_invoke(acl, shell, commands, std::move(call)); });
    auto f = shell.invoke("auth_status", json{{"force", true}});
    ASSERT_EQ(queued.size(), 1u);
    // Nothing is answered while the task sits in the queue.
    EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    queued.front()();
    EXPECT_EQ(f.get().value(), json("done"));
}

TEST(Commands, AReplyIsSentOnce) {
    int sent = 0;
    // The callback counts sends, while the reply object keeps track of whether it has answered.
    InvokeReply reply([&](bool, std::string) { ++sent; });
    EXPECT_TRUE(reply.resolve(json(1)));
    // A second reply of either kind is dropped and reports false.
    EXPECT_FALSE(reply.reject_text("late"));
    // A copy made after the answer also counts as answered and sends nothing.
    InvokeReply copy = reply;
    EXPECT_FALSE(copy.resolve(json(2)));
    EXPECT_EQ(sent, 1);
    EXPECT_TRUE(copy.answered());
}

} // namespace
} // namespace vade
