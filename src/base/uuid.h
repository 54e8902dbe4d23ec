// The shape of a UUID's text: 36 characters, hexadecimal digits in groups of
// 8-4-4-4-12 joined by hyphens, either letter case. Version and variant bits
// are not looked at: ids from outside are only quoted, never interpreted.
#pragma once

#include <string_view>

#include "base/hex.h"

namespace vade {

constexpr bool is_uuid_text(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !is_hex_digit(text[i])) return false;
    }
    return true;
}

} // namespace vade
