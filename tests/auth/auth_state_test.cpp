/*
 * Unit tests for the pure parts of sign-in state: the status JSON reply, error names, reading and
 * writing the saved refresh text, session times derived from a token reply, persisting that text
 * to a vault, random tokens, wall-clock seconds and secret wiping. Each test calls the functions
 * directly with its own FakeClock or MemoryVault and no fixture, so none of them needs the fake
 * service.
 */
#include <gtest/gtest.h>

#include "auth/auth_session.h"
#include "auth/auth_types.h"
#include "base/json.h"
#include "base/secret_string.h"
#include "support/fake_clock.h"
#include "support/memory_vault.h"

namespace vade {
namespace {

// A fixed identity with a full profile; tests copy it and strip parts of it.
Identity ana() {
    return Identity{"0b7f3a52-6f1c-4c7e-9a8e-2d1f5c3b9a10", "Ana", "ana@oficina.test",
                    AccountProfile{"Souza", "ana", "5d4c3b2a-1f0e-4d9c-8b7a-695847362514"}};
}

// Compares exact bytes: members come in the order status, user, error. A missing profile drops the
// profile member entirely, while a profile without avatar_id keeps the member as null.
TEST(AuthStatusReply, MemberOrderAndOptionalParts) {
    // A default snapshot is signed out, with user and error both null.
    EXPECT_EQ(auth_status_json({}), R"({"status":"signed_out","user":null,"error":null})");
    EXPECT_EQ(auth_status_json({ana(), AuthStatus::ready, std::nullopt}),
              R"({"status":"ready","user":{"id":"0b7f3a52-6f1c-4c7e-9a8e-2d1f5c3b9a10","name":"Ana",)"
              R"("email":"ana@oficina.test","profile":{"surname":"Souza","login":"ana",)"
              R"("avatar_id":"5d4c3b2a-1f0e-4d9c-8b7a-695847362514"}},"error":null})");
    Identity no_profile = ana();
    no_profile.profile.reset();
    EXPECT_EQ(auth_status_json({no_profile, AuthStatus::reconnecting, AuthErrorCode::NETWORK}),
              R"({"status":"reconnecting","user":{"id":"0b7f3a52-6f1c-4c7e-9a8e-2d1f5c3b9a10","name":"Ana",)"
              R"("email":"ana@oficina.test"},"error":"NETWORK"})");
    Identity no_avatar = ana();
    no_avatar.profile->avatar_id.reset();
    auto j = parse_json(auth_status_json({no_avatar, AuthStatus::ready, std::nullopt}));
    ASSERT_TRUE(j.has_value());
    EXPECT_TRUE((*j)["user"]["profile"]["avatar_id"].is_null());
}

// Pins the numeric value of each AuthErrorCode: code i must be named names[i], so reordering the
// enum fails here. auth_error_name returns the name quoted, as a JSON string.
TEST(AuthStatusReply, ErrorNamesKeepTheirOrder) {
    const char* names[] = {"CONFIGURATION",    "NETWORK",          "INVALID_RESPONSE", "INVALID_CALLBACK", "EXPIRED",
                           "CANCELLED",        "BLOCKED",          "SESSION_EXPIRED",  "SESSION_IN_USE",   "REFRESH_CONFLICT",
                           "VAULT_UNAVAILABLE", "BROWSER_UNAVAILABLE", "BUSY",          "LOGOUT_OFFLINE"};
    // The bound 14 must match the array length; a new code needs both changed.
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(auth_error_name(static_cast<AuthErrorCode>(i)), std::string("\"") + names[i] + "\"");
}

TEST(SavedRefreshText, ReadingIsStrict) {
    struct Case {
        const char* text;
        bool ok;
        bool has_request_id;
    };
    // Surrounding whitespace and a null request_id are accepted. A missing member, a duplicate
    // member, an unknown member, an expires_at that is fractional, negative or quoted, a
    // non-string token or request_id, trailing text, an array and empty input are all refused.
    const Case cases[] = {
        {R"({"token":"t","expires_at":5})", true, false},
        {R"( {"token":"t","expires_at":5,"request_id":"r"} )", true, true},
        {R"({"token":"t","expires_at":5,"request_id":null})", true, false},
        {R"({"expires_at":5})", false, false},
        {R"({"token":"t"})", false, false},
        {R"({"token":"t","token":"u","expires_at":5})", false, false},
        {R"({"token":"t","expires_at":5,"remember":true})", false, false},
        {R"({"token":"t","expires_at":5.0})", false, false},
        {R"({"token":"t","expires_at":-1})", false, false},
        {R"({"token":"t","expires_at":"5"})", false, false},
        {R"({"token":7,"expires_at":5})", false, false},
        {R"({"token":"t","expires_at":5,"request_id":3})", false, false},
        {R"({"token":"t","expires_at":5} x)", false, false},
        {R"(["t",5])", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        auto r = read_saved_refresh(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        if (r) {
            EXPECT_EQ(r->request_id.has_value(), c.has_request_id) << c.text;
        }
    }
}

TEST(SavedRefreshText, EncodingIsCompactInFixedOrder) {
    // The quote and backslash in the token check that escaping survives the round trip back
    // through read_saved_refresh.
    SavedRefresh s{SecretString("to\"ken\\"), 1900000000, std::nullopt};
    // With request_id empty, the member is left out, not written as null; members follow the order
    // token, expires_at, request_id.
    EXPECT_EQ(encode_saved_refresh(s)->view(), R"({"token":"to\"ken\\","expires_at":1900000000})");
    s.request_id = SecretString("rid");
    auto text = encode_saved_refresh(s);
    EXPECT_EQ(text->view(), R"({"token":"to\"ken\\","expires_at":1900000000,"request_id":"rid"})");
    auto back = read_saved_refresh(text->view());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->token.view(), "to\"ken\\");
}

// Usable needs expires_at strictly after now and a token of 32 to 4096 characters. An expiry equal
// to now fails while now + 1 passes; lengths 31 and 4097 fail.
TEST(SavedRefreshText, Usability) {
    const std::int64_t now = 1'800'000'000;
    auto saved = [](std::size_t len, std::uint64_t at) { return SavedRefresh{SecretString(std::string(len, 'x')), at, {}}; };
    EXPECT_FALSE(saved_refresh_usable(saved(40, 1), now));
    EXPECT_FALSE(saved_refresh_usable(saved(40, now), now));
    EXPECT_TRUE(saved_refresh_usable(saved(40, now + 1), now));
    EXPECT_FALSE(saved_refresh_usable(saved(31, now + 100), now));
    EXPECT_TRUE(saved_refresh_usable(saved(32, now + 100), now));
    EXPECT_TRUE(saved_refresh_usable(saved(4096, now + 100), now));
    EXPECT_FALSE(saved_refresh_usable(saved(4097, now + 100), now));
}

// The cases fit refresh_at = expires_in minus min(expires_in / 10 rounded down, 20). For 300, 30
// is capped to 20, giving 280. For 100 the lead is 10, giving 90. For 15 it is 1, giving 14. For 1
// it is 0, so refresh_at equals the expiry.
TEST(AuthSessionTimes, RefreshComesTenPercentEarlyButAtMostTwentySeconds) {
    testing::FakeClock clock;
    const std::pair<std::uint64_t, std::int64_t> cases[] = {{300, 280}, {100, 90}, {15, 14}, {1, 1}, {3600, 3580}};
    for (auto [expires_in, refresh_after] : cases) {
        TokenResponse t{"Bearer", "vade:session", SecretString(std::string(40, 'a')), SecretString(std::string(40, 'r')),
                        expires_in, 7200};
        auto s = session_from_tokens(std::move(t), true, std::nullopt, clock);
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(s.refresh_at - clock.now()).count(), refresh_after)
            << expires_in;
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(s.access_expires_at - clock.now()).count(),
                  static_cast<std::int64_t>(expires_in));
        // refresh_expires_at is absolute unix seconds, unlike the clock time points checked above.
        EXPECT_EQ(s.refresh_expires_at, unix_now_secs(clock) + 7200);
        // A new session starts dirty, so the first persist writes it. It has no request id and no
        // profile check yet.
        EXPECT_TRUE(s.dirty);
        EXPECT_FALSE(s.request_id || s.profile_checked_at);
    }
}

TEST(AuthSessionPersist, VaultFollowsTheSession) {
    testing::FakeClock clock;
    auto store = std::make_shared<testing::MemoryVault>();
    CredentialVault vault{"session-k", store};
    TokenResponse t{"Bearer", "vade:session", SecretString(std::string(40, 'a')), SecretString(std::string(40, 'r')),
                    300, 7200};
    auto s = session_from_tokens(std::move(t), true, std::nullopt, clock);
    s.request_id = SecretString("rid");

    // A failed write leaves the session dirty, so the next persist tries the write again.
    store->fail_set = true;
    EXPECT_EQ(persist_saved_refresh(vault, s).error(), AuthErrorCode::VAULT_UNAVAILABLE);
    EXPECT_TRUE(s.dirty);
    store->fail_set = false;
    ASSERT_TRUE(persist_saved_refresh(vault, s).has_value());
    EXPECT_FALSE(s.dirty);
    // The stored text holds the refresh token, not the access token, and its absolute expiry.
    EXPECT_EQ(store->only_text(), R"({"token":")" + std::string(40, 'r') + R"(","expires_at":)" +
                                      std::to_string(unix_now_secs(clock) + 7200) + R"(,"request_id":"rid"})");
    store->clear_calls();
    // The clean check happens before the vault is touched, so the call log stays empty.
    ASSERT_TRUE(persist_saved_refresh(vault, s).has_value()); // clean: nothing to do
    EXPECT_TRUE(store->calls().empty());

    // An unremembered dirty session is persisted by deleting the entry, not by writing it.
    s.remember = false;
    s.dirty = true;
    ASSERT_TRUE(persist_saved_refresh(vault, s).has_value());
    EXPECT_EQ(store->calls(), std::vector<std::string>{"delete"});
    EXPECT_EQ(store->size(), 0u);
}

// 43 characters from the URL-safe base64 alphabet. A random source that reports failure turns into
// INVALID_RESPONSE rather than a weaker token.
TEST(RandomToken, FortyThreeUrlSafeCharactersOrInvalidResponse) {
    auto a = random_token();
    auto b = random_token();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 43u);
    EXPECT_NE(a->view(), b->view());
    EXPECT_EQ(a->view().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string_view::npos);
    EXPECT_EQ(random_token([](std::span<unsigned char>) { return false; }).error(), AuthErrorCode::INVALID_RESPONSE);
}

// Fractions are cut off: 1'700'000'000'999 ms gives 1'700'000'000 s. A time before 1970 clamps to
// 0.
TEST(UnixNow, WholeSecondsAndNeverBefore1970) {
    testing::FakeClock clock;
    clock.set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'999)));
    EXPECT_EQ(unix_now_secs(clock), 1'700'000'000);
    clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(-5)));
    EXPECT_EQ(unix_now_secs(clock), 0);
}

// Keeps the raw pointer so the test checks that wipe overwrote all n old bytes with zeros, and not
// only that the string now reports empty.
TEST(SecretStringWipe, WholeBufferIsZeroedBeforeRelease) {
    SecretString s(std::string(100, 's'));
    const char* p = s.data();
    std::size_t n = s.size();
    s.wipe();
    EXPECT_TRUE(s.empty());
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], 0) << i;
    SecretString a(std::string(100, 'k'));
    // A move leaves the source empty and hands the contents to the target.
    SecretString b(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.view(), std::string(100, 'k'));
}

} // namespace
} // namespace vade
