/*
 * Exercises HttpClient against a local FakeAuthService. Each test queues replies on a path with
 * push, sends requests built by the fixture, then checks the returned response or failure and what
 * the service saw through count and requests. Replies wait on their path until a request takes
 * them, so a test that reuses a path relies on each earlier send having taken its reply. A
 * BodyPolicy chooses for each response whether its body is read and how much of it;
 * send_classified also sorts failures into HttpFailureKind values.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "fakes/fake_auth_service.h"
#include "support/hang_bound.h"
#include "platform/http_client.h"

namespace vade {
namespace {

using testing::FakeReply;

class HttpClientTest : public ::testing::Test {
protected:
    // Builds a fresh client on each call that trusts the fake service's CA file. total bounds the
    // whole exchange and defaults to the shared hang bound, so a hang fails the test instead of
    // stalling it.
    HttpClient client(std::chrono::milliseconds total = testing::hang_bound) {
        HttpClientSettings s;
        s.user_agent = "Test/1";
        s.ca_file = service.ca_file();
        s.total_timeout = total;
        return *HttpClient::create(s);
    }
    // Sets only the URL, built from the fake service's base URL and the path; tests that need
    // headers add them.
    HttpRequest get(const std::string& path) {
        HttpRequest r;
        r.url = service.base_url() + path;
        return r;
    }
    testing::FakeAuthService service;
};

// A 302 comes back as a response rather than being followed: its Location points at port 1, and
// the service counts exactly one request.
TEST_F(HttpClientTest, RedirectIsReturnedWithItsHeaders) {
    FakeReply moved = FakeReply::json(302, "");
    moved.headers.emplace_back("Location", "https://127.0.0.1:1/elsewhere");
    moved.headers.emplace_back("X-Trace", "  spaced value\t");
    service.push("/a", moved);
    auto r = client().send(get("/a"), BodyPolicy{1024, {}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->header("location"), "https://127.0.0.1:1/elsewhere");
    // Header lookup ignores case and trims the spaces and tab around the value.
    EXPECT_EQ(r->header("X-TRACE"), "spaced value");
    EXPECT_EQ(service.count("/a"), 1u);
    EXPECT_EQ(service.requests().at(0).header("User-Agent"), "Test/1");
}

TEST_F(HttpClientTest, BodyIsReadOnlyWhenWantedAndWithinItsCap) {
    service.push("/b", FakeReply::json(200, std::string(100, 'x')));
    // The predicate sees the head and answers whether the body is wanted; for this 200 it answers
    // false, so the body is skipped and stays empty.
    auto skipped = client().send(get("/b"), BodyPolicy{1024, [](const HttpResponse& h) { return h.status != 200; }});
    ASSERT_TRUE(skipped.has_value());
    EXPECT_EQ(skipped->body_state, HttpResponse::Body::skipped);
    EXPECT_TRUE(skipped->body.empty());

    service.push("/b", FakeReply::json(200, std::string(100, 'x')));
    // A 100-byte body against a cap of 99 is marked too_large, while content_length still reports
    // the 100 the reply announced.
    auto capped = client().send(get("/b"), BodyPolicy{99, {}});
    EXPECT_EQ(capped->body_state, HttpResponse::Body::too_large);
    EXPECT_EQ(capped->content_length, 100u);

    service.push("/b", FakeReply::json(200, std::string(100, 'x')));
    // A cap equal to the body size is enough, so the limit is inclusive.
    auto full = client().send(get("/b"), BodyPolicy{100, {}});
    EXPECT_EQ(full->body_state, HttpResponse::Body::complete);
    EXPECT_EQ(full->body.size(), 100u);
}

TEST_F(HttpClientTest, FailuresBeforeAndAfterTheHead) {
    FakeReply dropped;
    dropped.drop = true;
    service.push("/c", dropped);
    // A dropped connection delivers no head, so send reports a failure instead of a response.
    EXPECT_FALSE(client().send(get("/c"), BodyPolicy{}).has_value());

    FakeReply cut = FakeReply::json(200, std::string(100, 'x'));
    // The reply is cut after 10 bytes, yet send still returns a response, with its body marked
    // broken.
    cut.cut_after = 10;
    service.push("/c", cut);
    auto broken = client().send(get("/c"), BodyPolicy{});
    ASSERT_TRUE(broken.has_value());
    EXPECT_EQ(broken->body_state, HttpResponse::Body::broken);

    FakeReply late = FakeReply::json(200, "{}");
    late.delay = std::chrono::milliseconds(1500);
    service.push("/c", late);
    // A 1500 ms delay against a 300 ms total timeout ends in a failure.
    EXPECT_FALSE(client(std::chrono::milliseconds(300)).send(get("/c"), BodyPolicy{}).has_value());
}

TEST_F(HttpClientTest, FailureKinds) {
    FakeReply late = FakeReply::json(200, "{}");
    late.delay = std::chrono::milliseconds(1500);
    service.push("/k", late);
    auto timed_out = client(std::chrono::milliseconds(300)).send_classified(get("/k"), BodyPolicy{});
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, HttpFailureKind::timed_out);

    HttpRequest nowhere;
    nowhere.url = "https://127.0.0.1:1/k"; // nothing listens on port 1
    auto refused = client().send_classified(nowhere, BodyPolicy{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpFailureKind::no_connection);

    // A path of its own: the timed-out request may have given up before it
    // reached the service (a loaded machine's handshake can take longer than
    // 300 ms), and then the late reply still waits for the next "/k".
    FakeReply dropped;
    dropped.drop = true;
    service.push("/k-dropped", dropped);
    auto other = client().send_classified(get("/k-dropped"), BodyPolicy{});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind, HttpFailureKind::other);
}

TEST_F(HttpClientTest, PerReplyBodyLimits) {
    // An error reply gets a tighter cap and a reading time of its own.
    BodyPolicy policy{1024, {}, [](const HttpResponse& head) {
                          // The third member picks a limit from the head: a 200 gets 1024 bytes
                          // and no reading time of its own, anything else gets 16 bytes and 200
                          // ms.
                          if (head.status == 200) return BodyLimit{1024, std::nullopt};
                          return BodyLimit{16, std::chrono::milliseconds(200)};
                      }};
    // 17 bytes exceed the error reply's cap of 16 but fit within the 1024 given to a 200.
    service.push("/l", FakeReply::json(500, std::string(17, 'x')));
    EXPECT_EQ(client().send(get("/l"), policy)->body_state, HttpResponse::Body::too_large);
    service.push("/l", FakeReply::json(200, std::string(17, 'x')));
    EXPECT_EQ(client().send(get("/l"), policy)->body_state, HttpResponse::Body::complete);

    FakeReply slow = FakeReply::json(500, "{}");
    // The body is held back for 2000 ms, far past the error reply's 200 ms reading time.
    slow.body_delay = std::chrono::milliseconds(2000);
    service.push("/l", slow);
    auto r = client().send(get("/l"), policy);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body_state, HttpResponse::Body::broken); // the body would have come whole after 2 s
}

TEST_F(HttpClientTest, HttpsOnlyVerifiedAndNeverThroughAProxy) {
    // A proxy named by the environment is not used (it leads nowhere).
    setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    setenv("https_proxy", "http://127.0.0.1:9", 1);
    auto r = client().send(get("/d"), BodyPolicy{});
    // Both variables are unset before the assertions, so a failing check does not leave the proxy
    // set for later tests.
    unsetenv("HTTPS_PROXY");
    unsetenv("https_proxy");
    ASSERT_TRUE(r.has_value()) << r.error();
    // A 404 shows the request reached the fake service directly, since nothing was pushed for /d.
    EXPECT_EQ(r->status, 404);

    HttpRequest plain;
    // Plain http to the same port is refused.
    plain.url = "http://127.0.0.1:" + std::to_string(service.port()) + "/d";
    EXPECT_FALSE(client().send(plain, BodyPolicy{}).has_value());

    HttpClientSettings system_roots;
    // Without ca_file the fake service's certificate is not accepted.
    EXPECT_FALSE(HttpClient::create(system_roots)->send(get("/d"), BodyPolicy{}).has_value());
    // Of the three sends, only the first is counted by the service.
    EXPECT_EQ(service.count("/d"), 1u);
}

TEST_F(HttpClientTest, BadHeaderValueFailsWithoutTraffic) {
    auto r = get("/e");
    // The value carries CR LF that would start a new header, so the request is marked failed and
    // send refuses it before the service sees anything on /e.
    r.add_header("X-Token", "abc\r\nHost: evil", true);
    EXPECT_TRUE(r.failed());
    EXPECT_FALSE(client().send(r, BodyPolicy{}).has_value());
    EXPECT_EQ(service.count("/e"), 0u);
}

TEST_F(HttpClientTest, SensitiveValuesStayOutOfDiagnostics) {
    std::vector<std::string> lines;
    HttpClientSettings s;
    s.ca_file = service.ca_file();
    s.diagnostics = [&](std::string_view l) { lines.emplace_back(l); };
    auto r = get("/f");
    r.add_header("Authorization", "Bearer very-secret-token", true);
    r.add_header("X-Plain", "visible");
    // The result is ignored, since only the diagnostic lines matter here.
    HttpClient::create(s)->send(r, BodyPolicy{});
    std::string all;
    for (auto& l : lines) all += l + "\n";
    EXPECT_EQ(all.find("very-secret-token"), std::string::npos) << all;
    EXPECT_NE(all.find("Authorization: <redacted>"), std::string::npos) << all;
    EXPECT_NE(all.find("X-Plain: visible"), std::string::npos) << all;
    // Redaction applies to diagnostics alone: the token still reaches the service.
    EXPECT_EQ(service.requests().at(0).header("Authorization"), "Bearer very-secret-token");
}

} // namespace
} // namespace vade
