// An in-process remote analysis service over HTTPS on 127.0.0.1, hosted on a
// fake sign-in service's server (its own, or one a test shares with a real
// sign-in). Unscripted calls to "/v1/diagnostics/{method}" answer 200 with
// {"analysis": {"method", "input"}} echoing what was posted; tests queue
// scripted replies per method (status, headers, delays, oversized, cut or
// malformed bodies) and read the log of the calls.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_auth_service.h"

namespace vade::testing {

class FakeAnalysisService {
public:
    FakeAnalysisService();                                // on a server of its own
    explicit FakeAnalysisService(FakeAuthService& server); // beside a sign-in service

    // https://127.0.0.1:{port}/ : an origin the client accepts.
    std::string origin() const;
    const std::filesystem::path& ca_file() const { return server_->ca_file(); }
    FakeAuthService& server() { return *server_; }

    // The next call of `method` gets this reply.
    void push(const std::string& method, FakeReply reply);
    // Calls of the analysis service only, oldest first.
    std::vector<LoggedRequest> calls() const;

    static std::string path_of(const std::string& method) { return "/v1/diagnostics/" + method; }

private:
    void install();

    std::unique_ptr<FakeAuthService> own_;
    FakeAuthService* server_ = nullptr;
};

} // namespace vade::testing
