// Any bytes the page could send as a request: the strict reader, then the
// decoder, must answer a value or a message and never fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "workspace/request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = vade::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    auto request = vade::decode_request(*value);
    if (request) {
        (void)vade::operation_name(*request);
    } else if (request.error().empty()) {
        __builtin_trap(); // a refusal always says why
    }
    return 0;
}
