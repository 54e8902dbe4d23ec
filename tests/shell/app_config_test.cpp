/*
 * Pins the application identity, the main window's settings and the exact content security policy
 * text. It also checks that pages served from the embedded assets carry the build's generated
 * policy, with the IPC origin put in place of its placeholder.
 */
#include "shell/app_config.h"

#include <gtest/gtest.h>

#include "content_security_policy.h"
#include "shell/asset_store.h"

namespace vade {
namespace {

TEST(AppConfig, Identity) {
    const auto& id = app_identity();
    EXPECT_EQ(id.product_name, "Zuriz Vade");
    EXPECT_EQ(id.version, "0.1.0");
    EXPECT_EQ(id.identifier, "com.vezivovezi.vade");
    EXPECT_EQ(id.description, "Zuriz Vade desktop");
    EXPECT_EQ(id.component_name, "zuriz-vade-desktop");
    EXPECT_EQ(id.authors, "");
}

TEST(AppConfig, MainWindow) {
    auto w = main_window_config();
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "Zuriz Vade");
    // Size and Rgba are compared as whole values, so each needs an equality operator.
    EXPECT_EQ(w.inner_size, (Size{1180, 820}));
    EXPECT_EQ(w.min_inner_size, (Size{480, 620}));
    EXPECT_FALSE(w.max_inner_size);
    EXPECT_TRUE(w.center);
    EXPECT_FALSE(w.decorations);
    EXPECT_FALSE(w.drag_drop);
    EXPECT_EQ(w.background, (Rgba{250, 251, 253, 255}));
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
    EXPECT_TRUE(w.visible && w.focused && w.focusable && w.shadow);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.skip_taskbar);
}

TEST(AppConfig, ContentSecurityPolicy) {
    EXPECT_EQ(content_security_policy("ipc://localhost"),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "media-src 'self' blob:; font-src 'self'; connect-src ipc: ipc://localhost; object-src 'none'; "
              "base-uri 'none'; frame-src 'self'; form-action 'none'");
    // With the original platform's 20-character IPC origin the policy is 247 characters long.
    EXPECT_EQ(content_security_policy("http://ipc.localhost").size(), 247u);
}

TEST(AppConfig, ScriptHashesJoinOnlyTheScriptDirective) {
    // policy_with_script_hashes puts each hash, quoted, after 'self' in the script-src directive
    // and leaves the others alone.
    auto p = policy_with_script_hashes(content_security_policy("ipc://localhost"), {"sha256-A", "sha256-B"});
    EXPECT_NE(p.find("; script-src 'self' 'sha256-A' 'sha256-B'; style-src 'self' 'unsafe-inline'; "), std::string::npos);
    // The first and last positions agree, so the hash appears exactly once.
    EXPECT_EQ(p.find("sha256-A"), p.rfind("sha256-A"));
    // A policy with no script-src directive comes back unchanged.
    EXPECT_EQ(policy_with_script_hashes("default-src 'self'", {"sha256-A"}), "default-src 'self'");
}

// The page tests' server sends the build's page policy; a page of the shell
// must carry the same bytes.
TEST(AppConfig, PagesCarryThePolicyThePageTestsServe) {
    std::string expected(generated::csp_page_policy);
    // csp_page_policy holds a placeholder where the IPC origin goes. Replacing its first
    // occurrence gives the text a served page must carry.
    auto at = expected.find(generated::csp_ipc_origin_placeholder);
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, generated::csp_ipc_origin_placeholder.size(), "ipc://localhost");
    for (auto path : {"/", "/device-test.html"}) {
        auto page = serve_app_request(embedded_assets(), path, content_security_policy("ipc://localhost"));
        ASSERT_TRUE(page.content_security_policy) << path;
        EXPECT_EQ(*page.content_security_policy, expected) << path;
    }
    // The generated policy already lists script hashes, so the served pages must carry the same
    // ones.
    EXPECT_NE(expected.find("script-src 'self' 'sha256-"), std::string::npos);
}

} // namespace
} // namespace vade
