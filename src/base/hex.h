// Hexadecimal text of bytes: lowercase when written, either case when read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vade {

inline constexpr char hex_digits[] = "0123456789abcdef";

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(hex_digits[b >> 4]);
        out.push_back(hex_digits[b & 0x0f]);
    }
    return out;
}

// The digit's value, or -1 when `c` is not a hexadecimal digit.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }

// Every character a hexadecimal digit (true for the empty text).
constexpr bool is_hex_text(std::string_view text) { return std::all_of(text.begin(), text.end(), is_hex_digit); }

} // namespace vade
