/*
 * Tests the main window's close path and the application start-up on a FakeShell. The fixture
 * installs stop_workspace_on_close as the close handler, then creates the main window. Each test
 * requests a close and pumps the fake's queued work until the window is gone or stopping is
 * cleared. A running restore job makes the handler ask a scripted question, and its answer or
 * failure decides whether the window closes. The last two tests cover the configuration built on
 * its own thread and a full run_application that serves pages and commands and returns zero once
 * main closes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "iphone/restore_job.h"
#include "shell/app_config.h"
#include "shell/startup.h"
#include "shell/window_close.h"
#include "support/fake_shell.h"
#include "support/scoped_local_app_data.h"

namespace vade {
namespace {

using namespace std::chrono_literals;
using testing::FakeShell;

// The title expected on every question asked while a restore is running.
constexpr std::string_view question_title = "Interromper restauração e sair";

// Puts a job whose phase reads as running into the workspace's restore slot, which is what makes a
// close ask first.
void start_running_restore(WorkspaceState& state) {
    auto job = std::make_shared<RestoreJob>("owner");
    (void)job->state->with([](RestoreState& s) { s.phase = std::string(restore_phase_running); });
    (void)state.restore_slot.replace(job);
}

// Runs the fake's loop work until pred holds; only a hang reaches the bound.
template <class P>
bool pump_until(FakeShell& shell, P pred) {
    // Draining before each check runs queued close work on this thread; the 5 ms sleep lets work
    // from other threads land between rounds.
    auto deadline = std::chrono::steady_clock::now() + testing::hang_bound;
    while (std::chrono::steady_clock::now() < deadline) {
        shell.drain();
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// A fresh shell, workspace and task pools for each test; the close handler shares the workspace
// and pools with the test body.
struct WindowClose : ::testing::Test {
    FakeShell shell;
    std::shared_ptr<WorkspaceState> workspace = std::make_shared<WorkspaceState>();
    TaskPools pools;

    void SetUp() override {
        // Set before the window is created, so every close in a test goes through it.
        shell.set_close_handler(stop_workspace_on_close(shell, workspace, pools));
        ASSERT_TRUE(shell.create_window(main_window_config()));
    }
    // Joins any pool work the close handler started, waiting up to five seconds.
    void TearDown() override { pools.stop_and_join(5s); }
    bool gone() const { return shell.windows().empty(); }
};

TEST_F(WindowClose, WithNothingRunningTheWindowGoesAndTheLoopEndsWithZero) {
    // close_as_user returns false because the handler takes the request; the window goes only once
    // the queued work runs.
    EXPECT_FALSE(shell.close_as_user("main"));   // held back, never closed at once
    ASSERT_TRUE(pump_until(shell, [&] { return gone(); }));
    EXPECT_EQ(shell.exit_code(), 0);
    EXPECT_TRUE(shell.scripted_dialogs().asked().empty());
    EXPECT_TRUE(workspace->stopping.load());   // stays set once the window is gone
}

TEST_F(WindowClose, ASecondRequestDuringACloseIsDropped) {
    start_running_restore(*workspace);
    // Only one answer is queued, and the test checks that only one question was asked.
    shell.scripted_dialogs().push(true);
    // The first request's task waits on the question; the second finds the close under way.
    shell.request_close("main");
    shell.request_close("main");
    ASSERT_TRUE(pump_until(shell, [&] { return gone(); }));
    EXPECT_EQ(shell.scripted_dialogs().asked().size(), 1u);
}

TEST_F(WindowClose, KeepingTheRestoreKeepsTheWindowAndTheNextCloseAsksAgain) {
    start_running_restore(*workspace);
    shell.scripted_dialogs().push(false);   // "Continuar restauração"
    shell.request_close("main");
    // stopping is set while the question is open and cleared when the restore is kept; the extra
    // drain runs anything queued after that.
    ASSERT_TRUE(pump_until(shell, [&] { return !workspace->stopping.load(); }));
    shell.drain();
    EXPECT_FALSE(gone());
    // The job is still in the slot, and its cancel flag was never raised.
    auto running = workspace->restore_slot.with([](auto& job) { return job && !(*job)->cancel.raised(); });
    EXPECT_TRUE(running && *running);

    shell.scripted_dialogs().push(true);    // "Interromper e sair"
    shell.request_close("main");
    ASSERT_TRUE(pump_until(shell, [&] { return gone(); }));
    auto asked = shell.scripted_dialogs().asked();
    ASSERT_EQ(asked.size(), 2u);
    for (const auto& d : asked) {
        EXPECT_EQ(d.title, question_title);
        EXPECT_EQ(d.accept_label, "Interromper e sair");
        EXPECT_EQ(d.refuse_label, "Continuar restauração");
    }
    EXPECT_EQ(shell.exit_code(), 0);
}

TEST_F(WindowClose, AQuestionThatCannotBeShownKeepsTheWindow) {
    start_running_restore(*workspace);
    // A string in the script makes the dialog fail with that text, and the close is then given up.
    shell.scripted_dialogs().push(std::string("no display"));
    shell.request_close("main");
    ASSERT_TRUE(pump_until(shell, [&] { return !workspace->stopping.load(); }));
    shell.drain();
    EXPECT_FALSE(gone());
}

TEST(Startup, ConfigurationFromItsOwnThreadHasTheWindowPolicyAndPermissions) {
    // Expects a main window without decorations, a policy built from the same IPC origin, and an
    // ACL that lets main call desktop_ready but not update_start.
    auto config = build_configuration_on_own_thread("ipc://localhost");
    EXPECT_EQ(config.window.label, "main");
    EXPECT_FALSE(config.window.decorations);
    EXPECT_EQ(config.content_security_policy, content_security_policy("ipc://localhost"));
    ASSERT_TRUE(config.acl);
    EXPECT_TRUE(config.acl->allowed("desktop_ready", "main", true));
    EXPECT_FALSE(config.acl->allowed("update_start", "main", true));
    EXPECT_NE(config.assets, nullptr);
}

TEST(Startup, TheApplicationOpensMainServesItsPagesAndEndsWithZeroWhenClosed) {
    testing::ScopedLocalAppData local;
    FakeShell shell;
    // run_application blocks in the shell loop, so it runs on another thread and its exit code
    // arrives through the future.
    auto code = std::async(std::launch::async, [&] { return run_application(shell); });
    // The loop is the fake's own run(), on the start-up thread.
    (void)shell.wait_for_window();
    EXPECT_EQ(shell.windows(), std::vector<std::string>{"main"});
    auto page = shell.request("/");
    EXPECT_EQ(page.content_type, "text/html");
    ASSERT_TRUE(page.content_security_policy);
    // The served page's policy allows connections to the IPC origin given at start-up.
    EXPECT_NE(page.content_security_policy->find("connect-src ipc: ipc://localhost"), std::string::npos);

    auto info = shell.call("desktop_bootstrap");
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.value()["version"], "0.1.0");
    auto ready = shell.call("desktop_ready");
    EXPECT_TRUE(ready.ok);
    EXPECT_EQ(ready.text, "null");
    auto stop = shell.call("workspace_stop");
    EXPECT_TRUE(stop.ok) << stop.text;

    shell.request_close("main");
    ASSERT_EQ(code.wait_for(testing::hang_bound), std::future_status::ready);
    EXPECT_EQ(code.get(), 0);
    // The workspace state stays registered in the shell after the loop has ended.
    EXPECT_NE(shell.state().get<WorkspaceState>(), nullptr);
}

} // namespace
} // namespace vade
