// Requests to the sign-in service's API: building them, the shared retry rule,
// the strict reply reader, the token-reply check, token refresh and profile.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth_session.h"
#include "auth/auth_state.h"
#include "auth/auth_types.h"
#include "auth/secret_json.h"
#include "base/uuid.h"
#include "platform/http_client.h"

namespace vade {

inline constexpr std::size_t auth_reply_limit = 65536;

// The base without its trailing "/"s, then the path.
std::string join_auth_url(std::string_view base, std::string_view path);

HttpRequest build_auth_request(std::string_view method, std::string url);

// Adds "Authorization: Bearer {token}", marked sensitive. A token that is not
// a valid header value makes the request fail when sent; a failed request is
// returned unchanged.
HttpRequest& bearer_header(HttpRequest& request, std::string_view access_token);

// Maps status, checks Content-Type, limits and decodes the body to a JSON
// object; the body buffer is wiped whatever the outcome.
std::expected<WipedJson, AuthErrorCode> read_json_reply(const HttpResponse& response);

// Sends (twice at most when retry is allowed: after a failed send, a 502-504,
// or a 200 whose body broke off) and reads one JSON reply.
std::expected<WipedJson, AuthErrorCode> send_with_retry(const AuthHttpClient& http, const HttpRequest& request,
                                                        bool retry_allowed);

// Record readers: every listed member required (unless optional), no other member.
std::expected<TokenResponse, AuthErrorCode> parse_token_response(const json& reply);
struct SessionResponse {
    Identity user;
    std::string client_id;
    std::vector<std::string> permissions;
};
std::expected<SessionResponse, AuthErrorCode> parse_session_response(const json& reply);
// `success` must be a boolean given once; other members are ignored.
std::expected<bool, AuthErrorCode> parse_logged_out(const json& reply);

std::expected<TokenResponse, AuthErrorCode> check_token_response(TokenResponse reply);

// True when any permission breaks the permission text rule.
bool check_permissions(const std::vector<std::string>& permissions);
bool has_blocked_permission(const std::vector<std::string>& permissions);

std::expected<TokenResponse, AuthErrorCode> refresh_tokens(const AuthHttpClient& http, std::string_view refresh_token,
                                                           std::string_view request_id);

// Clears profile_checked_at, reads the profile; on success replaces the
// session's user and stamps profile_checked_at.
std::expected<void, AuthErrorCode> fetch_profile(const AuthHttpClient& http, AuthSession& session);

// Revokes a refresh token at the service; one attempt.
std::expected<void, AuthErrorCode> post_logout(const AuthHttpClient& http, std::string_view refresh_token);

} // namespace vade
