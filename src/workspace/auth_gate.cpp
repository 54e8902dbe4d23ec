/*
 * Adapts the sign-in state to the workbench's SessionGate and AnalysisAccess. Each method reaches
 * the inner state through auth_, and a null auth or inner state gives the empty or false answer.
 */
#include "workspace/auth_gate.h"

#include "auth/session_check.h"

namespace vade {

bool AuthGate::available() const { return auth_ && auth_->inner() != nullptr; }

SessionSnapshot AuthGate::ensure_session(bool force) {
    const auto& inner = auth_ ? auth_->inner() : nullptr;
    if (!inner) return {};
    AuthSnapshot s = vade::ensure_session(*inner, force);
    SessionSnapshot out;
    // Each AuthStatus maps to the SessionStatus of the same name, and the user id is set only when
    // the snapshot carries a user.
    switch (s.status) {
    case AuthStatus::signed_out: out.status = SessionStatus::signed_out; break;
    case AuthStatus::pending: out.status = SessionStatus::pending; break;
    case AuthStatus::ready: out.status = SessionStatus::ready; break;
    case AuthStatus::reconnecting: out.status = SessionStatus::reconnecting; break;
    case AuthStatus::error: out.status = SessionStatus::error; break;
    }
    if (s.user) out.user_id = s.user->id;
    return out;
}

bool AuthGate::ensure_ready(bool force) {
    const auto& inner = auth_ ? auth_->inner() : nullptr;
    return inner && vade::ensure_session(*inner, force).status == AuthStatus::ready;
}

AnalysisBearer AuthGate::read_bearer() {
    const auto& inner = auth_ ? auth_->inner() : nullptr;
    if (!inner) return {};
    BearerCopy copy = vade::read_bearer(*inner);
    AnalysisBearer out;
    // ready is true only for AuthStatus::ready; the session flag, token and generation are passed
    // through whatever the status is.
    out.ready = copy.status == AuthStatus::ready;
    out.has_session = copy.has_session;
    out.access_token = std::move(copy.access_token);
    out.generation = copy.generation;
    return out;
}

} // namespace vade
