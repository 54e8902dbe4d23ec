// The text rules a saved record and a repair order are held to. Lengths count
// Unicode scalar values; white space is the Unicode White_Space property; a
// text that is not valid UTF-8 never passes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/white_space.h"

namespace vade {

// The customer and order number of a repair order's data, trimmed.
struct OrderFields {
    std::string customer;
    std::string number;
};

// Both fields are texts that, trimmed, hold 1 to 160 (customer) and 1 to 64
// (number) characters and no control character; nothing when `data` is not
// an object or either field breaks the rule.
std::optional<OrderFields> order_fields(const json& data);

// The title, trimmed, is not empty; untrimmed it has at most 240 characters,
// the target at most 256, and neither holds a control character.
bool title_and_target_ok(std::string_view title, std::string_view target);

// The title a repair order is listed under: "OS " (unless the number already
// starts with OS as a word of its own), the number, " · ", the customer.
std::string repair_order_title(std::string_view number, std::string_view customer);

} // namespace vade
