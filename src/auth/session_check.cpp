/*
 * Runs the session check under the sign-in lock. ensure_session takes the session out of the
 * state, then either restores a saved sign-in from the vault or chooses among expiry, refresh and
 * a profile re-check. apply_session_result writes the outcome back as a snapshot and a session.
 * schedule_reconnect_retry then sets or clears the back-off. The refresh steps save the refresh
 * entry, with its request id, before each refresh call and again after it.
 */
#include "auth/session_check.h"

#include <array>

#include "auth/auth_client.h"

namespace vade {
namespace {

// Indexed by attempt: 0 waits 2 s, 1 waits 5 s, 2 waits 10 s, and 3 or more wait 30 s.
constexpr std::array<std::chrono::seconds, 4> reconnect_delays = {
    std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(10), std::chrono::seconds(30)};
constexpr std::chrono::seconds profile_window{30};

// Restoring a saved sign-in failed before a session existed.
void fail_without_session(SignInState& state, AuthErrorCode code, const Clock& clock) {
    state.snapshot.user.reset();
    // NETWORK and VAULT_UNAVAILABLE become reconnecting and get a retry time; any other code
    // becomes error, which clears the retry.
    bool transient = code == AuthErrorCode::NETWORK || code == AuthErrorCode::VAULT_UNAVAILABLE;
    state.snapshot.status = transient ? AuthStatus::reconnecting : AuthStatus::error;
    state.snapshot.error = code;
    schedule_reconnect_retry(state, clock);
}

// Deleting the entry is what makes a bad or dead sign-in go away; when even
// that fails the vault is the problem to report.
AuthErrorCode delete_and_keep(const CredentialVault& vault, AuthErrorCode code) {
    // The caller's code survives only when the deletion succeeded.
    return vault_delete(vault) ? code : AuthErrorCode::VAULT_UNAVAILABLE;
}

void restore_from_vault(AuthInner& auth, SignInState& state, bool force) {
    const Clock& clock = *auth.http.clock;
    // Once a restore has been tried, only a forced check or a reconnecting status tries again.
    if (state.restore_attempted && !force && state.snapshot.status != AuthStatus::reconnecting) return;
    state.restore_attempted = true;

    auto text = vault_get(*auth.vault);
    if (!text) return fail_without_session(state, AuthErrorCode::VAULT_UNAVAILABLE, clock);
    // No saved entry is not a failure: the snapshot returns to its default.
    if (!*text) {
        state.snapshot = AuthSnapshot{};
        return;
    }
    auto saved = read_saved_refresh((*text)->view());
    text->reset(); // wipes the vault's text
    // An unreadable entry is deleted and reported as INVALID_RESPONSE, or as VAULT_UNAVAILABLE
    // when the delete also fails.
    if (!saved) return fail_without_session(state, delete_and_keep(*auth.vault, AuthErrorCode::INVALID_RESPONSE), clock);
    if (!saved_refresh_usable(*saved, unix_now_secs(clock)))
        return fail_without_session(state, delete_and_keep(*auth.vault, AuthErrorCode::SESSION_EXPIRED), clock);

    if (!saved->request_id) {
        // The key goes into the vault before the request leaves, so an
        // interrupted refresh is retried with the same key.
        auto id = random_token(auth.random);
        if (!id) return fail_without_session(state, id.error(), clock);
        saved->request_id = std::move(*id);
        auto encoded = encode_saved_refresh(*saved);
        if (!encoded) return fail_without_session(state, AuthErrorCode::INVALID_RESPONSE, clock);
        if (auto w = vault_set(*auth.vault, encoded->view()); !w) return fail_without_session(state, w.error(), clock);
    }

    // Only an expired or conflicting refresh deletes the entry; NETWORK and other codes keep it
    // for the next retry.
    auto tokens = refresh_tokens(auth.http, saved->token.view(), saved->request_id->view());
    if (!tokens) {
        AuthErrorCode code = tokens.error();
        if (code == AuthErrorCode::SESSION_EXPIRED || code == AuthErrorCode::REFRESH_CONFLICT)
            code = delete_and_keep(*auth.vault, code);
        return fail_without_session(state, code, clock);
    }

    // The new session is saved before its profile is fetched; a profile answer of SESSION_EXPIRED
    // gets one refresh-and-fetch round.
    AuthSession session = session_from_tokens(std::move(*tokens), true, std::nullopt, clock);
    std::expected<void, AuthErrorCode> outcome = persist_saved_refresh(*auth.vault, session);
    if (outcome) {
        outcome = fetch_profile(auth.http, session);
        if (!outcome && outcome.error() == AuthErrorCode::SESSION_EXPIRED)
            outcome = refresh_then_fetch_profile(auth, session);
    }
    apply_session_result(*auth.vault, state, std::move(session), outcome, clock);
}

} // namespace

void schedule_reconnect_retry(SignInState& state, const Clock& clock) {
    if (state.snapshot.status == AuthStatus::reconnecting) {
        // Example: retry_attempts 5 picks index min(5, 3) = 3, a 30 s wait. The counter stops at
        // UINT32_MAX instead of wrapping back to the 2 s delay.
        auto delay = reconnect_delays[std::min<std::size_t>(state.retry_attempts, reconnect_delays.size() - 1)];
        if (state.retry_attempts != UINT32_MAX) ++state.retry_attempts;
        state.retry_at = clock.now() + delay;
    } else {
        state.retry_attempts = 0;
        state.retry_at.reset();
    }
}

void apply_session_result(const CredentialVault& vault, SignInState& state, AuthSession session,
                          std::expected<void, AuthErrorCode> outcome, const Clock& clock) {
    // NETWORK and vault failures keep the session and user while reconnecting. Expired or
    // conflicting sessions are deleted and dropped. Any other error keeps the session but shows no
    // user.
    if (outcome) {
        state.snapshot = AuthSnapshot{session.user, AuthStatus::ready, std::nullopt};
        state.session = std::move(session);
    } else {
        switch (outcome.error()) {
        case AuthErrorCode::NETWORK:
        case AuthErrorCode::VAULT_UNAVAILABLE:
            state.snapshot = AuthSnapshot{session.user, AuthStatus::reconnecting, outcome.error()};
            state.session = std::move(session);
            break;
        case AuthErrorCode::SESSION_EXPIRED:
        case AuthErrorCode::REFRESH_CONFLICT:
            state.snapshot = AuthSnapshot{std::nullopt, AuthStatus::error, delete_and_keep(vault, outcome.error())};
            state.session.reset(); // `session` is dropped, its secrets wiped
            break;
        default:
            state.snapshot = AuthSnapshot{std::nullopt, AuthStatus::error, outcome.error()};
            state.session = std::move(session);
            break;
        }
    }
    schedule_reconnect_retry(state, clock);
}

std::expected<void, AuthErrorCode> refresh_then_fetch_profile(AuthInner& auth, AuthSession& session) {
    // At most two refreshes: a profile still answering SESSION_EXPIRED after the second round ends
    // in SESSION_EXPIRED.
    for (int round = 0; round < 2; ++round) {
        if (!session.request_id) {
            auto id = random_token(auth.random);
            if (!id) return std::unexpected(id.error());
            session.request_id = std::move(*id);
            session.dirty = true;
        }
        // The request id is saved before the request leaves, so an interrupted refresh is retried
        // with the same key.
        if (auto p = persist_saved_refresh(*auth.vault, session); !p) return p;
        auto tokens = refresh_tokens(auth.http, session.tokens.refresh_token.view(), session.request_id->view());
        if (!tokens) return std::unexpected(tokens.error());
        // The user from the old session is carried into the new one.
        session = session_from_tokens(std::move(*tokens), session.remember, std::move(session.user), *auth.http.clock);
        if (auto p = persist_saved_refresh(*auth.vault, session); !p) return p;
        auto profile = fetch_profile(auth.http, session);
        if (profile || profile.error() != AuthErrorCode::SESSION_EXPIRED) return profile;
    }
    return std::unexpected(AuthErrorCode::SESSION_EXPIRED);
}

AuthSnapshot ensure_session(AuthInner& auth, bool force) {
    const Clock& clock = *auth.http.clock;
    std::lock_guard lock(auth.mutex);
    SignInState& state = auth.state;
    // While a browser sign-in is pending, the snapshot is returned without touching the vault or
    // the network.
    if (state.pending) return state.snapshot;
    // Inside the back-off window, only a forced check does any work.
    if (!force && state.retry_at && clock.now() < *state.retry_at) return state.snapshot;

    // A moved-from optional still holds a value, so the reset is what leaves the state with no
    // session until apply_session_result puts one back.
    std::optional<AuthSession> taken = std::move(state.session);
    state.session.reset();
    if (!taken) {
        restore_from_vault(auth, state, force);
        return state.snapshot;
    }
    AuthSession session = std::move(*taken);
    taken.reset();

    std::expected<void, AuthErrorCode> outcome;
    auto now = clock.now();
    // The order of checks: refresh-token expiry, then the save, then a refresh once refresh_at or
    // access expiry has passed, then the profile check. The profile is fetched when forced or when
    // last checked at least 30 s ago; at 10 s, unforced, no call is made and the default success
    // keeps it ready.
    if (unix_now_secs(clock) >= session.refresh_expires_at) {
        outcome = std::unexpected(AuthErrorCode::SESSION_EXPIRED);
    } else if (auto p = persist_saved_refresh(*auth.vault, session); !p) {
        outcome = p;
    } else if (now >= session.refresh_at || now >= session.access_expires_at) {
        outcome = refresh_then_fetch_profile(auth, session);
    } else if (force || !session.profile_checked_at ||
               std::chrono::duration_cast<std::chrono::seconds>(now - *session.profile_checked_at) >= profile_window) {
        outcome = fetch_profile(auth.http, session);
        if (!outcome && outcome.error() == AuthErrorCode::SESSION_EXPIRED)
            outcome = refresh_then_fetch_profile(auth, session);
    }
    apply_session_result(*auth.vault, state, std::move(session), outcome, clock);
    return state.snapshot;
}

std::string auth_status(const AuthState& auth, bool force) {
    if (auto code = auth.unavailable()) return unavailable_status_reply(*code);
    return auth_status_json(ensure_session(*auth.inner(), force));
}

// The generation is copied too, so a caller reading before and after its call can tell whether the
// sign-in changed meanwhile.
BearerCopy read_bearer(AuthInner& auth) {
    std::lock_guard lock(auth.mutex);
    BearerCopy copy;
    copy.status = auth.state.snapshot.status;
    copy.has_session = auth.state.session.has_value();
    if (auth.state.session) copy.access_token = auth.state.session->tokens.access_token;
    copy.generation = auth.state.generation;
    return copy;
}

} // namespace vade
