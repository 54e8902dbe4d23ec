/*
 * Handles the cancel, reopen and profile-page account commands. The two sign-in commands first
 * return the unavailable reply when auth is unavailable. Otherwise they change the shared snapshot
 * only under the inner mutex and reply with its status.
 */
#include "auth/account_commands.h"

namespace vade {

std::string auth_cancel(const AuthState& auth) {
    if (auto code = auth.unavailable()) return unavailable_status_reply(*code);
    AuthInner& inner = *auth.inner();
    std::lock_guard lock(inner.mutex);
    SignInState& state = inner.state;
    // Only a pending cancel turns the snapshot into signed-out with CANCELLED. Otherwise the
    // current status is returned unchanged.
    if (state.cancel_pending())
        state.snapshot = AuthSnapshot{std::nullopt, AuthStatus::signed_out, AuthErrorCode::CANCELLED};
    return auth_status_json(state.snapshot);
}

std::string auth_reopen(const AuthState& auth, Opener& opener) {
    if (auto code = auth.unavailable()) return unavailable_status_reply(*code);
    AuthInner& inner = *auth.inner();
    std::lock_guard lock(inner.mutex);
    SignInState& state = inner.state;
    // With nothing pending, the reply is the unchanged status. A failed open records
    // BROWSER_UNAVAILABLE, and a later successful open clears it.
    if (state.pending) {
        // The same URL: the browser comes back to the same listener within the same time.
        if (opener.open(state.pending->browser_url)) {
            state.snapshot.error.reset();
        } else {
            state.snapshot.error = AuthErrorCode::BROWSER_UNAVAILABLE;
        }
    }
    return auth_status_json(state.snapshot);
}

std::expected<void, AuthErrorCode> auth_open_profile(Opener& opener, const AuthEndpoints& endpoints) {
    auto config = build_auth_config(endpoints);
    if (!config) return std::unexpected(AuthErrorCode::CONFIGURATION);
    const AuthUrl& page = config->authorize_url;
    // The profile page hangs off the origin of the configured authorize URL, so it follows
    // whatever endpoints were passed in.
    if (!opener.open(page.origin() + "/configuracoes/perfil")) return std::unexpected(AuthErrorCode::BROWSER_UNAVAILABLE);
    return {};
}

} // namespace vade
