// Any bytes the phone side (or any local process) could send to a guided
// test's port, cut into pieces where the first byte says: the reader must
// decide each request with a fixed answer, a drop or a well-formed result
// for the session's own test, never fault, and never keep more than its
// limits allow.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "android/guided_test_server.h"

namespace {

constexpr std::string_view token = "0123456789abcdef0123456789abcdef";

std::optional<vade::GuidedTestAsset> assets(std::string_view path) {
    if (path == "/device-test.html" || path == "/assets/page.js") return vade::GuidedTestAsset{"x", "text/html"};
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;   // how the bytes arrive
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    vade::GuidedRequestReader reader(4321, std::string(token), "compass", assets);
    using Kind = vade::RequestStep::Kind;
    std::size_t fed = 0;
    vade::RequestStep step;
    while (fed < in.size()) {
        std::string_view next = in.substr(fed, piece);
        fed += next.size();
        step = reader.feed(next);
        if (step.kind != Kind::need_more) break;
        if (fed > vade::guided_head_cap + vade::guided_body_cap + 2 * vade::guided_read_piece) __builtin_trap();
    }
    if (step.kind == Kind::need_more) step = reader.peer_closed();
    if (step.kind == Kind::need_more) __builtin_trap();
    if (step.kind == Kind::answer && !step.answer.starts_with("HTTP/1.1 ")) __builtin_trap();
    if (step.kind == Kind::result) {
        const auto& r = *step.result;
        if (r.test != "compass" || r.note.size() > vade::guided_note_cap) __builtin_trap();
        if (r.status != "ok" && r.status != "attention" && r.status != "unavailable" && r.status != "manual")
            __builtin_trap();
        (void)vade::hardware_event_payload("tec", "sid", "compass", r);
    }
    // A decided reader refuses whatever else comes.
    if (reader.feed("x").kind != Kind::drop) __builtin_trap();
    return 0;
}
