// The loopback web server of a guided hardware test. The phone's browser
// reaches it through adb's reverse forwarding: it gets the test page and its
// files, and posts one result, which goes on to the workbench's own page as
// an event. One connection at a time, one request each, no keep-alive; every
// request that is not exactly what our page sends is refused with a fixed
// text or dropped without an answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel_flag.h"
#include "base/clock.h"
#include "base/json.h"

namespace vade {

inline constexpr std::string_view hardware_event_name = "workspace-hardware";
inline constexpr std::string_view guided_test_policy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "media-src 'self' blob:; connect-src 'self'";

inline constexpr std::size_t guided_head_cap = 8192;
inline constexpr std::size_t guided_body_cap = 65536;
inline constexpr std::size_t guided_note_cap = 2000;   // bytes, as UTF-8
inline constexpr std::size_t guided_read_piece = 4096;
// `evidence` is whatever the phone sends; deeper nesting is refused before it
// can cost stack anywhere downstream.
inline constexpr std::size_t guided_json_depth = 64;

struct GuidedTestAsset {
    std::string body;
    std::string content_type;
};
// The embedded file with exactly this path, or nothing (no fallback page).
using GuidedTestAssetLookup = std::function<std::optional<GuidedTestAsset>(std::string_view path)>;

// What the shell manages for the guided tests: its embedded files.
struct GuidedTestAssets {
    GuidedTestAssetLookup lookup;
};

// Sends the event's JSON text to the workbench's page; false when it could not.
using HardwareEventSink = std::function<bool(const std::string& payload)>;

// The body the page posts.
struct PhoneResult {
    std::string test;
    std::string status;   // "ok", "attention", "unavailable" or "manual"
    std::string note;
    json evidence;
    friend bool operator==(const PhoneResult&, const PhoneResult&) = default;
};

// The result posted for `test`, or nothing when the body is not exactly one
// JSON object with the four keys, of their types and within their rules.
std::optional<PhoneResult> parse_phone_result(std::string_view body, std::string_view test);
// {evidence, note, status, test}, keys in byte order.
json phone_result_json(const PhoneResult& result);
// The event, members in the order the page reads them: owner, session_id, test, result.
std::string hardware_event_payload(std::string_view owner, std::string_view session_id, std::string_view test,
                                   const PhoneResult& result);

// "/assets/…": at most 249 bytes of ASCII letters, digits and "/._-", no "..".
bool is_asset_path(std::string_view path);
// One or more ASCII digits, optionally after "+", fitting in 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view text);

// The whole answer: the fixed head (its policy, nosniff, no-store, close),
// then the body.
std::string http_response(std::string_view status, std::string_view content_type, std::string_view body);

// What one connection's bytes so far call for.
struct RequestStep {
    enum class Kind {
        need_more,   // read another piece
        drop,        // close without answering
        answer,      // send `answer` and close
        result,      // a well-formed result for this session: `result`
    };
    Kind kind = Kind::need_more;
    std::string answer;
    std::optional<PhoneResult> result;
};

// Reads one request as its pieces arrive and decides what it gets. Pure: no
// sockets, no clock, so every limit can be tried byte by byte.
class GuidedRequestReader {
public:
    GuidedRequestReader(std::uint16_t port, std::string token, std::string test, GuidedTestAssetLookup assets);

    // After each piece read. Once it answers anything but need_more, the
    // request is decided and later calls repeat a drop.
    RequestStep feed(std::string_view piece);
    // The peer closed its side before the request was decided.
    RequestStep peer_closed();

private:
    RequestStep on_head(std::string_view head);
    RequestStep on_body();
    RequestStep decided(RequestStep step);

    std::uint16_t port_;
    std::string token_, test_;
    GuidedTestAssetLookup assets_;
    std::string buffer_;
    std::size_t head_size_ = 0;                   // set once the head is complete
    std::optional<std::uint64_t> body_size_;      // set for a result post
    bool decided_ = false;
};

// The time limits of the server; the product's values, and smaller ones in tests.
struct GuidedTestLimits {
    std::chrono::milliseconds deadline{900'000};     // from the start, for accepting connections
    std::chrono::milliseconds poll{25};               // how often (real time) the stop flag and the limits are looked at
    std::chrono::milliseconds read_timeout{3'000};    // each read, and the write of the answer
    // The whole of one request, however its bytes trickle in: a client sending
    // a byte just inside each read time-out would otherwise hold the server,
    // and so hardware_stop, sign-out and window close, for hours.
    std::chrono::milliseconds request_budget{10'000};
    // A request under way when the stop flag rises may still finish within this.
    std::chrono::milliseconds stop_grace{250};
};

struct GuidedTestServer {
    int listen_fd = -1;   // non-blocking, on 127.0.0.1; the server closes it
    std::uint16_t port = 0;
    std::string token, session_id, owner, test;
    CancelFlag stop;
    GuidedTestAssetLookup assets;
    HardwareEventSink emit;
    // The phone's clean-up; run once the listener is closed.
    std::function<void()> on_end;
    GuidedTestLimits limits;
    const Clock* clock = nullptr;   // the limits are measured on it; the system's when null
};

// The session thread's body: serves until a result is saved, the deadline
// passes, the stop flag rises or accepting fails; then raises the flag,
// closes the listener and runs the clean-up. Never throws.
void serve_device_test(GuidedTestServer server);

} // namespace vade
