/*
 * Supplies the compiled-in identity, the main window's settings and the content security policy
 * text, the last built from the generated policy with the IPC origin filled in.
 */
#include "shell/app_config.h"

#include "content_security_policy.h"
#include "vade_config.h"

namespace vade {

const AppIdentity& app_identity() {
    // A function-local static, built once on first call.
    static const AppIdentity identity{config::product_name, config::version,   config::app_identifier,
                                      config::description,  config::component_name, config::authors};
    return identity;
}

WindowConfig main_window_config() {
    WindowConfig w;
    w.label = std::string(main_window_label);
    w.page = "index.html";
    w.title = config::product_name;
    w.inner_size = {1180, 820};
    w.min_inner_size = {480, 620};
    w.center = true;
    // The page draws its own title bar.
    w.decorations = false;
    w.drag_drop = false;
    // The light page background, so nothing flashes before the page paints.
    w.background = {0xFA, 0xFB, 0xFD, 0xFF};
    w.shadow = true;
    return w;
}

std::string content_security_policy(std::string_view ipc_origin) {
    std::string out(generated::csp_policy);
    auto at = out.find(generated::csp_ipc_origin_placeholder);
    // Only the first placeholder is replaced; a policy without one comes back unchanged.
    if (at != std::string::npos) out.replace(at, generated::csp_ipc_origin_placeholder.size(), ipc_origin);
    return out;
}

std::string policy_with_script_hashes(std::string_view policy, const std::vector<std::string>& hashes) {
    std::string out;
    std::size_t pos = 0;
    // Splits on "; " and appends the hashes to every script-src directive, e.g. "default-src
    // 'self'; script-src 'self'" with "sha256-abc" gives "default-src 'self'; script-src 'self'
    // 'sha256-abc'". Because of <=, an empty policy still yields one empty directive; pos = end +
    // 2 then passes the end and stops the loop.
    while (pos <= policy.size()) {
        auto end = policy.find("; ", pos);
        if (end == std::string_view::npos) end = policy.size();
        std::string directive(policy.substr(pos, end - pos));
        if (directive.starts_with("script-src ") || directive == "script-src") {
            for (const auto& h : hashes) directive += " '" + h + "'";
        }
        if (!out.empty()) out += "; ";
        out += directive;
        pos = end + 2;
    }
    return out;
}

} // namespace vade
