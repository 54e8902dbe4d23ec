// An in-process sign-in service over HTTPS on 127.0.0.1 (an ephemeral port,
// a test CA made at start). By default it behaves like the real service
// (tokens rotate, the profile needs a live access token, logout revokes);
// tests queue scripted replies per path (status, headers, body, delays,
// broken bodies, false lengths) and read the log of every request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/test_tls.h"

namespace vade::testing {

struct FakeReply {
    int status = 200;
    std::optional<std::string> content_type = "application/json"; // none: no Content-Type header at all
    std::vector<std::pair<std::string, std::string>> headers;      // further headers, in order
    std::string body;
    std::optional<std::uint64_t> declared_length; // Content-Length to claim; default the body's size
    bool chunked = false;                         // no Content-Length; the body in chunks
    std::chrono::milliseconds chunk_delay{0};     // chunked: between one chunk and the next
    std::optional<std::size_t> cut_after;         // send this many body bytes, then drop the connection
    std::chrono::milliseconds delay{0};           // before the head is written
    std::chrono::milliseconds body_delay{0};      // between the head and the body
    bool drop = false;                            // close the connection without a reply

    static FakeReply json(int status, std::string body);
};

struct LoggedRequest {
    std::string method;
    std::string target; // path and query as sent
    std::string path;   // without the query
    std::vector<std::pair<std::string, std::string>> headers; // as sent, in order
    std::string body;
    std::chrono::steady_clock::time_point at;

    std::optional<std::string> header(std::string_view name) const; // case-insensitive
};

struct FakeAccount {
    std::string id = "0b7f3a52-6f1c-4c7e-9a8e-2d1f5c3b9a10";
    std::string name = "Ana Técnica";
    std::string email = "ana@oficina.test";
    std::string profile_json = R"({"surname":"Souza","login":"ana","avatar_id":"5d4c3b2a-1f0e-4d9c-8b7a-695847362514"})";
    std::vector<std::string> permissions = {"vade:session"};
    std::uint64_t expires_in = 300;
    std::uint64_t refresh_expires_in = 30 * 24 * 3600;
    std::string avatar_type = "image/png";
    std::string avatar_bytes = std::string("\x89PNG\r\n\x1a\n", 8);
};

struct FakeServerOptions {
    std::uint16_t port = 0;       // 0: an ephemeral port
    std::shared_ptr<TestTls> tls; // none: a throw-away test CA made at start
    // The authorize request answers a page with a button that grants the
    // code (a person signs in through a browser) instead of granting at once.
    bool authorize_page = false;
};

class FakeAuthService {
public:
    FakeAuthService();
    explicit FakeAuthService(FakeServerOptions options);
    ~FakeAuthService();
    FakeAuthService(const FakeAuthService&) = delete;
    FakeAuthService& operator=(const FakeAuthService&) = delete;

    std::string base_url() const;                 // https://127.0.0.1:{port}
    std::string authorize_url() const;            // base_url() + "/vade/authorize"
    const std::filesystem::path& ca_file() const; // the CA clients must trust
    std::uint16_t port() const { return port_; }

    // Scripted replies are used first, in order, for a request to that path.
    void push(const std::string& path, FakeReply reply);
    // Called when a request arrives, before it is answered (e.g. to read the vault at that moment).
    void on_request(std::function<void(const LoggedRequest&)> hook);
    // Answers what no scripted reply covers, before the sign-in behaviour
    // does (another service hosted on the same server); nullopt passes on.
    void set_fallback(std::function<std::optional<FakeReply>(const LoggedRequest&)> fallback);

    // The default behaviour's account and its live tokens.
    void set_account(FakeAccount account);
    // A refresh token the service accepts, as if issued by an earlier sign-in.
    std::string issue_refresh_token();
    // A live access token (for tests of the requests that need a bearer).
    std::string issue_access_token();
    // Makes every access token issued so far refused (401 on the profile).
    void expire_access_tokens();
    std::set<std::string> revoked() const;

    std::vector<LoggedRequest> requests() const;
    std::size_t count(const std::string& path) const;
    void clear_log();

private:
    struct Conn;
    void accept_loop();
    void serve(int fd);
    FakeReply answer(const LoggedRequest& req);
    FakeReply answer_default(const LoggedRequest& req);
    FakeReply grant_code(const std::map<std::string, std::string>& query);
    std::string new_token();

    std::shared_ptr<TestTls> tls_;
    bool authorize_page_ = false;
    void* ctx_ = nullptr; // SSL_CTX
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex threads_mu_;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers_; // ended ones are joined as new ones start (a long-running stand-in)

    mutable std::mutex mu_;
    std::map<std::string, std::deque<FakeReply>> scripted_;
    std::function<void(const LoggedRequest&)> hook_;
    std::function<std::optional<FakeReply>(const LoggedRequest&)> fallback_;
    std::vector<LoggedRequest> log_;
    FakeAccount account_;
    std::map<std::string, std::string> refresh_tokens_;                 // live refresh token -> its access token
    std::map<std::pair<std::string, std::string>, std::string> replays_; // (refresh, request_id) -> reply body
    std::set<std::string> access_tokens_;
    std::set<std::string> revoked_;
    std::map<std::string, std::pair<std::string, std::string>> codes_;  // code -> (challenge, redirect_uri)
    std::uint64_t counter_ = 0;
};

} // namespace vade::testing
