// What the workbench knows about the signed-in technician, as every caller of
// the session check and the page see it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vade {

enum class AuthStatus : std::uint8_t { signed_out = 0, pending = 1, ready = 2, reconnecting = 3, error = 4 };

// The order and names are the page's contract; BUSY is produced by nothing but keeps its place.
enum class AuthErrorCode : std::uint8_t {
    CONFIGURATION = 0,
    NETWORK = 1,
    INVALID_RESPONSE = 2,
    INVALID_CALLBACK = 3,
    EXPIRED = 4,
    CANCELLED = 5,
    BLOCKED = 6,
    SESSION_EXPIRED = 7,
    SESSION_IN_USE = 8,
    REFRESH_CONFLICT = 9,
    VAULT_UNAVAILABLE = 10,
    BROWSER_UNAVAILABLE = 11,
    BUSY = 12,
    LOGOUT_OFFLINE = 13,
};

std::string_view auth_status_text(AuthStatus s);
std::string_view auth_error_text(AuthErrorCode c); // the bare code, e.g. SESSION_EXPIRED
// The code as a JSON string value ("\"SESSION_EXPIRED\""), the failure reply of the avatar and profile commands.
std::string auth_error_name(AuthErrorCode c);

struct AccountProfile {
    std::string surname;
    std::string login;
    std::optional<std::string> avatar_id;
    bool operator==(const AccountProfile&) const = default;
};

struct Identity {
    std::string id; // UUID text
    std::string name;
    std::string email;
    std::optional<AccountProfile> profile;
    bool operator==(const Identity&) const = default;
};

struct AuthSnapshot {
    std::optional<Identity> user;
    AuthStatus status = AuthStatus::signed_out;
    std::optional<AuthErrorCode> error;
    bool operator==(const AuthSnapshot&) const = default;
};

// A deep copy (the snapshot owns its texts, so a copy already is one).
inline AuthSnapshot snapshot_auth_status(const AuthSnapshot& s) { return s; }

// The status reply: {"status":..,"user":..,"error":..} in that order; a user
// without profile has no "profile" key; a profile without avatar has "avatar_id":null.
std::string auth_status_json(const AuthSnapshot& s);

} // namespace vade
