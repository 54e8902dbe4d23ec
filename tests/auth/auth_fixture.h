// A sign-in state wired to the fake service, an in-memory vault, a fake clock
// and a private Local AppData folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/auth_state.h"
#include "auth/session_check.h"
#include "fakes/fake_auth_service.h"
#include "support/fake_clock.h"
#include "support/memory_vault.h"
#include "support/temp_dir.h"

namespace vade {
// Defined in namespace vade so gtest finds it by argument-dependent lookup for AuthSnapshot;
// failed expectations then print the status JSON instead of raw object bytes.
inline void PrintTo(const AuthSnapshot& s, std::ostream* os) { *os << auth_status_json(s); }
} // namespace vade

namespace vade::testing {

// gtest constructs a new fixture for each test, so each test gets its own fake service, vault,
// clock, sleeper and temp folder.
class AuthFixture : public ::testing::Test {
protected:
    // Each call builds new deps, but all of them share this fixture's vault pointer, clock,
    // sleeper and log, so several states see the same world. The diagnostics lock guards log
    // against lines written from sign-in tasks while diagnostics() reads it.
    AuthDeps deps() {
        AuthDeps d;
        d.endpoints = {service.base_url(), service.authorize_url()};
        d.store = vault;
        auto root = dir.path();
        d.local_app_data = [root] { return std::expected<std::filesystem::path, std::string>(root); };
        d.http.ca_file = service.ca_file();
        d.http.diagnostics = [this](std::string_view line) {
            std::lock_guard lock(log_mu);
            log.emplace_back(line);
        };
        // Raw pointers to fixture members: a state built from these deps must not outlive the
        // fixture.
        d.clock = &clock;
        d.sleeper = &sleeper;
        return d;
    }
    AuthState make_state() { return new_auth_state(deps()); }
    // Dereferences inner() directly, so it must be given a state that has one.
    AuthInner& inner(const AuthState& s) { return *s.inner(); }

    // Builds the vault text by plain concatenation, with no escaping: saved_text("abc", 10, "r")
    // gives {"token":"abc","expires_at":10,"request_id":"r"}.
    std::string saved_text(const std::string& token, std::uint64_t expires_at, const char* request_id = nullptr) {
        std::string t = R"({"token":")" + token + R"(","expires_at":)" + std::to_string(expires_at);
        if (request_id) t += R"(,"request_id":")" + std::string(request_id) + "\"";
        return t + "}";
    }
    // A saved expiry one day (86400 s) after the fake wall clock's current second.
    std::uint64_t later() { return static_cast<std::uint64_t>(unix_now_secs(clock)) + 86400; }
    // Puts a saved sign-in in the vault under the key of this service's endpoints.
    void save(const std::string& text) {
        // Derives the same credential key that a state built from deps() reads. The config is
        // dereferenced unchecked, so the fake endpoints must be accepted.
        auto config = build_auth_config({service.base_url(), service.authorize_url()});
        vault->put_only("com.vezivovezi.vade", config->credential_key, text);
    }
    // Returns a copy taken under the lock, so callers can iterate while tasks keep logging.
    std::vector<std::string> diagnostics() {
        std::lock_guard lock(log_mu);
        return log;
    }

    FakeAuthService service;
    std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
    FakeClock clock;
    // Members are built in declaration order, so clock already exists when sleeper is bound to it.
    FakeSleeper sleeper{clock};
    TempDir dir;
    std::mutex log_mu;
    std::vector<std::string> log;
};

// A token reply the client accepts, with tokens of the given sizes.
inline std::string token_json(std::size_t access_len = 40, std::size_t refresh_len = 40, std::uint64_t expires_in = 300,
                              std::uint64_t refresh_expires_in = 86400) {
    // With the defaults, the reply holds 40-character tokens and lifetimes of 300 and 86400
    // seconds; token_json(2, 1) gives access_token "aa" and refresh_token "r".
    return R"({"token_type":"Bearer","scope":"vade:session","access_token":")" + std::string(access_len, 'a') +
           R"(","refresh_token":")" + std::string(refresh_len, 'r') + R"(","expires_in":)" +
           std::to_string(expires_in) + R"(,"refresh_expires_in":)" + std::to_string(refresh_expires_in) + "}";
}

} // namespace vade::testing
