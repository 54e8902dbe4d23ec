/*
 * Tests for the avatar fetch and for logout, run against the fake service through AuthFixture.
 * AccountTest::ready_state restores a session from a saved refresh token, then clears the service
 * log and the vault call record, so each test sees only its own traffic. Avatar tests push a
 * scripted reply for the avatar path and check the data URL or the error code. Logout tests pass
 * confirm and stop callbacks to auth_logout and check revocation, the vault contents and the
 * returned status.
 */
#include <atomic>

#include <gtest/gtest.h>

#include "auth/avatar.h"
#include "auth/logout.h"
#include "auth_fixture.h"

namespace vade {
namespace {

using testing::FakeReply;

// The tests expect this to be the signed-in user's avatar id, since other ids are refused without
// a request.
constexpr const char* avatar = "5d4c3b2a-1f0e-4d9c-8b7a-695847362514";
const std::string avatar_path = std::string("/auth/vade/avatar/") + avatar;

class AccountTest : public testing::AuthFixture {
protected:
    // Saves a refresh token that the fake service issued, due one day ahead, and restores it with
    // ensure_session; the status must be ready before the test goes on.
    AuthState ready_state() {
        save(saved_text(service.issue_refresh_token(), later()));
        auto state = make_state();
        EXPECT_EQ(ensure_session(inner(state), false).status, AuthStatus::ready);
        service.clear_log();
        vault->clear_calls();
        return state;
    }
    // A nullopt type sends the reply with no Content-Type at all.
    static FakeReply image(std::optional<std::string> type, std::string body) {
        FakeReply r;
        r.content_type = std::move(type);
        r.body = std::move(body);
        return r;
    }
};

// The data URL carries the reply's type and then the body in base64. The request must carry the
// session's bearer token.
TEST_F(AccountTest, AvatarAsDataUrl) {
    auto state = ready_state();
    service.push(avatar_path, image("image/gif", "GIF"));
    auto url = auth_profile_avatar(state, avatar);
    ASSERT_TRUE(url.has_value()) << auth_error_text(url.error());
    EXPECT_EQ(*url, "data:image/gif;base64,R0lG");
    auto req = service.requests().back();
    EXPECT_EQ(req.target, avatar_path);
    EXPECT_TRUE(req.header("Authorization")->starts_with("Bearer "));
}

TEST_F(AccountTest, AvatarReplies) {
    auto state = ready_state();
    struct Case {
        const char* name;
        FakeReply reply;
        std::optional<AuthErrorCode> code;
    };
    // The declared length is over the limit and cut_after is 0, so the refusal has to come from
    // the header alone.
    FakeReply huge_declared = image("image/png", "");
    huge_declared.declared_length = avatar_limit + 1;
    huge_declared.cut_after = 0;
    // Announces 1000 bytes but stops after 100. A body that breaks off is a NETWORK error, not
    // INVALID_RESPONSE.
    FakeReply broken = image("image/png", std::string(1000, 'p'));
    broken.cut_after = 100;
    // Accepted: exact image types up to avatar_limit bytes. Refused: bodies over the limit
    // (streamed or declared), empty bodies, types with parameters, capitals or svg, a missing
    // type, and the HTTP failures. 401 maps to SESSION_EXPIRED and 403 maps to BLOCKED.
    Case cases[] = {
        {"png", image("image/png", "png"), std::nullopt},
        {"each accepted type", image("image/avif", "a"), std::nullopt},
        {"exactly 4 MiB", image("image/webp", std::string(avatar_limit, 'w')), std::nullopt},
        {"one byte more, streamed", [] {
             auto r = image("image/webp", std::string(avatar_limit + 1, 'w'));
             r.chunked = true;
             return r;
         }(), AuthErrorCode::INVALID_RESPONSE},
        {"one byte more, declared", huge_declared, AuthErrorCode::INVALID_RESPONSE},
        {"empty", image("image/png", ""), AuthErrorCode::INVALID_RESPONSE},
        {"charset parameter", image("image/png; charset=binary", "png"), AuthErrorCode::INVALID_RESPONSE},
        {"capitals", image("IMAGE/PNG", "png"), AuthErrorCode::INVALID_RESPONSE},
        {"svg", image("image/svg+xml", "<svg/>"), AuthErrorCode::INVALID_RESPONSE},
        {"no type", image(std::nullopt, "png"), AuthErrorCode::INVALID_RESPONSE},
        {"body breaks off", broken, AuthErrorCode::NETWORK},
        {"500", FakeReply::json(500, "{}"), AuthErrorCode::INVALID_RESPONSE},
        {"429", FakeReply::json(429, "{}"), AuthErrorCode::INVALID_RESPONSE},
        {"502 is not retried", FakeReply::json(502, "{}"), AuthErrorCode::INVALID_RESPONSE},
        {"401", FakeReply::json(401, "{}"), AuthErrorCode::SESSION_EXPIRED},
        {"403", FakeReply::json(403, "{}"), AuthErrorCode::BLOCKED},
    };
    for (auto& c : cases) {
        service.clear_log();
        service.push(avatar_path, c.reply);
        auto r = auth_profile_avatar(state, avatar);
        EXPECT_EQ(r.has_value(), !c.code.has_value()) << c.name;
        if (!r && c.code) {
            EXPECT_EQ(r.error(), *c.code) << c.name;
        }
        // Exactly one request per case, so no status, 502 included, is retried.
        EXPECT_EQ(service.count(avatar_path), 1u) << c.name;
    }
}

// A signed-out state refuses with SESSION_EXPIRED. A signed-in state refuses any id other than the
// user's own, including a path-like string, and none of these reach the service.
TEST_F(AccountTest, AvatarOnlyForTheSignedInUsersOwnId) {
    {
        auto signed_out = make_state();
        EXPECT_EQ(auth_profile_avatar(signed_out, avatar).error(), AuthErrorCode::SESSION_EXPIRED);
    }
    auto state = ready_state();
    EXPECT_EQ(auth_profile_avatar(state, "00000000-0000-4000-8000-000000000000").error(), AuthErrorCode::SESSION_EXPIRED);
    EXPECT_EQ(auth_profile_avatar(state, "../../me").error(), AuthErrorCode::SESSION_EXPIRED);
    EXPECT_TRUE(service.requests().empty());
}

// The hook runs while the avatar request is in flight and makes the reply stale: first by bumping
// generation, then by changing the user's avatar id. Either way the image is dropped with
// SESSION_EXPIRED. The hook takes the state mutex, so the fetch must not hold it while waiting for
// the reply.
TEST_F(AccountTest, ImageFetchedForAnEndedSignInIsDropped) {
    auto state = ready_state();
    service.on_request([&](const testing::LoggedRequest& r) {
        if (r.path != avatar_path) return;
        std::lock_guard lock(inner(state).mutex);
        ++inner(state).state.generation; // a sign-in started or was dropped meanwhile
    });
    EXPECT_EQ(auth_profile_avatar(state, avatar).error(), AuthErrorCode::SESSION_EXPIRED);
    service.on_request([&](const testing::LoggedRequest& r) {
        if (r.path != avatar_path) return;
        std::lock_guard lock(inner(state).mutex);
        inner(state).state.snapshot.user->profile->avatar_id = "00000000-0000-4000-8000-000000000000";
    });
    EXPECT_EQ(auth_profile_avatar(state, avatar).error(), AuthErrorCode::SESSION_EXPIRED);
}

// The refresh token is copied under the lock before logout, because logout ends the session. With
// confirm true, the stop callback runs, the vault sees exactly one delete, and the token is
// revoked at the service.
TEST_F(AccountTest, LogoutRevokesDeletesAndStopsTheWorkbench) {
    auto state = ready_state();
    std::string refresh;
    {
        std::lock_guard lock(inner(state).mutex);
        refresh = std::string(inner(state).state.session->tokens.refresh_token.view());
    }
    std::atomic<bool> stopped = false;
    auto reply = auth_logout(state, {[] { return true; }, [&] { stopped = true; }});
    EXPECT_EQ(reply, R"({"status":"signed_out","user":null,"error":null})");
    EXPECT_TRUE(stopped);
    EXPECT_EQ(vault->size(), 0u);
    EXPECT_TRUE(service.revoked().contains(refresh));
    EXPECT_EQ(vault->calls(), std::vector<std::string>{"delete"});
    // Signed out stays signed out: the vault is not read again.
    EXPECT_EQ(ensure_session(inner(state), false), AuthSnapshot{});
}

// Each block builds its own state; the vault and the service persist across blocks, so blocks that
// need a clean start clear the log or save afresh.
TEST_F(AccountTest, LogoutOutcomes) {
    {
        // Confirm returns false: logout changes nothing, stop is not called and the vault entry
        // stays.
        SCOPED_TRACE("the technician keeps the restore running");
        auto state = ready_state();
        bool stopped = false;
        auto reply = auth_logout(state, {[] { return false; }, [&] { stopped = true; }});
        EXPECT_TRUE(reply.starts_with(R"({"status":"ready")"));
        EXPECT_FALSE(stopped);
        EXPECT_EQ(vault->size(), 1u);
    }
    {
        SCOPED_TRACE("the service cannot be told");
        auto state = ready_state();
        // A failing logout request still signs out locally and deletes the entry, reporting
        // LOGOUT_OFFLINE; the count of 1 shows no retry.
        service.push("/auth/vade/logout", FakeReply::json(503, "{}"));
        EXPECT_EQ(auth_logout(state, {}), R"({"status":"signed_out","user":null,"error":"LOGOUT_OFFLINE"})");
        EXPECT_EQ(vault->size(), 0u);
        EXPECT_EQ(service.count("/auth/vade/logout"), 1u);
    }
    {
        // Nothing to revoke and nothing saved, so no request is sent.
        SCOPED_TRACE("signed out with nothing saved");
        auto state = make_state();
        service.clear_log();
        EXPECT_EQ(auth_logout(state, {}), R"({"status":"signed_out","user":null,"error":null})");
        EXPECT_TRUE(service.requests().empty());
    }
    {
        SCOPED_TRACE("no session, the saved token is revoked whatever its expiry");
        // An expires_at of 1 is long past, yet logout still sends the saved token for revocation.
        save(saved_text(std::string(40, 's'), 1));
        auto state = make_state();
        EXPECT_EQ(auth_logout(state, {}), R"({"status":"signed_out","user":null,"error":null})");
        EXPECT_TRUE(service.revoked().contains(std::string(40, 's')));
    }
    {
        SCOPED_TRACE("no session, the saved text is corrupt");
        // Unreadable text gives no token to revoke: no request is sent, the entry is still
        // deleted, and LOGOUT_OFFLINE is reported.
        save("corrupt");
        auto state = make_state();
        service.clear_log();
        EXPECT_EQ(auth_logout(state, {}), R"({"status":"signed_out","user":null,"error":"LOGOUT_OFFLINE"})");
        EXPECT_TRUE(service.requests().empty());
        EXPECT_EQ(vault->size(), 0u);
    }
    {
        SCOPED_TRACE("the vault entry cannot be deleted");
        auto state = ready_state();
        // Stop has already run, but the delete fails, so no logout request is sent: revocation
        // comes only after the vault entry is gone. The reply shows error with a null user, while
        // the session stays in memory.
        vault->fail_delete = true;
        bool stopped = false;
        EXPECT_EQ(auth_logout(state, {[] { return true; }, [&] { stopped = true; }}),
                  R"({"status":"error","user":null,"error":"VAULT_UNAVAILABLE"})");
        vault->fail_delete = false;
        EXPECT_TRUE(stopped);
        EXPECT_EQ(service.count("/auth/vade/logout"), 0u);
        // The session stayed in memory, so a later check reports it again.
        EXPECT_EQ(ensure_session(inner(state), false).status, AuthStatus::ready);
    }
}

// Builds a pending sign-in by hand under the lock. Logout must call its send_cancel, bump
// generation from 0 to 1 and clear pending, all without any request.
TEST_F(AccountTest, LogoutEndsAPendingSignIn) {
    auto state = make_state();
    bool cancelled = false;
    {
        std::lock_guard lock(inner(state).mutex);
        auto pending = std::make_shared<PendingSignIn>();
        pending->send_cancel = [&] { cancelled = true; };
        inner(state).state.pending = pending;
        inner(state).state.snapshot.status = AuthStatus::pending;
    }
    EXPECT_EQ(auth_logout(state, {}), R"({"status":"signed_out","user":null,"error":null})");
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(inner(state).state.generation, 1u);
    EXPECT_FALSE(inner(state).state.pending);
}

} // namespace
} // namespace vade
