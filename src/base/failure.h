// The failure of a step that answers with a sentence: what a function
// returning std::expected<T, std::string> gives back when it stops.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vade {

inline std::unexpected<std::string> fail(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

} // namespace vade
