/*
 * Hosts a fake analysis service on a FakeAuthService server by installing the server's fallback,
 * which answers requests under /v1/diagnostics/ that no scripted reply covers. Requests to any
 * other path pass on to the sign-in behaviour. calls narrows the server's shared request log to
 * that prefix.
 */
#include "fakes/fake_analysis_service.h"

#include <nlohmann/json.hpp>

namespace vade::testing {

namespace {
constexpr std::string_view prefix = "/v1/diagnostics/";
}

// own_ is declared before server_, so it already exists when its pointer is taken.
FakeAnalysisService::FakeAnalysisService() : own_(std::make_unique<FakeAuthService>()), server_(own_.get()) {
    install();
}

FakeAnalysisService::FakeAnalysisService(FakeAuthService& server) : server_(&server) { install(); }

void FakeAnalysisService::install() {
    // set_fallback replaces any fallback already on the server.
    server_->set_fallback([](const LoggedRequest& req) -> std::optional<FakeReply> {
        if (!req.path.starts_with(prefix)) return std::nullopt;
        if (req.method != "POST") return FakeReply::json(405, R"({"error":{"code":"INVALID_REQUEST"}})");
        auto input = nlohmann::json::parse(req.body, nullptr, false);
        if (input.is_discarded()) return FakeReply::json(400, R"({"error":{"code":"INVALID_REQUEST"}})");
        // The path /v1/diagnostics/scan with body {"a":1} answers
        // {"analysis":{"method":"scan","input":{"a":1}}}.
        nlohmann::json reply = {{"analysis", {{"method", req.path.substr(prefix.size())}, {"input", input}}}};
        return FakeReply::json(200, reply.dump());
    });
}

std::string FakeAnalysisService::origin() const { return server_->base_url() + "/"; }

void FakeAnalysisService::push(const std::string& method, FakeReply reply) {
    server_->push(path_of(method), std::move(reply));
}

std::vector<LoggedRequest> FakeAnalysisService::calls() const {
    std::vector<LoggedRequest> out;
    for (auto& r : server_->requests())
        if (r.path.starts_with(prefix)) out.push_back(std::move(r));
    return out;
}

} // namespace vade::testing
