/*
 * Converts between an in-memory AuthSession and the JSON text kept in the credential vault, and
 * builds sessions from accepted token replies. encode_saved_refresh and read_saved_refresh write
 * and read the same vault text. persist_saved_refresh clears the session's dirty flag only after
 * the vault write or delete succeeds, so a failed call leaves it set for a later attempt. The
 * access token's times are monotonic points, while the refresh expiry is kept in Unix seconds, the
 * form written to the vault.
 */
#include "auth/auth_session.h"

#include <algorithm>
#include <array>

#include "auth/secret_json.h"
#include "base/base64.h"
#include "base/json.h"
#include "platform/random.h"

namespace vade {

std::expected<SecretString, AuthErrorCode> encode_saved_refresh(const SavedRefresh& saved) {
    SecretString out;
    out.reserve(saved.token.size() + 128);
    out.append("{\"token\":");
    append_json_string(out, saved.token.view());
    out.append(",\"expires_at\":");
    out.append(std::to_string(saved.expires_at));
    if (saved.request_id) {
        out.append(",\"request_id\":");
        append_json_string(out, saved.request_id->view());
    }
    out.push_back('}');
    return out;
}

std::optional<SavedRefresh> read_saved_refresh(std::string_view text) {
    // Duplicate keys are refused, and any member other than the three known ones makes the whole
    // text count as corrupt.
    auto parsed = parse_json(text, JsonLimits{.max_depth = 8, .refuse_duplicates = true});
    if (!parsed) return std::nullopt;
    WipedJson tree(std::move(*parsed));
    const json& j = tree.get();
    if (!j.is_object()) return std::nullopt;
    for (const auto& [k, v] : j.items())
        if (k != "token" && k != "expires_at" && k != "request_id") return std::nullopt;
    auto token = j.find("token");
    auto expires = j.find("expires_at");
    if (token == j.end() || !token->is_string()) return std::nullopt;
    if (expires == j.end() || !expires->is_number_unsigned()) return std::nullopt;
    SavedRefresh saved;
    saved.token = SecretString(token->get_ref<const std::string&>());
    saved.expires_at = expires->get<std::uint64_t>();
    // A null request_id reads the same as an absent one.
    if (auto rid = j.find("request_id"); rid != j.end() && !rid->is_null()) {
        if (!rid->is_string()) return std::nullopt;
        saved.request_id = SecretString(rid->get_ref<const std::string&>());
    }
    return saved;
}

bool saved_refresh_usable(const SavedRefresh& saved, std::int64_t now_secs) {
    // A negative now_secs skips the expiry check, leaving only the token length rule.
    bool fresh = now_secs < 0 || saved.expires_at > static_cast<std::uint64_t>(now_secs);
    return fresh && saved.token.size() >= 32 && saved.token.size() <= 4096;
}

AuthSession session_from_tokens(TokenResponse tokens, bool remember, std::optional<Identity> user, const Clock& clock) {
    auto now = clock.now();
    AuthSession s;
    std::uint64_t lifetime = tokens.expires_in;
    // The refresh is planned a tenth of the lifetime early, capped at 20 seconds: expires_in 3600
    // gives refresh_at 3580 s from now, expires_in 100 gives 90 s, and expires_in 0 gives now.
    std::uint64_t early = std::min<std::uint64_t>(lifetime / 10, 20);
    s.access_expires_at = now + std::chrono::seconds(lifetime);
    s.refresh_at = now + std::chrono::seconds(lifetime - early);
    s.refresh_expires_at = unix_now_secs(clock) + static_cast<std::int64_t>(tokens.refresh_expires_in);
    s.tokens = std::move(tokens);
    s.user = std::move(user);
    s.remember = remember;
    s.dirty = true;
    return s;
}

std::expected<void, AuthErrorCode> persist_saved_refresh(const CredentialVault& vault, AuthSession& session) {
    if (!session.dirty) return {};
    if (session.remember) {
        SavedRefresh saved;
        saved.token = session.tokens.refresh_token;
        // A negative expiry is clamped to 0 before the unsigned store.
        saved.expires_at = static_cast<std::uint64_t>(std::max<std::int64_t>(session.refresh_expires_at, 0));
        saved.request_id = session.request_id;
        auto text = encode_saved_refresh(saved);
        if (!text) return std::unexpected(text.error());
        if (auto r = vault_set(vault, text->view()); !r) return r;
    } else {
        if (auto r = vault_delete(vault); !r) return r;
    }
    session.dirty = false;
    return {};
}

bool system_random(std::span<unsigned char> out) { return try_fill_random(out); }

std::expected<SecretString, AuthErrorCode> random_token(const RandomSource& random) {
    std::array<unsigned char, 32> bytes{};
    bool ok = random(bytes);
    if (!ok) {
        // The buffer is wiped on both paths, so no random bytes outlive the call.
        wipe_bytes(bytes.data(), bytes.size());
        return std::unexpected(AuthErrorCode::INVALID_RESPONSE);
    }
    auto out = base64url_encode_secret(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    wipe_bytes(bytes.data(), bytes.size());
    return out;
}

std::int64_t unix_now_secs(const Clock& clock) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

std::int64_t unix_now_secs() { return unix_now_secs(system_clock()); }

} // namespace vade
