/*
 * Tests the guided device-test server in two layers. First, a request reader is fed whole or
 * piecewise requests and must answer, drop, ask for more, or hand over a parsed phone result. Then
 * a full server runs on its own thread over a real loopback socket. Its time limits run on a fake
 * clock that the test advances, so hostile, slow and stopping clients, the single saved result and
 * the deadline each end things only when the test allows it.
 */
#include "android/guided_test_server.h"


#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/loopback_socket.h"
#include "support/fake_clock.h"
#include "support/loopback_client.h"

namespace vade {
namespace {

using namespace std::chrono_literals;
using Kind = RequestStep::Kind;

// Thirty-two hex characters that every request path below embeds; the "another token" cases use a
// different one of the same length.
constexpr const char* token = "0123456789abcdef0123456789abcdef";
constexpr std::uint16_t port = 4321;

// Stands in for the asset table: two known paths with their content and type, and nothing for any
// other path, so a 404 shows the reader asked for something absent.
std::optional<GuidedTestAsset> fake_assets(std::string_view path) {
    if (path == "/device-test.html") return GuidedTestAsset{"<!doctype html>page", "text/html"};
    if (path == "/assets/page-1.js") return GuidedTestAsset{"console.log(1)", "text/javascript"};
    return std::nullopt;
}

// Builds a result object with a fixed evidence of {"alpha":1.5}. `extra` is spliced in before the
// closing brace, which is how cases add duplicate or ignored keys. The note is not escaped, so
// callers pass only plain characters.
std::string result_body(std::string_view test = "compass", std::string_view status = "ok",
                        std::string_view note = "ok", std::string_view extra = "") {
    return std::string(R"({"test":")") + std::string(test) + R"(","status":")" + std::string(status) +
           R"(","note":")" + std::string(note) + R"(","evidence":{"alpha":1.5})" + std::string(extra) + "}";
}

// `extra_headers` lands after Content-Length and before the blank line. A non-empty `length`
// replaces the real byte count, letting cases announce bad or oversized lengths.
std::string post(std::string_view body, std::string extra_headers = "", std::string origin = "http://127.0.0.1:4321",
                 std::string length = "") {
    if (length.empty()) length = std::to_string(body.size());
    return "POST /test/" + std::string(token) + "/result HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nOrigin: " + origin +
           "\r\nContent-Type: application/json\r\nContent-Length: " + length + "\r\n" + extra_headers + "\r\n" +
           std::string(body);
}

std::string get(std::string_view target, std::string host = "127.0.0.1:4321") {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

// A fresh reader per call, fed the whole request as one piece, so no state carries over between
// cases.
RequestStep feed_all(std::string_view request, std::string test = "compass") {
    GuidedRequestReader reader(port, token, std::move(test), fake_assets);
    return reader.feed(request);
}

// Turns a step into a comparable word or line. Answers become the status after "HTTP/1.1 " (9
// characters) plus the body after the blank line. For example, "HTTP/1.1 404 Not
// Found\r\n...\r\n\r\nNot found" gives "404 Not Found Not found".
std::string status_of(const RequestStep& step) {
    if (step.kind == Kind::drop) return "drop";
    if (step.kind == Kind::need_more) return "more";
    if (step.kind == Kind::result) return "result";
    auto line_end = step.answer.find("\r\n");
    auto body_at = step.answer.find("\r\n\r\n");
    return step.answer.substr(9, line_end - 9) + " " + step.answer.substr(body_at + 4);
}

TEST(GuidedRequest, AnswersAndDropsByTheRules) {
    // 32758 '[' followed by 32758 ']', 65516 bytes of valid but deeply nested JSON.
    const std::string nested = std::string(65536 / 2 - 10, '[') + std::string(65536 / 2 - 10, ']');
    struct Case {
        const char* name;
        std::string request;
        std::string want;   // "drop", "result", or status and body
    };
    // The outcomes pin down rules of the reader. The page needs its trailing slash. Asset paths
    // are taken literally, with no decoding or "..". The last Host header counts whatever its
    // case. A Content-Type with a charset or a chunked encoding is answered "Invalid origin" like
    // a foreign Origin. The body must be exactly one object whose test matches the reader's, with
    // no duplicate key, even one otherwise ignored.
    const std::vector<Case> cases = {
        {"page with the page URL's query", get(std::string("/test/") + token + "/?test=compass"), "200 OK <!doctype html>page"},
        {"an existing asset", get("/assets/page-1.js"), "200 OK console.log(1)"},
        {"page path without its final slash", get(std::string("/test/") + token), "404 Not Found Not found"},
        {"another token", get("/test/ffffffffffffffffffffffffffffffff/"), "404 Not Found Not found"},
        {"an asset path with ..", get("/assets/../device-test.html"), "404 Not Found Not found"},
        {"an asset path with an escape", get("/assets/page%2D1.js"), "404 Not Found Not found"},
        {"the bare assets folder", get("/assets/"), "404 Not Found Not found"},
        {"the entry page is not a fallback", get("/index.html"), "404 Not Found Not found"},
        {"foreign host", get("/assets/page-1.js", "localhost:4321"), "403 Forbidden Invalid host"},
        {"no host", "GET /assets/page-1.js HTTP/1.1\r\n\r\n", "403 Forbidden Invalid host"},
        {"last host wins", "GET /assets/page-1.js HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nHOST: 127.0.0.1:1\r\n\r\n",
         "403 Forbidden Invalid host"},
        {"request line of two parts", "GET /\r\nHost: 127.0.0.1:4321\r\n\r\n", "drop"},
        {"head not UTF-8", "GET /assets/\xff HTTP/1.1\r\nHost: 127.0.0.1:4321\r\n\r\n", "drop"},
        {"a result", post(result_body()), "result"},
        {"a result with bytes past its length", post(result_body()) + "garbage", "result"},
        {"foreign origin", post(result_body(), "", "http://localhost:4321"), "403 Forbidden Invalid origin"},
        {"charset added to the type", post(result_body(), "Content-Type: application/json; charset=utf-8\r\n"),
         "403 Forbidden Invalid origin"},
        {"chunked body", post(result_body(), "Transfer-Encoding: chunked\r\n"), "403 Forbidden Invalid origin"},
        {"GET of the result path", get(std::string("/test/") + token + "/result"), "404 Not Found Not found"},
        {"no length", "POST /test/" + std::string(token) +
                          "/result HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nOrigin: http://127.0.0.1:4321\r\n"
                          "Content-Type: application/json\r\n\r\n{}",
         "drop"},
        {"length not a number", post(result_body(), "", "http://127.0.0.1:4321", "12a"), "drop"},
        {"length too large", post(result_body(), "", "http://127.0.0.1:4321", "65537"), "drop"},
        {"length past 64 bits", post(result_body(), "", "http://127.0.0.1:4321", "99999999999999999999"), "drop"},
        {"duplicate key", post(result_body("compass", "ok", "a", R"(,"note":"b")")), "drop"},
        {"duplicate of a key we ignore", post(result_body("compass", "ok", "a", R"(,"x":1,"x":2)")), "drop"},
        {"another test's result", post(result_body("gyro")), "drop"},
        {"status outside the four", post(result_body("compass", "fail")), "drop"},
        {"note of 2001 bytes", post(result_body("compass", "ok", std::string(2001, 'a'))), "drop"},
        {"note of 2000 bytes", post(result_body("compass", "ok", std::string(2000, 'a'))), "result"},
        {"note of 1000 two-byte letters", post(result_body("compass", "ok", [] {
             // 1000 copies of a two-byte letter: 2000 bytes and 1000 letters, within the note
             // limit however it is counted.
             std::string s;
             for (int i = 0; i < 1000; ++i) s += "\xc3\xa9";
             return s;
         }())), "result"},
        {"not JSON", post("{\"test\":"), "drop"},
        {"something after the value", post(result_body() + " x"), "drop"},
        {"evidence missing", post(R"({"test":"compass","status":"ok","note":""})"), "drop"},
        {"64 KiB of nested arrays", post(R"({"test":"compass","status":"ok","note":"","evidence":)" + nested + "}",
                                         "", "http://127.0.0.1:4321", std::to_string(nested.size() + 50)),
         "drop"},
    };
    // The case name is printed with any mismatch, so a failing row is identified.
    for (const auto& c : cases) EXPECT_EQ(status_of(feed_all(c.request)), c.want) << c.name;
}

TEST(GuidedRequest, HeadLimitAndPiecesOneByteAtATime) {
    // A head over 8 KiB is dropped, even when its end comes in the piece that crossed.
    std::string big = "GET / HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nX: " + std::string(8200, 'a') + "\r\n\r\n";
    EXPECT_EQ(status_of(feed_all(big)), "drop");
    GuidedRequestReader endless(port, token, "compass", fake_assets);
    // 4096 + 4096 bytes with no end of head is still accepted as pending, so the head limit is
    // 8192 bytes.
    EXPECT_EQ(endless.feed(std::string(4096, 'a')).kind, Kind::need_more);
    EXPECT_EQ(endless.feed(std::string(4096, 'a')).kind, Kind::need_more);
    // The 8193rd byte crosses the limit and the request is dropped.
    EXPECT_EQ(endless.feed("a").kind, Kind::drop);

    // A result that trickles in is served; the result's fields come through.
    const std::string request = post(result_body());
    GuidedRequestReader reader(port, token, "compass", fake_assets);
    RequestStep step;
    // One byte per feed. Only the last step is kept, and it must be the one that completes the
    // body.
    for (char c : request) step = reader.feed(std::string_view(&c, 1));
    ASSERT_EQ(step.kind, Kind::result);
    // Compares the parsed fields in order: test, status, note and the evidence as JSON.
    EXPECT_EQ(*step.result, (PhoneResult{"compass", "ok", "ok", json{{"alpha", 1.5}}}));

    // A later piece that overshoots the announced end drops the request.
    GuidedRequestReader over(port, token, "compass", fake_assets);
    const std::string full = post(result_body());
    // All but the last 3 bytes of the body arrive.
    EXPECT_EQ(over.feed(full.substr(0, full.size() - 3)).kind, Kind::need_more);
    // Four bytes where three were owed: overshooting in a later piece drops the request, while
    // extra bytes in the same piece as the head ("a result with bytes past its length") are
    // tolerated.
    EXPECT_EQ(over.feed("}}}}").kind, Kind::drop);

    // The peer closing before the end drops it.
    GuidedRequestReader closed(port, token, "compass", fake_assets);
    EXPECT_EQ(closed.feed(full.substr(0, 20)).kind, Kind::need_more);
    // Closing with 20 bytes read leaves an incomplete head, which drops the request.
    EXPECT_EQ(closed.peer_closed().kind, Kind::drop);
}

TEST(GuidedRequest, SmallParsers) {
    // A leading '+' is accepted, and the largest 64-bit value is parsed exactly. One past it,
    // signs alone, '-', spaces on either side and hex are refused.
    EXPECT_EQ(parse_content_length("+42"), 42u);
    EXPECT_EQ(parse_content_length("18446744073709551615"), 18446744073709551615u);
    for (std::string_view bad : {"", "+", "-1", " 1", "1 ", "18446744073709551616", "0x10"})
        EXPECT_FALSE(parse_content_length(bad)) << bad;
    // The bare folder counts as an asset path; the reader's 404 for it comes from the asset table
    // having no such entry.
    EXPECT_TRUE(is_asset_path("/assets/"));
    EXPECT_TRUE(is_asset_path("/assets/a_b-c.9.js"));
    // "/assets/" is 8 characters, so the longest accepted path is 249 characters and one more is
    // refused.
    EXPECT_TRUE(is_asset_path("/assets/" + std::string(241, 'a')));
    EXPECT_FALSE(is_asset_path("/assets/" + std::string(242, 'a')));
    for (std::string_view bad : {"/asset/x", "/assets/a..b", "/assets/a b", "/assets/a%20", "/assets/é"})
        EXPECT_FALSE(is_asset_path(bad)) << bad;

    // The outer keys keep the order owner, session_id, test, result. The result's own keys come
    // out sorted: evidence, note, status, test.
    auto payload = hardware_event_payload("tec-1", "sid", "compass", PhoneResult{"compass", "ok", "n", json{{"b", 1}}});
    EXPECT_EQ(payload,
              R"({"owner":"tec-1","session_id":"sid","test":"compass","result":{"evidence":{"b":1},"note":"n","status":"ok","test":"compass"}})");
    // Content-Length 10 is the size of "Test ended". Every response carries the same security
    // policy, nosniff, no-store and Connection: close headers.
    EXPECT_EQ(http_response("410 Gone", "text/plain", "Test ended"),
              "HTTP/1.1 410 Gone\r\nContent-Type: text/plain\r\nContent-Length: 10\r\nContent-Security-Policy: "
              "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "media-src 'self' blob:; connect-src 'self'\r\nX-Content-Type-Options: nosniff\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\nTest ended");
}

// ---- the server on a real loopback socket, its limits on a fake clock

// The server's limits are measured on a fake clock that only the test moves,
// so a request ends by a limit only when the test has let that much time
// pass, however long the machine takes. Waits are for events (a close, the
// server's end), each with a generous bound so a fault fails instead of
// hanging.
constexpr auto generous = testing::hang_bound;
// 1000 hours as milliseconds: a limit the tests never reach by their small clock steps.
constexpr auto never = std::chrono::milliseconds(std::chrono::hours(1000));

// A reply with no blank line, including the empty reply of a dropped connection, is returned as
// is, so a drop compares as "".
std::string body_of(const std::string& response) {
    auto at = response.find("\r\n\r\n");
    return at == std::string::npos ? response : response.substr(at + 4);
}

// The kernel's view of a loopback TCP socket: what is sent and not yet
// acknowledged, and what is received and not yet read by its program.
struct TcpQueues {
    // Parsed as hex from the file's tx_queue:rx_queue column.
    long unacked = 0, unread = 0;
};
// Finds the row whose local and remote columns match, with ports in four uppercase hex digits
// (4321 becomes 10E1). The heading row fails the address check and is skipped. Returns nothing
// while the kernel lists no such socket.
std::optional<TcpQueues> tcp_queues(std::uint16_t local_port, std::uint16_t remote_port) {
    std::ifstream in("/proc/net/tcp");
    char local[32], remote[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(local_port));
    std::snprintf(remote, sizeof remote, "0100007F:%04X", static_cast<unsigned>(remote_port));
    for (std::string line; std::getline(in, line);) {
        std::istringstream row(line);
        std::string slot, address, peer, state, queues;
        if (!(row >> slot >> address >> peer >> state >> queues) || address != local || peer != remote) continue;
        const auto colon = queues.find(':');
        return TcpQueues{std::stol(queues.substr(0, colon), nullptr, 16), std::stol(queues.substr(colon + 1), nullptr, 16)};
    }
    return std::nullopt;
}

// Runs serve_device_test on its own thread over a real loopback listener. It records each emitted
// payload and counts on_end calls under `mu`, and `cv` wakes waiters when the server ends. The
// server's callbacks capture `this`, so the object must outlive the thread, which the destructor
// joins.
struct RunningServer {
    std::uint16_t port = 0;
    CancelFlag stop;
    testing::FakeClock clock;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> events;
    int cleanups = 0;
    // What the emit callback returns; a test sets it false to make the event sink fail.
    std::atomic<bool> emit_ok{true};
    std::thread thread;

    // By default only the poll interval is short; every other limit is `never`, so nothing ends by
    // time unless a test says so.
    explicit RunningServer(GuidedTestLimits limits = {.deadline = never, .poll = 2ms, .read_timeout = never,
                                                      .request_budget = never, .stop_grace = never}) {
        auto l = listen_on_loopback();
        if (!l) throw std::runtime_error("no listener");
        port = l->port;
        GuidedTestServer s{
            .listen_fd = l->fd,
            .port = l->port,
            .token = token,
            .session_id = "sid-1",
            .owner = "tec-1",
            .test = "compass",
            .stop = stop,
            .assets = fake_assets,
            .emit =
                [this](const std::string& payload) {
                    std::lock_guard lock(mu);
                    events.push_back(payload);
                    return emit_ok.load();
                },
            .on_end =
                [this] {
                    std::lock_guard lock(mu);
                    ++cleanups;
                    cv.notify_all();
                },
            .limits = limits,
            .clock = &clock,
        };
        // The server description is moved into the thread, which owns it until serve_device_test
        // returns.
        thread = std::thread([s = std::move(s)]() mutable { serve_device_test(std::move(s)); });
    }
    // Raises the stop and then moves the clock past any grace, so the serving loop can return and
    // the join cannot wait forever. It does nothing more if a test already joined.
    ~RunningServer() {
        stop.raise();
        clock.advance(never);   // past any grace
        if (thread.joinable()) thread.join();
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    // Unlike post(), the Host and Origin carry the server's real port.
    std::string post_text(std::string_view body) const {
        return "POST /test/" + std::string(token) + "/result HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: http://" +
               host() + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + std::string(body);
    }
    std::string exchange(std::string_view request) const { return testing::http_exchange(port, request, generous); }
    std::size_t event_count() {
        std::lock_guard lock(mu);
        return events.size();
    }
    int cleanup_count() {
        std::lock_guard lock(mu);
        return cleanups;
    }
    bool ended_within(std::chrono::milliseconds wait) {
        std::unique_lock lock(mu);
        // The predicate makes a wake-up before the wait, or a spurious one, still see the end.
        return cv.wait_for(lock, wait, [&] { return cleanups > 0; });
    }
    // Moves the clock by `step` until the server has ended; the time it took, or nothing.
    std::optional<std::chrono::milliseconds> run_clock_until_ended(std::chrono::milliseconds step) {
        // The time returned is fake-clock time, a multiple of `step`. Real time is bounded only by
        // `generous`.
        const auto started = clock.now();
        const auto until = std::chrono::steady_clock::now() + generous;
        // Each round gives the server 5 ms of real time to notice the current clock before it
        // moves again.
        while (!ended_within(5ms)) {
            if (std::chrono::steady_clock::now() > until) return std::nullopt;
            clock.advance(step);
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started);
    }
    // Everything sent on `fd` has reached the server's socket and the server
    // has read it: so it has taken the connection and is reading the request.
    bool has_read(const testing::LoopbackClient& connection) {
        // Both directions are looked up: the client's row for unacknowledged bytes, the server
        // side's row for unread ones.
        const std::uint16_t client = connection.local_port();
        const auto until = std::chrono::steady_clock::now() + generous;
        for (;;) {
            auto ours = tcp_queues(client, port);
            auto theirs = tcp_queues(port, client);
            // No bytes in flight and none waiting in the server's socket means the server has
            // accepted and read everything sent.
            if (ours && theirs && ours->unacked == 0 && theirs->unread == 0) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(1ms);
        }
    }
};

// Moves the clock by `step`, `each` between two steps, until the server
// closes the connection: what it sent before closing, or "no close".
std::string run_clock_until_closed(RunningServer& server, const testing::LoopbackClient& connection,
                                   std::chrono::milliseconds step, const std::function<void()>& each = {}) {
    // The real-time bound turns a server that never closes into a "no close" result instead of a
    // hang.
    const auto until = std::chrono::steady_clock::now() + generous;
    std::string out;
    for (;;) {
        // Reads for 5 ms of real time, keeping whatever arrived. `each` runs before every clock
        // step, so a trickling client sends between steps.
        auto got = connection.read_until_close(5ms);
        out += got.bytes;
        if (got.closed) return out;
        if (std::chrono::steady_clock::now() > until) return "no close";
        if (each) each();
        server.clock.advance(step);
    }
}

// Every hostile request goes on its own connection to one server, which must answer or drop each
// without emitting, ending or stopping. Only then does a valid result end it.
TEST(GuidedServer, HostileClientsNeverEndTheSessionThenOneResultDoes) {
    RunningServer server;
    const std::string host = server.host();
    // 64000 bytes of nested arrays, announced with a length 50 over that.
    const std::string nested = std::string(32000, '[') + std::string(32000, ']');
    struct Case {
        const char* name;
        std::string request;
        std::string body;   // what comes back after the head; "" for a drop
    };
    // Headers are passed as raw lines ending in CRLF. The Host always names the running server.
    auto post_with = [&](std::string headers, std::string body) {
        return "POST /test/" + std::string(token) + "/result HTTP/1.1\r\nHost: " + host + "\r\n" + headers + "\r\n" + body;
    };
    // The Origin and Content-Type a valid result must carry.
    const std::string own = "Origin: http://" + host + "\r\nContent-Type: application/json\r\n";
    const std::string good = result_body();
    const std::vector<Case> cases = {
        {"foreign host", "GET /assets/page-1.js HTTP/1.1\r\nHost: evil.example\r\n\r\n", "Invalid host"},
        {"foreign origin", post_with("Origin: http://localhost\r\nContent-Type: application/json\r\nContent-Length: " +
                                         std::to_string(good.size()) + "\r\n", good),
         "Invalid origin"},
        {"missing length", post_with(own, good), ""},
        {"huge length", post_with(own + "Content-Length: 1000000\r\n", good), ""},
        {"chunked", post_with(own + "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"), "Invalid origin"},
        {"head over 8 KiB", "GET / HTTP/1.1\r\nHost: " + host + "\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", ""},
        {"duplicate keys", post_with(own + "Content-Length: " + std::to_string(good.size() + 10) + "\r\n",
                                     good.substr(0, good.size() - 1) + R"(,"note":"")" + "}"),
         ""},
        {"64 KiB of nested arrays",
         post_with(own + "Content-Length: " + std::to_string(nested.size() + 50) + "\r\n",
                   R"({"test":"compass","status":"ok","note":"","evidence":)" + nested + "}"),
         ""},
        {"a path with ..", "GET /assets/../device-test.html HTTP/1.1\r\nHost: " + host + "\r\n\r\n", "Not found"},
        {"a wrong token", "GET /test/ffffffffffffffffffffffffffffffff/ HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
         "Not found"},
        {"the page", "GET /test/" + std::string(token) + "/?test=compass HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
         "<!doctype html>page"},
    };
    // An expected body of "" means the server closed without sending anything.
    for (const auto& c : cases) EXPECT_EQ(body_of(server.exchange(c.request)), c.body) << c.name;
    EXPECT_EQ(server.event_count(), 0u);
    EXPECT_EQ(server.cleanup_count(), 0);
    EXPECT_FALSE(server.stop.raised());

    // A failing event sink drops the result and the session goes on.
    server.emit_ok = false;
    EXPECT_EQ(server.exchange(server.post_text(good)), "");
    server.emit_ok = true;

    auto saved = server.exchange(server.post_text(good));
    // 14 is the length of {"saved":true}.
    EXPECT_TRUE(saved.starts_with("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 14\r\n")) << saved;
    EXPECT_EQ(body_of(saved), R"({"saved":true})");
    // The server ends on its own after a saved result, so the join returns without a stop from the
    // test.
    server.thread.join();
    EXPECT_EQ(server.cleanup_count(), 1);
    EXPECT_TRUE(server.stop.raised());
    // The failed emit and the saved one; the second is checked in full.
    ASSERT_EQ(server.event_count(), 2u);
    EXPECT_EQ(server.events[1],
              R"({"owner":"tec-1","session_id":"sid-1","test":"compass","result":{"evidence":{"alpha":1.5},"note":"ok","status":"ok","test":"compass"}})");
    // After the saved result nothing listens.
    EXPECT_FALSE(testing::LoopbackClient(server.port).connected());
}

TEST(GuidedServer, SlowClientsAreDroppedByTheirLimitAndTheSessionGoesOn) {
    struct Case {
        const char* name;
        GuidedTestLimits limits;
        bool trickles;   // a byte at every step of the clock, each well inside the read time-out
    };
    // Each case leaves the other limit far away, so only its own can end the request.
    const Case cases[] = {
        {"a byte at a time is ended by the request budget",
         {.deadline = never, .poll = 2ms, .read_timeout = never, .request_budget = 600ms, .stop_grace = never}, true},
        {"a client that stops sending is ended by the read time-out",
         {.deadline = never, .poll = 2ms, .read_timeout = 300ms, .request_budget = never, .stop_grace = never}, false},
    };
    // A new server per case, so one case's dropped connection cannot affect the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunningServer server(c.limits);
        const std::string request = "GET /assets/page-1.js HTTP/1.1\r\nHost: " + server.host() + "\r\n\r\n";
        testing::LoopbackClient client(server.port);
        ASSERT_TRUE(client.connected());
        // One byte only, so the head can never complete before a limit ends it.
        client.send(request.substr(0, 1));
        // The request is never completed: the server could only answer it by mistake.
        std::size_t sent = 1;
        // In the trickling case, a byte is sent every 50 ms step, always stopping short of the
        // last byte. A 600 ms budget runs out after about 12 steps, long before the roughly
        // 55-byte request could finish.
        auto got = run_clock_until_closed(server, client, 50ms, [&] {
            if (c.trickles && sent + 1 < request.size()) client.send(request.substr(sent++, 1));
        });
        client.close();
        // An empty read up to the close means the server dropped the request without answering.
        EXPECT_EQ(got, "") << "dropped without an answer";
        EXPECT_EQ(server.cleanup_count(), 0);
        EXPECT_FALSE(server.stop.raised());
        // After the drop, the same server still serves a complete request.
        EXPECT_EQ(body_of(server.exchange(request)), "console.log(1)");
    }
}

TEST(GuidedServer, StopWhileTenSlowClientsHoldConnections) {
    // No read ever times out: only the stop's grace can end the held connection.
    RunningServer server({.deadline = never, .poll = 2ms, .read_timeout = never, .request_budget = never,
                          .stop_grace = 250ms});
    std::vector<testing::LoopbackClient> clients;
    // Ten connections each leave an unfinished head, so ten requests are pending when the stop
    // comes.
    for (int i = 0; i < 10; ++i) {
        testing::LoopbackClient& client = clients.emplace_back(server.port);
        ASSERT_TRUE(client.connected());
        client.send("GET / HTTP/1.1\r\n");   // and nothing more
    }
    // The stop must find a connection held: the first one, taken and read.
    ASSERT_TRUE(server.has_read(clients.front()));
    server.stop.raise();
    // The connections end only through the 250 ms grace, so at least that much fake time must pass
    // before the server ends.
    auto took = server.run_clock_until_ended(50ms);
    ASSERT_TRUE(took) << "the server did not end";
    EXPECT_GE(*took, 250ms);
    server.thread.join();
    EXPECT_EQ(server.cleanup_count(), 1);
}

TEST(GuidedServer, ResultAfterTheStopGets410AndNoEvent) {
    // The clock never moves: the stop's grace cannot end the connection first.
    RunningServer server({.deadline = never, .poll = 2ms, .read_timeout = never, .request_budget = never,
                          .stop_grace = 3'000ms});
    testing::LoopbackClient client(server.port);
    const std::string request = server.post_text(result_body());
    // The head and all but the last 5 body bytes, leaving the request unfinished when the stop is
    // raised.
    client.send(request.substr(0, request.size() - 5));
    // The stop must find the request half read, after the server took the connection.
    ASSERT_TRUE(server.has_read(client));
    server.stop.raise();
    // The clock has not moved, so the 3000 ms grace is still running when the request completes
    // after the stop.
    client.send(request.substr(request.size() - 5));
    auto answer = client.reply(generous);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 410 Gone\r\n")) << answer;
    EXPECT_EQ(body_of(answer), "Test ended");
    server.thread.join();
    // A result arriving after the stop is answered 410 and never emitted.
    EXPECT_EQ(server.event_count(), 0u);
    EXPECT_EQ(server.cleanup_count(), 1);
}

TEST(GuidedServer, EndsAtItsDeadlineWithNoRequest) {
    // Nothing connects, so only the 100 ms deadline can end the server. Steps of 40 ms pass it on
    // the third step.
    RunningServer server({.deadline = 100ms, .poll = 2ms, .read_timeout = never, .request_budget = never,
                          .stop_grace = never});
    ASSERT_TRUE(server.run_clock_until_ended(40ms));
    server.thread.join();
    // The server raises the stop itself when its deadline passes.
    EXPECT_TRUE(server.stop.raised());
    EXPECT_EQ(server.cleanup_count(), 1);
}

} // namespace
} // namespace vade
