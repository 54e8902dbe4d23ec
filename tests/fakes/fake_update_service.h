// An in-process update service over HTTPS on 127.0.0.1, hosted on a fake
// sign-in service's server: the feed answers the published envelope, each
// object path the bytes put there. Tests queue scripted replies per path
// (404, 500, wrong lengths, cut bodies, slow heads) and read the log.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_auth_service.h"

namespace vade::testing {

class FakeUpdateService {
public:
    FakeUpdateService();                                // on a server of its own
    explicit FakeUpdateService(FakeAuthService& server); // beside other fakes

    // https://127.0.0.1:{port}/ : an origin the client accepts.
    std::string origin() const;
    const std::filesystem::path& ca_file() const { return server_->ca_file(); }
    FakeAuthService& server() { return *server_; }

    // The feed answers these bytes from now on (404 before the first).
    void publish(std::string envelope);
    // The object of these bytes answers them, under their SHA-256.
    void put_object(std::string bytes);
    // The next request of that object gets this reply instead.
    void push_object(const std::string& sha256, FakeReply reply);
    void push_feed(FakeReply reply);

    // Requests of the update service only, oldest first.
    std::vector<LoggedRequest> requests() const;

    std::string feed_path = "/v1/stable/linux-x64/latest.json";
    static std::string object_path(const std::string& sha256) { return "/v1/objects/" + sha256 + "/app.exe"; }

private:
    void install();

    std::unique_ptr<FakeAuthService> own_;
    FakeAuthService* server_ = nullptr;
    struct Content {
        std::mutex mu;
        std::optional<std::string> feed;
        std::map<std::string, std::string> objects; // path -> bytes
    };
    std::shared_ptr<Content> content_ = std::make_shared<Content>();
};

} // namespace vade::testing
