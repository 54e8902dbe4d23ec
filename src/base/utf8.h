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
// when shorter); a character is never split. In other text every byte that
// does not continue a sequence counts as the start of a character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

// The number of scalar values of well-formed UTF-8 text, counted as
// utf8_prefix counts them.
std::size_t utf8_length(std::string_view text);

// The UTF-16 code units well-formed UTF-8 text takes: two for each scalar
// value above U+FFFF.
std::size_t utf16_length(std::string_view text);

// One step through UTF-8 bytes: the scalar value that starts at the offset
// and the offset after it. An ill-formed sequence has no value and is
// stepped over as one maximal subpart, as utf8_lossy replaces it.
struct Utf8Step {
    std::optional<char32_t> value;
    std::size_t next = 0;
};
Utf8Step next_utf8(std::string_view bytes, std::size_t at);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

// The C0 and C1 control characters and DEL.
constexpr bool is_control_char(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Unicode properties the text rules use: Alphabetic, and the numbers (the
// general categories Nd, Nl and No).
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);

} // namespace vade
