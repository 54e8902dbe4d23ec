// The session check every gated operation passes: restores a saved sign-in
// once per run, refreshes the access token in time, re-checks the profile
// every 30 s (or when forced), backs off while the service cannot be reached.
// It never fails; every problem ends up as a status and a code.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "auth/auth_state.h"
#include "auth/auth_types.h"
#include "base/secret_string.h"

namespace vade {

// A copy of the snapshot as of the end of the check. Callers go on only with
// status ready and a user; user->id owns the technician's jobs.
AuthSnapshot ensure_session(AuthInner& auth, bool force);

// The `auth_status` command body: the status reply text.
std::string auth_status(const AuthState& auth, bool force);

// Steps of the check, also used by the browser sign-in.
std::expected<void, AuthErrorCode> refresh_then_fetch_profile(AuthInner& auth, AuthSession& session);
void apply_session_result(const CredentialVault& vault, SignInState& state, AuthSession session,
                          std::expected<void, AuthErrorCode> outcome, const Clock& clock);
void schedule_reconnect_retry(SignInState& state, const Clock& clock);

// What the remote analysis client reads under the lock before and after its
// call: whether the bearer it used still belongs to the same sign-in.
struct BearerCopy {
    AuthStatus status = AuthStatus::signed_out;
    bool has_session = false;
    SecretString access_token;
    std::uint64_t generation = 0;
};
BearerCopy read_bearer(AuthInner& auth);

} // namespace vade
