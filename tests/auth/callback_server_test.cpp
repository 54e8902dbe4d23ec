/*
 * Tests the loopback server that takes the browser's redirect after sign-in, along with the page
 * it serves and the query parser behind it. Each fixture test opens a listener and runs
 * serve_callback on a background thread with the expected state, redirect URI, browser URL, issuer
 * and brand image. It then sends raw HTTP bytes to that port, and finish joins the thread and
 * returns the code or error the server produced. A refused request must get the exact 400 text
 * reply and leave the server waiting, while an accepted one gets the 200 page and ends the server.
 * The free tests check the page's script hash, the inlined image and the query, origin and
 * character rules directly.
 */
#include "auth/callback_server.h"

#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "auth/callback_page.h"
#include "auth/test_browser.h"
#include "base/base64.h"
#include "base/sha256.h"

namespace vade {
namespace {

using namespace std::chrono_literals;
using testing::get_head;
using testing::raw_request;
using testing::RawReply;

// The accepted code is exactly this long: the "code of 42" and "code of 44" cases, built from it,
// are both refused.
const std::string code43 = "Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFyYmF"; // 43 base64url characters
const std::string state43 = "c3RhdGVzdGF0ZXN0YXRlc3RhdGVzdGF0ZXN0YXRlc3R";
const std::string issuer = "https://api.test";
// The issuer as it must appear in the query, percent-encoded; the parser has to decode it before
// comparing it with expected_issuer.
const std::string issuer_q = "https%3A%2F%2Fapi.test";
// The origin of browser_url: it is echoed in Access-Control-Allow-Origin and is the only Origin
// header the server accepts.
const std::string origin = "https://auth.test:8443";
const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";

// Builds the one well-formed callback target; the code argument lets cases change only the code's
// length or encoding.
std::string good_target(const std::string& code = code43) {
    return "/auth/callback?code=" + code + "&state=" + state43 + "&iss=" + issuer_q;
}

class CallbackServerTest : public ::testing::Test {
protected:
    // As the deadline and slow-client tests show, the first limit is the overall wait for a
    // callback and the second is the time allowed to read one request head.
    void start(CallbackLimits limits = {5s, 1s, 1s}) {
        // The listener is opened here on the test thread, so the port is known before any request
        // is sent and get() never runs ahead of the server thread.
        auto l = open_callback_listener();
        ASSERT_TRUE(l);
        port = l->port;
        in.expected_state = state43;
        // The redirect URI carries the real port, and the server derives the Host it accepts from
        // it: "Host: localhost:port" or a Host without a port is refused.
        in.redirect_uri = "http://127.0.0.1:" + std::to_string(port) + "/auth/callback";
        in.browser_url = origin + "/vade/authorize?client_id=x&state=" + state43;
        in.expected_issuer = issuer;
        in.brand_svg = svg;
        // The listener is moved into the thread. result is written only there and read only after
        // join() in finish, which orders the write before the read.
        runner = std::thread([this, l = std::move(*l), limits]() mutable { result = serve_callback(std::move(l), in, limits); });
    }
    // Needs a prior start(). It blocks until serve_callback returns, and after that result always
    // holds its value.
    std::expected<SecretString, AuthErrorCode> finish() {
        runner.join();
        return std::move(*result);
    }
    void TearDown() override {
        // A failed ASSERT can leave the runner running; joining here keeps std::thread's
        // destructor from calling std::terminate.
        if (runner.joinable()) runner.join();
    }
    RawReply get(const std::string& target, const std::vector<std::string>& extra = {}) {
        // get_head builds a GET request head with the Host line for this port plus any extra
        // header lines.
        return raw_request(port, get_head(port, target, extra));
    }
    void expect_refused(const RawReply& r) {
        EXPECT_EQ(r.status_line(), "HTTP/1.1 400 Bad Request");
        EXPECT_EQ(r.body(), callback_refusal_text);
    }
    void expect_page(const RawReply& r) { EXPECT_EQ(r.status_line(), "HTTP/1.1 200 OK"); }

    std::uint16_t port = 0;
    CallbackInputs in;
    std::thread runner;
    std::optional<std::expected<SecretString, AuthErrorCode>> result;
};

TEST_F(CallbackServerTest, RepliesAreExactlyTheseBytes) {
    start();
    // Header lines shared by both replies, sent after Content-Length and before the reply's own
    // Content-Security-Policy.
    std::string head_end = "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nAccess-Control-Allow-Origin: " +
                           origin + "\r\nVary: Origin\r\n";
    std::string refusal = std::string(callback_refusal_text);
    // Pins the refusal text to the 59 bytes that the expected Content-Length below states.
    EXPECT_EQ(refusal.size(), 59u);
    EXPECT_EQ(get("/favicon.ico").bytes, "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                         "Content-Length: 59\r\n" +
                                             head_end + "Content-Security-Policy: default-src 'none'\r\n"
                                                        "Connection: close\r\n\r\n" +
                                             refusal);
    // The page reply differs from the refusal in its type, its length and its own policy, which
    // callback_page_policy supplies.
    std::string page = callback_page(svg);
    EXPECT_EQ(get(good_target()).bytes, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                            std::to_string(page.size()) + "\r\n" + head_end +
                                            "Content-Security-Policy: " + callback_page_policy() +
                                            "\r\nConnection: close\r\n\r\n" + page);
    // The good callback ends serving, so finish returns promptly with the code.
    auto code = finish();
    ASSERT_TRUE(code);
    EXPECT_EQ(code->view(), code43);
    // The port is gone with the server: a reload of the page finds nobody.
    EXPECT_FALSE(get(good_target()).connected);
}

TEST(CallbackPage, ScriptMatchesItsHashAndTheBrandIsInlined) {
    // Pins the script bytes, because the policy's sha256 source must match them exactly.
    EXPECT_EQ(close_tab_script.size(), 111u);
    std::string page = callback_page(svg);
    auto open = page.find("<script>");
    auto close = page.find("</script>");
    ASSERT_NE(open, std::string::npos);
    EXPECT_EQ(page.find("<script", open + 1), std::string::npos); // the only script
    // open + 8 skips the eight characters of "<script>" itself.
    std::string script = page.substr(open + 8, close - open - 8);
    EXPECT_EQ(script, close_tab_script);
    auto d = sha256(script);
    // The hash is the base64 of the raw 32-byte digest, the form a CSP 'sha256-…' source uses.
    std::string hash = base64_encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
    EXPECT_NE(callback_page_policy().find("script-src 'sha256-" + hash + "';"), std::string::npos);

    std::string uri = "data:image/svg+xml;base64," + base64_encode(svg);
    auto first = page.find(uri);
    ASSERT_NE(first, std::string::npos);
    // The brand image is inlined as a data URI at least twice.
    EXPECT_NE(page.find(uri, first + 1), std::string::npos);
    EXPECT_EQ(page.find("__"), std::string::npos); // no placeholder left
    EXPECT_NE(page.find("<body hidden>"), std::string::npos);
    EXPECT_NE(page.find("Continue no Zuriz Vade."), std::string::npos);
}

// Every one of these is refused with the text reply, and the server keeps
// waiting: the good callback after them still signs in.
TEST_F(CallbackServerTest, RefusedRequestsLeaveTheServerWaiting) {
    start();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port);
    const std::string line = "GET " + good_target() + " HTTP/1.1\r\n";
    // Padding makes the target exactly 2049 characters, one over the 2048 that AcceptedCallbacks
    // shows is still served.
    const std::string pad(2049 - good_target().size(), '&');
    struct Case {
        const char* name;
        std::string request;
    };
    // For "head of 8192", "X-Pad: " plus "\r\n" adds 9 bytes to the padding, so the head totals
    // exactly 8192 bytes, one over the 8191 that is accepted.
    const std::vector<Case> cases = {
        {"site icon", get_head(port, "/favicon.ico")},
        {"root path", get_head(port, "/")},
        {"host localhost", line + "Host: localhost:" + std::to_string(port) + "\r\n\r\n"},
        {"host without port", line + "Host: 127.0.0.1\r\n\r\n"},
        {"host twice", line + host + "\r\n" + host + "\r\n\r\n"},
        {"host missing", line + "\r\n"},
        {"foreign origin", get_head(port, good_target(), {"Origin: https://evil.test"})},
        {"null origin", get_head(port, good_target(), {"Origin: null"})},
        {"origin twice", get_head(port, good_target(), {"Origin: " + origin, "Origin: " + origin})},
        {"HEAD", "HEAD " + good_target() + " HTTP/1.1\r\n" + host + "\r\n\r\n"},
        {"OPTIONS preflight", "OPTIONS " + good_target() + " HTTP/1.1\r\n" + host + "\r\n\r\n"},
        {"lower-case method", "get " + good_target() + " HTTP/1.1\r\n" + host + "\r\n\r\n"},
        {"two spaces", "GET  " + good_target() + " HTTP/1.1\r\n" + host + "\r\n\r\n"},
        {"trailing space", "GET " + good_target() + " HTTP/1.1 \r\n" + host + "\r\n\r\n"},
        {"other version", "GET " + good_target() + " HTTP/2.0\r\n" + host + "\r\n\r\n"},
        {"invalid UTF-8", get_head(port, good_target(), {"X-A: \xff"})},
        {"line without colon", get_head(port, good_target(), {"Broken"})},
        {"empty name", get_head(port, good_target(), {": x"})},
        {"non-token name", get_head(port, good_target(), {"Bad Name: x"})},
        {"control in value", get_head(port, good_target(), {"X-A: a\x01" "b"})},
        {"DEL in value", get_head(port, good_target(), {"X-A: a\x7f"})},
        {"transfer-encoding", get_head(port, good_target(), {"Transfer-Encoding: chunked"})},
        {"content-length not 0", get_head(port, good_target(), {"Content-Length: 5"})},
        {"content-length twice", get_head(port, good_target(), {"Content-Length: 0", "content-length: 0"})},
        {"bytes after the head", get_head(port, good_target()) + "x"},
        {"second request behind", get_head(port, good_target()) + get_head(port, good_target())},
        {"wrong state", get_head(port, "/auth/callback?code=" + code43 + "&state=x" + state43 + "&iss=" + issuer_q)},
        {"missing iss", get_head(port, "/auth/callback?code=" + code43 + "&state=" + state43)},
        {"iss with slash", get_head(port, good_target() + "%2F")},
        {"extra parameter", get_head(port, good_target() + "&session_state=1")},
        {"code twice", get_head(port, good_target() + "&code=" + code43)},
        {"missing code", get_head(port, "/auth/callback?state=" + state43 + "&iss=" + issuer_q)},
        {"code of 42", get_head(port, good_target(code43.substr(1)))},
        {"code of 44", get_head(port, good_target(code43 + "A"))},
        {"code with =", get_head(port, good_target(code43.substr(1) + "%3D"))},
        {"code with +", get_head(port, good_target(code43.substr(1) + "+"))},
        {"other error", get_head(port, "/auth/callback?error=server_error&state=" + state43 + "&iss=" + issuer_q)},
        {"refusal with wrong state", get_head(port, "/auth/callback?error=access_denied&state=x&iss=" + issuer_q)},
        {"fragment", get_head(port, good_target() + "#x")},
        {"other path", get_head(port, "/auth/callbacks?code=" + code43 + "&state=" + state43 + "&iss=" + issuer_q)},
        {"target of 2049", get_head(port, good_target() + pad)},
        {"head of 8192", get_head(port, good_target(), {"X-Pad: " + std::string(8192 - get_head(port, good_target()).size() - 9, 'p')})},
        {"peer closes early", "GET " + good_target()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the padding arithmetic, so that this case really tests the size limit.
        if (std::string(c.name) == "head of 8192") {
            ASSERT_EQ(c.request.size(), 8192u);
        }
        if (std::string(c.name) == "peer closes early") {
            // Only part of the request line is sent, through raw_request's packet-list form; an
            // unfinished head must still get the refusal rather than hang.
            expect_refused(raw_request(port, {c.request}, 0ms, true));
            continue;
        }
        expect_refused(raw_request(port, c.request));
    }
    // The good callback still succeeds after every refusal, so no refused request ended the
    // server.
    expect_page(get(good_target()));
    auto code = finish();
    ASSERT_TRUE(code);
    EXPECT_EQ(code->view(), code43);
}

TEST_F(CallbackServerTest, AcceptedCallbacks) {
    // Brings the target to exactly 2048 characters, the largest that is served.
    const std::string pad(2048 - good_target().size(), '&');
    struct Case {
        const char* name;
        // The request is built from the port because the port is known only after start() in each
        // iteration.
        std::function<std::string(std::uint16_t)> request;
        std::optional<AuthErrorCode> error; // none: the code
    };
    const std::vector<Case> cases = {
        {"origin of the sign-in page", [](auto p) { return get_head(p, good_target(), {"Origin: " + origin}); }},
        {"HTTP/1.0", [](auto p) { return "GET " + good_target() + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(p) + "\r\n\r\n"; }},
        {"parameters in another order",
         [](auto p) { return get_head(p, "/auth/callback?iss=" + issuer_q + "&state=" + state43 + "&code=" + code43); }},
        {"percent-encoded code", [](auto p) {
             std::string enc;
             // Percent-encodes every character as %XX in upper-case hex, with c >> 4 as the high
             // digit and c & 15 as the low one, so 'Z' (0x5A) becomes "%5A". The code must be
             // decoded before its 43-character length is checked.
             for (char c : code43) enc += "%" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
             return get_head(p, good_target(enc));
         }},
        {"target of 2048", [&](auto p) { return get_head(p, good_target() + pad); }},
        {"head of 8191", [](auto p) {
             // "x-pad:" (6 bytes) and "\r\n" (2) add 8 bytes to the padding, giving 8191 in total;
             // the case also shows that a lower-case name with no space after the colon is
             // accepted.
             auto base = get_head(p, good_target()).size();
             return get_head(p, good_target(), {"x-pad:" + std::string(8191 - base - 8, 'p')});
         }},
        {"refused in the browser",
         [](auto p) { return get_head(p, "/auth/callback?error=access_denied&state=" + state43 + "&iss=" + issuer_q); },
         AuthErrorCode::CANCELLED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each accepted request ends its server, so every case starts a new one. finish() must
        // join before the next start() assigns to runner, since assigning to a joinable
        // std::thread terminates.
        start();
        std::string request = c.request(port);
        if (std::string(c.name) == "head of 8191") {
            ASSERT_EQ(request.size(), 8191u);
        }
        expect_page(raw_request(port, request));
        auto r = finish();
        if (c.error) {
            EXPECT_EQ(r.error(), *c.error);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->view(), code43);
        }
    }
}

TEST_F(CallbackServerTest, SlowAndSilentClients) {
    // A 300 ms read limit, with a deadline long enough that only the read limit can end the first
    // request.
    start({5s, 300ms, 1s});
    // Silent: refused once the read limit runs out.
    auto t0 = std::chrono::steady_clock::now();
    // An empty packet list connects and sends nothing. The 250 ms lower bound leaves slack below
    // the 300 ms limit for timer coarseness.
    expect_refused(raw_request(port, std::vector<std::string>{}));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);
    // A head in several packets within the limit is served.
    std::string head = get_head(port, good_target());
    // The head arrives in three packets, spaced by the 50 ms argument, and still finishes within
    // the 300 ms read limit.
    expect_page(raw_request(port, {head.substr(0, 10), head.substr(10, 30), head.substr(40)}, 50ms));
    EXPECT_TRUE(finish());
}

TEST_F(CallbackServerTest, DeadlineEndsTheWait) {
    {
        SCOPED_TRACE("nobody comes back");
        // With a 200 ms deadline and no client, the server returns EXPIRED and closes the port.
        start({200ms, 1s, 1s});
        EXPECT_EQ(finish().error(), AuthErrorCode::EXPIRED);
        EXPECT_FALSE(get(good_target()).connected);
    }
    {
        SCOPED_TRACE("the deadline passes while a head is read: no reply");
        // The 5 s read limit outlasts the 300 ms deadline, so the deadline ends the read: the open
        // connection gets no bytes at all, not the refusal.
        start({300ms, 5s, 1s});
        auto r = raw_request(port, std::vector<std::string>{});
        EXPECT_TRUE(r.connected);
        EXPECT_EQ(r.bytes, "");
        EXPECT_EQ(finish().error(), AuthErrorCode::EXPIRED);
    }
}

TEST(CallbackQuery, StrictParameters) {
    const std::string redirect = "http://127.0.0.1:5000/auth/callback";
    auto parse = [&](const std::string& t) { return parse_callback_query(t, state43, redirect, issuer); };
    EXPECT_EQ(parse(good_target())->view(), code43);
    // Empty parameters from repeated or trailing '&' are skipped, and the three required ones are
    // still found.
    EXPECT_EQ(parse("/auth/callback?&&code=" + code43 + "&&state=" + state43 + "&iss=" + issuer_q + "&")->view(), code43);
    EXPECT_EQ(parse("/auth/callback?").error(), AuthErrorCode::INVALID_CALLBACK);
    EXPECT_EQ(parse("/auth/callback").error(), AuthErrorCode::INVALID_CALLBACK);
    // A name without "=" is refused, even where the other parameters are valid.
    EXPECT_EQ(parse(good_target() + "&iss").error(), AuthErrorCode::INVALID_CALLBACK);
    EXPECT_EQ(parse("/auth/callback?error=access_denied&state=" + state43 + "&iss=" + issuer_q).error(),
              AuthErrorCode::CANCELLED);
    // An error parameter that comes together with a code is refused as invalid rather than read as
    // a cancellation.
    EXPECT_EQ(parse("/auth/callback?error=access_denied&code=" + code43 + "&state=" + state43 + "&iss=" + issuer_q).error(),
              AuthErrorCode::INVALID_CALLBACK);
    EXPECT_EQ(expected_host_of(redirect), "127.0.0.1:5000");
    // The origin is lower-cased and the default port 443 is dropped, while any other port is kept;
    // a URL without an authority gives "null".
    EXPECT_EQ(page_origin_of("https://Auth.Test:443/vade/authorize?a=b"), "https://auth.test");
    EXPECT_EQ(page_origin_of("https://auth.test:8443/vade/authorize"), "https://auth.test:8443");
    EXPECT_EQ(page_origin_of("custom:thing"), "null");
    EXPECT_TRUE(is_header_token_char('`'));
    EXPECT_TRUE(is_header_token_char('~'));
    EXPECT_FALSE(is_header_token_char('('));
    EXPECT_FALSE(is_header_token_char(':'));
    // An empty string passes the character check, so the code's length has to be enforced apart
    // from it.
    EXPECT_TRUE(is_base64url_text(""));
    EXPECT_FALSE(is_base64url_text("a+b"));
}

} // namespace
} // namespace vade
