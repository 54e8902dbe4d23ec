/*
 * Fetches the signed-in user's avatar image over the authenticated API and returns it as a base64
 * data URL. The session is ensured first. The access token and sign-in generation are then copied
 * under the state mutex, but only when the requested id is the current profile's avatar. The
 * request runs without the lock, and afterwards the state is checked again under the lock, so a
 * sign-in that ended or changed during the download yields SESSION_EXPIRED instead of the image.
 */
#include "auth/avatar.h"

#include <array>

#include "auth/auth_client.h"
#include "auth/session_check.h"
#include "base/base64.h"

namespace vade {
namespace {

// Matched exactly and case-sensitively, so a header with parameters such as "image/png; q=1" or in
// other casing is refused.
constexpr std::array<std::string_view, 5> image_types = {"image/png", "image/gif", "image/jpeg", "image/webp",
                                                         "image/avif"};

bool accepted_type(const std::optional<std::string>& value) {
    if (!value) return false;
    for (auto t : image_types)
        if (*value == t) return true;
    return false;
}

// Still the same sign-in, with the requested avatar.
bool avatar_current(const SignInState& s, std::string_view avatar_id) {
    const auto& user = s.snapshot.user;
    // A reconnecting, pending or error status fails here, as does a profile whose avatar id
    // differs or a state without a session.
    return s.snapshot.status == AuthStatus::ready && user && user->profile && user->profile->avatar_id &&
           *user->profile->avatar_id == avatar_id && s.session.has_value();
}

} // namespace

std::expected<std::string, AuthErrorCode> auth_profile_avatar(const AuthState& auth, std::string_view avatar_id) {
    if (auto code = auth.unavailable()) return std::unexpected(*code);
    AuthInner& inner = *auth.inner();
    // This result only gates entry; the real check is repeated under the mutex just below.
    if (ensure_session(inner, false).status != AuthStatus::ready)
        return std::unexpected(AuthErrorCode::SESSION_EXPIRED);

    SecretString token;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(inner.mutex);
        if (!avatar_current(inner.state, avatar_id)) return std::unexpected(AuthErrorCode::SESSION_EXPIRED);
        // auth_start increments the generation, so a new sign-in during the download makes the
        // final comparison fail.
        generation = inner.state.generation;
        token = inner.state.session->tokens.access_token;
    }
    // Only UUID text is ever appended to the request path.
    if (!is_uuid_text(avatar_id)) return std::unexpected(AuthErrorCode::INVALID_RESPONSE);

    std::string path = "/auth/vade/avatar/";
    path.append(avatar_id);
    auto request = build_auth_request("GET", join_auth_url(inner.http.config.api_base, path));
    bearer_header(request, token.view());
    // The client reads a body only for a 200 with an accepted image type, capped at avatar_limit
    // bytes; other replies come back without it.
    BodyPolicy policy{avatar_limit, [](const HttpResponse& head) {
                          return head.status == 200 && accepted_type(head.header("content-type"));
                      }};
    auto reply = inner.http.client.send(request, policy);
    // The token copy is wiped right after sending, before any of the returns below.
    token.wipe();
    if (!reply) return std::unexpected(AuthErrorCode::NETWORK);
    if (reply->status == 403) return std::unexpected(AuthErrorCode::BLOCKED);
    if (reply->status == 401) return std::unexpected(AuthErrorCode::SESSION_EXPIRED);
    if (reply->status != 200) return std::unexpected(AuthErrorCode::INVALID_RESPONSE);
    auto type = reply->header("content-type");
    // The type is checked again on the final reply, because the policy only decides whether the
    // body is read.
    if (!accepted_type(type)) return std::unexpected(AuthErrorCode::INVALID_RESPONSE);
    switch (reply->body_state) {
    case HttpResponse::Body::complete: break;
    case HttpResponse::Body::broken: return std::unexpected(AuthErrorCode::NETWORK);
    case HttpResponse::Body::too_large:
    case HttpResponse::Body::skipped: return std::unexpected(AuthErrorCode::INVALID_RESPONSE);
    }
    // A 200 with an empty image is treated as malformed.
    if (reply->body.empty()) return std::unexpected(AuthErrorCode::INVALID_RESPONSE);

    // For example, type image/png gives "data:image/png;base64," followed by the encoded body.
    std::string url = "data:" + *type + ";base64," + base64_encode(reply->body.view());

    std::lock_guard lock(inner.mutex);
    if (inner.state.generation != generation || !avatar_current(inner.state, avatar_id))
        return std::unexpected(AuthErrorCode::SESSION_EXPIRED);
    return url;
}

} // namespace vade
