/*
 * Sends one HTTPS request through libcurl and gathers the reply under a BodyPolicy.
 * send_classified builds the header list and options, perform drives the transfer, and the
 * on_header and on_body callbacks fill one Transfer. The finished head decides whether the body is
 * wanted, its byte cap and its reading time, and each body chunk is checked against the cap, the
 * abandon hook and an optional sink. A reply whose head arrived is returned even when its body was
 * cut short, with body_state telling why; only a failure before the head becomes an HttpFailure.
 */
#include "platform/http_client.h"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <mutex>

#include <curl/curl.h>

#include "base/ascii.h"
#include "vade_config.h"

namespace vade {
namespace {

// A header line's piece without its optional white space, nor the line end
// that a value carries.
std::string_view trim(std::string_view s) { return trim_ascii(s, " \t", " \t\r\n"); }

// State of one request, shared by both callbacks and the poll loop; policy points at the caller's
// BodyPolicy for the length of the send.
struct Transfer {
    const BodyPolicy* policy = nullptr;
    std::size_t cap = 0; // this reply's body cap, known once its head has arrived
    std::uint64_t received = 0;
    std::optional<std::chrono::steady_clock::time_point> body_deadline;
    HttpResponse response;
    bool in_head = true;   // still reading a head (a 1xx head is followed by another)
    bool head_done = false;
    bool stopped = false;  // we aborted on purpose; the body state says why
};

// Called by curl once per head line, the status line and the blank closing line included;
// returning anything but the line's size makes curl abort the transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        // A new head (after a 1xx, a fresh start).
        t->response.headers.clear();
        t->response.content_length.reset();
        auto sp = line.find(' ');
        long code = 0;
        if (sp != std::string_view::npos) {
            auto rest = line.substr(sp + 1);
            // Reads at most three digits after the first space: "HTTP/1.1 204 No Content" gives
            // 204; a line with no space leaves the status 0.
            std::from_chars(rest.data(), rest.data() + std::min<size_t>(rest.size(), 3), code);
        }
        t->response.status = code;
        t->in_head = true;
        return line.size();
    }
    // The blank line ends a head. After a 1xx head nothing is decided yet, since the real head
    // follows.
    if (line == "\r\n" || line == "\n") {
        if (t->response.status >= 100 && t->response.status < 200) return line.size();
        t->in_head = false;
        t->head_done = true;
        const BodyPolicy& p = *t->policy;
        // An unwanted reply is stopped here, before any body byte, and marked skipped.
        if (p.wanted && !p.wanted(t->response)) {
            t->response.body_state = HttpResponse::Body::skipped;
            t->stopped = true;
            return 0;
        }
        // Without a limit hook the body may take policy.max_bytes with no time limit of its own.
        BodyLimit limit = p.limit ? p.limit(t->response) : BodyLimit{p.max_bytes, std::nullopt};
        t->cap = limit.max_bytes;
        if (limit.time) t->body_deadline = std::chrono::steady_clock::now() + *limit.time;
        // A declared length over the cap is refused at once: with a cap of 1000, "Content-Length:
        // 5000" gives too_large before any body arrives.
        if (t->response.content_length && *t->response.content_length > t->cap) {
            t->response.body_state = HttpResponse::Body::too_large;
            t->stopped = true;
            return 0;
        }
        // Assumed complete until a body check or the poll loop says otherwise.
        t->response.body_state = HttpResponse::Body::complete;
        return line.size();
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return line.size();
    std::string name = ascii_lower(trim(line.substr(0, colon)));
    std::string value(trim(line.substr(colon + 1)));
    if (name == "content-length") {
        std::uint64_t v = 0;
        auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
        // Taken only when the whole value is digits that fit: "12abc", an empty value or an
        // overflowing number leaves the length unknown, though the header is still kept.
        if (ec == std::errc() && ptr == value.data() + value.size() && !value.empty()) t->response.content_length = v;
    }
    // Names are stored lowercased and trimmed; repeated headers all stay, in arrival order.
    t->response.headers.emplace_back(std::move(name), std::move(value));
    return line.size();
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    // Checked before each chunk, so a chunk that comes after abandon turns true is never kept.
    if (t->policy->abandon && t->policy->abandon()) {
        t->response.body_state = HttpResponse::Body::broken;
        t->stopped = true;
        return 0;
    }
    // The chunk that would pass the cap is dropped whole: received 900, a 200-byte chunk and a cap
    // of 1000 give too_large with 900 bytes kept.
    if (t->received + len > t->cap) {
        t->response.body_state = HttpResponse::Body::too_large;
        t->stopped = true;
        return 0;
    }
    t->received += len;
    // With a sink the bytes go there and response.body stays empty; a sink answering false ends
    // the transfer as broken.
    if (t->policy->sink) {
        if (!t->policy->sink(std::string_view(data, len))) {
            t->response.body_state = HttpResponse::Body::broken;
            t->stopped = true;
            return 0;
        }
        return len;
    }
    t->response.body.append(std::string_view(data, len));
    return len;
}

// Zeroes each line before freeing it, since the list held the sensitive header values in plain
// text.
void free_headers(curl_slist* list) {
    // curl keeps its own copies of header lines; the secret ones are zeroed too.
    for (curl_slist* l = list; l; l = l->next) wipe_bytes(l->data, std::char_traits<char>::length(l->data));
    curl_slist_free_all(list);
}

// Only timeouts and failures to connect or resolve get a kind of their own; every other curl code
// is other.
HttpFailureKind failure_kind(CURLcode rc) {
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return HttpFailureKind::timed_out;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpFailureKind::no_connection;
    default: return HttpFailureKind::other;
    }
}

// Runs the transfer through the multi interface so that a body's own reading
// time is kept to within a poll step; the easy interface looks at the clock
// only about once a second while the peer is silent.
CURLcode perform(CURL* curl, Transfer& t) {
    CURLM* multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return CURLE_OUT_OF_MEMORY;
    }
    CURLcode rc = CURLE_OK;
    bool finished = false;
    // Each round advances the transfer, collects its result, checks the abandon hook and the body
    // deadline, then waits at most 20 ms for activity.
    for (;;) {
        int running = 0;
        // A failure of the multi interface itself is reported as a receive error.
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            rc = CURLE_RECV_ERROR;
            break;
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE) {
                rc = msg->data.result;
                finished = true;
            }
        }
        // A run that ends without a done message leaves rc as CURLE_OK; the caller then goes by
        // head_done.
        if (finished || running == 0) break;
        // Covers a silent peer: on_body sees the abandon hook only when a chunk arrives, this sees
        // it every poll step once the head is in.
        if (t.head_done && !t.stopped && t.policy->abandon && t.policy->abandon()) {
            t.response.body_state = HttpResponse::Body::broken;
            t.stopped = true;
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // body_deadline exists only once a head set a time limit, so connecting and the head fall
        // under curl's own timeouts alone.
        if (t.body_deadline && std::chrono::steady_clock::now() >= *t.body_deadline) {
            t.response.body_state = HttpResponse::Body::broken;
            t.stopped = true;
            rc = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, 20, nullptr);
    }
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return rc;
}

} // namespace

// Only tab and printable ASCII: CR and LF are refused, so a value cannot end its line and start
// another header.
bool is_valid_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u <= 0x7e);
    });
}

// Names are matched without regard to ASCII case.
bool HttpRequest::has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const HttpHeader& h) { return ascii_iequals(h.name, name); });
}

// The first refusal sticks: once invalid is set, later calls add nothing. The error names the
// header only when the name itself is printable.
HttpRequest& HttpRequest::add_header(std::string_view name, std::string_view value, bool sensitive) {
    if (failed()) return *this;
    if (!is_valid_header_value(value) || name.empty() || !is_valid_header_value(name) ||
        name.find(':') != std::string_view::npos) {
        invalid = "invalid header value for " + std::string(is_valid_header_value(name) ? name : "header");
        return *this;
    }
    headers.push_back(HttpHeader{std::string(name), SecretString(value), sensitive});
    return *this;
}

// The first header of that name wins, whatever its case.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (ascii_iequals(n, name)) return v;
    return std::nullopt;
}

// Compares only the media type before any parameters: "Application/JSON; charset=utf-8" counts as
// JSON.
bool HttpResponse::is_json() const {
    auto value = header("content-type");
    if (!value || !is_valid_header_value(*value)) return false;
    std::string_view media(*value);
    media = trim(media.substr(0, media.find(';')));
    return ascii_iequals(media, "application/json");
}

std::expected<HttpClient, std::string> HttpClient::create(HttpClientSettings settings) {
    static std::once_flag once;
    static CURLcode init = CURLE_OK;
    std::call_once(once, [] {
        init = curl_global_init(CURL_GLOBAL_DEFAULT);
        // With CURLOPT_NOSIGNAL (needed in a threaded program) a peer that
        // closes mid-write would raise SIGPIPE and end the process; a failed
        // write is an error value instead.
        std::signal(SIGPIPE, SIG_IGN);
    });
    // The outcome of the one global init is kept, so after a failed init every later create fails
    // too.
    if (init != CURLE_OK) return std::unexpected(std::string("HTTP transport unavailable"));
    // Only the local variant names a CA of its own: there every service is a
    // stand-in on this machine, and nothing else is trusted.
    if (settings.ca_file.empty()) settings.ca_file = config::tls_ca_file;
    // A CA file that is named but is not a regular file stops the client here rather than at its
    // first request.
    if (!settings.ca_file.empty() && !std::filesystem::is_regular_file(settings.ca_file))
        return std::unexpected(std::string("CA file not found"));
    return HttpClient(std::move(settings));
}

// The same send with the failure kind dropped, leaving only its text.
std::expected<HttpResponse, std::string> HttpClient::send(const HttpRequest& request, const BodyPolicy& policy) const {
    auto out = send_classified(request, policy);
    if (!out) return std::unexpected(std::move(out.error().text));
    return std::move(*out);
}

std::expected<HttpResponse, HttpFailure> HttpClient::send_classified(const HttpRequest& request,
                                                                     const BodyPolicy& policy) const {
    auto log = [&](std::string_view s) {
        if (settings_.diagnostics) settings_.diagnostics(s);
    };
    log(request.method + " " + request.url);
    // A request whose headers were refused never reaches curl.
    if (request.failed()) {
        log("request refused: " + request.invalid);
        return std::unexpected(HttpFailure{HttpFailureKind::other, request.invalid});
    }
    CURL* curl = curl_easy_init();
    if (!curl) return std::unexpected(HttpFailure{HttpFailureKind::other, "HTTP transport unavailable"});

    curl_slist* headers = nullptr;
    // Each line is built in a SecretString; a sensitive value is logged only as "<redacted>".
    for (const auto& h : request.headers) {
        SecretString line(h.name);
        line.append(": ");
        line.append(h.value.view());
        headers = curl_slist_append(headers, line.c_str());
        log(h.name + ": " + (h.sensitive ? std::string("<redacted>") : std::string(h.value.view())));
    }
    // No "100-continue" round trip, and no body encoding that would hide the wire size from the cap.
    headers = curl_slist_append(headers, "Expect:");

    Transfer t;
    t.policy = &policy;
    // Holds until a head supplies its own cap.
    t.cap = policy.max_bytes;

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // HTTPS only, redirects not followed, and no proxy, whatever the environment names.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A request's own timeout replaces the client's total timeout; the connect timeout is always
    // the client's.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(request.timeout.value_or(settings_.total_timeout).count()));
    // Under one byte per second for that many seconds (curl counts this time in seconds) ends the
    // transfer.
    if (settings_.stall_timeout) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings_.stall_timeout->count()));
    }
    // A streamed body is written to disk in larger pieces: fewer calls per megabyte.
    if (policy.sink) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 65536L);
    if (!settings_.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, settings_.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // Any method but GET sends the body, even an empty one; POST uses curl's own mode, any other
    // name is sent as a custom method.
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        // Not copied by curl: the body stays in our wiped storage.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        // The size is given explicitly, so the body is never measured as a C string and may hold
        // NUL bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    // The header list is freed only after the easy handle is cleaned up, since curl reads it until
    // then.
    CURLcode rc = perform(curl, t);
    curl_easy_cleanup(curl);
    free_headers(headers);

    // With no complete head there is no reply to return: a clean end without one still counts as a
    // failure, of kind other.
    if (!t.head_done) {
        std::string why = rc == CURLE_OK ? "reply ended before its head" : curl_easy_strerror(rc);
        log("send failed: " + why);
        return std::unexpected(HttpFailure{rc == CURLE_OK ? HttpFailureKind::other : failure_kind(rc), why});
    }
    // A curl error after the head that was not our own stop marks the body broken; a stop of ours
    // keeps the state it set.
    if (rc != CURLE_OK && !t.stopped) t.response.body_state = HttpResponse::Body::broken;
    log("reply " + std::to_string(t.response.status));
    return std::move(t.response);
}

} // namespace vade
