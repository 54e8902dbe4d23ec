// A sign-in state the test steers; `on_check` runs at every check so a test
// can sign out or switch technician part-way through a request.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "workspace/session_gate.h"

namespace vade::testing {

class ScriptedGate final : public SessionGate {
public:
    explicit ScriptedGate(std::string user) : snapshot_{SessionStatus::ready, std::move(user)} {}

    bool available() const override { return available_; }
    SessionSnapshot ensure_session(bool) override {
        int n = ++checks;
        if (on_check) on_check(n);
        std::lock_guard lock(mu_);
        return snapshot_;
    }
    void set(SessionStatus status, std::optional<std::string> user) {
        std::lock_guard lock(mu_);
        snapshot_ = {status, std::move(user)};
    }

    bool available_ = true;
    std::atomic<int> checks{0};
    std::function<void(int)> on_check;

private:
    std::mutex mu_;
    SessionSnapshot snapshot_;
};

} // namespace vade::testing
