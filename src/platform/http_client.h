// The one HTTPS client of the workbench (sign-in, remote analysis, updates).
// Every request: https only, TLS verified against the system's roots (or a CA
// file: one a test passes in, or the local variant's), no proxy from anywhere, redirects returned as
// they are, a connect and a total time-out per attempt, the reply head
// captured and the body read against a cap. Nothing is logged except through
// the optional diagnostic sink, where sensitive header values never appear.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secret_string.h"

namespace vade {

struct HttpHeader {
    std::string name;
    SecretString value;
    bool sensitive = false; // kept out of every diagnostic text
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    SecretString body;
    // Non-empty: the request is known to be bad and fails when sent.
    std::string invalid;
    // Optional: this request's total time-out in place of the client's.
    std::optional<std::chrono::milliseconds> timeout;

    bool failed() const { return !invalid.empty(); }
    bool has_header(std::string_view name) const;
    // Adds a header; a value that is not a valid header value (anything but
    // visible ASCII, space and tab) turns the request into a failed one.
    HttpRequest& add_header(std::string_view name, std::string_view value, bool sensitive = false);
};

struct HttpResponse {
    enum class Body {
        complete,  // read to its end
        skipped,   // the caller did not want it; never read
        too_large, // declared or read beyond the cap; reading stopped
        broken,    // the connection failed while the body arrived, or its own time ran out
    };

    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers; // names lower case, in order of arrival
    std::optional<std::uint64_t> content_length;              // the exact length the reply declared
    SecretString body;
    Body body_state = Body::skipped;

    // The first header of that name (case-insensitive), its value without surrounding white space.
    std::optional<std::string> header(std::string_view name) const;
    // The reply names JSON as its media type: "application/json" in any
    // letter case, parameters aside, in a Content-Type of visible ASCII only.
    bool is_json() const;
};

// The cap and the reading time of one reply's body.
struct BodyLimit {
    std::size_t max_bytes = 65536;
    // Counted from the head's arrival; the client's total time-out still applies.
    std::optional<std::chrono::milliseconds> time;
};

struct BodyPolicy {
    std::size_t max_bytes = 65536;
    // Asked once the reply head has arrived; false leaves the body unread.
    std::function<bool(const HttpResponse& head)> wanted;
    // Optional, asked after `wanted` agreed: this reply's own cap and reading
    // time in place of max_bytes (an error reply's body is read under tighter
    // limits than a success's).
    std::function<BodyLimit(const HttpResponse& head)> limit;
    // Optional, asked while the body arrives (before each piece is kept, and
    // while the peer is silent): true stops the reading at once, the body
    // then `broken`. For a caller's cancel flag.
    std::function<bool()> abandon;
    // Optional: the body's pieces go here as they arrive instead of into
    // `body` (a download larger than memory should hold). The cap still
    // counts every byte; false stops the reading, the body then `broken`.
    std::function<bool(std::string_view piece)> sink;
};

// Why a send failed before a complete reply head arrived.
enum class HttpFailureKind {
    timed_out,     // the connect or the total time-out passed
    no_connection, // no connection could be made (refused, unreachable, name not found)
    other,         // TLS refused, a bad request, a connection broken before the head
};

struct HttpFailure {
    HttpFailureKind kind = HttpFailureKind::other;
    std::string text; // a short English phrase
};

struct HttpClientSettings {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds total_timeout{10000}; // per attempt, from connecting to the body's last byte; 0: none
    // Optional: a transfer during which no byte arrives for this long fails
    // as timed out (for long downloads, where a total time-out cannot fit).
    std::optional<std::chrono::seconds> stall_timeout;
    std::filesystem::path ca_file;                  // empty: the system's roots (the local variant: its stand-ins' CA); tests pass their own CA
    std::function<void(std::string_view)> diagnostics;
};

class HttpClient {
public:
    // Fails with a short English phrase when the transport cannot be set up.
    static std::expected<HttpClient, std::string> create(HttpClientSettings settings);

    // The error is a short English phrase for a send that failed before a
    // complete reply head arrived (connection, TLS, time-out, failed request).
    std::expected<HttpResponse, std::string> send(const HttpRequest& request, const BodyPolicy& policy) const;
    // The same, for callers that tell the user which kind of failure it was.
    std::expected<HttpResponse, HttpFailure> send_classified(const HttpRequest& request,
                                                             const BodyPolicy& policy) const;

    const HttpClientSettings& settings() const { return settings_; }

private:
    explicit HttpClient(HttpClientSettings s) : settings_(std::move(s)) {}
    HttpClientSettings settings_;
};

// Whether every byte is visible ASCII, space or tab.
bool is_valid_header_value(std::string_view value);

} // namespace vade
