// Any bytes a local process could send to the sign-in callback port: the
// head check and the query reader must answer a well-formed code, a
// cancellation or a refusal, and never fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "auth/callback_server.h"
#include "base/base64.h"

namespace {

constexpr std::string_view expected_host = "127.0.0.1:41234";
constexpr std::string_view page_origin = "https://auth.test:8443";
constexpr std::string_view state = "c3RhdGVzdGF0ZXN0YXRlc3RhdGVzdGF0ZXN0YXRlc3R";
constexpr std::string_view redirect_uri = "http://127.0.0.1:41234/auth/callback";
constexpr std::string_view issuer = "https://api.test";

void check(const std::expected<vade::SecretString, vade::AuthErrorCode>& r) {
    if (r) {
        if (r->size() != 43 || !vade::is_base64url_text(r->view())) __builtin_trap();
    } else if (r.error() != vade::AuthErrorCode::INVALID_CALLBACK && r.error() != vade::AuthErrorCode::CANCELLED) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    check(vade::check_callback_request(in, expected_host, page_origin, state, redirect_uri, issuer));
    // The query reader on its own, as if the head had passed.
    check(vade::parse_callback_query(in, state, redirect_uri, issuer));
    return 0;
}
