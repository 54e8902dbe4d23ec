/*
 * Tests ensure_session, which for a shared auth state restores a saved sign-in from the vault,
 * refreshes tokens, rechecks the profile or does nothing, then reports a snapshot. AuthFixture
 * supplies a fake service that logs requests and plays scripted replies per path, a fake vault
 * that records its get, set and delete calls, and a clock the tests advance. make_state builds a
 * state from these, and inner exposes its mutex-guarded data. Each test arranges the vault text
 * and replies, calls ensure_session with or without force, and checks the snapshot, the request
 * counts and what the vault holds.
 */
#include <gtest/gtest.h>

#include "auth/auth_client.h"
#include "auth/session_check.h"
#include "auth_fixture.h"
#include "base/json.h"

namespace vade {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;
using testing::token_json;

class SessionCheckTest : public testing::AuthFixture {
protected:
    // A state that has restored a saved sign-in and is ready.
    AuthState ready_state() {
        // A restore sends a token refresh and a profile fetch. The logs and vault calls are
        // cleared afterwards, so each test counts only its own traffic.
        save(saved_text(service.issue_refresh_token(), later()));
        auto state = make_state();
        auto snap = ensure_session(inner(state), false);
        EXPECT_EQ(snap.status, AuthStatus::ready);
        service.clear_log();
        vault->clear_calls();
        return state;
    }
    // Counts the logged requests to one path: token refreshes here, profile fetches below.
    std::size_t tokens() { return service.count("/auth/vade/token"); }
    std::size_t profiles() { return service.count("/auth/vade/me"); }
};

TEST_F(SessionCheckTest, NoSavedSignInIsSignedOutWithoutTraffic) {
    auto state = make_state();
    auto snap = ensure_session(inner(state), false);
    // With nothing in the vault the snapshot stays default and no request is made.
    EXPECT_EQ(snap, AuthSnapshot{});
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(auth_status(state, false), R"({"status":"signed_out","user":null,"error":null})");
    // Read once per run unless forced.
    EXPECT_EQ(vault->calls(), std::vector<std::string>{"get"});
    // A forced check reads the vault again even though this run already read it.
    ensure_session(inner(state), true);
    EXPECT_EQ(vault->calls().size(), 2u);
}

TEST_F(SessionCheckTest, RestoreAfterRestartUsesTheRotatedToken) {
    const std::string first_token = service.issue_refresh_token();
    // Each refresh rotates the token, so after a restart only the newly saved token is valid.
    save(saved_text(first_token, later()));
    std::string saved_after_first;
    {
        auto state = make_state();
        auto snap = ensure_session(inner(state), false);
        ASSERT_EQ(snap.status, AuthStatus::ready);
        ASSERT_TRUE(snap.user.has_value());
        EXPECT_EQ(snap.user->id, "0b7f3a52-6f1c-4c7e-9a8e-2d1f5c3b9a10");
        EXPECT_EQ(auth_status(state, false),
                  R"({"status":"ready","user":{"id":"0b7f3a52-6f1c-4c7e-9a8e-2d1f5c3b9a10","name":"Ana Técnica",)"
                  R"("email":"ana@oficina.test","profile":{"surname":"Souza","login":"ana",)"
                  R"("avatar_id":"5d4c3b2a-1f0e-4d9c-8b7a-695847362514"}},"error":null})");
        saved_after_first = vault->only_text();
        auto saved = read_saved_refresh(saved_after_first);
        ASSERT_TRUE(saved.has_value());
        EXPECT_NE(saved->token.view(), first_token);
        EXPECT_FALSE(saved->request_id.has_value()); // the refresh is complete
    } // "restart": the lease and the memory go, the vault stays
    auto again = make_state();
    ASSERT_FALSE(again.unavailable().has_value());
    EXPECT_EQ(ensure_session(inner(again), false).status, AuthStatus::ready);
    auto last_refresh = service.requests();
    // Finds the last token request, the one the restarted state sent, and checks that it carried
    // the rotated token from the vault.
    auto token_request = std::find_if(last_refresh.rbegin(), last_refresh.rend(),
                                      [](const auto& r) { return r.path == "/auth/vade/token"; });
    auto body = parse_json(token_request->body);
    EXPECT_EQ((*body)["refresh_token"], read_saved_refresh(saved_after_first)->token.view());
}

TEST_F(SessionCheckTest, RequestIdReachesTheVaultBeforeTheRefreshLeaves) {
    save(saved_text(service.issue_refresh_token(), later()));
    std::string vault_at_request;
    // The hook copies the vault text when the token request reaches the service, which shows the
    // request id was stored before the request left.
    service.on_request([&](const testing::LoggedRequest& r) {
        if (r.path == "/auth/vade/token") vault_at_request = vault->only_text();
    });
    auto state = make_state();
    ASSERT_EQ(ensure_session(inner(state), false).status, AuthStatus::ready);
    auto saved = read_saved_refresh(vault_at_request);
    ASSERT_TRUE(saved && saved->request_id);
    // The request id is 43 characters, and the same id goes in the refresh body.
    EXPECT_EQ(saved->request_id->size(), 43u);
    auto body = parse_json(service.requests().at(0).body);
    EXPECT_EQ((*body)["request_id"], saved->request_id->view());
}

TEST_F(SessionCheckTest, InterruptedRefreshIsRetriedWithTheSameRequestId) {
    const std::string token = service.issue_refresh_token();
    save(saved_text(token, later()));
    FakeReply dropped;
    // The first token reply is dropped, so the refresh fails as a network error while the vault
    // keeps the request id.
    dropped.drop = true;
    service.push("/auth/vade/token", dropped);
    auto state = make_state();
    auto snap = ensure_session(inner(state), false);
    EXPECT_EQ(snap.status, AuthStatus::reconnecting);
    EXPECT_EQ(snap.error, AuthErrorCode::NETWORK);
    EXPECT_FALSE(snap.user.has_value());
    auto kept = read_saved_refresh(vault->only_text());
    ASSERT_TRUE(kept && kept->request_id);
    // The forced retry sends the same request id as the dropped attempt, so the service can treat
    // both as one refresh.
    ASSERT_EQ(ensure_session(inner(state), true).status, AuthStatus::ready);
    auto log = service.requests();
    EXPECT_EQ(parse_json(log.at(0).body)->at("request_id"), parse_json(log.at(1).body)->at("request_id"));
    EXPECT_EQ(parse_json(log.at(1).body)->at("request_id"), kept->request_id->view());
}

TEST_F(SessionCheckTest, SavedTextsThatCannotBeUsed) {
    struct Case {
        const char* name;
        std::string text;
        AuthErrorCode code;
    };
    const Case cases[] = {
        {"expired", saved_text(std::string(40, 't'), 1), AuthErrorCode::SESSION_EXPIRED},
        {"extra key", R"({"token":")" + std::string(40, 't') + R"(","expires_at":4102444800,"x":1})",
         AuthErrorCode::INVALID_RESPONSE},
        {"not JSON", "token=abc", AuthErrorCode::INVALID_RESPONSE},
        {"31-byte token", saved_text(std::string(31, 't'), later()), AuthErrorCode::SESSION_EXPIRED},
        {"4097-byte token", saved_text(std::string(4097, 't'), later()), AuthErrorCode::SESSION_EXPIRED},
    };
    for (const auto& c : cases) {
        save(c.text);
        auto state = make_state();
        auto snap = ensure_session(inner(state), false);
        // Each unusable text gives an error snapshot, deletes the entry and makes no request.
        EXPECT_EQ(snap, (AuthSnapshot{std::nullopt, AuthStatus::error, c.code})) << c.name;
        EXPECT_EQ(vault->size(), 0u) << c.name;
        EXPECT_TRUE(service.requests().empty()) << c.name;
    }
    // Edge lengths are sent.
    for (std::size_t len : {32u, 4096u}) {
        service.clear_log();
        save(saved_text(std::string(len, 't'), later()));
        service.push("/auth/vade/token", FakeReply::json(200, token_json()));
        // The profile reply is 401 only to end the run; just the refresh body's token length is
        // checked.
        service.push("/auth/vade/me", FakeReply::json(401, "{}"));
        auto state = make_state();
        ensure_session(inner(state), false);
        auto body = parse_json(service.requests().at(0).body);
        EXPECT_EQ((*body)["refresh_token"].get<std::string>().size(), len);
    }
}

TEST_F(SessionCheckTest, ErrorCodesOfTheCheck) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        AuthStatus status;
        AuthErrorCode code;
        // Whether the vault entry survives: a 401 or 409 reply deletes it, while network,
        // blocking, malformed-reply and vault faults keep it.
        bool entry_kept;
    };
    const Case cases[] = {
        {"service refuses the token", [&] { service.push("/auth/vade/token", FakeReply::json(401, "{}")); },
         AuthStatus::error, AuthErrorCode::SESSION_EXPIRED, false},
        {"refresh conflict", [&] { service.push("/auth/vade/token", FakeReply::json(409, "{}")); }, AuthStatus::error,
         AuthErrorCode::REFRESH_CONFLICT, false},
        {"service unreachable", [&] { service.push("/auth/vade/token", FakeReply::json(503, "{}")); },
         AuthStatus::reconnecting, AuthErrorCode::NETWORK, true},
        {"account refused", [&] { service.push("/auth/vade/token", FakeReply::json(403, "{}")); }, AuthStatus::error,
         AuthErrorCode::BLOCKED, true},
        {"malformed token reply", [&] { service.push("/auth/vade/token", FakeReply::json(200, "{}")); },
         AuthStatus::error, AuthErrorCode::INVALID_RESPONSE, true},
        {"vault unreadable", [&] { vault->fail_get = true; }, AuthStatus::reconnecting,
         AuthErrorCode::VAULT_UNAVAILABLE, true},
        {"vault not writable", [&] { vault->fail_set = true; }, AuthStatus::reconnecting,
         AuthErrorCode::VAULT_UNAVAILABLE, true},
        {"vault entry cannot be deleted",
         [&] {
             vault->fail_delete = true;
             service.push("/auth/vade/token", FakeReply::json(401, "{}"));
         },
         AuthStatus::reconnecting, AuthErrorCode::VAULT_UNAVAILABLE, true},
    };
    for (const auto& c : cases) {
        // Fault flags are cleared before save so the entry can be written, then set by arrange;
        // they are cleared again after the run so size() can read the vault.
        vault->fail_get = vault->fail_set = vault->fail_delete = false;
        save(saved_text(service.issue_refresh_token(), later()));
        c.arrange();
        auto state = make_state();
        auto snap = ensure_session(inner(state), false);
        vault->fail_get = vault->fail_set = vault->fail_delete = false;
        EXPECT_EQ(snap, (AuthSnapshot{std::nullopt, c.status, c.code})) << c.name;
        EXPECT_EQ(vault->size() == 1, c.entry_kept) << c.name;
    }
    // The random source failing before the first refresh.
    save(saved_text(service.issue_refresh_token(), later()));
    auto d = deps();
    // A random source that fails leaves no request id to make, and the check ends with
    // INVALID_RESPONSE.
    d.random = [](std::span<unsigned char>) { return false; };
    auto state = new_auth_state(d);
    EXPECT_EQ(ensure_session(inner(state), false),
              (AuthSnapshot{std::nullopt, AuthStatus::error, AuthErrorCode::INVALID_RESPONSE}));
}

TEST_F(SessionCheckTest, ProfileRecheckEveryThirtySecondsOrWhenForced) {
    auto state = ready_state();
    // At 29 s the profile is not due, and at 30 s it is; a forced check fetches it at once. No
    // token refresh happens in either case.
    clock.advance(29s);
    EXPECT_EQ(ensure_session(inner(state), false).status, AuthStatus::ready);
    EXPECT_EQ(profiles(), 0u);
    EXPECT_TRUE(vault->calls().empty()); // a clean, fresh session costs nothing
    clock.advance(1s);
    ensure_session(inner(state), false);
    EXPECT_EQ(profiles(), 1u);
    ensure_session(inner(state), true);
    EXPECT_EQ(profiles(), 2u);
    EXPECT_EQ(tokens(), 0u);
}

TEST_F(SessionCheckTest, RefreshAtTheStatedMoment) {
    auto state = ready_state(); // expires_in 300: refresh 280 s after the token arrived
    // At 279 s nothing is refreshed; one second later, at 280 s, the refresh happens.
    clock.advance(279s);
    ensure_session(inner(state), false);
    EXPECT_EQ(tokens(), 0u);
    clock.advance(1s);
    auto snap = ensure_session(inner(state), false);
    EXPECT_EQ(snap.status, AuthStatus::ready);
    EXPECT_EQ(tokens(), 1u);
    EXPECT_EQ(profiles(), 2u); // the 30 s re-check at 279 s, then the one after the refresh
    // The vault holds the new refresh token, without request id.
    auto saved = read_saved_refresh(vault->only_text());
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(saved->request_id.has_value());
}

TEST_F(SessionCheckTest, RefreshTokenExpiryEndsTheSession) {
    testing::FakeAccount short_lived;
    // The refresh token lasts 600 s, longer than the 300 s access token.
    short_lived.expires_in = 300;
    short_lived.refresh_expires_in = 600;
    service.set_account(short_lived);
    auto state = ready_state();
    // The restored session's refresh token runs out 600 s after the restore;
    // past that, no refresh is even tried.
    clock.advance(600s);
    // At 600 s the refresh token has run out: no refresh is tried, and the session and vault entry
    // are both removed.
    auto snap = ensure_session(inner(state), false);
    EXPECT_EQ(tokens(), 0u);
    EXPECT_EQ(snap, (AuthSnapshot{std::nullopt, AuthStatus::error, AuthErrorCode::SESSION_EXPIRED}));
    EXPECT_EQ(vault->size(), 0u);
    EXPECT_FALSE(inner(state).state.session.has_value());
}

TEST_F(SessionCheckTest, BackOffWhileTheServiceIsUnreachable) {
    save(saved_text(service.issue_refresh_token(), later()));
    // Twelve 503 replies are queued so that every retry below fails.
    for (int i = 0; i < 12; ++i) service.push("/auth/vade/token", FakeReply::json(503, "{}"));
    auto state = make_state();
    EXPECT_EQ(ensure_session(inner(state), false).status, AuthStatus::reconnecting);
    EXPECT_EQ(tokens(), 1u);
    std::size_t expected = 1;
    // The wait grows through 2, 5, 10, 30 and 30 s: one second early there is no request, and
    // exactly one is sent at the step.
    for (auto step : {2s, 5s, 10s, 30s, 30s}) {
        clock.advance(step - 1s);
        EXPECT_EQ(ensure_session(inner(state), false).status, AuthStatus::reconnecting);
        EXPECT_EQ(tokens(), expected) << "early by 1 s before the " << step.count() << " s step";
        clock.advance(1s);
        ensure_session(inner(state), false);
        EXPECT_EQ(tokens(), ++expected) << "at the " << step.count() << " s step";
    }
    // A forced check goes at once.
    ensure_session(inner(state), true);
    EXPECT_EQ(tokens(), ++expected);
    // The first success resets the counter.
    service.push("/auth/vade/token", FakeReply::json(200, token_json()));
    service.push("/auth/vade/me", FakeReply::json(200, R"({"user":{"id":"0b7f3a52-6f1c-4c7e-9a8e-2d1f5c3b9a10",)"
                                                     R"("name":"Ana","email":"a@b"},"client_id":"ruzozivev-desktop",)"
                                                     R"("permissions":[]})"));
    // Drain the scripted failures left.
    for (int i = expected; i < 12; ++i) ensure_session(inner(state), true);
    auto snap = ensure_session(inner(state), true);
    EXPECT_EQ(snap.status, AuthStatus::ready);
    // A success clears both the retry count and the retry time.
    EXPECT_EQ(inner(state).state.retry_attempts, 0u);
    EXPECT_FALSE(inner(state).state.retry_at.has_value());
}

TEST_F(SessionCheckTest, ReconnectingWithASessionKeepsTheUser) {
    auto state = ready_state();
    clock.advance(30s);
    // The 30 s profile recheck fails, but the existing session keeps the user in the snapshot
    // while it reconnects.
    service.push("/auth/vade/me", FakeReply::json(503, "{}"));
    service.push("/auth/vade/me", FakeReply::json(503, "{}"));
    auto snap = ensure_session(inner(state), false);
    EXPECT_EQ(snap.status, AuthStatus::reconnecting);
    EXPECT_EQ(snap.error, AuthErrorCode::NETWORK);
    ASSERT_TRUE(snap.user.has_value());
    EXPECT_EQ(snap.user->email, "ana@oficina.test");
    clock.advance(2s);
    // Once the 2 s retry time has passed, the check is ready again.
    EXPECT_EQ(ensure_session(inner(state), false).status, AuthStatus::ready);
}

TEST_F(SessionCheckTest, PendingSignInFreezesTheCheck) {
    auto state = make_state();
    {
        // Fields of the state are guarded by its mutex, so the test takes it before changing them.
        std::lock_guard lock(inner(state).mutex);
        inner(state).state.pending = std::make_shared<PendingSignIn>();
        inner(state).state.snapshot.status = AuthStatus::pending;
    }
    save(saved_text(service.issue_refresh_token(), later()));
    vault->clear_calls();
    // While a sign-in is pending, even a forced check returns pending, with no vault access or
    // request.
    EXPECT_EQ(ensure_session(inner(state), true).status, AuthStatus::pending);
    EXPECT_EQ(ensure_session(inner(state), false).status, AuthStatus::pending);
    EXPECT_TRUE(vault->calls().empty());
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(SessionCheckTest, ProfileExpiredThriceEndsAfterTwoRefreshRounds) {
    auto state = ready_state();
    clock.advance(30s);
    // Each 401 on the profile leads to a refresh and a new profile fetch: profile, refresh,
    // profile, refresh, profile, which gives 2 token and 3 profile requests before the session
    // ends.
    for (int i = 0; i < 3; ++i) service.push("/auth/vade/me", FakeReply::json(401, "{}"));
    auto snap = ensure_session(inner(state), false);
    EXPECT_EQ(snap, (AuthSnapshot{std::nullopt, AuthStatus::error, AuthErrorCode::SESSION_EXPIRED}));
    EXPECT_EQ(tokens(), 2u);
    EXPECT_EQ(profiles(), 3u);
    EXPECT_FALSE(inner(state).state.session.has_value());
    EXPECT_EQ(vault->size(), 0u);
}

TEST_F(SessionCheckTest, BlockedAccountKeepsSessionAndEntryAndIsAskedAgain) {
    auto state = ready_state();
    testing::FakeAccount blocked;
    // The blocking permission turns the profile check into a BLOCKED error without ending the
    // session.
    blocked.permissions = {"vade:blocked"};
    service.set_account(blocked);
    auto snap = ensure_session(inner(state), true);
    EXPECT_EQ(snap, (AuthSnapshot{std::nullopt, AuthStatus::error, AuthErrorCode::BLOCKED}));
    EXPECT_TRUE(inner(state).state.session.has_value());
    EXPECT_EQ(vault->size(), 1u);
    // The next check, though not forced, asks for the profile again, and it returns ready once the
    // account is no longer blocked.
    ensure_session(inner(state), false);
    EXPECT_EQ(profiles(), 2u);
    service.set_account({});
    EXPECT_EQ(ensure_session(inner(state), false).status, AuthStatus::ready);
}

TEST_F(SessionCheckTest, RememberOffDeletesTheEntryAtTheFirstPersist) {
    auto state = ready_state();
    {
        std::lock_guard lock(inner(state).mutex);
        // remember false together with dirty makes the next check persist the session, and
        // persisting then means deleting the vault entry.
        inner(state).state.session->remember = false;
        inner(state).state.session->dirty = true;
    }
    ensure_session(inner(state), false);
    EXPECT_EQ(vault->calls(), std::vector<std::string>{"delete"});
    EXPECT_EQ(vault->size(), 0u);
}

TEST_F(SessionCheckTest, NoTokenInAnyLogOrReply) {
    auto state = ready_state();
    // At 280 s the forced check refreshes, so both old and new tokens pass through the log.
    clock.advance(280s);
    ensure_session(inner(state), true);
    auto copy = read_bearer(inner(state));
    ASSERT_TRUE(copy.has_session);
    std::vector<std::string> secrets = {std::string(copy.access_token.view())};
    {
        std::lock_guard lock(inner(state).mutex);
        secrets.emplace_back(inner(state).state.session->tokens.refresh_token.view());
    }
    for (const auto& r : service.requests()) {
        // substr(7) drops the seven-character scheme prefix of the Authorization value, leaving
        // the bare token.
        if (auto a = r.header("Authorization")) secrets.push_back(a->substr(7));
        if (auto b = parse_json(r.body); b && b->contains("refresh_token")) secrets.push_back((*b)["refresh_token"]);
    }
    std::vector<std::string> texts = diagnostics();
    texts.push_back(auth_status(state, true));
    ASSERT_FALSE(diagnostics().empty());
    // No access token, refresh token or sent credential may appear in any diagnostic line or in
    // the detailed status text.
    for (const auto& t : texts)
        for (const auto& s : secrets) EXPECT_EQ(t.find(s), std::string::npos) << t;
    bool redacted = false;
    // The Authorization header does appear in the diagnostics, but only in redacted form.
    for (const auto& t : diagnostics()) redacted |= t == "Authorization: <redacted>";
    EXPECT_TRUE(redacted);
}

} // namespace
} // namespace vade
