/*
 * Signs the technician out under the sign-in lock while a second thread stops the workbench's
 * jobs, then tells the service with whatever refresh token was found.
 */
#include "auth/logout.h"

#include <thread>

#include "auth/auth_client.h"
#include "auth/session_check.h"

namespace vade {

AuthSnapshot local_sign_out(AuthInner& auth) {
    std::lock_guard lock(auth.mutex);
    SignInState& state = auth.state;

    state.cancel_pending();

    std::optional<SecretString> token;
    bool offline = false;
    // The token to revoke comes from the live session, else from the vault; an unreadable vault or
    // entry sets offline, since the service then cannot be told.
    if (state.session) {
        token = state.session->tokens.refresh_token;
    } else if (auto text = vault_get(*auth.vault); !text) {
        offline = true;
    } else if (*text) {
        auto saved = read_saved_refresh((*text)->view());
        if (saved) {
            token = std::move(saved->token);
        } else {
            offline = true;
        }
    }

    // The entry goes before the session: when deletion fails, the session is left as it was and
    // only the vault error is reported.
    if (!vault_delete(*auth.vault)) {
        state.snapshot = AuthSnapshot{std::nullopt, AuthStatus::error, AuthErrorCode::VAULT_UNAVAILABLE};
        return state.snapshot;
    }

    state.session.reset();
    // A later unforced check then skips the vault unless the status is reconnecting.
    state.restore_attempted = true;
    state.snapshot = AuthSnapshot{};
    state.retry_at.reset();
    state.retry_attempts = 0;

    // The local sign-out is already done here; a failed post only marks LOGOUT_OFFLINE.
    if (token) {
        if (!post_logout(auth.http, token->view())) state.snapshot.error = AuthErrorCode::LOGOUT_OFFLINE;
    } else if (offline) {
        state.snapshot.error = AuthErrorCode::LOGOUT_OFFLINE;
    }
    return state.snapshot;
}

std::string auth_logout(const AuthState& auth, const WorkbenchStop& workbench) {
    if (auto code = auth.unavailable()) return unavailable_status_reply(*code);
    AuthInner& inner = *auth.inner();
    bool go = !workbench.confirm_stop_during_restore || workbench.confirm_stop_during_restore();
    if (!go) return auth_status_json(ensure_session(inner, false));

    // Neither waits for the other: the jobs stop while the service is told.
    std::thread stopper([&] {
        if (workbench.stop_all) workbench.stop_all();
    });
    AuthSnapshot after = local_sign_out(inner);
    stopper.join();
    return auth_status_json(after);
}

} // namespace vade
