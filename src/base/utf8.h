// Bytes from outside read as UTF-8: checked, decoded, or made into text that
// can always be shown. Well-formed means what Unicode says: no overlong
// forms, no surrogates, nothing above U+10FFFF; noncharacters are allowed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vade {

bool valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each ill-formed part replaced by U+FFFD: one
// replacement per maximal subpart of a bad sequence (the Unicode
// recommendation), so "\xC3\x28" reads as U+FFFD then "(".
std::string utf8_lossy(std::string_view bytes);

// The text's scalar values, each with the byte offset it starts at; nothing
// when the bytes are not well-formed UTF-8.
struct Utf8Text {
    std::vector<char32_t> chars;
    std::vector<std::size_t> offsets;
};
std::optional<Utf8Text> decode_utf8(std::string_view bytes);

// The first `max_chars` scalar values of well-formed UTF-8 text (all of it
// when shorter); a character is never split.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

} // namespace vade
