// A sign-in the analysis client's tests steer: what the session check answers,
// what the lock holds, and hooks to change either part-way through a call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "records/analysis_client.h"

namespace vade::testing {

class ScriptedAnalysisAccess : public AnalysisAccess {
public:
    explicit ScriptedAnalysisAccess(AnalysisEndpoint endpoint) : AnalysisAccess(std::move(endpoint)) {}

    bool ensure_ready(bool force) override {
        ++checks;
        if (force) ++forced;
        if (on_check) on_check(force);
        std::lock_guard lock(mu_);
        return check_ready_;
    }
    AnalysisBearer read_bearer() override {
        std::lock_guard lock(mu_);
        AnalysisBearer b;
        b.ready = ready_;
        b.has_session = has_session_;
        b.access_token = SecretString(token_);
        b.generation = generation_;
        return b;
    }

    // What the session check answers, independent of what the lock holds.
    void set_check_ready(bool ready) {
        std::lock_guard lock(mu_);
        check_ready_ = ready;
    }
    void set_lock_state(bool ready, bool has_session) {
        std::lock_guard lock(mu_);
        ready_ = ready;
        has_session_ = has_session;
    }
    void sign_out() {
        std::lock_guard lock(mu_);
        check_ready_ = ready_ = false;
        has_session_ = false;
        token_.clear();
        ++generation_;
    }
    // Another technician (or the same one again) signed in meanwhile.
    void sign_in_again(std::string token) {
        std::lock_guard lock(mu_);
        check_ready_ = ready_ = has_session_ = true;
        token_ = std::move(token);
        ++generation_;
    }
    // A refresh by another call: same sign-in, new token.
    void replace_token(std::string token) {
        std::lock_guard lock(mu_);
        token_ = std::move(token);
    }
    std::string token() const {
        std::lock_guard lock(mu_);
        return token_;
    }

    std::atomic<int> checks{0};
    std::atomic<int> forced{0};
    std::function<void(bool force)> on_check;

private:
    mutable std::mutex mu_;
    bool check_ready_ = true;
    bool ready_ = true;
    bool has_session_ = true;
    std::string token_ = "tok-1";
    std::uint64_t generation_ = 1;
};

} // namespace vade::testing
