/*
 * Checks the serials, package names and numbers that go into phone command lines, each in one pass
 * over its bytes. A number is parsed into an integer, so only its re-printed decimal text travels
 * on.
 */
#include "android/phone_values.h"

#include <charconv>

#include "base/ascii.h"

namespace vade {

bool is_valid_serial(std::string_view serial) {
    // A first byte of '-' or '.' fails here, so a serial such as "-s" can never be read as an
    // option.
    if (serial.empty() || serial.size() > max_serial_bytes || !is_ascii_alnum(serial.front())) return false;
    for (char c : serial) {
        if (!is_ascii_alnum(c) && c != '.' && c != '_' && c != ':' && c != '-') return false;
    }
    return true;
}

bool is_valid_package_name(std::string_view name) {
    // The segment flag catches "a..b" at the second dot and "com." at the final return.
    // "com.example_1" passes.
    if (name.empty() || name.size() > max_package_name_bytes || !is_ascii_alpha(name.front())) return false;
    bool segment_empty = true;
    for (char c : name) {
        if (c == '.') {
            if (segment_empty) return false;
            segment_empty = true;
        } else if (is_ascii_alnum(c) || c == '_') {
            segment_empty = false;
        } else {
            return false;
        }
    }
    return !segment_empty;
}

// One '+' is dropped, so "+" alone becomes empty and fails, and "++1" fails at the digit loop.
// Leading zeros pass: "007" gives 7. "4294967296" overflows, and from_chars reports it as out of
// range.
std::optional<std::uint32_t> parse_u32_text(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string user_id_text(std::uint32_t user) { return std::to_string(user); }

} // namespace vade
