/*
 * Turns the status and error enums into the fixed texts the page reads. It writes an AuthSnapshot
 * as its status JSON through an ordered JSON object, so the keys keep their insertion order:
 * status, user, error.
 */
#include "auth/auth_types.h"

#include "base/json.h"

namespace vade {

std::string_view auth_status_text(AuthStatus s) {
    switch (s) {
    case AuthStatus::signed_out: return "signed_out";
    case AuthStatus::pending: return "pending";
    case AuthStatus::ready: return "ready";
    case AuthStatus::reconnecting: return "reconnecting";
    case AuthStatus::error: return "error";
    }
    // Reached only by a value outside the enumerators, which is reported as error.
    return "error";
}

std::string_view auth_error_text(AuthErrorCode c) {
    switch (c) {
    case AuthErrorCode::CONFIGURATION: return "CONFIGURATION";
    case AuthErrorCode::NETWORK: return "NETWORK";
    case AuthErrorCode::INVALID_RESPONSE: return "INVALID_RESPONSE";
    case AuthErrorCode::INVALID_CALLBACK: return "INVALID_CALLBACK";
    case AuthErrorCode::EXPIRED: return "EXPIRED";
    case AuthErrorCode::CANCELLED: return "CANCELLED";
    case AuthErrorCode::BLOCKED: return "BLOCKED";
    case AuthErrorCode::SESSION_EXPIRED: return "SESSION_EXPIRED";
    case AuthErrorCode::SESSION_IN_USE: return "SESSION_IN_USE";
    case AuthErrorCode::REFRESH_CONFLICT: return "REFRESH_CONFLICT";
    case AuthErrorCode::VAULT_UNAVAILABLE: return "VAULT_UNAVAILABLE";
    case AuthErrorCode::BROWSER_UNAVAILABLE: return "BROWSER_UNAVAILABLE";
    case AuthErrorCode::BUSY: return "BUSY";
    case AuthErrorCode::LOGOUT_OFFLINE: return "LOGOUT_OFFLINE";
    }
    // An unnamed value falls back to INVALID_RESPONSE.
    return "INVALID_RESPONSE";
}

// Wraps the bare text in quotes without escaping; each code text is plain capitals and
// underscores.
std::string auth_error_name(AuthErrorCode c) { return "\"" + std::string(auth_error_text(c)) + "\""; }

// A signed-out snapshot with no user and no error gives status "signed_out" with user and error
// both null. A user whose profile lacks an avatar gets avatar_id null rather than no key.
std::string auth_status_json(const AuthSnapshot& s) {
    ordered_json reply = ordered_json::object();
    reply["status"] = std::string(auth_status_text(s.status));
    if (s.user) {
        ordered_json u = ordered_json::object();
        u["id"] = s.user->id;
        u["name"] = s.user->name;
        u["email"] = s.user->email;
        if (s.user->profile) {
            ordered_json p = ordered_json::object();
            p["surname"] = s.user->profile->surname;
            p["login"] = s.user->profile->login;
            p["avatar_id"] = s.user->profile->avatar_id ? ordered_json(*s.user->profile->avatar_id) : ordered_json(nullptr);
            u["profile"] = std::move(p);
        }
        reply["user"] = std::move(u);
    } else {
        reply["user"] = nullptr;
    }
    reply["error"] = s.error ? ordered_json(std::string(auth_error_text(*s.error))) : ordered_json(nullptr);
    return dump_json(reply);
}

} // namespace vade
