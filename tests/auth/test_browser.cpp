#include "auth/test_browser.h"

#include <thread>

#include "base/form_urlencoded.h"
#include "fakes/fake_auth_service.h"
#include "platform/http_client.h"
#include "support/loopback_client.h"

namespace vade::testing {

RawReply raw_request(std::uint16_t port, const std::vector<std::string>& pieces, std::chrono::milliseconds pause,
                     bool close_write) {
    RawReply r;
    LoopbackClient client(port);
    // A refused connection returns connected false with no bytes, so a test can tell it apart from
    // a server that accepted and sent nothing.
    if (!client.connected()) return r;
    r.connected = true;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The pause falls only between pieces: three pieces with a 50 ms pause wait twice, never
        // before the first send.
        if (i > 0 && pause.count() > 0) std::this_thread::sleep_for(pause);
        client.send(pieces[i]);
    }
    // Half-closing tells the server the request has ended while the reply can still be read.
    if (close_write) client.close_sending();
    // The read is bounded by hang_bound, so a server that never closes yields whatever arrived
    // instead of hanging the test.
    r.bytes = client.read_until_close(hang_bound).bytes;
    return r;
}

RawReply raw_request(std::uint16_t port, const std::string& bytes) {
    return raw_request(port, std::vector<std::string>{bytes});
}

std::string get_head(std::uint16_t port, const std::string& target, const std::vector<std::string>& extra) {
    std::string h = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& line : extra) h += line + "\r\n";
    return h + "\r\n";
}

std::string AuthorizeQuery::get(const std::string& key) const {
    // With a repeated key the first pair wins; an absent key gives an empty string.
    for (const auto& [k, v] : pairs)
        if (k == key) return v;
    return {};
}

std::uint16_t AuthorizeQuery::port() const {
    std::string uri = get("redirect_uri"); // http://127.0.0.1:{port}/auth/callback
    auto colon = uri.rfind(':');
    return static_cast<std::uint16_t>(std::stoi(uri.substr(colon + 1)));
}

AuthorizeQuery parse_authorize_url(const std::string& url) {
    AuthorizeQuery q;
    auto at = url.find('?');
    // A URL with no '?' yields no pairs.
    if (at == std::string::npos) return q;
    q.pairs = parse_form(std::string_view(url).substr(at + 1));
    return q;
}

std::optional<RawReply> TestBrowser::visit(const std::string& authorize_url) {
    HttpClientSettings settings;
    settings.user_agent = "vade-test-browser";
    settings.ca_file = ca_file_;
    auto client = HttpClient::create(settings);
    if (!client) return std::nullopt;
    HttpRequest request;
    request.url = authorize_url;
    auto reply = client->send(request, BodyPolicy{});
    // Only a 302 is followed; a failed send or any other status returns nothing.
    if (!reply || reply->status != 302) return std::nullopt;
    auto location = reply->header("location");
    const std::string prefix = "http://127.0.0.1:";
    if (!location || !location->starts_with(prefix)) return std::nullopt;
    std::string rest = location->substr(prefix.size());
    auto slash = rest.find('/');
    auto port = static_cast<std::uint16_t>(std::stoi(rest.substr(0, slash)));
    return raw_request(port, get_head(port, rest.substr(slash), {"Accept: text/html"}));
}

std::expected<void, std::string> BrowserOpener::open(const std::string& url) {
    {
        std::lock_guard lock(mu_);
        opened_.push_back(url);
        // The URL is recorded before the simulated failure, so tests still see the attempt.
        if (fail_) return std::unexpected(std::string("no browser"));
        if (!follow_) return {};
    }
    // The visit runs without the lock, so opened() and last_reply() on other threads are not held
    // up while the request is in flight.
    auto reply = browser_.visit(url);
    std::lock_guard lock(mu_);
    // A failed visit also replaces last_, so last_reply always reflects the latest visit.
    last_ = std::move(reply);
    return {};
}

std::vector<std::string> BrowserOpener::opened() const {
    std::lock_guard lock(mu_);
    return opened_;
}

std::optional<RawReply> BrowserOpener::last_reply() const {
    std::lock_guard lock(mu_);
    return last_;
}

} // namespace vade::testing
