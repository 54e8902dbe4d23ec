/*
 * Serves the update feed and content objects from a fallback handler on a fake sign-in server,
 * over one mutex-guarded Content that the handler and the test's publish and put_object calls
 * share while requests run. Replies queued with push_object and push_feed go to the server and, as
 * the header says, answer the next request of that path instead. The request log is the server's,
 * filtered here down to feed and object paths.
 */
#include "fakes/fake_update_service.h"

#include "base/sha256.h"

namespace vade::testing {

namespace {
constexpr std::string_view objects_prefix = "/v1/objects/";

FakeReply bytes_reply(int status, std::string body) {
    FakeReply r;
    r.status = status;
    r.content_type = "application/octet-stream";
    r.body = std::move(body);
    return r;
}
} // namespace

FakeUpdateService::FakeUpdateService() : own_(std::make_unique<FakeAuthService>()), server_(own_.get()) { install(); }

FakeUpdateService::FakeUpdateService(FakeAuthService& server) : server_(&server) { install(); }

void FakeUpdateService::install() {
    // The shared Content is captured by its shared_ptr, so the handler keeps it alive for as long
    // as the server holds the handler. feed_path is read through this on each request, so changing
    // it later still takes effect.
    server_->set_fallback([this, content = content_](const LoggedRequest& req) -> std::optional<FakeReply> {
        std::lock_guard lock(content->mu);
        if (req.path == feed_path) {
            if (!content->feed) return bytes_reply(404, "");
            auto reply = FakeReply::json(200, *content->feed);
            return reply;
        }
        // Any path other than the feed or an object is left to the server's other handling.
        if (!req.path.starts_with(objects_prefix)) return std::nullopt;
        auto found = content->objects.find(req.path);
        if (found == content->objects.end()) return bytes_reply(404, "");
        return bytes_reply(200, found->second);
    });
}

std::string FakeUpdateService::origin() const { return server_->base_url() + "/"; }

void FakeUpdateService::publish(std::string envelope) {
    std::lock_guard lock(content_->mu);
    content_->feed = std::move(envelope);
}

void FakeUpdateService::put_object(std::string bytes) {
    // The path is built from the bytes' own hash before the lock is taken, so the object can only
    // be found under its SHA-256.
    std::string path = object_path(sha256_hex(bytes));
    std::lock_guard lock(content_->mu);
    content_->objects[path] = std::move(bytes);
}

void FakeUpdateService::push_object(const std::string& sha256, FakeReply reply) {
    server_->push(object_path(sha256), std::move(reply));
}

void FakeUpdateService::push_feed(FakeReply reply) { server_->push(feed_path, std::move(reply)); }

// The server's log is filtered down to the feed and object paths.
std::vector<LoggedRequest> FakeUpdateService::requests() const {
    std::vector<LoggedRequest> out;
    for (auto& r : server_->requests())
        if (r.path == feed_path || r.path.starts_with(objects_prefix)) out.push_back(std::move(r));
    return out;
}

} // namespace vade::testing
