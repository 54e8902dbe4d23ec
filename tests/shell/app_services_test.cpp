/*
 * Wires AppServices into a fake shell the way start-up does and calls commands end to end through
 * the ACL and the command surface. The tests cover workspace requests, sign-in status when
 * start-up reported a configuration error, and opening the profile page in a browser. They also
 * check that the exit link the launcher check uses drops an exit once it is cut.
 */
#include "shell/app_services.h"

#include <gtest/gtest.h>

#include "shell/shell_wiring.h"
#include "support/fake_shell.h"
#include "support/scoped_local_app_data.h"

namespace vade {
namespace {

// A session gate that is always available and reports tec-1 ready whatever ensure_session is
// asked.
class SignedIn final : public SessionGate {
public:
    bool available() const override { return true; }
    SessionSnapshot ensure_session(bool) override { return {SessionStatus::ready, std::string("tec-1")}; }
};

struct Wired : ::testing::Test {
    testing::ScopedLocalAppData local;
    testing::FakeShell shell;
    Acl acl;
    // An AuthState built with CONFIGURATION makes the sign-in commands answer that code. The
    // lambda places the native tools folder under the directory it is given.
    AppServices services{shell, std::make_shared<AuthState>(AuthErrorCode::CONFIGURATION),
                         std::make_shared<SignedIn>(),
                         [](const std::filesystem::path& d) -> std::expected<std::filesystem::path, std::string> {
                             return d / "native-tools" / "test";
                         }};
    // Members are built in declaration order, so services exists before surface takes its bodies
    // and spawner.
    CommandSurface surface{HandlerKind::application, services.bodies(), services.spawner()};

    // connect_shell hands the shell the ACL, the command surface and the embedded assets, so calls
    // go through the same path as at start-up.
    Wired() { connect_shell(shell, acl, surface, embedded_assets()); }
};

TEST_F(Wired, WorkspaceRequestTravelsThroughTheRoad) {
    auto settings = shell.call("workspace_request", json{{"request", {{"operation", "settings_get"}}}});
    ASSERT_TRUE(settings.ok) << settings.text;
    // Settings that were never saved come back with the dark theme.
    EXPECT_EQ(settings.value()["theme"], "dark");

    auto bad = shell.call("workspace_request", json{{"request", {{"operation", "Cancel"}}}});
    ASSERT_FALSE(bad.ok);
    // rfind with position 0 is a prefix test: the message must begin with this text and may go on
    // after it.
    EXPECT_EQ(bad.value().get<std::string>().rfind(
                  "invalid args `request` for command `workspace_request`: unknown variant `Cancel`", 0),
              0u);

    auto stopped = shell.call("workspace_stop");
    ASSERT_TRUE(stopped.ok) << stopped.text;
    EXPECT_EQ(stopped.text, "null");
}

TEST_F(Wired, SignInCommandsAnswerTheStartUpCode) {
    auto status = shell.call("auth_status", json{{"force", false}});
    ASSERT_TRUE(status.ok) << status.text;
    // The status is a resolved value whose error field carries the code, not a rejection.
    EXPECT_EQ(status.value()["status"], "error");
    EXPECT_EQ(status.value()["error"], "CONFIGURATION");
}

TEST_F(Wired, ProfilePageOpensWithoutSignIn) {
    auto opened = shell.call("auth_open_profile");
    ASSERT_TRUE(opened.ok) << opened.text;
    EXPECT_EQ(opened.text, "null");
    // The recording opener keeps each URL it was asked to open.
    ASSERT_EQ(shell.recording_opener().opened().size(), 1u);
    EXPECT_TRUE(shell.recording_opener().opened()[0].ends_with("/configuracoes/perfil"));

    // fail_with makes later opens fail; the command then rejects with BROWSER_UNAVAILABLE.
    shell.recording_opener().fail_with("no browser");
    auto failed = shell.call("auth_open_profile");
    ASSERT_FALSE(failed.ok);
    EXPECT_EQ(failed.value(), json("BROWSER_UNAVAILABLE"));

    auto start = shell.call("auth_start", json{{"remember", true}});
    ASSERT_TRUE(start.ok) << start.text;
    EXPECT_EQ(start.value()["error"], "CONFIGURATION");
    EXPECT_EQ(shell.recording_opener().opened().size(), 2u);
}


// The launcher check runs on a detached thread that can still be waiting when
// the window closes; its exit request must not reach a shell that is gone.
TEST(ShellExitLinkTest, AnExitAfterTheServicesAreGoneIsDropped) {
    testing::FakeShell shell;
    ShellExitLink link(shell);
    // A live link passes the exit code on to the shell.
    link.exit(0);
    EXPECT_EQ(shell.exit_code(), 0);

    testing::FakeShell later;
    ShellExitLink cut_link(later);
    // After cut() the link forwards nothing, so the shell never sees an exit code.
    cut_link.cut();
    cut_link.exit(0);
    EXPECT_FALSE(later.exit_code().has_value());
}

} // namespace
} // namespace vade
