// Lowercase hexadecimal text of bytes: two digits per byte, leading zero kept.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vade {

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

} // namespace vade
