// Plays the system browser for sign-in tests: opens the authorize page of the
// fake sign-in service, follows its redirect back to the loopback callback
// with a plain HTTP/1.1 request, and keeps what came back. Also sends raw
// requests to the loopback port, for callbacks no real browser would send.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace vade::testing {

struct RawReply {
    bool connected = false;
    std::string bytes; // everything received until the server closed (or the wait ran out)
    std::string status_line() const { return bytes.substr(0, bytes.find("\r\n")); }
    std::string body() const {
        auto at = bytes.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : bytes.substr(at + 4);
    }
};

// Connects to 127.0.0.1:port, sends the bytes (in pieces, with a pause
// between them, when asked), closes its sending side when asked, then reads
// until the server closes.
RawReply raw_request(std::uint16_t port, const std::vector<std::string>& pieces,
                     std::chrono::milliseconds pause = std::chrono::milliseconds(0), bool close_write = false);
RawReply raw_request(std::uint16_t port, const std::string& bytes);

// "GET {target} HTTP/1.1" with Host 127.0.0.1:{port} and further header lines.
std::string get_head(std::uint16_t port, const std::string& target, const std::vector<std::string>& extra = {});

// The parts of an authorize URL the tests look at.
struct AuthorizeQuery {
    std::vector<std::pair<std::string, std::string>> pairs; // decoded, in order
    std::string get(const std::string& key) const;
    std::uint16_t port() const; // of the redirect URI
};
AuthorizeQuery parse_authorize_url(const std::string& url);

class TestBrowser {
public:
    explicit TestBrowser(std::filesystem::path ca_file) : ca_file_(std::move(ca_file)) {}

    // GET on the authorize page; a redirect to the loopback is followed.
    // Returns the loopback's reply, or nothing when no redirect came back.
    std::optional<RawReply> visit(const std::string& authorize_url);

private:
    std::filesystem::path ca_file_;
};

// The opener the sign-in gets: records every URL and, unless told otherwise,
// lets the test browser visit it at once.
class BrowserOpener final : public Opener {
public:
    explicit BrowserOpener(TestBrowser& browser) : browser_(browser) {}
    std::expected<void, std::string> open(const std::string& url) override;

    std::vector<std::string> opened() const;
    std::optional<RawReply> last_reply() const;
    void fail(bool on) { fail_ = on; }
    void follow(bool on) { follow_ = on; }

private:
    TestBrowser& browser_;
    mutable std::mutex mu_;
    std::vector<std::string> opened_;
    std::optional<RawReply> last_;
    std::atomic<bool> fail_{false};
    std::atomic<bool> follow_{true};
};

} // namespace vade::testing
