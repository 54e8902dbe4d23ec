/*
 * Tests the auth HTTP client against the fixture's fake service. Each test queues canned replies
 * per path with service.push, calls the token refresh, profile fetch or logout, and checks three
 * things: the returned AuthErrorCode, how many requests reached each path, and the waits recorded
 * by the fixture's sleeper. The fixture's clock and sleeper are passed into AuthHttpClient, so
 * retry delays and check times are read back rather than waited for. Most tests loop over cases on
 * one fixture, so service.clear_log runs before each case to keep request counts per case.
 */
#include <gtest/gtest.h>

#include "auth/auth_client.h"
#include "auth_fixture.h"

namespace vade {
namespace {

using testing::FakeReply;
using testing::token_json;

// Fixed user id that profile_json writes into every profile body; ProfileRequestAndItsRetries
// compares session.user->id against it.
constexpr const char* uuid = "0b7f3a52-6f1c-4c7e-9a8e-2d1f5c3b9a10";

// Builds a profile reply. user_extra is spliced into the user object right after the email member,
// so it must begin with a comma. perms is inserted raw as the JSON value of permissions. For
// example, profile_json(R"(,"phone":"1")") gives the user object a fourth member.
std::string profile_json(const std::string& user_extra = "", const std::string& perms = R"(["vade:session"])",
                         const std::string& client_id = "ruzozivev-desktop") {
    return R"({"user":{"id":")" + std::string(uuid) + R"(","name":"Ana","email":"ana@oficina.test")" + user_extra +
           R"(},"client_id":")" + client_id + R"(","permissions":)" + perms + "}";
}

class AuthClientTest : public testing::AuthFixture {
protected:
    // HttpClient::create can refuse the fixture's HTTP settings, and ASSERT_TRUE stops the test
    // before http is dereferenced. http is optional because AuthHttpClient can only be built here,
    // once deps() is available.
    void SetUp() override {
        auto d = deps();
        auto c = HttpClient::create(d.http);
        ASSERT_TRUE(c.has_value());
        http.emplace(AuthHttpClient{*build_auth_config(d.endpoints), std::move(*c), &clock, &sleeper});
    }
    // Uses a 40-byte refresh token and a 43-byte request id; RefreshRequestOnTheWire expects
    // exactly these strings in the request body.
    std::expected<TokenResponse, AuthErrorCode> refresh() {
        return refresh_tokens(*http, std::string(40, 'r'), std::string(43, 'i'));
    }
    // Each call installs a fresh access token issued by the fake service before fetching, so the
    // bearer it sends is one the service issued. fetch_profile writes its outcome into session.
    std::expected<void, AuthErrorCode> profile() {
        session.tokens.access_token = SecretString(service.issue_access_token());
        return fetch_profile(*http, session);
    }
    std::optional<AuthHttpClient> http;
    AuthSession session;
};

TEST_F(AuthClientTest, StatusMapOfTheTokenEndpoint) {
    // Each status is paired with its expected error; nullopt means success. Only 200 succeeds. 429
    // and every 5xx map to NETWORK. Other 2xx, 3xx and the remaining 4xx map to INVALID_RESPONSE.
    const std::pair<int, std::optional<AuthErrorCode>> cases[] = {
        {200, std::nullopt},
        {401, AuthErrorCode::SESSION_EXPIRED},
        {403, AuthErrorCode::BLOCKED},
        {409, AuthErrorCode::REFRESH_CONFLICT},
        {429, AuthErrorCode::NETWORK},
        {500, AuthErrorCode::NETWORK},
        {503, AuthErrorCode::NETWORK}, // the token request is never retried
        {599, AuthErrorCode::NETWORK},
        {201, AuthErrorCode::INVALID_RESPONSE},
        {302, AuthErrorCode::INVALID_RESPONSE}, // redirects are not followed
        {400, AuthErrorCode::INVALID_RESPONSE},
        {404, AuthErrorCode::INVALID_RESPONSE},
    };
    // A count of exactly one request per status is what shows that 302 is not followed and that
    // 5xx is not retried.
    for (auto [status, code] : cases) {
        service.clear_log();
        auto reply = FakeReply::json(status, token_json());
        // Points the redirect back at the token path itself, so following it would push the count
        // to 2.
        if (status == 302) reply.headers.emplace_back("Location", service.base_url() + "/auth/vade/token");
        service.push("/auth/vade/token", reply);
        auto r = refresh();
        EXPECT_EQ(r.has_value(), !code.has_value()) << status;
        if (!r && code) {
            EXPECT_EQ(r.error(), *code) << status;
        }
        EXPECT_EQ(service.count("/auth/vade/token"), 1u) << status;
    }
    // Across every case the sleeper recorded nothing, so the token request never waits before a
    // retry.
    EXPECT_TRUE(sleeper.slept().empty());
}

TEST_F(AuthClientTest, RefreshRequestOnTheWire) {
    service.push("/auth/vade/token", FakeReply::json(200, token_json()));
    ASSERT_TRUE(refresh().has_value());
    auto req = service.requests().at(0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/auth/vade/token");
    // Members are in alphabetical order with no spaces, and the whole string is compared. Any
    // change to member order or formatting therefore fails this check.
    EXPECT_EQ(req.body, R"({"client_id":"ruzozivev-desktop","grant_type":"refresh_token","refresh_token":")" +
                            std::string(40, 'r') + R"(","request_id":")" + std::string(43, 'i') + R"("})");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("User-Agent"), "RuzozIvev/0.1");
    // The refresh token travels only in the body; the token request carries no bearer.
    EXPECT_FALSE(req.header("Authorization").has_value());
}

TEST_F(AuthClientTest, ContentTypeAndSizeOfJsonReplies) {
    struct Case {
        const char* name;
        FakeReply reply;
        std::optional<AuthErrorCode> code;
    };
    // A valid token body served under the given Content-Type, or with no Content-Type at all when
    // nullopt is passed.
    auto with_type = [](std::optional<std::string> type) {
        auto r = FakeReply::json(200, token_json());
        r.content_type = std::move(type);
        return r;
    };
    // Pads token_json with trailing spaces up to exactly total bytes, so the body stays valid JSON
    // at any size. total must not be below the body's own size. chunked and declared control how
    // the length is announced.
    auto padded = [](std::size_t total, bool chunked, std::optional<std::uint64_t> declared = {}) {
        std::string body = token_json();
        body.append(total - body.size(), ' ');
        auto r = FakeReply::json(200, body);
        r.chunked = chunked;
        r.declared_length = declared;
        return r;
    };
    // The fake sends 20 bytes of the body and then stops. This counts as NETWORK, not
    // INVALID_RESPONSE.
    auto cut = [] {
        auto r = FakeReply::json(200, token_json());
        r.cut_after = 20;
        return r;
    };
    // The reply announces 65537 bytes but sends none (cut_after 0). The expected code is
    // INVALID_RESPONSE, not the NETWORK of a broken body, so the declared length alone must
    // trigger the refusal.
    FakeReply declared_only = FakeReply::json(200, "");
    declared_only.declared_length = 65537;
    declared_only.cut_after = 0;
    // The body limit is 65536 bytes: exactly that passes whether the length is declared or
    // chunked, and one byte more fails either way. The media type is compared case-insensitively,
    // whitespace including a tab may precede the parameters, and a non-ASCII header value is
    // refused.
    Case cases[] = {
        {"capitals and charset", with_type("APPLICATION/JSON; charset=utf-8"), std::nullopt},
        {"tab before parameter", with_type("application/json\t;charset=utf-8"), std::nullopt},
        {"other media type", with_type("text/json"), AuthErrorCode::INVALID_RESPONSE},
        {"no content type", with_type(std::nullopt), AuthErrorCode::INVALID_RESPONSE},
        {"non-ASCII", with_type("application/json; x=\xc3\xa9"), AuthErrorCode::INVALID_RESPONSE},
        {"exactly the limit", padded(65536, false), std::nullopt},
        {"exactly the limit, chunked", padded(65536, true), std::nullopt},
        {"one byte more, declared", declared_only, AuthErrorCode::INVALID_RESPONSE},
        {"one byte more, streamed", padded(65537, true), AuthErrorCode::INVALID_RESPONSE},
        {"body breaks off", cut(), AuthErrorCode::NETWORK},
        {"not JSON", FakeReply::json(200, "{\"token_type\":"), AuthErrorCode::INVALID_RESPONSE},
        {"not an object", FakeReply::json(200, "[1]"), AuthErrorCode::INVALID_RESPONSE},
    };
    for (auto& c : cases) {
        service.clear_log();
        service.push("/auth/vade/token", c.reply);
        auto r = refresh();
        EXPECT_EQ(r.has_value(), !c.code.has_value()) << c.name;
        if (!r && c.code) {
            EXPECT_EQ(r.error(), *c.code) << c.name;
        }
        EXPECT_EQ(service.count("/auth/vade/token"), 1u) << c.name;
    }
}

TEST_F(AuthClientTest, TokenReplyAcceptance) {
    // Replaces the first occurrence of from; each case below relies on from being present in good.
    auto replace = [](std::string s, const std::string& from, const std::string& to) {
        return s.replace(s.find(from), from.size(), to);
    };
    const std::string good = token_json();
    struct Case {
        const char* name;
        std::string body;
        bool ok;
    };
    // The token_json arguments are access and refresh token lengths, then access and refresh
    // lifetimes. Lifetimes must be positive, the refresh lifetime must be at least the access
    // lifetime and at most 31,622,400, and tokens must be 32 to 4096 bytes. "Bearer" and the scope
    // must match exactly, and expires_in must be a JSON integer. The member set is exact: "member
    // twice" works because good already contains scope.
    const Case cases[] = {
        {"lifetimes equal", token_json(40, 40, 600, 600), true},
        {"refresh lifetime at its cap", token_json(40, 40, 300, 31'622'400), true},
        {"refresh lifetime above its cap", token_json(40, 40, 300, 31'622'401), false},
        {"zero refresh lifetime", token_json(40, 40, 300, 0), false},
        {"zero access lifetime", token_json(40, 40, 0, 600), false},
        {"refresh lifetime below access", token_json(40, 40, 600, 599), false},
        {"tokens of 32 and 4096 bytes", token_json(32, 4096), true},
        {"31-byte access token", token_json(31, 40), false},
        {"4097-byte refresh token", token_json(40, 4097), false},
        {"lower-case bearer", replace(good, "\"Bearer\"", "\"bearer\""), false},
        {"other scope", replace(good, "vade:session", "vade:sessions"), false},
        {"negative lifetime", replace(good, "\"expires_in\":300", "\"expires_in\":-300"), false},
        {"fractional lifetime", replace(good, "\"expires_in\":300", "\"expires_in\":300.0"), false},
        {"lifetime as text", replace(good, "\"expires_in\":300", "\"expires_in\":\"300\""), false},
        {"extra member", replace(good, "{", "{\"id_token\":\"x\","), false},
        {"member twice", replace(good, "{", "{\"scope\":\"vade:session\","), false},
        {"member missing", replace(good, "\"scope\":\"vade:session\",", ""), false},
    };
    // Request counts are not checked here, so the log is not cleared. Every refusal must map to
    // INVALID_RESPONSE.
    for (const auto& c : cases) {
        service.push("/auth/vade/token", FakeReply::json(200, c.body));
        auto r = refresh();
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        if (!r) {
            EXPECT_EQ(r.error(), AuthErrorCode::INVALID_RESPONSE) << c.name;
        }
    }
}

TEST_F(AuthClientTest, ProfileRequestAndItsRetries) {
    ASSERT_TRUE(profile().has_value());
    auto req = service.requests().back();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, "/auth/vade/me");
    ASSERT_GE(req.headers.size(), 2u);
    // The profile marker goes before the bearer.
    auto pos = [&](const char* name) {
        // Index of the first header with this name. A missing header yields headers.size(), which
        // sorts after every real index, so an absent profile marker fails the EXPECT_LT below.
        for (std::size_t i = 0; i < req.headers.size(); ++i)
            if (req.headers[i].first == name) return i;
        return req.headers.size();
    };
    EXPECT_EQ(req.header("x-zuriz-vade-profile"), "1");
    EXPECT_LT(pos("x-zuriz-vade-profile"), pos("Authorization"));
    EXPECT_TRUE(req.header("Authorization")->starts_with("Bearer "));
    EXPECT_EQ(session.user->id, uuid);
    // A successful fetch stamps the session with the injected clock's current time.
    EXPECT_EQ(session.profile_checked_at, clock.now());

    struct Case {
        const char* name;
        std::vector<FakeReply> replies;
        std::optional<AuthErrorCode> code;
        std::size_t requests;
    };
    auto cut = [] {
        auto r = FakeReply::json(200, profile_json());
        r.cut_after = 10;
        return r;
    };
    auto dropped = [] {
        FakeReply r;
        r.drop = true;
        return r;
    };
    // 502, 503, 504, a dropped connection or a broken body earn exactly one retry; 500 and 403 get
    // none. At most two requests are ever sent, even when the second failure is itself retryable.
    // The last reply decides the result, so 504 then 401 gives SESSION_EXPIRED.
    const Case cases[] = {
        {"503 then 200", {FakeReply::json(503, "{}"), FakeReply::json(200, profile_json())}, std::nullopt, 2},
        {"502 twice", {FakeReply::json(502, "{}"), FakeReply::json(502, "{}")}, AuthErrorCode::NETWORK, 2},
        {"504 then 401", {FakeReply::json(504, "{}"), FakeReply::json(401, "{}")}, AuthErrorCode::SESSION_EXPIRED, 2},
        {"500 is not retried", {FakeReply::json(500, "{}")}, AuthErrorCode::NETWORK, 1},
        {"connection dropped, then 200", {dropped(), FakeReply::json(200, profile_json())}, std::nullopt, 2},
        {"body breaks off, then 200", {cut(), FakeReply::json(200, profile_json())}, std::nullopt, 2},
        {"body breaks off twice", {cut(), cut()}, AuthErrorCode::NETWORK, 2},
        {"503 then a broken body: no third try", {FakeReply::json(503, "{}"), cut()}, AuthErrorCode::NETWORK, 2},
        {"403", {FakeReply::json(403, "{}")}, AuthErrorCode::BLOCKED, 1},
    };
    for (const auto& c : cases) {
        service.clear_log();
        for (const auto& r : c.replies) service.push("/auth/vade/me", r);
        // The sleeper keeps its record across cases, so only sleeps after this index belong to the
        // current case.
        auto before = sleeper.slept().size();
        auto r = profile();
        EXPECT_EQ(r.has_value(), !c.code.has_value()) << c.name;
        if (!r && c.code) {
            EXPECT_EQ(r.error(), *c.code) << c.name;
        }
        EXPECT_EQ(service.count("/auth/vade/me"), c.requests) << c.name;
        auto slept = sleeper.slept();
        // One sleep per retry: a two-request case must show exactly one new sleep, 250 ms long,
        // and a single-request case none.
        ASSERT_EQ(slept.size() - before, c.requests - 1) << c.name;
        if (c.requests == 2) {
            EXPECT_EQ(slept.back(), std::chrono::milliseconds(250)) << c.name;
        }
    }
}

TEST_F(AuthClientTest, ProfileChecks) {
    // Returns a permission of exactly len bytes, "vade:" followed by len-5 letters; perm(6) is
    // "vade:a". len must be at least 5.
    auto perm = [](std::size_t len) { return "vade:" + std::string(len - 5, 'a'); };
    // 257 copies of "vade:x", a count the "257 permissions" case expects to be refused.
    std::string many = "[";
    for (int i = 0; i < 257; ++i) many += std::string(i ? "," : "") + "\"vade:x\"";
    many += "]";
    struct Case {
        const char* name;
        std::string body;
        std::optional<AuthErrorCode> code;
    };
    const auto bad = AuthErrorCode::INVALID_RESPONSE;
    // A permission must be 6 to 106 bytes: lower-case "vade:", then a lower-case letter, then
    // letters, digits, dots or colons. "vade:blocked" gives BLOCKED only when every entry is well
    // formed; one malformed entry makes the whole reply INVALID_RESPONSE. The avatar id must be a
    // hyphenated UUID in either case. The e-mail needs an "@", and "@" alone passes. Names over
    // 512 bytes are refused. 319 letters plus "@x" make the refused 321-byte e-mail.
    const Case cases[] = {
        {"no profile", profile_json(), std::nullopt},
        {"null profile", profile_json(R"(,"profile":null)"), std::nullopt},
        {"profile without avatar", profile_json(R"(,"profile":{"surname":"S","login":"l"})"), std::nullopt},
        {"null avatar", profile_json(R"(,"profile":{"surname":"S","login":"l","avatar_id":null})"), std::nullopt},
        {"upper-case avatar id",
         profile_json(R"(,"profile":{"surname":"S","login":"l","avatar_id":"5D4C3B2A-1F0E-4D9C-8B7A-695847362514"})"),
         std::nullopt},
        {"avatar id in braces",
         profile_json(R"(,"profile":{"surname":"S","login":"l","avatar_id":"{5d4c3b2a-1f0e-4d9c-8b7a-69584736251}"})"),
         bad},
        {"avatar id without hyphens",
         profile_json(R"(,"profile":{"surname":"S","login":"l","avatar_id":"5d4c3b2a1f0e4d9c8b7a695847362514"})"), bad},
        {"profile missing login", profile_json(R"(,"profile":{"surname":"S"})"), bad},
        {"extra member in user", profile_json(R"(,"phone":"1")"), bad},
        {"other client", profile_json("", R"(["vade:session"])", "another-client"), bad},
        {"6- and 106-byte permissions", profile_json("", "[\"" + perm(6) + "\",\"" + perm(106) + "\"]"), std::nullopt},
        {"no permissions", profile_json("", "[]"), std::nullopt},
        {"107-byte permission", profile_json("", "[\"" + perm(107) + "\"]"), bad},
        {"prefix alone", profile_json("", R"(["vade:"])"), bad},
        {"digit after prefix", profile_json("", R"(["vade:1x"])"), bad},
        {"capital after prefix", profile_json("", R"(["vade:Xy"])"), bad},
        {"prefix in capitals", profile_json("", R"(["VADE:x"])"), bad},
        {"hyphen after prefix", profile_json("", R"(["vade:-x"])"), bad},
        {"dots, digits and colons", profile_json("", R"(["vade:a.b:c9"])"), std::nullopt},
        {"257 permissions", profile_json("", many), bad},
        {"blocked", profile_json("", R"(["vade:blocked"])"), AuthErrorCode::BLOCKED},
        {"blocked with a malformed one", profile_json("", R"(["vade:blocked","vade:"])"), bad},
        {"permission not text", profile_json("", R"([1])"), bad},
        {"513-byte name", R"({"user":{"id":")" + std::string(uuid) + R"(","name":")" + std::string(513, 'n') +
                              R"(","email":"a@b"},"client_id":"ruzozivev-desktop","permissions":[]})",
         bad},
        {"321-byte e-mail", R"({"user":{"id":")" + std::string(uuid) + R"(","name":"n","email":")" +
                                std::string(319, 'e') + R"(@x"},"client_id":"ruzozivev-desktop","permissions":[]})",
         bad},
        {"e-mail of a lone @", R"({"user":{"id":")" + std::string(uuid) +
                                   R"(","name":"n","email":"@"},"client_id":"ruzozivev-desktop","permissions":[]})",
         std::nullopt},
        {"e-mail without @", R"({"user":{"id":")" + std::string(uuid) +
                                 R"(","name":"n","email":"ana"},"client_id":"ruzozivev-desktop","permissions":[]})",
         bad},
        {"id not UUID", R"({"user":{"id":"42","name":"n","email":"a@b"},"client_id":"ruzozivev-desktop","permissions":[]})",
         bad},
        {"extra top member", R"({"user":{"id":")" + std::string(uuid) +
                                 R"(","name":"n","email":"a@b"},"client_id":"ruzozivev-desktop","permissions":[],"x":1})",
         bad},
    };
    for (const auto& c : cases) {
        // Sets a sentinel user before each case, so a refused reply can be seen to leave the
        // earlier identity in place.
        session.user = Identity{"previous", "p", "p@p", std::nullopt};
        service.push("/auth/vade/me", FakeReply::json(200, c.body));
        auto r = profile();
        EXPECT_EQ(r.has_value(), !c.code.has_value()) << c.name;
        if (!r) {
            if (c.code) {
                EXPECT_EQ(r.error(), *c.code) << c.name;
            }
            // A refused profile leaves the earlier user and no check time.
            EXPECT_EQ(session.user->id, "previous") << c.name;
            EXPECT_FALSE(session.profile_checked_at.has_value()) << c.name;
        }
    }
}

TEST_F(AuthClientTest, UrlJoiningAndBadBearer) {
    // However many trailing slashes the base has, exactly one separates it from the path.
    EXPECT_EQ(join_auth_url("https://a.test///", "/auth/vade/me"), "https://a.test/auth/vade/me");
    EXPECT_EQ(join_auth_url("https://a.test", "/auth/vade/me"), "https://a.test/auth/vade/me");
    // A token that cannot be a header value makes the send fail without any traffic.
    session.tokens.access_token = SecretString(std::string(40, 'a') + "\r\nX-Evil: 1");
    EXPECT_EQ(fetch_profile(*http, session).error(), AuthErrorCode::NETWORK);
    EXPECT_EQ(service.count("/auth/vade/me"), 0u);
    // Once req.invalid holds a reason, bearer_header adds nothing, so an already failed request is
    // not given a header.
    auto req = build_auth_request("GET", "https://a.test/");
    req.invalid = "already failed";
    bearer_header(req, "token");
    EXPECT_TRUE(req.headers.empty());
}

TEST_F(AuthClientTest, TimeOutAndUntrustedCertificateAreNetwork) {
    // The total time-out is 300 ms and the reply is delayed 1500 ms, so the client gives up first
    // and reports NETWORK.
    auto d = deps();
    d.http.total_timeout = std::chrono::milliseconds(300);
    AuthHttpClient slow{*build_auth_config(d.endpoints), *HttpClient::create(d.http), &clock, &sleeper};
    auto late = FakeReply::json(200, token_json());
    late.delay = std::chrono::milliseconds(1500);
    service.push("/auth/vade/token", late);
    EXPECT_EQ(refresh_tokens(slow, std::string(40, 'r'), "i").error(), AuthErrorCode::NETWORK);

    d = deps();
    d.http.ca_file.clear(); // the system's roots do not know the test CA
    AuthHttpClient untrusting{*build_auth_config(d.endpoints), *HttpClient::create(d.http), &clock, &sleeper};
    // A server certificate the client cannot verify is reported the same way as a time-out.
    EXPECT_EQ(refresh_tokens(untrusting, std::string(40, 'r'), "i").error(), AuthErrorCode::NETWORK);
}

TEST_F(AuthClientTest, Logout) {
    ASSERT_TRUE(post_logout(*http, std::string(40, 'r')).has_value());
    auto req = service.requests().back();
    // The logout body carries only client_id and refresh_token, and no bearer is sent.
    EXPECT_EQ(req.body, R"({"client_id":"ruzozivev-desktop","refresh_token":")" + std::string(40, 'r') + R"("})");
    EXPECT_FALSE(req.header("Authorization").has_value());

    // Accepted only when success is the JSON literal true, appearing once; other members, even
    // nested ones, are ignored. A string "true", a duplicate member or a missing success member
    // all give INVALID_RESPONSE.
    const std::pair<FakeReply, std::optional<AuthErrorCode>> cases[] = {
        {FakeReply::json(200, R"({"success":true,"revoked_at":17,"note":{"a":[1]}})"), std::nullopt},
        {FakeReply::json(200, R"({"success":false})"), AuthErrorCode::INVALID_RESPONSE},
        {FakeReply::json(200, R"({"success":"true"})"), AuthErrorCode::INVALID_RESPONSE},
        {FakeReply::json(200, R"({"success":true,"success":true})"), AuthErrorCode::INVALID_RESPONSE},
        {FakeReply::json(200, R"({"done":true})"), AuthErrorCode::INVALID_RESPONSE},
        {FakeReply::json(502, "{}"), AuthErrorCode::NETWORK},
        {FakeReply::json(401, "{}"), AuthErrorCode::SESSION_EXPIRED},
    };
    for (const auto& [reply, code] : cases) {
        service.clear_log();
        service.push("/auth/vade/logout", reply);
        auto r = post_logout(*http, std::string(40, 'r'));
        EXPECT_EQ(r.has_value(), !code.has_value()) << reply.body;
        if (!r && code) {
            EXPECT_EQ(r.error(), *code) << reply.body;
        }
        // Exactly one request per case, including 502, so logout is never retried.
        EXPECT_EQ(service.count("/auth/vade/logout"), 1u);
    }
}

} // namespace
} // namespace vade
