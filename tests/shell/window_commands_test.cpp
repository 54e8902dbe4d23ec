/*
 * Checks run_shell_command, the handler for the window and event plugin calls a page sends,
 * against a FakeShell with one window labelled main. Every call goes through TitleBar, which
 * installs run_shell_command as the invoke handler and, unless told otherwise, calls from main
 * with a body naming main. One test sends a table of malformed or unknown calls and expects each
 * exact error text, with no change to windows, operations or subscriptions. Another drives
 * maximize, fullscreen, minimize, drag and close and reads back the operations the fake recorded.
 * The last shows that unlisten needs both the event name and the id that listen returned.
 */
#include "shell/window_commands.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"

namespace vade {
namespace {

using testing::FakeShell;

// The page's own title bar and subscriptions against a simulated window
// "main"; the access check has already let the calls through.
struct TitleBar {
    // The handler captures this and uses this object's shell, so a TitleBar is used only where it
    // was built.
    TitleBar() {
        shell.set_invoke_handler([this](Invoke call) { run_shell_command(shell, std::move(call)); });
        WindowConfig main;
        main.label = "main";
        EXPECT_TRUE(shell.create_window(main));
    }
    // The defaults cover the common case: a call from main about main.
    testing::Answer call(std::string command, InvokeBody body = json{{"label", "main"}}, std::string window = "main") {
        return shell.call(std::move(command), std::move(body), std::move(window));
    }
    FakeShell shell;
};

TEST(WindowCommands, RefusedArgumentsNeverReachTheWindow) {
    TitleBar bar;
    // A one-byte payload, used to send a bytes body where an object of keys is expected.
    const std::vector<std::uint8_t> bytes{1};
    struct Case { std::string command; InvokeBody args; std::string window; std::string error; };
    // Each case pairs a command, its arguments and the calling window with the exact error text
    // returned in place of a value.
    const Case cases[] = {
        {"plugin:window|minimize", json::object(), "main",
         "invalid args `label` for command `minimize`: command minimize missing required key label"},
        {"plugin:window|is_maximized", json{{"label", 1}}, "main",
         "invalid args `label` for command `is_maximized`: invalid type: integer `1`, expected a string"},
        {"plugin:window|toggle_maximize", bytes, "main",
         "invalid args `label` for command `toggle_maximize`: command toggle_maximize expected a value for key label "
         "but the IPC call used a bytes payload"},
        {"plugin:window|internal_toggle_maximize", json::array({"main"}), "main",
         "invalid args `label` for command `internal_toggle_maximize`: command internal_toggle_maximize missing "
         "required key label"},
        // A page reaches its own window only, and only while it is there.
        {"plugin:window|close", json{{"label", "updater"}}, "main", "window not found"},
        {"plugin:window|is_fullscreen", json{{"label", "main"}}, "updater", "window not found"},
        {"plugin:window|start_dragging", json{{"label", ""}}, "main", "window not found"},
        // The label is taken before the value.
        {"plugin:window|set_fullscreen", json{{"value", true}}, "main",
         "invalid args `label` for command `set_fullscreen`: command set_fullscreen missing required key label"},
        {"plugin:window|set_fullscreen", json{{"label", "main"}}, "main",
         "invalid args `value` for command `set_fullscreen`: command set_fullscreen missing required key value"},
        {"plugin:window|set_fullscreen", json{{"label", "main"}, {"value", "true"}}, "main",
         "invalid args `value` for command `set_fullscreen`: invalid type: string \"true\", expected a boolean"},
        {"plugin:window|set_fullscreen", json{{"label", "main"}, {"value", 1}}, "main",
         "invalid args `value` for command `set_fullscreen`: invalid type: integer `1`, expected a boolean"},
        // The event name is taken before the handler or the subscription id.
        {"plugin:event|listen", json::object(), "main",
         "invalid args `event` for command `listen`: command listen missing required key event"},
        {"plugin:event|listen", json{{"event", 5}, {"handler", 1}}, "main",
         "invalid args `event` for command `listen`: invalid type: integer `5`, expected a string"},
        {"plugin:event|listen", json{{"event", "workspace-complete"}}, "main",
         "invalid args `handler` for command `listen`: command listen missing required key handler"},
        {"plugin:event|listen", json{{"event", "workspace-complete"}, {"handler", -1}}, "main",
         "invalid args `handler` for command `listen`: invalid value: integer `-1`, expected u32"},
        {"plugin:event|listen", json{{"event", "workspace-complete"}, {"handler", 1.5}}, "main",
         "invalid args `handler` for command `listen`: invalid type: floating point `1.5`, expected u32"},
        {"plugin:event|unlisten", json{{"eventId", 1}}, "main",
         "invalid args `event` for command `unlisten`: command unlisten missing required key event"},
        {"plugin:event|unlisten", json{{"event", "workspace-complete"}, {"event_id", 1}}, "main",
         "invalid args `eventId` for command `unlisten`: command unlisten missing required key eventId"},
        {"plugin:event|unlisten", json{{"event", "workspace-complete"}, {"eventId", -3}}, "main",
         "invalid args `eventId` for command `unlisten`: invalid value: integer `-3`, expected u32"},
        {"plugin:event|unlisten", json{{"event", "workspace-complete"}, {"eventId", 4294967296ULL}}, "main",
         "invalid args `eventId` for command `unlisten`: invalid value: integer `4294967296`, expected u32"},
        {"plugin:event|unlisten", json{{"event", "workspace-complete"}, {"eventId", "1"}}, "main",
         "invalid args `eventId` for command `unlisten`: invalid type: string \"1\", expected u32"},
        // Names no handler takes.
        {"plugin:window|set_title", json{{"label", "main"}}, "main", "Command plugin:window|set_title not found"},
        {"plugin:event|emit", json{{"event", "x"}}, "main", "Command plugin:event|emit not found"},
        {"plugin:dialog|message", json::object(), "main", "plugin dialog not found"},
        {"plugin:window", json::object(), "main", "Command plugin:window not found"},
    };
    // A refused call still carries a value: the error string as JSON.
    for (const auto& c : cases) {
        auto a = bar.call(c.command, c.args, c.window);
        EXPECT_FALSE(a.ok) << c.command << " " << c.error;
        EXPECT_EQ(a.value(), json(c.error)) << c.command;
    }
    // None of the refused calls left a window operation, a subscription or a window change behind.
    EXPECT_TRUE(bar.shell.window_ops().empty());
    EXPECT_TRUE(bar.shell.subscriptions().empty());
    EXPECT_EQ(bar.shell.windows(), std::vector<std::string>{"main"});
}

TEST(WindowCommands, TheTitleBarDrivesItsWindow) {
    TitleBar bar;
    // Calls from main with a body naming main, expects success and returns the value.
    auto value = [&](std::string command, InvokeBody body = json{{"label", "main"}}) {
        auto a = bar.call(std::move(command), std::move(body));
        EXPECT_TRUE(a.ok) << a.text;
        return a.value();
    };
    // Reading is_maximized after each toggle shows that toggle_maximize and
    // internal_toggle_maximize flip the same state: false, true, then false again.
    EXPECT_EQ(value("plugin:window|is_maximized"), json(false));
    EXPECT_EQ(value("plugin:window|toggle_maximize"), json(nullptr));
    EXPECT_EQ(value("plugin:window|is_maximized"), json(true));
    EXPECT_EQ(value("plugin:window|internal_toggle_maximize"), json(nullptr));
    EXPECT_EQ(value("plugin:window|is_maximized"), json(false));
    // Keys the command does not take are ignored.
    EXPECT_EQ(value("plugin:window|set_fullscreen", json{{"label", "main"}, {"value", true}, {"extra", 1}}), json(nullptr));
    EXPECT_EQ(value("plugin:window|is_fullscreen"), json(true));
    // minimize answers null, and the fake's minimized flag shows it reached the window.
    EXPECT_EQ(value("plugin:window|minimize"), json(nullptr));
    EXPECT_TRUE(bar.shell.minimized("main"));
    EXPECT_EQ(value("plugin:window|start_dragging"), json(nullptr));
    // The queries record nothing; only the five changing calls appear, in order, each naming its
    // window.
    EXPECT_EQ(bar.shell.window_ops(),
              (std::vector<std::string>{"toggle_maximized main", "toggle_maximized main", "set_fullscreen true main",
                                        "minimize main", "start_dragging main"}));
    // Close is answered, then left to the close handler (none here: the window goes).
    EXPECT_EQ(value("plugin:window|close"), json(nullptr));
    // With no close handler installed, the window is removed at once.
    EXPECT_TRUE(bar.shell.windows().empty());
}

TEST(WindowCommands, SubscriptionsEndOnlyWithTheirOwnEventAndId) {
    TitleBar bar;
    // listen answers a new subscription id; the handler may be any u32, including the largest,
    // 4294967295.
    auto first = bar.call("plugin:event|listen", json{{"event", "workspace-serial"}, {"handler", 7}});
    auto second = bar.call("plugin:event|listen", json{{"event", "vade://resize"}, {"handler", 4294967295u}});
    ASSERT_TRUE(first.ok && second.ok);
    ASSERT_TRUE(first.value().is_number_unsigned());
    auto id = first.value().get<std::uint32_t>();
    auto other = second.value().get<std::uint32_t>();
    // Each listen gets an id of its own.
    EXPECT_NE(id, other);
    // The fake keys each subscription by its id and keeps the window, event name and handler.
    EXPECT_EQ(bar.shell.subscriptions().at(id), (FakeShell::Subscription{"main", "workspace-serial", 7}));
    EXPECT_EQ(bar.shell.subscriptions().at(other).handler, 4294967295u);

    // The wrong event name, or an id nobody holds, ends nothing and is no error.
    EXPECT_TRUE(bar.call("plugin:event|unlisten", json{{"event", "vade://resize"}, {"eventId", id}}).ok);
    EXPECT_TRUE(bar.call("plugin:event|unlisten", json{{"event", "workspace-serial"}, {"eventId", 999}}).ok);
    // Both mismatched unlisten calls left both subscriptions in place.
    EXPECT_EQ(bar.shell.subscriptions().size(), 2u);
    // Only the matching name and id remove one, and the call answers null.
    auto ended = bar.call("plugin:event|unlisten", json{{"event", "workspace-serial"}, {"eventId", id}});
    EXPECT_TRUE(ended.ok);
    EXPECT_EQ(ended.value(), json(nullptr));
    EXPECT_EQ(bar.shell.subscriptions().size(), 1u);
    EXPECT_TRUE(bar.shell.subscriptions().contains(other));
}

} // namespace
} // namespace vade
