#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "auth/auth_state.h"
#include "base/sha256.h"
#include "fakes/fake_update_service.h"
#include "shell/startup.h"
#include "support/fake_shell.h"
#include "support/fake_tools.h"
#include "support/release_signer.h"
#include "support/scoped_local_app_data.h"
#include "update/journal.h"
#include "update/release_transport.h"
#include "update/update_worker.h"

namespace vade {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeShell;

// The lab on the in-process shell, with this executable stored as the current
// release: the window it opens is "updater", it serves only the lab's
// commands until the worker finds it is the current release, and only then
// does it take the sign-in state, let the page reach the application's
// commands and move the page to the application's website data.
TEST(UpdateLabMode, TheUpdaterWindowBecomesTheApplicationOnlyAtLocalReady) {
    testing::ScopedLocalAppData local;
    testing::FakeUpdateService service;   // publishes nothing: the feed answers 404
    testing::ReleaseSigner signer;
    fs::path update_dir = local.root() / "updates";
    fs::path running = local.root() / "zuriz-vade-desktop";
    testing::write_text(running, "the running executable");

    update::Release current = testing::ReleaseSigner::valid_release(5);
    current.sha256 = sha256_hex(testing::read_text(running));
    current.length = testing::read_text(running).size();
    {
        auto store = update::open_store(update_dir / update::store_folder_name);
        ASSERT_TRUE(store) << store.error().text;
        store->trust_key = signer.trust_key();
        store->policy = testing::ReleaseSigner::policy();
        ASSERT_TRUE(update::fetch_release_package(*store, signer.envelope(current), current, running, nullptr));
        store->state.current = current;
        ASSERT_TRUE(update::commit_journal(*store));
    }

    LabOptions options;
    options.worker.origin = service.origin();
    options.worker.trust_key_text = signer.trust_key_text();
    options.worker.policy = testing::ReleaseSigner::policy();
    options.worker.ca_file = service.ca_file();
    options.worker.running = running;
    std::atomic<int> sign_ins{0};
    options.new_auth = [&] {
        ++sign_ins;
        return AuthState(AuthErrorCode::SESSION_IN_USE);
    };

    FakeShell shell;
    auto lab = std::make_shared<update::LabState>(update_dir);
    auto code = std::async(std::launch::async, [&] { return run_update_lab(shell, lab, options); });
    (void)shell.wait_for_window();
    ASSERT_EQ(shell.windows(), std::vector<std::string>{"updater"});
    EXPECT_EQ(shell.window_config("updater")->title, "Zuriz Vade");
    EXPECT_EQ(shell.state().get<update::LabState>(), lab);
    EXPECT_EQ(shell.state().get<AuthState>(), nullptr);

    const json request = {{"request", {{"operation", "settings_get"}}}};
    auto refused = shell.call("workspace_request", request, "updater");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value(), "Command workspace_request not allowed by ACL");
    EXPECT_FALSE(shell.call("auth_status", json{{"force", false}}, "updater").ok);
    EXPECT_EQ(shell.call("update_status", json::object(), "updater").text,
              R"({"phase":"checking","downloaded":0,"total":0})");

    const std::vector<std::string> moved{"move_pages_to_application_data"};
    EXPECT_TRUE(shell.window_ops().empty());
    ASSERT_EQ(shell.call("update_start", json::object(), "updater").text, "null");
    std::string phase;
    // Polled as the page polls it; "error" and "local_ready" both stay once reached.
    for (const auto until = std::chrono::steady_clock::now() + testing::hang_bound;
         phase != "local_ready" && phase != "error" && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(5ms);
        phase = shell.call("update_status", json::object(), "updater").value()["phase"];
    }
    ASSERT_EQ(phase, "local_ready");
    EXPECT_EQ(sign_ins, 1);
    EXPECT_EQ(shell.window_ops(), moved);
    EXPECT_NE(shell.state().get<AuthState>(), nullptr);
    auto status = shell.call("auth_status", json{{"force", false}}, "updater");
    ASSERT_TRUE(status.ok) << status.text;
    EXPECT_EQ(status.value()["error"], "SESSION_IN_USE");
    auto served = shell.call("workspace_request", request, "updater");
    EXPECT_NE(served.text, refused.text);
    // A second start does nothing; the kept locks keep other launchers out.
    EXPECT_EQ(shell.call("update_start", json::object(), "updater").text, "null");
    EXPECT_EQ(sign_ins, 1);
    EXPECT_EQ(shell.window_ops(), moved);
    EXPECT_FALSE(update::open_store(update_dir / update::store_folder_name));

    shell.request_close("updater");
    ASSERT_EQ(code.wait_for(testing::hang_bound), std::future_status::ready);
    EXPECT_EQ(code.get(), 0);
}

} // namespace
} // namespace vade
