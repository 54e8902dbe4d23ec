/*
 * Checks which commands each window label may call from a local page, and that a page from outside
 * the app origin may call nothing. It also checks that a verified updater capability widens the
 * updater window's grant, and that a capability naming an unknown permission is refused whole.
 */
#include "shell/acl.h"

#include <gtest/gtest.h>

#include "shell/command_names.h"

namespace vade {
namespace {

// These framework window and event commands are open to both windows. Each is spelled the way a
// page sends it: plugin name, a bar, then the command.
const std::vector<std::string> framework{
    "plugin:event|listen",          "plugin:event|unlisten",        "plugin:window|close",
    "plugin:window|internal_toggle_maximize", "plugin:window|is_fullscreen", "plugin:window|is_maximized",
    "plugin:window|minimize",       "plugin:window|set_fullscreen", "plugin:window|start_dragging",
    "plugin:window|toggle_maximize",
};

TEST(Acl, EachWindowGetsItsOwnCommands) {
    Acl acl;
    // application_commands belong only to the main label and update_lab_commands only to the
    // updater label, so each list is checked both ways.
    for (auto c : application_commands) {
        EXPECT_TRUE(acl.allowed(c, "main", true)) << c;
        EXPECT_FALSE(acl.allowed(c, "updater", true)) << c;
    }
    for (auto c : update_lab_commands) {
        EXPECT_FALSE(acl.allowed(c, "main", true)) << c;
        EXPECT_TRUE(acl.allowed(c, "updater", true)) << c;
    }
    for (const auto& c : framework) {
        EXPECT_TRUE(acl.allowed(c, "main", true)) << c;
        EXPECT_TRUE(acl.allowed(c, "updater", true)) << c;
    }
    // Near misses of allowed names, including other plugin commands and a bootstrap name with a
    // trailing space, show that matching is exact on the whole string.
    for (auto c : {"plugin:event|emit", "plugin:window|set_title", "plugin:dialog|message", "plugin:opener|open_url",
                   "plugin:webview|create_webview", "desktop_bootstrap "}) {
        EXPECT_FALSE(acl.allowed(c, "main", true)) << c;
        EXPECT_FALSE(acl.allowed(c, "updater", true)) << c;
    }
    // Labels match by equality only.
    EXPECT_FALSE(acl.allowed("desktop_bootstrap", "Main", true));
    EXPECT_FALSE(acl.allowed("desktop_bootstrap", "main-child", true));
}

TEST(Acl, APageFromOutsideTheAppOriginMayCallNothing) {
    Acl acl;
    for (auto c : application_commands) EXPECT_FALSE(acl.allowed(c, "main", false)) << c;
    for (const auto& c : framework) EXPECT_FALSE(acl.allowed(c, "main", false)) << c;
}

TEST(Acl, TheVerifiedUpdaterGrantOpensTheWorkbenchToTheLabWindow) {
    Acl acl;
    EXPECT_FALSE(acl.allowed("workspace_request", "updater", true));
    // After the grant succeeds, the updater label gains every application command and keeps
    // update_status. Main still gets none of the lab's commands, and a non-local page still gets
    // nothing.
    ASSERT_TRUE(acl.add_capability(verified_local_updater_capability()));
    for (auto c : application_commands) EXPECT_TRUE(acl.allowed(c, "updater", true)) << c;
    EXPECT_TRUE(acl.allowed("update_status", "updater", true));
    EXPECT_FALSE(acl.allowed("workspace_request", "updater", false));
    EXPECT_FALSE(acl.allowed("update_status", "main", true));
}

TEST(Acl, AGrantWithAnUnknownPermissionChangesNothing) {
    Acl acl;
    // The capability lists one known and one unknown permission. The failure names the unknown
    // one, and the known one is not applied either.
    auto r = acl.add_capability({"odd", {"updater"}, {"allow-workspace-request", "allow-everything"}, true});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unknown permission allow-everything");
    EXPECT_FALSE(acl.allowed("workspace_request", "updater", true));
    // command_of_permission maps allow-* names to command names with dashes turned into
    // underscores, and core:window names to plugin:window|… commands; a deny-* name maps to
    // nothing.
    EXPECT_FALSE(command_of_permission("deny-workspace-request"));
    EXPECT_EQ(*command_of_permission("allow-auth-open-profile"), "auth_open_profile");
    EXPECT_EQ(*command_of_permission("core:window:allow-internal-toggle-maximize"), "plugin:window|internal_toggle_maximize");
}

} // namespace
} // namespace vade
