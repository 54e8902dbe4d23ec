/*
 * Connects a fake shell, a default Acl, an application command surface and the embedded assets
 * through connect_shell, then checks that a page request and two calls get through to the assets
 * and the surface.
 */
#include "shell/shell_wiring.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"

namespace vade {
namespace {

TEST(ShellWiring, PagesAndCallsReachTheStoreAndTheSurface) {
    testing::FakeShell shell;
    Acl acl;
    // The runner calls each task at once on the calling thread, so a call's result is ready when
    // shell.call returns.
    CommandSurface surface(HandlerKind::application, {}, [](std::function<void()> t) { t(); });
    connect_shell(shell, acl, surface, embedded_assets());

    auto page = shell.request("/atendimento");
    EXPECT_EQ(page.content_type, "text/html");
    EXPECT_EQ(page.body, embedded_assets().lookup("/index.html"));
    ASSERT_TRUE(page.content_security_policy);
    EXPECT_NE(page.content_security_policy->find("connect-src ipc: ipc://localhost;"), std::string::npos);

    EXPECT_EQ(shell.call("desktop_bootstrap").text, R"({"version":"0.1.0","platform":"linux"})");
    EXPECT_EQ(shell.call("update_start").value(), json("Command update_start not allowed by ACL"));
}

} // namespace
} // namespace vade
