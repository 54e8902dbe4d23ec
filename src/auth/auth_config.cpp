/*
 * Turns the two configured sign-in addresses into an AuthConfig. Each text is accepted only as a
 * bare https URL. The API address must sit at the root path and the authorize page at
 * /vade/authorize. The credential key comes from a SHA-256 digest of both texts exactly as given.
 */
#include "auth/auth_config.h"

#include "base/base64.h"
#include "base/sha256.h"
#include "platform/url.h"
#include "vade_config.h"

namespace vade {
namespace {

// Rejects anything beyond scheme, host, optional port and path: a non-https scheme, an empty host,
// any user name or password, a query or a fragment. A missing path counts as "/".
std::optional<AuthUrl> parse_auth_url(const std::string& text) {
    auto u = Url::parse(text);
    if (!u) return std::nullopt;
    auto scheme = u->scheme();
    auto host = u->host();
    if (!scheme || *scheme != "https") return std::nullopt;
    if (!host || host->empty()) return std::nullopt;
    if (auto user = u->user(); user && !user->empty()) return std::nullopt;
    if (u->password() || u->query() || u->fragment()) return std::nullopt;
    // The query and fragment markers alone leave no part behind; they still do not belong here.
    if (text.find_first_of("?#") != std::string::npos) return std::nullopt;
    AuthUrl url;
    url.scheme = *scheme;
    url.host = *host;
    url.port = u->port();
    url.path = u->path().value_or("/");
    return url;
}

} // namespace

AuthEndpoints AuthEndpoints::built_in() { return {config::auth_api_url, config::auth_authorize_url}; }

std::string AuthUrl::origin() const { return scheme + "://" + host + (port ? ":" + *port : std::string()); }

std::string make_credential_key(std::string_view api_text, std::string_view authorize_text) {
    std::string joined;
    joined.append(api_text).append("|").append(authorize_text);
    auto digest = sha256(joined);
    return "session-" + base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

bool credential_key_allowed(std::string_view key) {
    if (key.empty() || key.size() > 128) return false;
    return is_base64url_text(key);
}

std::expected<AuthConfig, AuthErrorCode> build_auth_config(const AuthEndpoints& endpoints) {
    auto api = parse_auth_url(endpoints.api);
    if (!api) return std::unexpected(AuthErrorCode::CONFIGURATION);
    auto authorize = parse_auth_url(endpoints.authorize);
    if (!authorize) return std::unexpected(AuthErrorCode::CONFIGURATION);
    if (api->path != "/" || authorize->path != "/vade/authorize") return std::unexpected(AuthErrorCode::CONFIGURATION);
    AuthConfig c;
    c.api_url = std::move(*api);
    c.authorize_url = std::move(*authorize);
    c.api_base = endpoints.api;
    c.credential_key = make_credential_key(endpoints.api, endpoints.authorize);
    return c;
}

} // namespace vade
