// Bytes from outside read as UTF-8 text that can always be shown.
#pragma once

#include <string>
#include <string_view>

namespace vade {

// The bytes as UTF-8, each ill-formed part replaced by U+FFFD: one
// replacement per maximal subpart of a bad sequence (the Unicode
// recommendation), so "\xC3\x28" reads as U+FFFD then "(".
std::string utf8_lossy(std::string_view bytes);

} // namespace vade
