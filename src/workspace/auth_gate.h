// The workbench's session check over the real sign-in state.
#pragma once

#include <memory>

#include "auth/auth_state.h"
#include "workspace/session_gate.h"

namespace vade {

class AuthGate final : public SessionGate {
public:
    explicit AuthGate(std::shared_ptr<AuthState> auth) : auth_(std::move(auth)) {}

    bool available() const override;
    SessionSnapshot ensure_session(bool force) override;

    const std::shared_ptr<AuthState>& auth() const { return auth_; }

private:
    std::shared_ptr<AuthState> auth_;
};

} // namespace vade
