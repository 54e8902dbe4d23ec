// The signed-in session held in memory, the text the credential vault keeps
// between runs, and the two operations every sign-in road shares: a session
// from an accepted token reply, and making the vault match a session.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "auth/auth_types.h"
#include "auth/credential_vault.h"
#include "base/clock.h"
#include "base/secret_string.h"

namespace vade {

// An accepted reply of the token endpoint.
struct TokenResponse {
    std::string token_type;
    std::string scope;
    SecretString access_token;
    SecretString refresh_token;
    std::uint64_t expires_in = 0;         // seconds
    std::uint64_t refresh_expires_in = 0; // seconds
};

struct AuthSession {
    TokenResponse tokens;
    std::optional<Identity> user;
    std::optional<SecretString> request_id;           // idempotency key of a refresh under way or interrupted
    Clock::time_point access_expires_at{};            // monotonic
    Clock::time_point refresh_at{};                   // monotonic
    std::optional<Clock::time_point> profile_checked_at;
    std::int64_t refresh_expires_at = 0;              // Unix seconds
    bool remember = false;
    bool dirty = true;                                // the vault does not reflect this session yet
};

// The vault's text: {"token":..,"expires_at":..[,"request_id":..]}.
struct SavedRefresh {
    SecretString token;
    std::uint64_t expires_at = 0;
    std::optional<SecretString> request_id;
};

std::expected<SecretString, AuthErrorCode> encode_saved_refresh(const SavedRefresh& saved);
// None when the text is corrupt (not exactly such an object).
std::optional<SavedRefresh> read_saved_refresh(std::string_view text);
// Not expired at `now_secs` and a token of 32 to 4096 bytes.
bool saved_refresh_usable(const SavedRefresh& saved, std::int64_t now_secs);

AuthSession session_from_tokens(TokenResponse tokens, bool remember, std::optional<Identity> user, const Clock& clock);

std::expected<void, AuthErrorCode> persist_saved_refresh(const CredentialVault& vault, AuthSession& session);

// Fills the buffer from the system random source; false when it fails.
using RandomSource = std::function<bool(std::span<unsigned char>)>;
bool system_random(std::span<unsigned char> out);

// 32 random bytes as base64url without padding (43 characters); INVALID_RESPONSE when the source fails.
std::expected<SecretString, AuthErrorCode> random_token(const RandomSource& random = system_random);

// Whole seconds since 1970-01-01 UTC, truncated; 0 for any earlier time.
std::int64_t unix_now_secs();
std::int64_t unix_now_secs(const Clock& clock);

} // namespace vade
