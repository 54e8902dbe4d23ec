// Any reply the sign-in or the analysis service could send: the first byte
// chooses the status, the second the head (media type, body state, request
// id), the rest is the body. The sign-in reader and its record readers answer
// a record or an error code; the analysis reader answers the `analysis` value
// or a sentence carrying the status. None faults.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "auth/auth_client.h"
#include "base/clock.h"
#include "records/analysis_client.h"

namespace {

using vade::fuzz::require;

constexpr long statuses[] = {200, 200, 200, 200, 400, 401, 403, 404, 409, 413, 422, 426,
                             429, 500, 502, 503, 504, 301, 204, 418, 599, 600, 0,   -1};
constexpr std::string_view media_types[] = {"application/json", "application/json; charset=utf-8",
                                            "Application/JSON", "text/html", "application/json\x01", ""};
constexpr vade::HttpResponse::Body body_states[] = {
    vade::HttpResponse::Body::complete, vade::HttpResponse::Body::complete, vade::HttpResponse::Body::too_large,
    vade::HttpResponse::Body::broken, vade::HttpResponse::Body::skipped};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    vade::HttpResponse reply;
    reply.status = statuses[data[0] % std::size(statuses)];
    const std::uint8_t head = data[1];
    if (auto media = media_types[head % std::size(media_types)]; !media.empty())
        reply.headers.emplace_back("content-type", std::string(media));
    reply.body_state = body_states[(head / 8) % std::size(body_states)];
    if (head & 0x80) reply.headers.emplace_back("x-request-id", "2f1c7c1e-9a0b-4d1e-8f3a-0c9b7a6d5e4f");
    const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
    if (reply.body_state == vade::HttpResponse::Body::complete) reply.body = vade::SecretString(body);

    if (auto tree = vade::read_json_reply(reply)) {
        require(reply.status == 200 && tree->get().is_object());
        if (auto tokens = vade::parse_token_response(tree->get())) (void)vade::check_token_response(std::move(*tokens));
        if (auto session = vade::parse_session_response(tree->get()))
            (void)vade::check_permissions(session->permissions);
        (void)vade::parse_logged_out(tree->get());
    }

    static constexpr std::string_view methods[] = {"analyzeIphone", "analyzeUart", "catalog", "upload"};
    auto analysis = vade::read_analysis_reply(reply, methods[data[0] / 32 % 4], vade::system_clock());
    if (analysis) {
        require(reply.status == 200);
    } else {
        require(!analysis.error().message.empty());
        require(analysis.error().status == (reply.status == 200 ? std::nullopt : std::optional<long>(reply.status)));
    }
    return 0;
}
