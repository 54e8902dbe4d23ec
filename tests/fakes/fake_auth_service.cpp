/*
 * Runs a TLS HTTP/1.1 server on loopback. An acceptor thread polls the listening socket and a stop
 * pipe, and starts one worker thread per connection; each worker reads one request, answers it and
 * closes. Each request is logged and shown to the hook, then answered by the first of: the path's
 * scripted queue, the fallback, or the built-in sign-in behaviour. That behaviour issues
 * authorization codes, rotates refresh tokens with replay by request id, checks bearer tokens and
 * records logouts. Shared state sits under mu_ and the worker list under threads_mu_; the
 * destructor signals the pipe and joins every thread before freeing sockets and the TLS context.
 */
#include "fakes/fake_auth_service.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include "base/ascii.h"
#include "base/form_urlencoded.h"

namespace vade::testing {
namespace {

// A status not listed, such as the 405 the analysis fallback sends, still goes out with the
// placeholder phrase "Status".
std::string reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// Base64url without padding: bits gather in v, and each full 6-bit group picks a letter; a
// leftover of 2 or 4 bits is shifted left to make one last letter. For 32 bytes, 256 bits give 42
// letters plus one from the 4 leftover bits, 43 in all. High bits of v may wrap away; only the
// pending low bits are read.
std::string b64url(const unsigned char* p, std::size_t n) {
    static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        v = v << 8 | p[i];
        bits += 8;
        while (bits >= 6) {
            out.push_back(a[v >> (bits - 6) & 63]);
            bits -= 6;
        }
    }
    if (bits > 0) out.push_back(a[v << (6 - bits) & 63]);
    return out;
}

// Returns an empty map when the target has no '?'. On a repeated name the last value wins, since
// each assignment overwrites.
std::map<std::string, std::string> query_of(std::string_view target) {
    std::map<std::string, std::string> q;
    auto p = target.find('?');
    if (p == std::string_view::npos) return q;
    for (auto& [name, value] : parse_form(target.substr(p + 1))) q[std::move(name)] = std::move(value);
    return q;
}

// Escaping quotes as well as markup keeps a name or value from ending the attribute it is written
// into.
std::string html_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// The sign-in page of a local demonstration: one button grants the code for
// the request's own parameters, carried over unchanged.
FakeReply authorize_page(const FakeAccount& account, const std::map<std::string, std::string>& query) {
    // Each query parameter becomes a hidden field, so the form's GET to the grant path carries the
    // same query on to grant_code.
    std::string fields;
    for (const auto& [name, value] : query)
        fields += "<input type=\"hidden\" name=\"" + html_escaped(name) + "\" value=\"" + html_escaped(value) + "\">\n";
    FakeReply r;
    r.content_type = "text/html; charset=utf-8";
    r.headers.emplace_back("Cache-Control", "no-store");
    // No form-action: browsers hold it against the redirect to the loopback callback too.
    r.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    r.body = "<!doctype html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Entrar (demonstração local)</title>"
             "<style>body{font-family:sans-serif;max-width:32em;margin:4em auto}button{font-size:1.2em;padding:.5em 1em}</style>"
             "</head><body>\n<h1>Serviço de entrada local</h1>\n"
             "<p>Este é um serviço de demonstração que roda neste computador. Nenhuma conta real é usada.</p>\n"
             "<form method=\"get\" action=\"/vade/authorize/grant\">\n" + fields +
             "<button type=\"submit\" id=\"entrar\">Entrar como " + html_escaped(account.name) + "</button>\n"
             "</form>\n</body></html>\n";
    return r;
}

// Sends at most 16384 bytes per SSL_write, so the length fits an int. A result of 0 or less, as
// with a closed peer, reports false instead of retrying.
bool write_all(SSL* ssl, std::string_view data) {
    while (!data.empty()) {
        int n = SSL_write(ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 16384)));
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

// Only status and body are set; content_type keeps the struct's application/json default.
FakeReply FakeReply::json(int status, std::string body) {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// The first header whose name matches ignoring ASCII case wins; nullopt when none does.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (ascii_iequals(n, name)) return v;
    return std::nullopt;
}

FakeAuthService::FakeAuthService() : FakeAuthService(FakeServerOptions{}) {}

FakeAuthService::FakeAuthService(FakeServerOptions options)
    : tls_(options.tls ? std::move(options.tls) : make_test_tls()), authorize_page_(options.authorize_page) {
    // A client that gives up mid-reply must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    // A certificate or key the context rejects throws before any socket is opened.
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate(ctx, tls_->cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, tls_->key.get()) != 1)
        throw std::runtime_error("fake service: TLS context");
    ctx_ = ctx;
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(options.port);
    int reuse = 1;
    // A fixed port is taken again at once after a stop, its old connections aside.
    if (listen_fd_ >= 0) ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("fake service: listen");
    // With port 0 the kernel picks the port; getsockname reads the chosen one back into port_.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The destructor writes a byte into this pipe to wake the acceptor's poll.
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("fake service: pipe");
    // The acceptor starts last, once every member it reads is set.
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeAuthService::~FakeAuthService() {
    // The flag is set before the pipe byte, so workers sleeping out a scripted delay also cut
    // their wait short.
    stopping_ = true;
    char b = 1;
    (void)!::write(stop_pipe_[1], &b, 1);
    // The acceptor is joined before the workers, so no worker can be added while the list is
    // walked.
    acceptor_.join();
    {
        std::lock_guard lock(threads_mu_);
        // A worker blocked in a read ends only when that read does, at the latest when the
        // socket's 180-second receive timeout fires.
        for (auto& w : workers_) w.thread.join();
    }
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
    // The context is freed only after every worker that could use it has been joined.
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string FakeAuthService::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
std::string FakeAuthService::authorize_url() const { return base_url() + "/vade/authorize"; }
const std::filesystem::path& FakeAuthService::ca_file() const { return tls_->ca_file; }

// Queues per exact path. Requests take replies from the front, so pushes are served in the order
// they were made.
void FakeAuthService::push(const std::string& path, FakeReply reply) {
    std::lock_guard lock(mu_);
    scripted_[path].push_back(std::move(reply));
}

// Replaces any earlier hook. answer copies it under mu_ and calls it outside the lock, so a hook
// may call back into this service.
void FakeAuthService::on_request(std::function<void(const LoggedRequest&)> hook) {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
}

// Like the hook, the fallback is called outside mu_.
void FakeAuthService::set_fallback(std::function<std::optional<FakeReply>(const LoggedRequest&)> fallback) {
    std::lock_guard lock(mu_);
    fallback_ = std::move(fallback);
}

void FakeAuthService::set_account(FakeAccount account) {
    std::lock_guard lock(mu_);
    account_ = std::move(account);
}

// 32 random bytes as 43 base64url characters. Its callers here hold mu_ while calling it.
std::string FakeAuthService::new_token() {
    unsigned char raw[32];
    RAND_bytes(raw, sizeof raw);
    return b64url(raw, sizeof raw);
}

// Stored with no paired access token. A refresh with it retires it and issues a new pair like any
// other.
std::string FakeAuthService::issue_refresh_token() {
    std::lock_guard lock(mu_);
    auto t = new_token();
    refresh_tokens_[t] = "";
    return t;
}

std::string FakeAuthService::issue_access_token() {
    std::lock_guard lock(mu_);
    auto t = new_token();
    access_tokens_.insert(t);
    return t;
}

// Only access tokens are dropped; refresh tokens stay live, so a client can still refresh to get a
// new access token.
void FakeAuthService::expire_access_tokens() {
    std::lock_guard lock(mu_);
    access_tokens_.clear();
}

// These getters return copies taken under the lock, so a test can read them while workers keep
// logging.
std::set<std::string> FakeAuthService::revoked() const {
    std::lock_guard lock(mu_);
    return revoked_;
}

std::vector<LoggedRequest> FakeAuthService::requests() const {
    std::lock_guard lock(mu_);
    return log_;
}

// Compares the path without its query, so a request to /vade/authorize?x=1 counts under
// /vade/authorize.
std::size_t FakeAuthService::count(const std::string& path) const {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(
        std::count_if(log_.begin(), log_.end(), [&](const LoggedRequest& r) { return r.path == path; }));
}

// Only the log is cleared; scripted replies, tokens and revocations stay.
void FakeAuthService::clear_log() {
    std::lock_guard lock(mu_);
    log_.clear();
}

void FakeAuthService::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        // A failed poll, such as one a signal interrupted, is simply retried.
        if (::poll(fds, 2, -1) < 0) continue;
        // Either the pipe byte or the flag ends the loop; a connection still waiting in the
        // backlog then is never accepted.
        if (fds[1].revents || stopping_) return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(threads_mu_);
        // Finished workers are joined and dropped before a new one starts, so a long run does not
        // keep one thread per past connection.
        std::erase_if(workers_, [](Worker& w) {
            if (!w.done->load()) return false;
            w.thread.join();
            return true;
        });
        // The flag is shared with the thread, so the list can tell finished workers apart without
        // blocking on a join.
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::thread([this, fd, done] {
                                serve(fd);
                                done->store(true);
                            }),
                            done});
    }
}

void FakeAuthService::serve(int fd) {
    // Only a client that hangs is cut: a loaded machine may be slow to send.
    timeval tv{180, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // SSL_accept runs the TLS handshake; when it fails, the socket is closed without a TLS
    // shutdown.
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    // finish(true) sends a TLS close_notify before closing; finish(false) closes abruptly, which
    // the client sees as a cut connection.
    auto finish = [&](bool clean) {
        if (clean) SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(fd);
    };
    if (SSL_accept(ssl) != 1) return finish(false);

    std::string data;
    char buf[4096];
    std::size_t head_end;
    // Reads until the blank line that ends the head. Past 64 KiB without one the connection is
    // dropped; the check comes before appending, so up to 4 KiB more may be held.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0 || data.size() > 65536) return finish(false);
        data.append(buf, static_cast<std::size_t>(n));
    }
    LoggedRequest req;
    req.at = std::chrono::steady_clock::now();
    std::string_view head(data.data(), head_end);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    // The method runs up to the first space and the target lies between the first and last spaces:
    // "GET /a?b HTTP/1.1" gives GET and /a?b, and the path cuts the target at '?' to /a.
    auto sp1 = request_line.find(' ');
    auto sp2 = request_line.rfind(' ');
    req.method = std::string(request_line.substr(0, sp1));
    req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    req.path = req.target.substr(0, req.target.find('?'));
    std::size_t content_length = 0;
    // Each header line splits at its first colon, with leading spaces trimmed from the value;
    // lines without a colon are skipped. Every header is logged as sent, and only Content-Length
    // changes how reading goes on.
    if (line_end != std::string_view::npos) {
        std::string_view rest = head.substr(line_end + 2);
        while (!rest.empty()) {
            auto e = rest.find("\r\n");
            auto line = rest.substr(0, e);
            auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string name(line.substr(0, colon));
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
                if (ascii_iequals(name, "content-length")) content_length = std::stoul(std::string(value));
                req.headers.emplace_back(std::move(name), std::string(value));
            }
            if (e == std::string_view::npos) break;
            rest.remove_prefix(e + 2);
        }
    }
    // Bytes read past the head start the body, and reading goes on until Content-Length is met.
    // Without that header the body is only what came with the head.
    req.body = data.substr(head_end + 4);
    while (req.body.size() < content_length) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) return finish(false);
        req.body.append(buf, static_cast<std::size_t>(n));
    }

    // The request is logged and answered before any delay, so a test sees it in the log while its
    // reply is still held back.
    FakeReply reply = answer(req);
    // Delays sleep in 5 ms steps and end early once the service is stopping, so destruction need
    // not wait out a long scripted delay.
    if (reply.delay.count() > 0) {
        auto until = std::chrono::steady_clock::now() + reply.delay;
        while (!stopping_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // drop closes after the request has been read and logged, with no reply bytes at all.
    if (reply.drop) return finish(false);

    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    if (reply.content_type) out += "Content-Type: " + *reply.content_type + "\r\n";
    for (const auto& [n, v] : reply.headers) out += n + ": " + v + "\r\n";
    if (reply.chunked) {
        out += "Transfer-Encoding: chunked\r\n";
    } else {
        // declared_length lets a test claim another size: claiming 100 for a 10-byte body leaves
        // the client finding the body shorter than declared.
        out += "Content-Length: " + std::to_string(reply.declared_length.value_or(reply.body.size())) + "\r\n";
    }
    // Every reply closes the connection, so each connection carries exactly one request.
    out += "Connection: close\r\n\r\n";
    if (!write_all(ssl, out)) return finish(false);
    if (reply.body_delay.count() > 0) {
        auto until = std::chrono::steady_clock::now() + reply.body_delay;
        while (!stopping_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string_view body = reply.body;
    // cut_after shortens only what is sent; Content-Length still declares the full body, so the
    // client sees the connection end early.
    if (reply.cut_after) body = body.substr(0, std::min(*reply.cut_after, body.size()));
    if (reply.chunked) {
        // A 20000-byte body goes out as chunks of 8192, 8192 and 3616 bytes, each as its size in
        // hex, CRLF, the data and CRLF. chunk_delay is waited before every chunk but the first.
        for (std::size_t i = 0; i < body.size(); i += 8192) {
            if (i > 0 && reply.chunk_delay.count() > 0) {
                auto until = std::chrono::steady_clock::now() + reply.chunk_delay;
                while (!stopping_ && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            auto piece = body.substr(i, 8192);
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            if (!write_all(ssl, size) || !write_all(ssl, piece) || !write_all(ssl, "\r\n")) return finish(false);
        }
        // A cut chunked body ends without the zero-length last chunk, so it cannot pass as
        // complete.
        if (reply.cut_after) return finish(false);
        write_all(ssl, "0\r\n\r\n");
    } else {
        if (!write_all(ssl, body)) return finish(false);
        if (reply.cut_after) return finish(false);
    }
    finish(true);
}

// The lock is released around the hook, so a hook may read the log, which already holds this
// request. A path whose queue has been emptied counts as unscripted, and a fallback returning
// nullopt passes the request on to the default behaviour.
FakeReply FakeAuthService::answer(const LoggedRequest& req) {
    std::function<void(const LoggedRequest&)> hook;
    {
        std::lock_guard lock(mu_);
        log_.push_back(req);
        hook = hook_;
    }
    if (hook) hook(req);
    std::function<std::optional<FakeReply>(const LoggedRequest&)> fallback;
    {
        std::lock_guard lock(mu_);
        auto it = scripted_.find(req.path);
        if (it != scripted_.end() && !it->second.empty()) {
            FakeReply r = std::move(it->second.front());
            it->second.pop_front();
            return r;
        }
        fallback = fallback_;
    }
    if (fallback)
        if (auto r = fallback(req)) return std::move(*r);
    return answer_default(req);
}

// Called with mu_ held by answer_default. The code remembers the PKCE challenge and redirect URI
// from the authorize request, with missing parameters stored as empty strings; the redirect
// carries code, state and iss.
FakeReply FakeAuthService::grant_code(const std::map<std::string, std::string>& q) {
    auto value = [&](const char* name) {
        auto it = q.find(name);
        return it == q.end() ? std::string() : it->second;
    };
    std::string code = new_token();
    codes_[code] = {value("code_challenge"), value("redirect_uri")};
    FakeReply r;
    r.status = 302;
    // No Content-Type is sent, and the 302 has no body.
    r.content_type.reset();
    r.headers.emplace_back("Location", value("redirect_uri") + "?code=" + code + "&state=" +
                                           form_urlencode(value("state")) + "&iss=" + form_urlencode(base_url()));
    return r;
}

FakeReply FakeAuthService::answer_default(const LoggedRequest& req) {
    using nlohmann::json;
    // mu_ is held for the whole answer, so token maps, codes and the account are read and changed
    // as one step.
    std::lock_guard lock(mu_);
    // Empty when the header is missing or lacks the "Bearer " prefix; no issued token is empty, so
    // that never passes a check.
    auto bearer = [&]() -> std::string {
        auto h = req.header("Authorization");
        if (!h || !h->starts_with("Bearer ")) return "";
        return h->substr(7);
    };
    // Each call makes a new access and refresh pair and records the refresh as live. The expiry
    // fields come from the account; no clock is kept here, so tokens stop working only by
    // rotation, expire_access_tokens or logout.
    auto issue = [&]() {
        std::string access = new_token(), refresh = new_token();
        access_tokens_.insert(access);
        refresh_tokens_[refresh] = access;
        json t = {{"token_type", "Bearer"},          {"scope", "vade:session"},
                  {"access_token", access},          {"refresh_token", refresh},
                  {"expires_in", account_.expires_in}, {"refresh_expires_in", account_.refresh_expires_in}};
        return t.dump();
    };

    // Without the page option the authorize request redirects with a code at once; with it, the
    // page is served and the code is granted only when its form is sent to /vade/authorize/grant.
    if (req.method == "GET" && req.path == "/vade/authorize") {
        if (authorize_page_) return authorize_page(account_, query_of(req.target));
        return grant_code(query_of(req.target));
    }
    if (authorize_page_ && req.method == "GET" && req.path == "/vade/authorize/grant") return grant_code(query_of(req.target));
    if (req.method == "POST" && req.path == "/auth/vade/token") {
        json body = json::parse(req.body, nullptr, false);
        if (!body.is_object()) return FakeReply::json(400, R"({"error":"invalid_request"})");
        std::string grant = body.value("grant_type", "");
        // A (token, request id) pair already answered gets the same body again. A token no longer
        // live but seen with another id was rotated and gets 409; one never seen gets 401.
        // Example: R with id A gives 200 and a new R2; R with A again repeats that 200; R with B
        // gives 409.
        if (grant == "refresh_token") {
            std::string refresh = body.value("refresh_token", "");
            std::string request_id = body.value("request_id", "");
            if (auto replay = replays_.find({refresh, request_id}); replay != replays_.end())
                return FakeReply::json(200, replay->second);
            if (!refresh_tokens_.contains(refresh)) {
                bool rotated = std::any_of(replays_.begin(), replays_.end(),
                                           [&](const auto& r) { return r.first.first == refresh; });
                return FakeReply::json(rotated ? 409 : 401, R"({"error":"invalid_grant"})");
            }
            // The token is retired before the new pair is issued, so each refresh token is spent
            // once.
            refresh_tokens_.erase(refresh);
            std::string reply = issue();
            replays_[{refresh, request_id}] = reply;
            return FakeReply::json(200, reply);
        }
        // The code is erased whether or not the check passes, so it allows one attempt. The
        // verifier is hashed with SHA-256, encoded as base64url and compared with the stored
        // challenge, and redirect_uri must equal the one from the authorize request.
        if (grant == "authorization_code") {
            auto it = codes_.find(body.value("code", ""));
            if (it == codes_.end()) return FakeReply::json(400, R"({"error":"invalid_grant"})");
            std::string verifier = body.value("code_verifier", "");
            unsigned char digest[32];
            SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
            bool ok = b64url(digest, 32) == it->second.first && body.value("redirect_uri", "") == it->second.second;
            codes_.erase(it);
            if (!ok) return FakeReply::json(400, R"({"error":"invalid_grant"})");
            return FakeReply::json(200, issue());
        }
        return FakeReply::json(400, R"({"error":"unsupported_grant_type"})");
    }
    if (req.method == "GET" && req.path == "/auth/vade/me") {
        // The profile needs a live bearer; profile_json is nested under "profile" only when
        // non-empty.
        if (!access_tokens_.contains(bearer())) return FakeReply::json(401, R"({"error":"unauthorized"})");
        json user = {{"id", account_.id}, {"name", account_.name}, {"email", account_.email}};
        if (!account_.profile_json.empty()) user["profile"] = json::parse(account_.profile_json);
        json reply = {{"user", user}, {"client_id", "ruzozivev-desktop"}, {"permissions", account_.permissions}};
        return FakeReply::json(200, reply.dump());
    }
    // Logout succeeds even for an unknown or missing token, and the given value, empty included,
    // goes into revoked.
    if (req.method == "POST" && req.path == "/auth/vade/logout") {
        json body = json::parse(req.body, nullptr, false);
        std::string refresh = body.is_object() ? body.value("refresh_token", "") : "";
        refresh_tokens_.erase(refresh);
        revoked_.insert(refresh);
        return FakeReply::json(200, R"({"success":true})");
    }
    // Any id after the prefix gets the account's avatar bytes, with its own content type.
    if (req.method == "GET" && req.path.starts_with("/auth/vade/avatar/")) {
        if (!access_tokens_.contains(bearer())) return FakeReply::json(401, R"({"error":"unauthorized"})");
        FakeReply r;
        r.content_type = account_.avatar_type;
        r.body = account_.avatar_bytes;
        return r;
    }
    // Anything else, including a known path with another method, is 404.
    return FakeReply::json(404, R"({"error":"not_found"})");
}

} // namespace vade::testing
