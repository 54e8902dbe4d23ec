// Any bytes the page could send as a request: the strict reader, then the
// decoder, must answer a value or a message and never fault. The reader is
// our own scanner, so it is also held to the library's parser: it takes the
// same texts to the same values, and refuses only what the library refuses,
// or what it refuses on purpose (a repeated key, too deep a nesting).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "workspace/request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = vade::parse_json(text);
    auto library = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value) {
        if (library.is_discarded() || library != *value || library.dump() != value->dump()) __builtin_trap();
    } else {
        const bool on_purpose = value.error().starts_with("duplicate key") || value.error().starts_with("nesting deeper");
        if (!on_purpose && !library.is_discarded()) __builtin_trap();
        if (value.error().empty()) __builtin_trap();
        return 0;
    }
    auto request = vade::decode_request(*value);
    if (request) {
        (void)vade::operation_name(*request);
    } else if (request.error().empty()) {
        __builtin_trap(); // a refusal always says why
    }
    return 0;
}
