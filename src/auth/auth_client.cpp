/*
 * Talks to the sign-in server over HTTP: builds refresh, profile and logout requests, sends them
 * with at most one resend, and turns the replies into checked values. Each reply goes through
 * read_json_reply, which maps status and body state to an AuthErrorCode and parses strictly. A
 * parse step then demands an exact set of members and types, and a check step enforces ranges.
 * Tokens and request bodies are built in SecretString, and parsed trees are held in WipedJson.
 * fetch_profile writes into the session only once every check has passed.
 */
#include "auth/auth_client.h"

#include <algorithm>
#include <optional>

#include "vade_config.h"

namespace vade {
namespace {

constexpr std::string_view token_path = "/auth/vade/token";
constexpr std::string_view profile_path = "/auth/vade/me";
constexpr std::string_view logout_path = "/auth/vade/logout";

// Used only for statuses other than 200. 429 and any 5xx map to NETWORK; an unlisted code such as
// 404 or 302 maps to INVALID_RESPONSE.
AuthErrorCode status_code(long status) {
    switch (status) {
    case 401: return AuthErrorCode::SESSION_EXPIRED;
    case 403: return AuthErrorCode::BLOCKED;
    case 409: return AuthErrorCode::REFRESH_CONFLICT;
    case 429: return AuthErrorCode::NETWORK;
    default: return status >= 500 && status <= 599 ? AuthErrorCode::NETWORK : AuthErrorCode::INVALID_RESPONSE;
    }
}

BodyPolicy json_policy() {
    // A body is read, up to auth_reply_limit, only for a 200 JSON reply; the body of any other
    // reply is not kept.
    return BodyPolicy{auth_reply_limit, [](const HttpResponse& head) {
                          return head.status == 200 && head.is_json();
                      }};
}

// Any key outside `allowed` fails the object; an empty object passes.
bool only_members(const json& obj, std::initializer_list<std::string_view> allowed) {
    for (const auto& [k, v] : obj.items())
        if (std::find(allowed.begin(), allowed.end(), k) == allowed.end()) return false;
    return true;
}

// The pointer points into `obj` and is valid only while `obj` lives.
const json* member(const json& obj, const char* name) {
    auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}


// Written straight into the SecretString rather than through a json tree, with each value escaped
// by append_json_string and the keys in a fixed order.
SecretString request_body_refresh(std::string_view refresh_token, std::string_view request_id) {
    SecretString body;
    body.append("{\"client_id\":");
    append_json_string(body, config::auth_client_id);
    body.append(",\"grant_type\":\"refresh_token\",\"refresh_token\":");
    append_json_string(body, refresh_token);
    body.append(",\"request_id\":");
    append_json_string(body, request_id);
    body.push_back('}');
    return body;
}

void set_json_body(HttpRequest& request, SecretString body) {
    request.body = std::move(body);
    // A Content-Type already on the request is kept.
    if (!request.has_header("Content-Type")) request.add_header("Content-Type", "application/json");
}

} // namespace

std::string join_auth_url(std::string_view base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string out(base);
    out.append(path);
    return out;
}

HttpRequest build_auth_request(std::string_view method, std::string url) {
    HttpRequest r;
    r.method = std::string(method);
    r.url = std::move(url);
    return r;
}

HttpRequest& bearer_header(HttpRequest& request, std::string_view access_token) {
    // A request already marked failed comes back untouched, with no Authorization header added.
    if (request.failed()) return request;
    SecretString value("Bearer ");
    value.append(access_token);
    return request.add_header("Authorization", value.view(), true);
}

// Checks run in order: status, then content type, then body state. A broken body is NETWORK, which
// send_with_retry may resend. An oversized or skipped body is INVALID_RESPONSE.
std::expected<WipedJson, AuthErrorCode> read_json_reply(const HttpResponse& response) {
    if (response.status != 200) return std::unexpected(status_code(response.status));
    if (!response.is_json()) return std::unexpected(AuthErrorCode::INVALID_RESPONSE);
    switch (response.body_state) {
    case HttpResponse::Body::complete: break;
    case HttpResponse::Body::broken: return std::unexpected(AuthErrorCode::NETWORK);
    case HttpResponse::Body::too_large:
    case HttpResponse::Body::skipped: return std::unexpected(AuthErrorCode::INVALID_RESPONSE);
    }
    // Depth is capped at 16 and repeated members are refused, so every later member lookup sees a
    // single value.
    auto parsed = parse_json(response.body.view(), JsonLimits{.max_depth = 16, .refuse_duplicates = true});
    if (!parsed) return std::unexpected(AuthErrorCode::INVALID_RESPONSE);
    WipedJson tree(std::move(*parsed));
    if (!tree.get().is_object()) return std::unexpected(AuthErrorCode::INVALID_RESPONSE);
    return tree;
}

// Sends the request at most twice. With retry allowed, a failed send or a 502 to 504 reply is
// resent once after the pause. If not, a 200 whose body broke is resent instead. A 503 followed by
// a broken 200 ends as NETWORK, with no third send. Refresh and logout pass false, so they go out
// once.
std::expected<WipedJson, AuthErrorCode> send_with_retry(const AuthHttpClient& http, const HttpRequest& request,
                                                        bool retry_allowed) {
    const BodyPolicy policy = json_policy();
    bool copy_left = retry_allowed;
    auto pause = [&] { http.sleeper->sleep_for(http.retry_pause); };

    auto reply = http.client.send(request, policy);
    if (copy_left && (!reply || (reply->status >= 502 && reply->status <= 504))) {
        copy_left = false;
        pause();
        reply = http.client.send(request, policy);
    }
    if (!reply) return std::unexpected(AuthErrorCode::NETWORK);
    auto out = read_json_reply(*reply);
    // The status check keeps a NETWORK that came from 429 or 5xx from triggering a resend here;
    // only a broken body on a 200 does.
    if (!out && out.error() == AuthErrorCode::NETWORK && reply->status == 200 && copy_left) {
        pause();
        auto again = http.client.send(request, policy);
        if (!again) return std::unexpected(AuthErrorCode::NETWORK);
        return read_json_reply(*again);
    }
    return out;
}

// All six members are required with the right types and nothing else is allowed. The two lifetimes
// must be unsigned integers, so -1 or 3.5 is refused.
std::expected<TokenResponse, AuthErrorCode> parse_token_response(const json& j) {
    const auto bad = std::unexpected(AuthErrorCode::INVALID_RESPONSE);
    if (!j.is_object() ||
        !only_members(j, {"token_type", "scope", "access_token", "refresh_token", "expires_in", "refresh_expires_in"}))
        return bad;
    auto* type = member(j, "token_type");
    auto* scope = member(j, "scope");
    auto* access = member(j, "access_token");
    auto* refresh = member(j, "refresh_token");
    auto* expires = member(j, "expires_in");
    auto* refresh_expires = member(j, "refresh_expires_in");
    if (!type || !type->is_string() || !scope || !scope->is_string() || !access || !access->is_string() || !refresh ||
        !refresh->is_string() || !expires || !expires->is_number_unsigned() || !refresh_expires ||
        !refresh_expires->is_number_unsigned())
        return bad;
    TokenResponse t;
    t.token_type = type->get<std::string>();
    t.scope = scope->get<std::string>();
    t.access_token = SecretString(access->get_ref<const std::string&>());
    t.refresh_token = SecretString(refresh->get_ref<const std::string&>());
    t.expires_in = expires->get<std::uint64_t>();
    t.refresh_expires_in = refresh_expires->get<std::uint64_t>();
    return t;
}

std::expected<SessionResponse, AuthErrorCode> parse_session_response(const json& j) {
    const auto bad = std::unexpected(AuthErrorCode::INVALID_RESPONSE);
    // The "profile" member may be absent or null, and so may its "avatar_id". Every other listed
    // member is required.
    if (!j.is_object() || !only_members(j, {"user", "client_id", "permissions"})) return bad;
    auto* user = member(j, "user");
    auto client_id = string_member(j, "client_id");
    auto* perms = member(j, "permissions");
    if (!user || !user->is_object() || !client_id || !perms || !perms->is_array()) return bad;
    if (!only_members(*user, {"id", "name", "email", "profile"})) return bad;
    SessionResponse r;
    auto id = string_member(*user, "id");
    auto name = string_member(*user, "name");
    auto email = string_member(*user, "email");
    if (!id || !name || !email) return bad;
    r.user.id = std::move(*id);
    r.user.name = std::move(*name);
    r.user.email = std::move(*email);
    if (auto* p = member(*user, "profile"); p && !p->is_null()) {
        if (!p->is_object() || !only_members(*p, {"surname", "login", "avatar_id"})) return bad;
        auto surname = string_member(*p, "surname");
        auto login = string_member(*p, "login");
        if (!surname || !login) return bad;
        AccountProfile profile{std::move(*surname), std::move(*login), std::nullopt};
        if (auto* a = member(*p, "avatar_id"); a && !a->is_null()) {
            if (!a->is_string()) return bad;
            profile.avatar_id = a->get<std::string>();
        }
        r.user.profile = std::move(profile);
    }
    r.client_id = std::move(*client_id);
    // A single non-string entry refuses the whole reply rather than being skipped.
    for (const auto& v : *perms) {
        if (!v.is_string()) return bad;
        r.permissions.push_back(v.get<std::string>());
    }
    return r;
}

// Unlike the token and session readers, extra members beside "success" are accepted here.
std::expected<bool, AuthErrorCode> parse_logged_out(const json& j) {
    // The strict reader already refused a repeated member.
    if (!j.is_object()) return std::unexpected(AuthErrorCode::INVALID_RESPONSE);
    auto* s = member(j, "success");
    if (!s || !s->is_boolean()) return std::unexpected(AuthErrorCode::INVALID_RESPONSE);
    return s->get<bool>();
}

// For example, expires_in 3600 with refresh_expires_in 2592000 passes. A refresh lifetime over
// 31,622,400 seconds (366 days), an access lifetime above the refresh one, or a zero lifetime is
// refused. Both tokens must be 32 to 4096 bytes.
std::expected<TokenResponse, AuthErrorCode> check_token_response(TokenResponse t) {
    const auto bad = std::unexpected(AuthErrorCode::INVALID_RESPONSE);
    if (t.token_type != "Bearer") return bad;
    if (t.scope != "vade:session") return bad;
    if (t.expires_in == 0 || t.refresh_expires_in == 0) return bad;
    if (t.expires_in > t.refresh_expires_in) return bad;
    if (t.refresh_expires_in > 31'622'400) return bad;
    if (t.access_token.size() < 32 || t.access_token.size() > 4096) return bad;
    if (t.refresh_token.size() < 32 || t.refresh_token.size() > 4096) return bad;
    return t;
}

// Returns true when some entry is malformed, so true means reject. An entry needs 6 to 106 bytes,
// the prefix "vade:", a lowercase letter next, then only lowercase letters, digits, '.' and ':'.
// "vade:admin" passes; "vade:Admin" and "vade:" fail. An empty list gives false.
bool check_permissions(const std::vector<std::string>& permissions) {
    auto broken = [](const std::string& p) {
        if (p.size() < 6 || p.size() > 106 || !p.starts_with("vade:")) return true;
        if (p[5] < 'a' || p[5] > 'z') return true;
        return !std::all_of(p.begin() + 5, p.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == ':';
        });
    };
    return std::any_of(permissions.begin(), permissions.end(), broken);
}

bool has_blocked_permission(const std::vector<std::string>& permissions) {
    return std::find(permissions.begin(), permissions.end(), "vade:blocked") != permissions.end();
}

// Sent only once. Replies must pass both the shape check and the range check before tokens come
// back.
std::expected<TokenResponse, AuthErrorCode> refresh_tokens(const AuthHttpClient& http, std::string_view refresh_token,
                                                           std::string_view request_id) {
    auto request = build_auth_request("POST", join_auth_url(http.config.api_base, token_path));
    set_json_body(request, request_body_refresh(refresh_token, request_id));
    auto reply = send_with_retry(http, request, false);
    if (!reply) return std::unexpected(reply.error());
    auto tokens = parse_token_response(reply->get());
    if (!tokens) return std::unexpected(tokens.error());
    return check_token_response(std::move(*tokens));
}

std::expected<void, AuthErrorCode> fetch_profile(const AuthHttpClient& http, AuthSession& session) {
    // Cleared first, so any failure below leaves the profile marked unchecked; it is set again
    // only at the end, on success.
    session.profile_checked_at.reset();
    auto request = build_auth_request("GET", join_auth_url(http.config.api_base, profile_path));
    request.add_header("x-zuriz-vade-profile", "1");
    bearer_header(request, session.tokens.access_token.view());
    auto reply = send_with_retry(http, request, true);
    if (!reply) return std::unexpected(reply.error());
    auto profile = parse_session_response(reply->get());
    if (!profile) return std::unexpected(profile.error());

    const auto bad = std::unexpected(AuthErrorCode::INVALID_RESPONSE);
    if (profile->client_id != config::auth_client_id) return bad;
    if (!is_uuid_text(profile->user.id)) return bad;
    if (profile->user.profile && profile->user.profile->avatar_id && !is_uuid_text(*profile->user.profile->avatar_id))
        return bad;
    if (profile->user.name.size() > 512) return bad;
    if (profile->user.email.find('@') == std::string::npos || profile->user.email.size() > 320) return bad;
    if (profile->permissions.size() > 256) return bad;
    // Shape checks come before the blocked check, so a malformed list reports INVALID_RESPONSE
    // even when it also holds "vade:blocked".
    if (check_permissions(profile->permissions)) return bad;
    if (has_blocked_permission(profile->permissions)) return std::unexpected(AuthErrorCode::BLOCKED);

    // The user is replaced only once every check has passed; a failure leaves the previous user in
    // the session.
    session.user = std::move(profile->user);
    session.profile_checked_at = http.clock->now();
    return {};
}

std::expected<void, AuthErrorCode> post_logout(const AuthHttpClient& http, std::string_view refresh_token) {
    auto request = build_auth_request("POST", join_auth_url(http.config.api_base, logout_path));
    SecretString body("{\"client_id\":");
    append_json_string(body, config::auth_client_id);
    body.append(",\"refresh_token\":");
    append_json_string(body, refresh_token);
    body.push_back('}');
    set_json_body(request, std::move(body));
    auto reply = send_with_retry(http, request, false);
    if (!reply) return std::unexpected(reply.error());
    auto ok = parse_logged_out(reply->get());
    if (!ok) return std::unexpected(ok.error());
    // A well-formed reply with "success": false still counts as a failed logout.
    if (!*ok) return std::unexpected(AuthErrorCode::INVALID_RESPONSE);
    return {};
}

} // namespace vade
