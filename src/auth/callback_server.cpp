/*
 * Serves the one-shot loopback HTTP endpoint that the browser is redirected to after sign-in, and
 * takes the authorization code from it. open_callback_listener wraps a loopback socket in an asio
 * acceptor on a single-threaded io_context. serve_callback runs CallbackServer on the calling
 * thread until it has a result or is stopped from outside. Each connection is read up to the end
 * of its head and checked by check_callback_request: checked_head validates the headers and
 * parse_callback_query the query. It is then answered with the page or a refusal and closed, and a
 * refused request sends the server back to accepting until the total deadline passes.
 */
#include "auth/callback_server.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <vector>

#include "auth/callback_page.h"
#include "base/ascii.h"
#include "base/base64.h"
#include "base/form_urlencoded.h"
#include "base/http_head.h"
#include "platform/loopback_socket.h"
#include "platform/url.h"

namespace vade {
namespace {

using Result = std::expected<SecretString, AuthErrorCode>;
using steady = std::chrono::steady_clock;

constexpr std::size_t head_cap = 8192; // this many bytes or more fail the request
constexpr std::size_t read_size = 1024;
constexpr std::string_view callback_path = "/auth/callback";

// The request line and headers, checked; the request target, or nothing.
std::optional<std::string_view> checked_head(std::string_view received, std::string_view expected_host,
                                             std::string_view page_origin) {
    // Under 4 bytes cannot hold the blank line, and 8192 or more is what the reader stops at when
    // no blank line arrives.
    if (received.size() >= head_cap || received.size() < 4) return std::nullopt;
    auto end = received.find("\r\n\r\n");
    // The head must end exactly at its first blank line; any byte after it, such as a body,
    // refuses the request.
    if (end == std::string_view::npos || end + 4 != received.size()) return std::nullopt;
    auto head = read_request_head(received.substr(0, end), HttpHeadRules{});
    if (!head || head->method != "GET" || (head->version != "HTTP/1.0" && head->version != "HTTP/1.1"))
        return std::nullopt;
    if (head->target.empty()) return std::nullopt;

    // Every Host and Origin value is collected so that duplicates can be refused below.
    std::vector<std::string_view> hosts, origins;
    int content_lengths = 0;
    for (const auto& [name, value] : head->fields) {
        if (name == "host") {
            hosts.push_back(value);
        } else if (name == "origin") {
            origins.push_back(value);
        } else if (name == "transfer-encoding") {
            return std::nullopt;
        } else if (name == "content-length") {
            // A single Content-Length of 0 is the only body framing allowed.
            if (++content_lengths > 1 || value != "0") return std::nullopt;
        }
    }
    if (hosts.size() != 1 || hosts.front() != expected_host) return std::nullopt;
    if (origins.size() > 1 || (origins.size() == 1 && origins.front() != page_origin)) return std::nullopt;
    return head->target;
}

// One connection at a time on the listener, run on the calling thread by the
// listener's own I/O context. Every step arms the one timer with its own
// limit (never past the deadline); `step_` makes handlers of earlier steps void.
class CallbackServer {
public:
    // Takes over the listener's io_context and acceptor. The inputs are held by reference and must
    // outlive run().
    CallbackServer(CallbackListener l, const CallbackInputs& in, const CallbackLimits& limits)
        : io_(std::move(l.io)), acceptor_(std::move(l.acceptor)), in_(in), limits_(limits), timer_(*io_),
          page_origin_(page_origin_of(in.browser_url)), expected_host_(expected_host_of(in.redirect_uri)) {}

    // Also releases the connection and acceptor and wipes partial request bytes when run() never
    // reaches its own cleanup.
    ~CallbackServer() {
        close_conn();
        asio::error_code ec;
        if (acceptor_) acceptor_->close(ec);
        wipe_string(head_);
    }

    Result run() {
        // One deadline bounds the whole wait across every connection, and each step's timer is
        // capped by it.
        deadline_ = steady::now() + limits_.total;
        wait_accept();
        // Returns when finish stops the context, or when a cancel stops it from outside and leaves
        // result_ empty.
        io_->run();
        close_conn();
        asio::error_code ec;
        acceptor_->close(ec);
        if (!result_) return std::unexpected(AuthErrorCode::CANCELLED); // stopped from outside
        return std::move(*result_);
    }

private:
    // Incrementing step_ voids every outstanding handler, and stopping io_ makes run() return.
    void finish(Result r) {
        result_ = std::move(r);
        ++step_;
        timer_.cancel();
        close_conn();
        asio::error_code ec;
        acceptor_->close(ec);
        io_->stop();
    }

    void close_conn() {
        if (!conn_) return;
        asio::error_code ec;
        // The send side is shut down before closing, so the browser sees the reply end.
        conn_->shutdown(asio::ip::tcp::socket::shutdown_send, ec);
        conn_->close(ec);
        conn_.reset();
    }

    void arm(steady::time_point at, void (CallbackServer::*on_fire)()) {
        unsigned s = step_;
        // A step limit past the deadline is cut to it; a 5 s read limit with 2 s left fires after
        // 2 s.
        timer_.expires_at(std::min(at, deadline_));
        timer_.async_wait([this, s, on_fire](const asio::error_code& ec) {
            // ec is set when the timer was cancelled or re-armed, and an older step's fire does
            // nothing.
            if (ec || s != step_) return;
            (this->*on_fire)();
        });
    }

    void wait_accept() {
        ++step_;
        arm(deadline_, &CallbackServer::accept_expired);
        listen();
    }

    void listen() {
        unsigned s = step_;
        // This waits only for readiness; the accept itself happens in try_accept through
        // accept_connection on the native handle.
        acceptor_->async_wait(asio::ip::tcp::acceptor::wait_read, [this, s](const asio::error_code& ec) {
            if (s != step_) return;
            if (ec) return finish(std::unexpected(AuthErrorCode::NETWORK));
            try_accept();
        });
    }

    void accept_expired() { finish(std::unexpected(AuthErrorCode::EXPIRED)); }

    void try_accept() {
        auto accepted = accept_connection(acceptor_->native_handle());
        if (!accepted) {
            int e = accepted.error();
            // Spurious readiness or an interrupted call goes back to waiting, and the accept timer
            // stays armed because step_ is unchanged.
            if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) return listen();
            return finish(std::unexpected(AuthErrorCode::NETWORK));
        }
        const int fd = *accepted;
        conn_.emplace(*io_);
        asio::error_code ec;
        conn_->assign(asio::ip::tcp::v4(), fd, ec);
        // The descriptor was not taken over, so it is closed here directly.
        if (ec) {
            close_socket(fd);
            conn_.reset();
            return finish(std::unexpected(AuthErrorCode::NETWORK));
        }
        start_read();
    }

    void start_read() {
        // The new step voids the accept timer, and the head buffer starts empty for this
        // connection.
        ++step_;
        wipe_string(head_);
        read_bad_ = false;
        arm(steady::now() + limits_.read, &CallbackServer::read_timed_out);
        read_more();
    }

    void read_more() {
        unsigned s = step_;
        conn_->async_read_some(asio::buffer(chunk_), [this, s](const asio::error_code& ec, std::size_t n) {
            if (s != step_) return;
            // End of stream still goes to the check, which refuses a head that lacks its blank
            // line.
            if (ec == asio::error::eof) return read_done();
            if (ec) {
                read_bad_ = true;
                return read_done();
            }
            // Each chunk is copied and then wiped in the buffer. Reading stops at the cap or once
            // the blank line has arrived.
            head_.append(chunk_.data(), n);
            wipe_bytes(chunk_.data(), n);
            if (head_.size() >= head_cap || (head_.size() >= 4 && head_.find("\r\n\r\n") != std::string::npos))
                return read_done();
            read_more();
        });
    }

    void read_timed_out() {
        read_bad_ = true;
        read_done();
    }

    void read_done() {
        ++step_;
        timer_.cancel();
        // Past the total deadline nothing is answered and the server ends with EXPIRED.
        if (steady::now() >= deadline_) return finish(std::unexpected(AuthErrorCode::EXPIRED));
        std::optional<Result> accepted;
        if (!read_bad_) {
            auto r = check_callback_request(head_, expected_host_, page_origin_, in_.expected_state, in_.redirect_uri,
                                            in_.expected_issuer);
            // An access_denied callback counts as accepted: the page is shown and CANCELLED ends
            // the serving. Any other failure gets the refusal, and the server waits for another
            // connection.
            if (r || r.error() == AuthErrorCode::CANCELLED) accepted = std::move(r);
        }
        wipe_string(head_);
        accepted_ = std::move(accepted);
        reply_ = accepted_ ? callback_page_reply(page_origin_, in_.brand_svg) : callback_refusal_reply(page_origin_);
        unsigned s = step_;
        // Both the write timer and the write completion lead to written, and the step check lets
        // only the first of them act.
        arm(steady::now() + limits_.write, &CallbackServer::written);
        asio::async_write(*conn_, asio::buffer(reply_), [this, s](const asio::error_code&, std::size_t) {
            if (s != step_) return;
            written();
        });
    }

    // A reply that failed or ran out of time counts as written.
    void written() {
        ++step_;
        timer_.cancel();
        close_conn();
        if (accepted_) return finish(std::move(*accepted_));
        // A refused request within the deadline returns to accepting with a fresh timer.
        if (steady::now() >= deadline_) return finish(std::unexpected(AuthErrorCode::EXPIRED));
        wait_accept();
    }

    std::shared_ptr<asio::io_context> io_;
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
    const CallbackInputs& in_;
    CallbackLimits limits_;
    asio::steady_timer timer_;
    std::string page_origin_;
    std::string expected_host_;
    steady::time_point deadline_{};
    unsigned step_ = 0;
    std::optional<asio::ip::tcp::socket> conn_;
    std::array<char, read_size> chunk_{};
    std::string head_;
    bool read_bad_ = false;
    std::optional<Result> accepted_;
    std::string reply_;
    std::optional<Result> result_;
};

} // namespace

std::string page_origin_of(std::string_view browser_url) {
    auto u = Url::parse(browser_url);
    if (!u) return "null";
    auto scheme = u->scheme();
    auto host = u->host();
    if (!scheme || !host) return "null";
    std::string sch = ascii_lower(*scheme);
    std::string_view default_port;
    if (sch == "https" || sch == "wss") default_port = "443";
    else if (sch == "http" || sch == "ws") default_port = "80";
    else if (sch == "ftp") default_port = "21";
    else return "null"; // not a special scheme: an opaque origin
    std::string out = sch + "://" + ascii_lower(*host);
    if (auto port = u->port(); port && *port != default_port) out += ":" + *port;
    return out;
}

std::string expected_host_of(std::string_view redirect_uri) {
    while (redirect_uri.starts_with("http://")) redirect_uri.remove_prefix(7);
    while (redirect_uri.ends_with(callback_path)) redirect_uri.remove_suffix(callback_path.size());
    return std::string(redirect_uri);
}

std::expected<SecretString, AuthErrorCode> parse_callback_query(std::string_view target, std::string_view expected_state,
                                                                std::string_view redirect_uri,
                                                                std::string_view expected_issuer) {
    const auto invalid = std::unexpected(AuthErrorCode::INVALID_CALLBACK);
    // At least the 15 bytes of "/auth/callback?" and at most 2048 bytes.
    if (target.size() < 15 || target.size() > 2048 || !target.starts_with("/auth/callback?")) return invalid;

    // The target is read against the redirect URI's origin, which must be a plain http host and port.
    std::string_view base = redirect_uri;
    while (base.ends_with(callback_path)) base.remove_suffix(callback_path.size());
    if (!base.starts_with("http://") || base.size() == 7 || base.substr(7).find_first_of("/?#@") != std::string_view::npos)
        return invalid;

    // The URL parser's view of the target after that origin:
    // tabs and line breaks vanish, trailing controls and spaces are cut off,
    // the path ends at "?" and a "#" starts a fragment.
    std::string url;
    for (char c : target)
        if (c != '\t' && c != '\n' && c != '\r') url.push_back(c);
    while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.pop_back();
    auto q = url.find('?');
    if (q == std::string::npos || url.substr(0, q) != callback_path) return invalid;
    // A '#' anywhere refuses the request, and the copy holding the code is wiped before returning.
    if (url.find('#') != std::string::npos) {
        wipe_string(url);
        return invalid;
    }
    std::string_view query = std::string_view(url).substr(q + 1);

    std::optional<SecretString> code, state, iss, error;
    int names = 0;
    bool bad = false;
    // Each known name may appear once; an unknown or repeated name stops the loop and refuses.
    for (std::string_view piece : split_at(query, "&")) {
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        SecretString name, value;
        append_percent_decoded(name, piece.substr(0, eq), true);
        if (eq != std::string_view::npos) append_percent_decoded(value, piece.substr(eq + 1), true);
        std::optional<SecretString>* slot = nullptr;
        if (name.view() == "code") slot = &code;
        else if (name.view() == "state") slot = &state;
        else if (name.view() == "iss") slot = &iss;
        else if (name.view() == "error") slot = &error;
        if (!slot || *slot) {
            bad = true;
            break;
        }
        *slot = std::move(value);
        ++names;
    }
    wipe_string(url);
    // Exactly three names: code, state and iss on success, or error, state and iss when the user
    // declined. Any other mix fails here or in the checks below.
    if (bad || names != 3) return invalid;
    if (!state || state->view() != expected_state || !iss || iss->view() != expected_issuer) return invalid;
    if (error && error->view() == "access_denied") return std::unexpected(AuthErrorCode::CANCELLED);
    // The code must be exactly 43 base64url characters.
    if (!code || code->size() != 43 || !is_base64url_text(code->view())) return invalid;
    return std::move(*code);
}

std::expected<SecretString, AuthErrorCode> check_callback_request(std::string_view received, std::string_view expected_host,
                                                                  std::string_view page_origin,
                                                                  std::string_view expected_state,
                                                                  std::string_view redirect_uri,
                                                                  std::string_view expected_issuer) {
    auto target = checked_head(received, expected_host, page_origin);
    if (!target) return std::unexpected(AuthErrorCode::INVALID_CALLBACK);
    return parse_callback_query(*target, expected_state, redirect_uri, expected_issuer);
}

std::expected<CallbackListener, AuthErrorCode> open_callback_listener() {
    // Every failure to open the listener is reported as NETWORK.
    const auto network = std::unexpected(AuthErrorCode::NETWORK);
    auto socket = listen_on_loopback();
    if (!socket) return network;
    CallbackListener l;
    // The hint of 1 matches the single thread that runs this context.
    l.io = std::make_shared<asio::io_context>(1);
    l.acceptor = std::make_unique<asio::ip::tcp::acceptor>(*l.io);
    asio::error_code ec;
    l.acceptor->assign(asio::ip::tcp::v4(), socket->fd, ec);
    // The acceptor did not take the descriptor, so it is closed here.
    if (ec) {
        close_socket(socket->fd);
        return network;
    }
    l.port = socket->port;
    return l;
}

std::expected<SecretString, AuthErrorCode> serve_callback(CallbackListener listener, const CallbackInputs& inputs,
                                                          const CallbackLimits& limits) {
    // The listener is consumed, and its socket is closed when the server is destroyed.
    CallbackServer server(std::move(listener), inputs, limits);
    return server.run();
}

} // namespace vade
