// The workbench's session check over the real sign-in state.
#pragma once

#include <memory>

#include "auth/auth_state.h"
#include "workspace/session_gate.h"

namespace vade {

// One object serves as both the session gate and the analysis access: analysis() returns this, so
// the bearer is read through the same auth_ that the session checks use.
class AuthGate final : public SessionGate, public AnalysisAccess {
public:
    explicit AuthGate(std::shared_ptr<AuthState> auth, AnalysisEndpoint analysis = AnalysisEndpoint::built_in())
        : AnalysisAccess(std::move(analysis)), auth_(std::move(auth)) {}

    bool available() const override;
    SessionSnapshot ensure_session(bool force) override;
    AnalysisAccess* analysis() override { return this; }

    bool ensure_ready(bool force) override;
    AnalysisBearer read_bearer() override;

    const std::shared_ptr<AuthState>& auth() const { return auth_; }

private:
    // May be null, and every method treats that as having no session.
    std::shared_ptr<AuthState> auth_;
};

} // namespace vade
