/*
 * Opens outside service pages either in the system browser or as a child webview placed below a
 * given top offset in the calling window. Each service maps to one start page and one host group,
 * and the child page's navigation filter refuses any address outside that group. A panel id in
 * UUID form becomes the page label. Resize and close look the page up by that label in the shell's
 * webview list, so a panel never opened or already closed answers null instead of failing.
 */
#include "workspace/service_pages.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "base/ascii.h"
#include "base/failure.h"
#include "base/uuid.h"
#include "platform/url.h"

namespace vade {
namespace {

// The hosts each service's pages may move among. Apple's sign-in passes
// through a few hosts besides the two start pages.
constexpr std::array<std::string_view, 6> apple_hosts{
    "account.apple.com", "iforgot.apple.com", "appleid.apple.com",
    "idmsa.apple.com",   "signin.apple.com",  "appleid.cdn-apple.com",
};
constexpr std::array<std::string_view, 2> lookup_hosts{"iunlocker.com", "www.iunlocker.com"};
constexpr std::array<std::string_view, 2> blocked_hosts{"consultaaparelhoimpedido.com.br",
                                                        "www.consultaaparelhoimpedido.com.br"};

// The empty span after the switch matches no host, so a value outside the listed cases would have
// every navigation refused.
std::span<const std::string_view> host_group(ServiceKind service) {
    switch (service) {
    case ServiceKind::create_account:
    case ServiceKind::recover_account: return apple_hosts;
    case ServiceKind::check_imei:
    case ServiceKind::check_icloud: return lookup_hosts;
    case ServiceKind::blocked_imei: return blocked_hosts;
    }
    return {};
}

// The child webview with that label, when there is one.
std::optional<WebviewInfo> find_page(const Shell& app, const std::string& label) {
    for (auto& view : app.webviews())
        if (view.child && view.label == label) return view;
    return std::nullopt;
}

} // namespace

// The label is the fixed prefix followed by the id exactly as sent, so two ids that differ only in
// letter case name different pages.
std::expected<std::string, std::string> check_panel_id(std::string_view panel) {
    if (!is_uuid_text(panel)) return fail(panel_invalid);
    return std::string(service_label_prefix) + std::string(panel);
}

std::expected<Bounds, std::string> page_bounds(const Shell& app, const std::string& window, std::uint32_t top) {
    auto size = app.inner_size(window);
    if (!size) return fail(window_size_unavailable);
    const std::uint32_t w = size->width, h = size->height;
    // In an 800-pixel-high client area, top 100 gives y 100 and height 700, while top 900 is
    // clamped to y 799 with height 1; a zero width or height still yields 1.
    std::uint32_t y = std::min(top, h == 0 ? 0u : h - 1);
    // No real client area is that tall; kept only so the signed position cannot wrap.
    y = std::min<std::uint32_t>(y, std::numeric_limits<std::int32_t>::max());
    return Bounds{
        .x = 0,
        .y = static_cast<std::int32_t>(y),
        .width = std::max(w, 1u),
        .height = std::max(h - y, 1u),
    };
}

std::string_view service_start_page(ServiceKind service) {
    switch (service) {
    case ServiceKind::create_account: return "https://account.apple.com/account";
    case ServiceKind::recover_account: return "https://iforgot.apple.com/";
    case ServiceKind::check_imei: return "https://iunlocker.com/pt/check_imei.php";
    case ServiceKind::blocked_imei: return "https://www.consultaaparelhoimpedido.com.br/public-web/welcome";
    case ServiceKind::check_icloud: return "https://iunlocker.com/pt/check_icloud.php";
    }
    return {};
}

bool service_host_allowed(ServiceKind service, std::string_view url) {
    auto u = Url::parse(url);
    if (!u) return false;
    if (u->scheme() != "https") return false;
    // Addresses carrying a port, a non-empty user name or a password are refused before the host
    // is looked at, so only the plain form of a listed host can pass.
    if (u->explicit_port()) return false;
    if (auto user = u->user(); user && !user->empty()) return false;
    if (u->password()) return false;
    auto host = u->host();
    if (!host || host->empty()) return false;
    // Domain names compare without regard to letter case.
    const std::string name = ascii_lower(*host);
    auto group = host_group(service);
    return std::find(group.begin(), group.end(), name) != group.end();
}

void emit_service_dismiss(Shell& app, std::string_view webview, const std::string& panel) {
    app.emit_to(webview, service_dismiss_event, dump_json(json(panel)));
}

std::expected<json, std::string> iphone_service(Shell& app, const std::string& window, const std::string& webview,
                                                const Command& command) {
    // Browser, resize and close are tried in turn, and whatever remains is handled as open.
    if (auto* browser = std::get_if<CommandBrowser>(&command)) {
        if (!app.opener().open(std::string(service_start_page(browser->service)))) return fail(browser_not_opened);
        return json(nullptr);
    }
    if (auto* resize = std::get_if<CommandResize>(&command)) return service_page_adjust(app, resize->panel, resize->top);
    if (auto* close = std::get_if<CommandClose>(&command)) return service_page_close(app, close->panel);

    const auto& open = std::get<CommandOpen>(command);
    auto bounds = page_bounds(app, window, open.top);
    if (!bounds) return std::unexpected(bounds.error());
    const std::string_view start = service_start_page(open.service);
    // The start page is parsed before any webview is made, so an address the parser rejects ends
    // the request with service_address_invalid.
    if (!Url::parse(start)) return fail(service_address_invalid);
    auto label = check_panel_id(open.panel);
    if (!label) return std::unexpected(label.error());

    ChildWebview page{
        .label = *label,
        .window = window,
        .url = std::string(start),
        .bounds = *bounds,
        .navigation_filter = [service = open.service](std::string_view url) {
            return service_host_allowed(service, url);
        },
        .on_escape = [shell = &app, opener = webview, panel = open.panel] { emit_service_dismiss(*shell, opener, panel); },
    };
    // A panel that already has a page keeps it: the shell refuses a label in use.
    if (!app.create_child_webview(std::move(page))) return fail(page_not_opened);
    return json(nullptr);
}

std::expected<json, std::string> service_page_adjust(Shell& app, std::string_view panel, std::uint32_t top) {
    auto label = check_panel_id(panel);
    if (!label) return std::unexpected(label.error());
    auto page = find_page(app, *label);
    if (!page) return json(nullptr);
    auto bounds = page_bounds(app, page->window, top);
    if (!bounds) return std::unexpected(bounds.error());
    if (!app.set_child_bounds(*label, *bounds)) {
        // Closed meanwhile by another request: the same as a panel without a page.
        if (!find_page(app, *label)) return json(nullptr);
        return fail(page_not_adjusted);
    }
    return json(nullptr);
}

std::expected<json, std::string> service_page_close(Shell& app, std::string_view panel) {
    auto label = check_panel_id(panel);
    if (!label) return std::unexpected(label.error());
    // Looking the page up first keeps a close of an unopened panel from reporting page_not_closed;
    // the second look after a failed close treats a page closed meanwhile the same way.
    if (!find_page(app, *label)) return json(nullptr);
    if (!app.close_child_webview(*label)) {
        if (!find_page(app, *label)) return json(nullptr);
        return fail(page_not_closed);
    }
    return json(nullptr);
}

} // namespace vade
