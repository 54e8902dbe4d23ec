// The sign-in state shared by every sign-in command and every gated workbench
// operation, made once at start-up. Either a start-up error code, or the
// configuration, the HTTP client, the lease, the vault and the SignInState
// under one lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "auth/auth_config.h"
#include "auth/auth_session.h"
#include "auth/auth_types.h"
#include "auth/cancel_signal.h"
#include "auth/credential_vault.h"
#include "base/clock.h"
#include "platform/http_client.h"
#include "platform/vault.h"

namespace vade {

// A browser sign-in in progress. The browser sign-in fills in what it needs;
// the session check only asks whether one exists, and sign-out ends it.
struct PendingSignIn {
    std::string browser_url;
    CancelSender cancel_signal;        // dropped unsent when the task itself publishes
    std::function<void()> send_cancel; // further hook run on cancel (tests)

    // Whoever takes the sign-in away to end it calls this while dropping it.
    void cancel() {
        cancel_signal.send();
        if (send_cancel) send_cancel();
    }
};

// How long the loopback callback waits: for the browser to come back at all,
// for one request head after its accept, for one reply to be written.
struct CallbackLimits {
    std::chrono::milliseconds total{180'000};
    std::chrono::milliseconds read{2'000};
    std::chrono::milliseconds write{1'000};
};

// The browser sign-in tasks still running, so shutdown and tests can wait for them.
struct SignInTasks {
    std::mutex mu;
    std::condition_variable cv;
    int running = 0;
};

struct SignInState {
    AuthSnapshot snapshot;
    std::optional<AuthSession> session;
    std::shared_ptr<PendingSignIn> pending;
    std::optional<Clock::time_point> retry_at;
    std::uint32_t retry_attempts = 0; // saturates
    std::uint64_t generation = 0;     // grows when a pending sign-in is installed or taken away
    bool restore_attempted = false;

    // Takes the pending sign-in away and cancels it, under the auth mutex. The
    // new generation keeps its task from publishing even when the task is
    // already past its wait. False when none was pending.
    bool cancel_pending() {
        auto taken = std::move(pending);
        pending.reset();
        if (!taken) return false;
        ++generation;
        taken->cancel();
        return true;
    }
};

// The sign-in service's client: its own copy of the configuration, the shared
// HTTP client, and the clock and sleeper its waits go through.
struct AuthHttpClient {
    AuthConfig config;
    HttpClient client;
    const Clock* clock = nullptr;
    Sleeper* sleeper = nullptr;
    std::chrono::milliseconds retry_pause{250};
};

struct AuthInner {
    AuthInner(AuthConfig c, AuthHttpClient h, AuthLease l, std::shared_ptr<CredentialVault> v, RandomSource r)
        : config(std::move(c)), http(std::move(h)), lease(std::move(l)), vault(std::move(v)), random(std::move(r)) {}

    AuthConfig config;
    AuthHttpClient http;
    AuthLease lease;
    std::shared_ptr<CredentialVault> vault;
    RandomSource random;
    // Held across vault calls and requests: checks run one after another and
    // each sees what the previous one left.
    std::mutex mutex;
    SignInState state;
    CallbackLimits callback_limits;
    std::shared_ptr<SignInTasks> sign_in_tasks = std::make_shared<SignInTasks>();
};

class AuthState {
public:
    explicit AuthState(AuthErrorCode startup_error) : v_(startup_error) {}
    explicit AuthState(std::shared_ptr<AuthInner> inner) : v_(std::move(inner)) {}

    // The start-up code (CONFIGURATION, VAULT_UNAVAILABLE or SESSION_IN_USE) when unavailable.
    std::optional<AuthErrorCode> unavailable() const {
        if (auto* c = std::get_if<AuthErrorCode>(&v_)) return *c;
        return std::nullopt;
    }
    // Null when unavailable.
    const std::shared_ptr<AuthInner>& inner() const {
        static const std::shared_ptr<AuthInner> none;
        auto* p = std::get_if<std::shared_ptr<AuthInner>>(&v_);
        return p ? *p : none;
    }

private:
    std::variant<AuthErrorCode, std::shared_ptr<AuthInner>> v_;
};

// The status reply every sign-in command gives while the state is unavailable:
// status error, no user, the start-up code.
std::string unavailable_status_reply(AuthErrorCode startup_error);

// The settings of the sign-in service's client: user agent, 5 s to connect,
// 10 s per attempt.
HttpClientSettings auth_http_settings();

// What start-up takes from the product, replaced by tests.
struct AuthDeps {
    AuthEndpoints endpoints = AuthEndpoints::built_in();
    std::shared_ptr<CredentialStore> store;   // null: the desktop's Secret Service
    LocalAppDataFn local_app_data;            // null: the platform's Local AppData
    HttpClientSettings http = auth_http_settings();
    const Clock* clock = nullptr;             // null: the real clock
    Sleeper* sleeper = nullptr;               // null: the real sleeper
    RandomSource random;                      // null: the system random source
    std::chrono::milliseconds retry_pause{250};
    CallbackLimits callback_limits;
};

// Never fails otherwise than by giving the unavailable form; touches no
// network and reads no secret.
AuthState new_auth_state();
AuthState new_auth_state(AuthDeps deps);

} // namespace vade
