/*
 * Tests the service pages: page_bounds sizing, panel-id checking, the per-service navigation
 * filter, and the handler's iphone_service actions open, resize, close and browser. Requests are
 * built as raw JSON text and parsed before handling, and by default they come from the
 * "workbench-page" webview inside a 1200x800 "main" window created in SetUp. The fake shell
 * records child webviews, events and URLs given to the external opener. The scripted gate counts
 * account checks, so tests can assert both the outcome of each action and how many checks it
 * costs.
 */
#include "workspace/service_pages.h"

#include <gtest/gtest.h>

#include "platform/dirs.h"
#include "support/workbench_fixture.h"

namespace vade {
namespace {

using testing::FakeShell;
using testing::ScopedLocalAppData;
using testing::ScriptedGate;

// A lowercase panel id and the webview label that check_panel_id derives from it by adding a
// prefix.
constexpr const char* panel = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* label = "iphone-service-0f8fad5b-d9cb-469f-a165-70867728950e";
// Expected refusal whenever the gate reports no signed-in session.
constexpr const char* sign_in_needed = "Entre com sua conta Zuriz para acessar a bancada.";

// Sets only the label and inner size; everything else stays at WindowConfig defaults.
WindowConfig window(std::string name, std::uint32_t w, std::uint32_t h) {
    WindowConfig c;
    c.label = std::move(name);
    c.inner_size = {w, h};
    return c;
}

// Values are spliced into the text as-is, and top is written as a bare JSON number.
std::string open_request(std::string_view service, std::string_view panel_id, std::uint32_t top) {
    return R"({"operation":"iphone_service","command":{"action":"open","service":")" + std::string(service) +
           R"(","panel":")" + std::string(panel_id) + R"(","top":)" + std::to_string(top) + "}}";
}
std::string resize_request(std::string_view panel_id, std::uint32_t top) {
    return R"({"operation":"iphone_service","command":{"action":"resize","panel":")" + std::string(panel_id) +
           R"(","top":)" + std::to_string(top) + "}}";
}
std::string close_request(std::string_view panel_id) {
    return R"({"operation":"iphone_service","command":{"action":"close","panel":")" + std::string(panel_id) + "\"}}";
}
std::string browser_request(std::string_view service) {
    return R"({"operation":"iphone_service","command":{"action":"browser","service":")" + std::string(service) + "\"}}";
}

struct ServicePages : ::testing::Test, testing::WorkbenchFixture<> {
    // The application page lives in its own webview inside the main window.
    Caller caller{"main", "workbench-page"};

    void SetUp() override { ASSERT_TRUE(shell.create_window(window("main", 1200, 800))); }

    std::expected<json, std::string> call(const std::string& request_text, const Caller& from) {
        auto parsed = parse_json(request_text);
        EXPECT_TRUE(parsed) << request_text;
        return handle(*parsed, from);
    }
    std::expected<json, std::string> call(const std::string& request_text) { return call(request_text, caller); }

    // Adds each webview's child flag, giving the number of child pages across all windows.
    int children() const {
        int n = 0;
        for (auto& w : shell.webviews()) n += w.child;
        return n;
    }
};

// The page starts at top and fills the rest of the client area: in 1200x800 at top 120 it is
// 1200x680. Top is clamped to the last row, so 800 and 5000 both give y 799 with height 1. Width
// and height never drop below 1: a 0x0 window gives 1x1 at y 0, and 0x300 at top 10 gives width 1,
// height 290.
TEST(PageBounds, FollowTheClientAreaAndStayInsideIt) {
    FakeShell shell;
    struct Case {
        std::uint32_t w, h, top;
        Bounds want;
    };
    const Case cases[] = {
        {1200, 800, 120, {0, 120, 1200, 680}},
        {1200, 800, 0, {0, 0, 1200, 800}},
        {1200, 800, 800, {0, 799, 1200, 1}},
        {1200, 800, 5000, {0, 799, 1200, 1}},
        {0, 0, 120, {0, 0, 1, 1}},
        {0, 300, 10, {0, 10, 1, 290}},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string name = "w" + std::to_string(n++);
        ASSERT_TRUE(shell.create_window(window(name, c.w, c.h)));
        auto b = page_bounds(shell, name, c.top);
        ASSERT_TRUE(b) << name;
        EXPECT_EQ(*b, c.want) << c.w << "x" << c.h << " top " << c.top;
    }
    // An unknown window label yields an error rather than zero bounds.
    auto missing = page_bounds(shell, "gone", 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Tamanho da janela indisponível.");
}

// Accepts only the 8-4-4-4-12 hexadecimal shape, in either case, and keeps the case in the label,
// so upper and lower case name different panels.
TEST(PanelId, UuidShapeInEitherCaseAndNothingElse) {
    auto lower = check_panel_id(panel);
    ASSERT_TRUE(lower);
    EXPECT_EQ(*lower, label);
    auto upper = check_panel_id("0F8FAD5B-D9CB-469F-A165-70867728950E");
    ASSERT_TRUE(upper);
    EXPECT_EQ(*upper, "iphone-service-0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_NE(*upper, *lower);

    for (const char* bad : {
             "0f8fad5b-d9cb-469f-a165-70867728950",     // 35
             "0f8fad5b-d9cb-469f-a165-70867728950e0",   // 37
             "0f8fad5b-d9cb-469f-a165-70867728950g",    // a G among the digits
             "0f8fad5b_d9cb-469f-a165-70867728950e",    // underscore for a hyphen
             "0f8fad5bd-9cb-469f-a165-70867728950e",    // hyphen moved
             "0f8fad5b-d9cb-469f-a165-70867728950é",    // 37 bytes in UTF-8
             "",
         }) {
        auto r = check_panel_id(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "Painel de consulta inválido.") << bad;
    }
}

// A URL passes only over https with no port or port 443, no user or password part, and a host that
// matches one of the service's own hosts exactly, in any letter case. Subdomains, suffix tricks,
// other schemes, other services' hosts, relative paths and empty text fail. Query and fragment do
// not matter.
TEST(NavigationFilter, OnlyTheServicesOwnHostsOverPlainHttps) {
    struct Case {
        ServiceKind service;
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {ServiceKind::create_account, "https://account.apple.com/account", true},
        {ServiceKind::create_account, "https://idmsa.apple.com/appleauth/auth", true},
        {ServiceKind::create_account, "https://iforgot.apple.com/", true},
        {ServiceKind::create_account, "https://ACCOUNT.Apple.com/account", true},
        {ServiceKind::create_account, "https://account.apple.com:443/account", true},
        {ServiceKind::create_account, "https://account.apple.com:8443/account", false},
        {ServiceKind::create_account, "http://account.apple.com/account", false},
        {ServiceKind::create_account, "wss://account.apple.com/", false},
        {ServiceKind::create_account, "https://user@account.apple.com/", false},
        {ServiceKind::create_account, "https://:secret@account.apple.com/", false},
        {ServiceKind::create_account, "https://www.apple.com/", false},
        {ServiceKind::create_account, "https://evil.account.apple.com/", false},
        {ServiceKind::create_account, "https://account.apple.com.evil.example/", false},
        {ServiceKind::create_account, "https://iunlocker.com/pt/check_imei.php", false},
        {ServiceKind::create_account, "about:blank", false},
        {ServiceKind::create_account, "/relative/path", false},
        {ServiceKind::create_account, "", false},
        {ServiceKind::recover_account, "https://appleid.apple.com/", true},
        {ServiceKind::check_imei, "https://iunlocker.com/pt/check_imei.php", true},
        {ServiceKind::check_imei, "https://www.iunlocker.com/pt/check_icloud.php", true},
        {ServiceKind::check_imei, "https://account.apple.com/account", false},
        {ServiceKind::check_icloud, "https://iunlocker.com/pt/check_icloud.php?imei=1#r", true},
        {ServiceKind::blocked_imei, "https://www.consultaaparelhoimpedido.com.br/public-web/welcome", true},
        {ServiceKind::blocked_imei, "https://consultaaparelhoimpedido.com.br/", true},
        {ServiceKind::blocked_imei, "https://iunlocker.com/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(service_host_allowed(c.service, c.url), c.allowed) << static_cast<int>(c.service) << " " << c.url;
}

// Each start page has to pass its own service's filter, or a freshly opened page would be blocked.
TEST(NavigationFilter, EveryStartPageIsInsideItsOwnGroup) {
    for (auto s : {ServiceKind::create_account, ServiceKind::recover_account, ServiceKind::check_imei,
                   ServiceKind::blocked_imei, ServiceKind::check_icloud})
        EXPECT_TRUE(service_host_allowed(s, service_start_page(s))) << service_start_page(s);
}

// The page is attached to the caller's window "main", and its bounds follow page_bounds for top
// 120.
TEST_F(ServicePages, OpenPlacesThePageInTheCallersWindow) {
    auto r = call(open_request("create_account", panel, 120));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, json(nullptr));

    auto page = shell.child(label);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->window, "main");
    EXPECT_EQ(page->url, "https://account.apple.com/account");
    EXPECT_EQ(page->bounds, (Bounds{0, 120, 1200, 680}));
    // The filter is bound to the page's own service.
    EXPECT_TRUE(shell.navigate_child(label, "https://idmsa.apple.com/signin"));
    EXPECT_FALSE(shell.navigate_child(label, "https://iunlocker.com/pt/check_imei.php"));
    // Sign-in, the re-check after the context, and no final re-check.
    EXPECT_EQ(gate->checks, 2);
}

// No event exists before the key press. Escape then sends one dismiss event to the caller's
// webview, with the panel id as a JSON string.
TEST_F(ServicePages, EscapeTellsTheOpeningPageWhichPanel) {
    ASSERT_TRUE(call(open_request("check_imei", panel, 0)));
    ASSERT_TRUE(shell.events().empty());
    shell.press_escape_in(label);
    auto events = shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "workbench-page");
    EXPECT_EQ(events[0].name, "iphone-service-dismiss");
    EXPECT_EQ(events[0].payload, std::string("\"") + panel + "\"");
}

// A second open on a live panel is refused and leaves the first page, with its URL and top,
// untouched.
TEST_F(ServicePages, OnePagePerPanelUntilItIsClosed) {
    ASSERT_TRUE(call(open_request("check_imei", panel, 100)));
    auto again = call(open_request("create_account", panel, 10));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Não foi possível abrir a página no Vade. Tente abrir no navegador.");
    auto first = shell.child(label);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->url, "https://iunlocker.com/pt/check_imei.php");
    EXPECT_EQ(first->bounds.y, 100);

    // Same id in capitals: another panel, another page.
    ASSERT_TRUE(call(open_request("check_icloud", "0F8FAD5B-D9CB-469F-A165-70867728950E", 0)));
    EXPECT_EQ(children(), 2);

    // Closing frees the label, so the same panel can open a different service.
    ASSERT_TRUE(call(close_request(panel)));
    EXPECT_FALSE(shell.child(label));
    auto reopened = call(open_request("create_account", panel, 10));
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(shell.child(label)->url, "https://account.apple.com/account");
}

// Resize and close go on working after sign-out. Resize recomputes the bounds (top 300 leaves
// height 500), and an unchanged check count shows neither action consults the gate.
TEST_F(ServicePages, ResizeAndCloseNeedNoAccount) {
    ASSERT_TRUE(call(open_request("blocked_imei", panel, 100)));
    gate->set(SessionStatus::signed_out, std::nullopt);
    const int checks = gate->checks;

    auto moved = call(resize_request(panel, 300));
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, json(nullptr));
    EXPECT_EQ(shell.child(label)->bounds, (Bounds{0, 300, 1200, 500}));

    ASSERT_TRUE(call(close_request(panel)));
    EXPECT_EQ(children(), 0);
    // A panel without a page: nothing to do, nothing to complain about.
    for (const auto& req : {close_request(panel), resize_request(panel, 5)}) {
        auto r = call(req);
        ASSERT_TRUE(r) << req << " " << r.error();
        EXPECT_EQ(*r, json(nullptr));
    }
    EXPECT_EQ(gate->checks, checks);

    // Open and browser do consult the gate and are refused after sign-out, creating no page and
    // opening no URL.
    for (const auto& req : {open_request("check_imei", panel, 0), browser_request("check_imei")}) {
        auto r = call(req);
        ASSERT_FALSE(r) << req;
        EXPECT_EQ(r.error(), sign_in_needed);
    }
    EXPECT_EQ(children(), 0);
    EXPECT_TRUE(shell.recording_opener().opened().empty());
}

// The service's start page goes to the external opener without creating a child page, at the same
// two checks an open costs.
TEST_F(ServicePages, BrowserOpensTheStartPageAndNothingElse) {
    auto r = call(browser_request("blocked_imei"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, json(nullptr));
    EXPECT_EQ(shell.recording_opener().opened(),
              std::vector<std::string>{"https://www.consultaaparelhoimpedido.com.br/public-web/welcome"});
    EXPECT_EQ(children(), 0);
    EXPECT_EQ(gate->checks, 2);

    // The opener fails, yet the start page appears among the opened URLs before the failure turns
    // into the error.
    shell.recording_opener().fail_with("no browser");
    auto failed = call(browser_request("recover_account"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Não foi possível abrir o navegador.");
    EXPECT_EQ(shell.recording_opener().opened().back(), "https://iforgot.apple.com/");
}

TEST_F(ServicePages, Refusals) {
    struct Case {
        const char* name;
        std::string request;
        Caller from;
        const char* sentence;
    };
    const Case cases[] = {
        {"open, bad panel", open_request("check_imei", "svc-1", 0), caller, "Painel de consulta inválido."},
        {"resize, bad panel", resize_request("svc-1", 0), caller, "Painel de consulta inválido."},
        {"close, bad panel", close_request("svc-1"), caller, "Painel de consulta inválido."},
        // Bounds come before the panel for open.
        {"open, bad panel, window gone", open_request("check_imei", "svc-1", 0), Caller{"gone", "gone"},
         "Tamanho da janela indisponível."},
        {"open, window gone", open_request("check_imei", panel, 0), Caller{"gone", "gone"},
         "Tamanho da janela indisponível."},
        // resize looks at the page's own window, not the caller's.
        {"resize, bad panel, caller's window gone", resize_request("svc-1", 0), Caller{"gone", "gone"},
         "Painel de consulta inválido."},
    };
    // Every case must fail with its own sentence and leave no child page behind.
    for (const auto& c : cases) {
        auto r = call(c.request, c.from);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.sentence) << c.name;
    }
    EXPECT_EQ(children(), 0);
}

} // namespace
} // namespace vade
