// Service pages: outside web pages (account creation and recovery, IMEI and
// iCloud look-ups) shown in a child webview over the lower part of the
// window, or in the system browser. The shell's webview registry, keyed by
// the page label, is the only record of an open page.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/shell.h"
#include "workspace/request.h"

namespace vade {

inline constexpr std::string_view panel_invalid = "Painel de consulta inválido.";
inline constexpr std::string_view window_size_unavailable = "Tamanho da janela indisponível.";
inline constexpr std::string_view service_address_invalid = "Endereço do serviço inválido.";
inline constexpr std::string_view page_not_opened = "Não foi possível abrir a página no Vade. Tente abrir no navegador.";
inline constexpr std::string_view page_not_adjusted = "Não foi possível ajustar a página.";
inline constexpr std::string_view page_not_closed = "Não foi possível fechar a página.";
inline constexpr std::string_view browser_not_opened = "Não foi possível abrir o navegador.";

inline constexpr std::string_view service_dismiss_event = "iphone-service-dismiss";
inline constexpr std::string_view service_label_prefix = "iphone-service-";

// The page label of a panel id in UUID form (either letter case, kept as
// sent), or panel_invalid.
std::expected<std::string, std::string> check_panel_id(std::string_view panel);

// The page's place in a window: full client width, from `top` (kept inside
// the client area) down to the bottom edge, never smaller than 1 by 1.
std::expected<Bounds, std::string> page_bounds(const Shell& app, const std::string& window, std::uint32_t top);

// The address `open` and `browser` show for a service.
std::string_view service_start_page(ServiceKind service);

// The navigation filter of a service's page: https only, no port of its own,
// no user or password, and a host of the service's own group, exactly.
bool service_host_allowed(ServiceKind service, std::string_view url);

// `open` and `browser`, for the page calling from `webview` in `window`.
std::expected<json, std::string> iphone_service(Shell& app, const std::string& window, const std::string& webview,
                                                const Command& command);

// `resize` and `close`: a panel without a page is left alone and answers null.
std::expected<json, std::string> service_page_adjust(Shell& app, std::string_view panel, std::uint32_t top);
std::expected<json, std::string> service_page_close(Shell& app, std::string_view panel);

// Tells the application page that opened a service page that Escape was pressed in it.
void emit_service_dismiss(Shell& app, std::string_view webview, const std::string& panel);

} // namespace vade
