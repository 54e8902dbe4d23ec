/*
 * End-to-end tests of the browser sign-in. auth_start hands an authorize URL to a BrowserOpener
 * backed by a TestBrowser, which follows it through the fake service and back to the loopback
 * callback port. SignInTest keeps one AuthState at a time in current: fresh() waits for the
 * previous state's sign-in tasks before building the next one, and TearDown does the same, so no
 * task outlives the fake service. Tests either let the opener follow the URL, or turn following
 * off and send hand-written requests to the callback port, then call settle() before reading the
 * snapshot.
 */
#include "auth/browser_sign_in.h"

#include <gtest/gtest.h>

#include "auth/account_commands.h"
#include "auth_fixture.h"
#include "support/scripted_dialogs.h"
#include "support/hang_bound.h"
#include "auth/callback_page.h"
#include "auth/logout.h"
#include "auth/test_browser.h"
#include "base/json.h"

namespace vade {
namespace {

using namespace std::chrono_literals;
using testing::AuthorizeQuery;
using testing::BrowserOpener;
using testing::FakeReply;
using testing::get_head;
using testing::parse_authorize_url;
using testing::raw_request;
using testing::TestBrowser;

// What every start or status call returns while a sign-in waits for its callback.
const std::string pending_reply = R"({"status":"pending","user":null,"error":null})";
// Passed to auth_start and embedded in the callback page; the test compares the page against
// callback_page(svg).
const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"512\" height=\"512\"/>";

class SignInTest : public testing::AuthFixture {
protected:
    // One sign-in state at a time: the lease admits no second one. The
    // previous one goes once its tasks have ended.
    AuthState& fresh(CallbackLimits limits = {5s, 1s, 1s}, std::function<void(AuthDeps&)> tweak = {}) {
        drop();
        auto d = deps();
        d.callback_limits = limits;
        if (tweak) tweak(d);
        current = std::make_unique<AuthState>(new_auth_state(d));
        EXPECT_FALSE(current->unavailable());
        return *current;
    }
    // A state without inner has no tasks to wait for. A wait that runs past hang_bound fails the
    // test instead of hanging it.
    void drop() {
        if (current && current->inner()) {
            EXPECT_TRUE(wait_sign_in_tasks(inner(*current), testing::hang_bound));
        }
        current.reset();
    }
    std::string start(const AuthState& s, bool remember) { return auth_start(s, remember, opener, svg); }
    // ASSERT stops the test at once if tasks do not end within hang_bound.
    void settle(const AuthState& s) { ASSERT_TRUE(wait_sign_in_tasks(inner(s), testing::hang_bound)); }
    // Copies the snapshot under the lock so fields are read consistently while tasks may still
    // write.
    AuthSnapshot now(const AuthState& s) {
        std::lock_guard lock(inner(s).mutex);
        return inner(s).state.snapshot;
    }
    // No task may outlive the fixture it talks to.
    void TearDown() override { drop(); }
    // A well-formed callback for q's port, with the right state and an iss equal to the service
    // base URL. Tests send it after a sign-in has ended to check that the port no longer accepts
    // connections.
    std::string good_callback(const AuthorizeQuery& q, const std::string& code) {
        return get_head(q.port(), "/auth/callback?code=" + code + "&state=" + q.get("state") +
                                      "&iss=" + form_urlencode(service.base_url()));
    }

    // Declared before opener, which is built from it.
    TestBrowser browser{service.ca_file()};
    BrowserOpener opener{browser};
    std::unique_ptr<AuthState> current;
};

// A known verifier and challenge pair checks S256 with unpadded base64url. form_urlencode turns a
// space into '+', keeps *-._ as they are, escapes ~ and reserved characters, and encodes é as its
// two UTF-8 bytes.
TEST(Pkce, PublishedExampleAndAuthorizeQuery) {
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    EXPECT_EQ(form_urlencode("a b*-._~:/?&=é"), "a+b*-._%7E%3A%2F%3F%26%3D%C3%A9");
    auto config = build_auth_config({"https://api.test", "https://login.test:8443/vade/authorize"});
    ASSERT_TRUE(config);
    EXPECT_EQ(build_authorize_url(*config, "http://127.0.0.1:4321/auth/callback", "CH", "ST", false),
              "https://login.test:8443/vade/authorize?client_id=ruzozivev-desktop"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A4321%2Fauth%2Fcallback&code_challenge=CH"
              "&code_challenge_method=S256&state=ST&remember=false");
}

TEST_F(SignInTest, SignsInThroughTheBrowserAndRemembers) {
    auto& state = fresh();
    // Saved after fresh() so the entry already exists when start runs; start deletes it.
    save(saved_text(std::string(40, 'o'), later())); // an older saved sign-in is forgotten at the start
    EXPECT_EQ(start(state, true), pending_reply);
    settle(state);

    auto snap = now(state);
    EXPECT_EQ(snap.status, AuthStatus::ready);
    ASSERT_TRUE(snap.user);
    EXPECT_EQ(snap.user->email, "ana@oficina.test");
    EXPECT_FALSE(snap.error);

    // The browser got the page that closes its tab.
    auto page = opener.last_reply();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status_line(), "HTTP/1.1 200 OK");
    EXPECT_EQ(page->body(), callback_page(svg));

    // The authorize URL: six pairs, in order, a fresh verifier behind the challenge.
    ASSERT_EQ(opener.opened().size(), 1u);
    auto q = parse_authorize_url(opener.opened()[0]);
    std::vector<std::string> keys;
    for (auto& [k, v] : q.pairs) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "redirect_uri", "code_challenge", "code_challenge_method",
                                              "state", "remember"}));
    EXPECT_EQ(q.get("remember"), "true");
    // 43 characters, the same length random_token produces.
    EXPECT_EQ(q.get("state").size(), 43u);
    // The redirect points at the loopback address, on the port the callback listener opened.
    EXPECT_TRUE(opener.opened()[0].find("redirect_uri=http%3A%2F%2F127.0.0.1%3A") != std::string::npos);

    // The code exchange: members in byte order, the verifier that matches the challenge.
    std::optional<testing::LoggedRequest> exchange;
    for (auto& r : service.requests())
        if (r.path == "/auth/vade/token") exchange = r;
    ASSERT_TRUE(exchange);
    auto body = json::parse(exchange->body);
    // Members are sorted by name: client_id, code, code_verifier, grant_type, redirect_uri. The
    // second check shows grant_type following a string member and leading into redirect_uri.
    EXPECT_TRUE(exchange->body.starts_with(R"({"client_id":"ruzozivev-desktop","code":")"));
    EXPECT_NE(exchange->body.find(R"(","grant_type":"authorization_code","redirect_uri":")"), std::string::npos);
    // Recomputing the challenge from the verifier that was sent ties the exchange to the URL that
    // was opened.
    EXPECT_EQ(pkce_challenge(body["code_verifier"].get<std::string>()), q.get("code_challenge"));
    EXPECT_EQ(body["redirect_uri"], q.get("redirect_uri"));

    // Remembered: the vault holds the new refresh token.
    std::string refresh;
    {
        std::lock_guard lock(inner(state).mutex);
        refresh = std::string(inner(state).state.session->tokens.refresh_token.view());
    }
    // vault_get gives an expected holding an optional, so both the read and the presence of an
    // entry must hold.
    auto saved = vault_get(*inner(state).vault);
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ(read_saved_refresh((**saved).view())->token.view(), refresh);

    // No secret reaches the diagnostics or the status replies.
    std::vector<std::string> secrets = {body["code"].get<std::string>(), body["code_verifier"].get<std::string>(),
                                        refresh};
    for (auto& line : diagnostics())
        for (auto& s : secrets) EXPECT_EQ(line.find(s), std::string::npos) << line;
    for (auto& s : secrets) EXPECT_EQ(auth_status(state, false).find(s), std::string::npos);

    // A second start while signed in changes nothing and opens nothing.
    EXPECT_TRUE(start(state, false).starts_with(R"({"status":"ready")"));
    EXPECT_EQ(opener.opened().size(), 1u);

    // Logout revokes at the service and clears the vault.
    bool stopped = false;
    EXPECT_EQ(auth_logout(state, {[] { return true; }, [&] { stopped = true; }}),
              R"({"status":"signed_out","user":null,"error":null})");
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(service.revoked().contains(refresh));
    EXPECT_EQ(vault->size(), 0u);
}

// Without remember, the older entry is still deleted at start and nothing new is written.
TEST_F(SignInTest, WithoutRememberTheVaultStaysEmpty) {
    auto& state = fresh();
    save(saved_text(std::string(40, 'o'), later()));
    EXPECT_EQ(start(state, false), pending_reply);
    settle(state);
    EXPECT_EQ(now(state).status, AuthStatus::ready);
    EXPECT_EQ(vault->size(), 0u);
    EXPECT_EQ(parse_authorize_url(opener.opened()[0]).get("remember"), "false");
}

// Answering no to the question keeps the session: no revocation, and the remembered entry stays.
TEST_F(SignInTest, RestoreQuestionAnsweredNoKeepsTheSignIn) {
    auto& state = fresh();
    start(state, true);
    settle(state);
    bool stopped = false;
    auto reply = auth_logout(state, {[] { return false; }, [&] { stopped = true; }});
    EXPECT_TRUE(reply.starts_with(R"({"status":"ready")"));
    EXPECT_FALSE(stopped);
    EXPECT_TRUE(service.revoked().empty());
    EXPECT_EQ(vault->size(), 1u);
}

// Each case scripts one failure before start and checks the final status. For "a blocked account",
// tokens were obtained but not kept, so revoked grows by 1. For "the exchange is refused", no
// tokens exist, so it stays the same. For "the profile cannot be reached", status is reconnecting
// and the session is kept, so it also stays the same.
TEST_F(SignInTest, OutcomesOfTheBrowserAndTheService) {
    struct Case {
        const char* name;
        std::function<void()> script;
        std::string final_reply;
    };
    const std::vector<Case> cases = {
        {"the exchange is refused", [&] { service.push("/auth/vade/token", FakeReply::json(401, R"({"error":"invalid_grant"})")); },
         R"({"status":"error","user":null,"error":"SESSION_EXPIRED"})"},
        {"the profile cannot be reached", [&] { service.push("/auth/vade/me", FakeReply::json(503, "{}"));
                                                service.push("/auth/vade/me", FakeReply::json(503, "{}")); },
         R"({"status":"reconnecting","user":null,"error":"NETWORK"})"},
        {"a blocked account", [&] {
             testing::FakeAccount a;
             a.permissions = {"vade:session", "vade:blocked"};
             service.set_account(a);
         },
         R"({"status":"error","user":null,"error":"BLOCKED"})"},
        {"the vault cannot be written", [&] { vault->fail_set = true; },
         R"({"status":"error","user":null,"error":"VAULT_UNAVAILABLE"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is not rebuilt between cases, so the shared account and the vault failure
        // flag are reset each time.
        service.set_account({});
        vault->fail_set = false;
        auto before = service.revoked().size();
        auto& state = fresh();
        c.script();
        EXPECT_EQ(start(state, true), pending_reply);
        settle(state);
        EXPECT_EQ(auth_status_json(now(state)), c.final_reply);
        bool kept = now(state).status == AuthStatus::reconnecting;
        // Tokens it may not keep go back to the service.
        bool exchanged = std::string(c.name) != "the exchange is refused";
        EXPECT_EQ(service.revoked().size(), before + (exchanged && !kept ? 1 : 0));
    }
    vault->fail_set = false;
}

// With following off, the opener only records the URL. Each hand-written request gets 400: a wrong
// state, a missing code, an error=server_error callback, a foreign Host, an Origin header, and a
// 9000-byte header.
TEST_F(SignInTest, BadCallbacksAreRefusedAndSignNobodyIn) {
    auto& state = fresh();
    opener.follow(false);
    EXPECT_EQ(start(state, false), pending_reply);
    auto q = parse_authorize_url(opener.opened()[0]);
    auto port = q.port();
    const std::string code(43, 'c');
    const std::string iss = form_urlencode(service.base_url());
    for (const std::string& request : {
             get_head(port, "/auth/callback?code=" + code + "&state=wrong&iss=" + iss),
             get_head(port, "/auth/callback?state=" + q.get("state") + "&iss=" + iss),
             get_head(port, "/auth/callback?error=server_error&state=" + q.get("state") + "&iss=" + iss),
             "GET /auth/callback?code=" + code + "&state=" + q.get("state") + "&iss=" + iss +
                 " HTTP/1.1\r\nHost: evil.test\r\n\r\n",
             get_head(port, "/auth/callback?code=" + code + "&state=" + q.get("state") + "&iss=" + iss,
                      {"Origin: https://evil.test"}),
             get_head(port, "/", {"X-Pad: " + std::string(9000, 'p')}),
         }) {
        EXPECT_EQ(raw_request(port, request).status_line(), "HTTP/1.1 400 Bad Request");
    }
    // A silent client is dropped after the read limit; the sign-in is still pending.
    EXPECT_EQ(raw_request(port, std::vector<std::string>{}).status_line(), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(auth_status(state, false), pending_reply);
    // None of the refused callbacks led to a code exchange.
    EXPECT_EQ(service.count("/auth/vade/token"), 0u);

    // The real browser still gets through.
    auto page = browser.visit(opener.opened()[0]);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status_line(), "HTTP/1.1 200 OK");
    settle(state);
    EXPECT_EQ(now(state).status, AuthStatus::ready);
    // A second callback (a reload) finds the port closed.
    EXPECT_FALSE(raw_request(port, good_callback(q, code)).connected);
}

// access_denied gets a 200 page and ends as CANCELLED. A 200 ms callback limit with no visit ends
// as EXPIRED, and the listener is closed.
TEST_F(SignInTest, RefusalInTheBrowserAndExpiry) {
    {
        SCOPED_TRACE("the user refuses");
        auto& state = fresh();
        opener.follow(false);
        start(state, false);
        auto q = parse_authorize_url(opener.opened().back());
        auto r = raw_request(q.port(), get_head(q.port(), "/auth/callback?error=access_denied&state=" + q.get("state") +
                                                              "&iss=" + form_urlencode(service.base_url())));
        EXPECT_EQ(r.status_line(), "HTTP/1.1 200 OK");
        settle(state);
        EXPECT_EQ(auth_status_json(now(state)), R"({"status":"error","user":null,"error":"CANCELLED"})");
    }
    {
        SCOPED_TRACE("nobody comes back in time");
        auto& state = fresh({200ms, 1s, 1s});
        opener.follow(false);
        start(state, false);
        auto q = parse_authorize_url(opener.opened().back());
        settle(state);
        EXPECT_EQ(auth_status_json(now(state)), R"({"status":"error","user":null,"error":"EXPIRED"})");
        EXPECT_FALSE(raw_request(q.port(), good_callback(q, std::string(43, 'c'))).connected);
    }
}

// Cancel leaves signed_out with a CANCELLED error and closes the listener; a second cancel returns
// the same snapshot.
TEST_F(SignInTest, CancelWhilePending) {
    auto& state = fresh();
    opener.follow(false);
    EXPECT_EQ(start(state, false), pending_reply);
    // A second start replies the same pending state and opens nothing.
    EXPECT_EQ(start(state, false), pending_reply);
    EXPECT_EQ(opener.opened().size(), 1u);
    auto q = parse_authorize_url(opener.opened()[0]);

    EXPECT_EQ(auth_cancel(state), R"({"status":"signed_out","user":null,"error":"CANCELLED"})");
    settle(state);
    EXPECT_EQ(auth_status_json(now(state)), R"({"status":"signed_out","user":null,"error":"CANCELLED"})");
    EXPECT_FALSE(raw_request(q.port(), good_callback(q, std::string(43, 'c'))).connected);
    // Nothing pending: cancel changes nothing.
    EXPECT_EQ(auth_cancel(state), R"({"status":"signed_out","user":null,"error":"CANCELLED"})");
}

// auth_shutdown must return true within hang_bound, close the listener, and stop before any code
// exchange.
TEST_F(SignInTest, ShutdownEndsAWaitingSignIn) {
    // The sign-in would wait longer than the test does: only the shutdown ends it.
    auto& state = fresh({testing::outlives_a_test, 1s, 1s});
    opener.follow(false);
    start(state, false);
    auto q = parse_authorize_url(opener.opened()[0]);
    EXPECT_TRUE(auth_shutdown(state, testing::hang_bound));
    EXPECT_FALSE(raw_request(q.port(), good_callback(q, std::string(43, 'c'))).connected);
    EXPECT_EQ(service.count("/auth/vade/token"), 0u);
}

// The hook cancels while the token request is in flight. The new tokens are then revoked, the
// profile is never fetched, and nothing is saved even with remember on. The cancel reply matches
// the final status.
TEST_F(SignInTest, CancelAfterTheExchangeRevokesTheNewTokens) {
    auto& state = fresh();
    std::string cancel_reply;
    service.on_request([&](const testing::LoggedRequest& r) {
        if (r.path == "/auth/vade/token") cancel_reply = auth_cancel(state);
    });
    start(state, true);
    settle(state);
    service.on_request(nullptr);
    EXPECT_EQ(cancel_reply, R"({"status":"signed_out","user":null,"error":"CANCELLED"})");
    EXPECT_EQ(auth_status_json(now(state)), cancel_reply);
    EXPECT_EQ(service.revoked().size(), 1u);
    EXPECT_EQ(service.count("/auth/vade/me"), 0u);
    EXPECT_EQ(vault->size(), 0u);
}

// The failed open still records the URL, so its port can be probed and found closed. The start
// reports BROWSER_UNAVAILABLE at once.
TEST_F(SignInTest, BrowserThatCannotOpen) {
    auto& state = fresh();
    opener.fail(true);
    EXPECT_EQ(start(state, false), R"({"status":"error","user":null,"error":"BROWSER_UNAVAILABLE"})");
    auto q = parse_authorize_url(opener.opened()[0]);
    settle(state);
    EXPECT_FALSE(raw_request(q.port(), good_callback(q, std::string(43, 'c'))).connected);
    EXPECT_EQ(auth_status_json(now(state)), R"({"status":"error","user":null,"error":"BROWSER_UNAVAILABLE"})");
    // A new start is accepted at once.
    opener.fail(false);
    EXPECT_EQ(start(state, false), pending_reply);
    settle(state);
    EXPECT_EQ(now(state).status, AuthStatus::ready);
}

// The URL is recorded 3 times: by start, by the failed reopen and by the successful one. A failed
// reopen keeps the sign-in pending and reports the error alongside.
TEST_F(SignInTest, ReopenOpensTheSameUrl) {
    auto& state = fresh();
    opener.follow(false);
    start(state, false);
    opener.fail(true);
    EXPECT_EQ(auth_reopen(state, opener), R"({"status":"pending","user":null,"error":"BROWSER_UNAVAILABLE"})");
    opener.fail(false);
    opener.follow(true);
    EXPECT_EQ(auth_reopen(state, opener), pending_reply);
    auto opened = opener.opened();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[1], opened[0]);
    EXPECT_EQ(opened[2], opened[0]);
    settle(state);
    EXPECT_EQ(now(state).status, AuthStatus::ready);
    // Without a pending sign-in nothing is opened.
    EXPECT_TRUE(auth_reopen(state, opener).starts_with(R"({"status":"ready")"));
    EXPECT_EQ(opener.opened().size(), 3u);
}

// Nothing was exchanged, so nothing is revoked.
TEST_F(SignInTest, LogoutEndsAPendingSignIn) {
    auto& state = fresh();
    opener.follow(false);
    start(state, false);
    EXPECT_EQ(auth_logout(state, {}), R"({"status":"signed_out","user":null,"error":null})");
    settle(state);
    EXPECT_EQ(auth_status_json(now(state)), R"({"status":"signed_out","user":null,"error":null})");
    EXPECT_TRUE(service.revoked().empty());
}

// If the old entry cannot be deleted or the random source fails, start refuses before opening
// anything. An AuthState built from an error code is unavailable, and start, cancel and reopen all
// reply with that code.
TEST_F(SignInTest, StartFailures) {
    {
        SCOPED_TRACE("the vault cannot be cleared");
        auto& state = fresh();
        vault->fail_delete = true;
        EXPECT_EQ(start(state, false), R"({"status":"error","user":null,"error":"VAULT_UNAVAILABLE"})");
        vault->fail_delete = false;
        EXPECT_TRUE(opener.opened().empty());
    }
    {
        SCOPED_TRACE("no system randomness");
        auto& state = fresh({5s, 1s, 1s}, [](AuthDeps& d) { d.random = [](std::span<unsigned char>) { return false; }; });
        EXPECT_EQ(start(state, false), R"({"status":"error","user":null,"error":"INVALID_RESPONSE"})");
        EXPECT_TRUE(opener.opened().empty());
    }
    {
        SCOPED_TRACE("unavailable sign-in state");
        AuthState state(AuthErrorCode::SESSION_IN_USE);
        const std::string reply = R"({"status":"error","user":null,"error":"SESSION_IN_USE"})";
        EXPECT_EQ(start(state, false), reply);
        EXPECT_EQ(auth_cancel(state), reply);
        EXPECT_EQ(auth_reopen(state, opener), reply);
        EXPECT_TRUE(opener.opened().empty());
    }
}

// The profile page keeps the authorize URL's scheme, host and port and replaces its path. An
// opener failure gives BROWSER_UNAVAILABLE. A plain http base URL together with an authorize value
// that is not a URL gives CONFIGURATION.
TEST_F(SignInTest, OpenProfile) {
    testing::RecordingOpener rec;
    AuthEndpoints endpoints{"https://api.test", "https://login.test:8443/vade/authorize"};
    EXPECT_TRUE(auth_open_profile(rec, endpoints));
    EXPECT_EQ(rec.opened(), std::vector<std::string>{"https://login.test:8443/configuracoes/perfil"});
    rec.fail_with("no browser");
    EXPECT_EQ(auth_open_profile(rec, endpoints).error(), AuthErrorCode::BROWSER_UNAVAILABLE);
    EXPECT_EQ(auth_open_profile(rec, {"http://api.test", "x"}).error(), AuthErrorCode::CONFIGURATION);
}

} // namespace
} // namespace vade
