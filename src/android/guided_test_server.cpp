/*
 * Serves one guided hardware test over loopback. A pure reader turns one connection's bytes into a
 * RequestStep, and the Server class drives the sockets and a timer around it on a single-threaded
 * I/O context. Each accepted connection gets a fresh GuidedRequestReader, and its steps decide
 * whether the server reads more, drops the connection, writes a fixed answer or hands a
 * PhoneResult to the emit sink. A connection number captured by every handler makes callbacks of a
 * closed connection do nothing. After serving, serve_device_test raises the stop flag and runs the
 * phone's clean-up.
 */
#include "android/guided_test_server.h"

#include <array>
#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "base/ascii.h"
#include "base/clock.h"
#include "base/http_head.h"
#include "platform/loopback_socket.h"

namespace vade {
namespace {

// Asked for when a GET names the page path itself, so the lookup only ever sees this name or a
// path accepted by is_asset_path.
constexpr std::string_view page_asset = "/device-test.html";
constexpr std::size_t asset_path_cap = 249;

std::string short_answer(std::string_view status, std::string_view body) {
    return http_response(status, "text/plain", body);
}

// A drop carries no bytes: the server closes the socket without writing anything.
RequestStep drop() { return RequestStep{RequestStep::Kind::drop, {}, std::nullopt}; }
RequestStep answer(std::string bytes) { return RequestStep{RequestStep::Kind::answer, std::move(bytes), std::nullopt}; }

} // namespace

// Every failed check yields nothing rather than an error, so the reader can turn any bad body into
// a drop. The size cap is checked before parsing, and the parser refuses repeated keys and deep
// nesting.
std::optional<PhoneResult> parse_phone_result(std::string_view body, std::string_view test) {
    if (body.size() > guided_body_cap) return std::nullopt;
    auto parsed = parse_json(body, JsonLimits{.max_depth = guided_json_depth, .refuse_duplicates = true});
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json& v = *parsed;
    auto t = string_member(v, "test");
    auto status = string_member(v, "status");
    auto note = string_member(v, "note");
    // evidence may be any JSON value, null included; only its presence is required.
    auto evidence = v.find("evidence");
    if (!t || !status || !note || evidence == v.end()) return std::nullopt;
    // The body must name this session's test, so "touch" posted to a "screen" session is refused.
    // The note cap counts bytes, not characters.
    if (*t != test || note->size() > guided_note_cap) return std::nullopt;
    if (*status != "ok" && *status != "attention" && *status != "unavailable" && *status != "manual")
        return std::nullopt;
    return PhoneResult{*t, *status, *note, *evidence};
}

json phone_result_json(const PhoneResult& r) {
    return json{{"evidence", r.evidence}, {"note", r.note}, {"status", r.status}, {"test", r.test}};
}

std::string hardware_event_payload(std::string_view owner, std::string_view session_id, std::string_view test,
                                   const PhoneResult& result) {
    // ordered_json keeps insertion order; the result goes through text so that its members keep
    // the byte order phone_result_json gives them.
    ordered_json event;
    event["owner"] = std::string(owner);
    event["session_id"] = std::string(session_id);
    event["test"] = std::string(test);
    event["result"] = ordered_json::parse(dump_json(phone_result_json(result)));
    return dump_json(event);
}

bool is_asset_path(std::string_view path) {
    // For example, /assets/app.js passes, /assets/%2e fails on its character, and /assets/a/../b
    // fails on the ".." check.
    if (!path.starts_with("/assets/") || path.size() > asset_path_cap) return false;
    if (path.find("..") != std::string_view::npos) return false;
    for (char c : path)
        if (!is_ascii_alnum(c) && c != '/' && c != '.' && c != '_' && c != '-') return false;
    return true;
}

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
    // One leading plus is allowed. "+42" gives 42, but "+" and "" give nothing, and "++1" fails on
    // its second plus.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Overflow is caught before the multiply. With value 1844674407370955161, a last digit of
        // 5 still fits and gives the 64-bit maximum. A last digit of 6 lowers the bound to
        // 1844674407370955160, and the number is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string http_response(std::string_view status, std::string_view content_type, std::string_view body) {
    std::string out;
    out.reserve(body.size() + 400);
    out += "HTTP/1.1 ";
    out += status;
    out += "\r\nContent-Type: ";
    out += content_type;
    out += "\r\nContent-Length: ";
    out += std::to_string(body.size());
    out += "\r\nContent-Security-Policy: ";
    out += guided_test_policy;
    // Every answer closes the connection, so at most one request is read per connection.
    out += "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

GuidedRequestReader::GuidedRequestReader(std::uint16_t port, std::string token, std::string test,
                                         GuidedTestAssetLookup assets)
    : port_(port), token_(std::move(token)), test_(std::move(test)), assets_(std::move(assets)) {}

// A final step latches the reader and frees the buffered bytes; need_more passes through
// unchanged.
RequestStep GuidedRequestReader::decided(RequestStep step) {
    if (step.kind != RequestStep::Kind::need_more) {
        decided_ = true;
        buffer_.clear();
    }
    return step;
}

// Both branches drop. The second also latches the reader, so later feeds drop as well.
RequestStep GuidedRequestReader::peer_closed() {
    if (decided_) return drop();
    return decided(drop());
}

RequestStep GuidedRequestReader::feed(std::string_view piece) {
    if (decided_) return drop();
    buffer_.append(piece);
    // head_size_ stays 0 until the blank line that ends the head is seen. For example, 8193 bytes
    // without it are dropped, while 8000 bytes wait for more.
    if (head_size_ == 0) {
        auto end = buffer_.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (buffer_.size() > guided_head_cap) return decided(drop());
            return RequestStep{};
        }
        // A head is never longer than the cap, even when its end came in the
        // same piece that crossed it.
        if (end + 4 > guided_head_cap) return decided(drop());
        head_size_ = end + 4;
        return decided(on_head(std::string_view(buffer_).substr(0, head_size_)));
    }
    // A later piece that goes past the announced end is a client that does
    // not mean what it said; bytes past it that came with the head are ignored.
    if (buffer_.size() - head_size_ > *body_size_) return decided(drop());
    return decided(on_body());
}

RequestStep GuidedRequestReader::on_head(std::string_view head) {
    // A lenient reading: malformed field lines are passed over, the last of
    // a repeated field counts.
    auto read = read_request_head(head.substr(0, head.size() - 4),
                                  HttpHeadRules{.single_spaces = false, .refuse_malformed_fields = false,
                                                .http_space_only = false});
    // An unreadable request gets no answer at all.
    if (!read) return drop();
    const std::string_view method = read->method;
    std::string_view path = read->target;
    // The query is cut off before matching, so /test/TOKEN/?test=screen matches the page path
    // /test/TOKEN/.
    if (auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);

    std::string host, origin, content_type, content_length;
    bool has_host = false, has_origin = false, has_type = false, has_length = false, has_transfer = false;
    // Only these five names count. A repeated field's later value overwrites the earlier one, and
    // transfer-encoding matters by its presence alone.
    for (const auto& [name, v] : read->fields) {
        const std::string value(v);
        if (name == "host") has_host = true, host = value;
        else if (name == "origin") has_origin = true, origin = value;
        else if (name == "content-type") has_type = true, content_type = value;
        else if (name == "content-length") has_length = true, content_length = value;
        else if (name == "transfer-encoding") has_transfer = true;
    }
    const std::string authority = "127.0.0.1:" + std::to_string(port_);
    if (!has_host || host != authority) return answer(short_answer("403 Forbidden", "Invalid host"));

    const std::string page_path = "/test/" + token_ + "/";
    if (method == "GET" && (path == page_path || is_asset_path(path))) {
        // A missing lookup function behaves like an asset that is not found.
        auto found = assets_ ? assets_(path == page_path ? page_asset : path) : std::nullopt;
        if (!found) return answer(short_answer("404 Not Found", "Not found"));
        return answer(http_response("200 OK", found->content_type, found->body));
    }
    // The only other request served is a POST to /test/TOKEN/result.
    if (method != "POST" || path != page_path + "result") return answer(short_answer("404 Not Found", "Not found"));

    // The content type is compared whole, so "application/json; charset=utf-8" gets a 403, and so
    // does any chunked body.
    if (!has_origin || origin != "http://" + authority || !has_type || content_type != "application/json" ||
        has_transfer)
        return answer(short_answer("403 Forbidden", "Invalid origin"));
    auto length = has_length ? parse_content_length(content_length) : std::nullopt;
    // A missing, non-numeric or over-cap length gets no answer. A length of 0 goes on, and the
    // empty body then fails to parse.
    if (!length || *length > guided_body_cap) return drop();
    body_size_ = *length;
    // Body bytes that arrived together with the head are checked at once, without waiting for
    // another piece.
    return on_body();
}

RequestStep GuidedRequestReader::on_body() {
    const std::size_t want = static_cast<std::size_t>(*body_size_);
    const std::size_t have = buffer_.size() - head_size_;
    if (have < want) return RequestStep{};
    // Only the announced number of bytes is parsed; bytes past them are left out.
    auto result = parse_phone_result(std::string_view(buffer_).substr(head_size_, want), test_);
    if (!result) return drop();
    return RequestStep{RequestStep::Kind::result, {}, std::move(result)};
}

namespace {

// Runs on the session's thread with an I/O context of its own. One timer
// ticks every `poll` of real time: it notices the stop flag and enforces the
// deadline, the read time-out, the request budget and the write time-out,
// each measured on the server's clock. Handlers of a connection carry its
// number, so those of a closed one do nothing.
class Server {
public:
    // clock_ reads s_.clock, which works only because s_ is declared before clock_. Likewise io_
    // must precede the acceptor and the timer built on it.
    explicit Server(GuidedTestServer s)
        : s_(std::move(s)), clock_(s_.clock ? *s_.clock : system_clock()), acceptor_(io_), tick_(io_) {}

    void run() {
        asio::error_code ec;
        acceptor_.assign(asio::ip::tcp::v4(), s_.listen_fd, ec);
        // If the assign fails, the acceptor never took the descriptor, so it is closed here.
        if (ec) {
            close_socket(s_.listen_fd);
            s_.listen_fd = -1;
        } else {
            deadline_ = clock_.now() + s_.limits.deadline;
            wait_accept();
            schedule_tick();
            io_.run();
        }
        close_connection();
        acceptor_.close(ec);
    }

private:
    enum class Phase { idle, reading, writing, done };

    // Handlers that still fire see Phase::done or a cancelled wait and return, and stopping io_
    // makes run() return.
    void finish() {
        phase_ = Phase::done;
        close_connection();
        asio::error_code ec;
        acceptor_.close(ec);
        tick_.cancel();
        io_.stop();
    }

    void schedule_tick() {
        tick_.expires_after(s_.limits.poll);
        tick_.async_wait([this](const asio::error_code& ec) {
            // A cancelled wait ends the chain of ticks, and so does a tick that finished the
            // server.
            if (ec || phase_ == Phase::done) return;
            on_tick();
            if (phase_ != Phase::done) schedule_tick();
        });
    }

    void on_tick() {
        const auto now = clock_.now();
        if (phase_ == Phase::idle) {
            if (s_.stop.raised() || now >= deadline_) finish();
            return;
        }
        // stop_seen_ marks the first tick that saw the flag. With poll 25 ms and grace 250 ms, the
        // connection is cut about ten ticks later, and end_connection then finishes the server
        // because the flag is up.
        if (s_.stop.raised()) {
            if (!stop_seen_) stop_seen_ = now;
            if (now - *stop_seen_ >= s_.limits.stop_grace) return end_connection();
        }
        // By default reading ends after 3 s with no data, or 10 s after the connection began,
        // whichever comes first.
        if (phase_ == Phase::reading &&
            (now - last_read_ >= s_.limits.read_timeout || now - conn_started_ >= s_.limits.request_budget))
            return end_connection();
        if (phase_ == Phase::writing && now - write_started_ >= s_.limits.read_timeout) return end_connection();
    }

    void wait_accept() {
        phase_ = Phase::idle;
        acceptor_.async_wait(asio::ip::tcp::acceptor::wait_read, [this](const asio::error_code& ec) {
            // A completion that arrives after finish, or while a connection is active, is ignored.
            if (phase_ != Phase::idle) return;
            if (ec) return finish();
            // Between connections: a flag raised or a deadline passed meanwhile wins.
            if (s_.stop.raised() || clock_.now() >= deadline_) return finish();
            auto accepted = accept_connection(acceptor_.native_handle());
            if (!accepted) {
                const int e = accepted.error();
                // These accept errors lead to another wait; any other accept error ends the
                // server.
                if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ECONNABORTED) return wait_accept();
                return finish();
            }
            start_connection(*accepted);
        });
    }

    void start_connection(int fd) {
        conn_.emplace(io_);
        asio::error_code ec;
        conn_->assign(asio::ip::tcp::v4(), fd, ec);
        if (ec) {
            close_socket(fd);
            conn_.reset();
            return wait_accept();
        }
        // The new number makes handlers of the previous connection ignore their completions, and
        // the fresh reader carries nothing over.
        ++conn_number_;
        reader_.emplace(s_.port, s_.token, s_.test, s_.assets);
        conn_started_ = last_read_ = clock_.now();
        phase_ = Phase::reading;
        read_more();
    }

    void read_more() {
        const unsigned n = conn_number_;
        conn_->async_read_some(asio::buffer(piece_), [this, n](const asio::error_code& ec, std::size_t got) {
            if (n != conn_number_ || phase_ != Phase::reading) return;
            last_read_ = clock_.now();
            // Any read error, end of stream included, goes to peer_closed, which drops the
            // connection.
            RequestStep step = ec ? reader_->peer_closed() : reader_->feed(std::string_view(piece_.data(), got));
            switch (step.kind) {
            case RequestStep::Kind::need_more: return read_more();
            case RequestStep::Kind::drop: return end_connection();
            case RequestStep::Kind::answer: return write(std::move(step.answer));
            case RequestStep::Kind::result: return take_result(std::move(*step.result));
            }
        });
    }

    void take_result(PhoneResult result) {
        // Once the stop flag is up, a posted result is answered 410 and is not sent on.
        if (s_.stop.raised()) return write(http_response("410 Gone", "text/plain", "Test ended"));
        std::string payload = hardware_event_payload(s_.owner, s_.session_id, s_.test, result);
        // With no sink, or a failed emit, the phone gets no answer and saved_ stays false, so the
        // server keeps accepting.
        if (!s_.emit || !s_.emit(payload)) return end_connection();
        saved_ = true;
        write(http_response("200 OK", "application/json", R"({"saved":true})"));
    }

    void write(std::string bytes) {
        // reply_ keeps the bytes alive for the whole asynchronous write.
        reply_ = std::move(bytes);
        phase_ = Phase::writing;
        write_started_ = clock_.now();
        const unsigned n = conn_number_;
        // The write's outcome is not checked; the connection ends either way.
        asio::async_write(*conn_, asio::buffer(reply_), [this, n](const asio::error_code&, std::size_t) {
            if (n != conn_number_ || phase_ != Phase::writing) return;
            end_connection();
        });
    }

    void close_connection() {
        // The number is bumped even when there is no connection, so every pending handler becomes
        // stale.
        ++conn_number_;
        if (!conn_) return;
        asio::error_code ec;
        conn_->shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        conn_->close(ec);
        conn_.reset();
    }

    // Between connections: a saved result, the flag or the deadline end the server.
    void end_connection() {
        close_connection();
        reader_.reset();
        stop_seen_.reset();
        if (saved_ || s_.stop.raised() || clock_.now() >= deadline_) return finish();
        wait_accept();
    }

    GuidedTestServer s_;
    const Clock& clock_;
    asio::io_context io_{1};
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer tick_;
    std::optional<asio::ip::tcp::socket> conn_;
    std::optional<GuidedRequestReader> reader_;
    std::array<char, guided_read_piece> piece_{};
    std::string reply_;
    Phase phase_ = Phase::idle;
    // Compared by each socket handler against the value it captured when the operation was issued.
    unsigned conn_number_ = 0;
    Clock::time_point deadline_{}, conn_started_{}, last_read_{}, write_started_{};
    std::optional<Clock::time_point> stop_seen_;
    bool saved_ = false;
};

} // namespace

// The flag and the clean-up are taken out before the server is moved away, so both are still
// available after Server is gone. Exceptions from serving and from the clean-up are swallowed.
void serve_device_test(GuidedTestServer server) {
    // However serving ends, the flag goes up and the phone is put back.
    CancelFlag stop = server.stop;
    std::function<void()> on_end = std::move(server.on_end);
    try {
        Server(std::move(server)).run();
    } catch (...) {
    }
    // Raised on every path, so the session sees the test as over even after an accept failure.
    stop.raise();
    if (on_end) {
        try {
            on_end();
        } catch (...) {
        }
    }
}

} // namespace vade
