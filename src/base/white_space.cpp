/*
 * Trims and splits UTF-8 text at Unicode white space by decoding one character at a time with ICU,
 * so multi-byte spaces are recognized and ill-formed bytes, which decode to a negative value,
 * count as non-space. trim_white_space scans forward for the start and backward for the end,
 * split_white_space scans forward for word boundaries, and trimmed_lines trims each line from
 * split_lines and drops the empty ones.
 */
#include "base/white_space.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/lines.h"

namespace vade {
namespace {

// The length of the white space character at `at`, or 0.
std::size_t space_at(std::string_view text, std::size_t at) {
    std::int32_t i = static_cast<std::int32_t>(at);
    const auto n = static_cast<std::int32_t>(text.size());
    UChar32 c;
    // U8_NEXT moves i past one character and sets c negative on an ill-formed sequence; for
    // U+3000, three bytes long, this returns 3.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, n, c);
    return c >= 0 && u_isUWhiteSpace(c) ? static_cast<std::size_t>(i) - at : 0;
}

// The length of the white space character that ends just before `end`, or 0.
std::size_t space_before(std::string_view text, std::size_t end) {
    std::int32_t i = static_cast<std::int32_t>(end);
    UChar32 c;
    U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, i, c);
    return c >= 0 && u_isUWhiteSpace(c) ? end - static_cast<std::size_t>(i) : 0;
}

} // namespace

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t n = space_at(text, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = text.size();
    // Stopping at begin keeps the backward scan from re-crossing spaces already skipped; all-space
    // text returns an empty view.
    while (end > begin) {
        std::size_t n = space_before(text, end);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0, start = 0;
    bool in_word = false;
    while (i < text.size()) {
        std::size_t n = space_at(text, i);
        if (n > 0) {
            if (in_word) out.push_back(text.substr(start, i - start));
            in_word = false;
            i += n;
        } else {
            if (!in_word) start = i;
            in_word = true;
            // A single byte is enough: a continuation byte decodes as ill-formed, never as space,
            // so a multi-byte word is never split inside.
            ++i;
        }
    }
    if (in_word) out.push_back(text.substr(start));
    return out;
}

std::vector<std::string_view> trimmed_lines(std::string_view text) {
    std::vector<std::string_view> out;
    for (auto line : split_lines(text))
        if (line = trim_white_space(line); !line.empty()) out.push_back(line);
    return out;
}

} // namespace vade
