#include "base/utf8.h"

#include <cstdint>
#include <limits>

#include <unicode/utf8.h>

namespace vade {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Walks the bytes with ICU's decoder, which steps over one maximal subpart
// of an ill-formed sequence at a time and reports it as a negative value.
// `each(c, start, end)` returns false to stop; returns whether it ran to the end.
// Texts beyond ICU's 32-bit lengths are not text we take.
template <typename Each>
bool for_each_code_point(std::string_view bytes, Each each) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (!each(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i))) return false;
    }
    return true;
}

} // namespace

bool valid_utf8(std::string_view bytes) {
    return for_each_code_point(bytes, [](UChar32 c, std::size_t, std::size_t) { return c >= 0; });
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    std::size_t copied = 0;
    for_each_code_point(bytes, [&](UChar32 c, std::size_t start, std::size_t end) {
        if (c >= 0) return true;
        if (out.empty()) out.reserve(bytes.size() + 16);
        out.append(bytes.substr(copied, start - copied));
        out.append(replacement);
        copied = end;
        return true;
    });
    if (copied == 0) return std::string(bytes);
    out.append(bytes.substr(copied));
    return out;
}

std::optional<Utf8Text> decode_utf8(std::string_view bytes) {
    Utf8Text out;
    bool whole = for_each_code_point(bytes, [&](UChar32 c, std::size_t start, std::size_t) {
        if (c < 0) return false;
        out.chars.push_back(static_cast<char32_t>(c));
        out.offsets.push_back(start);
        return true;
    });
    if (!whole) return std::nullopt;
    return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_chars) {
    // Well-formed text: every byte that is not a continuation byte starts a character.
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen == max_chars) return text.substr(0, i);
        ++seen;
    }
    return text;
}

std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

std::size_t utf16_length(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80) continue;
        n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

Utf8Step next_utf8(std::string_view bytes, std::size_t at) {
    // A sequence is at most four bytes: the window keeps ICU's 32-bit offsets small.
    const std::string_view window = bytes.substr(at, 4);
    const auto* s = reinterpret_cast<const std::uint8_t*>(window.data());
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(s, i, static_cast<std::int32_t>(window.size()), c);
    Utf8Step step;
    if (c >= 0) step.value = static_cast<char32_t>(c);
    step.next = at + static_cast<std::size_t>(i);
    return step;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace vade
