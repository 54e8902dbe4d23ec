// The rules a value must pass before it may travel to a phone. adb joins the
// words after "shell" with spaces and the phone's shell parses the result,
// so every variable piece of a phone command line is held to a character set
// that its shell cannot read as anything but one plain word. Numbers go as
// the decimal text of a parsed number, never as the text they came in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vade {

inline constexpr std::size_t max_serial_bytes = 128;
inline constexpr std::size_t max_package_name_bytes = 256;
inline constexpr std::uint32_t max_android_user = 100000;

// 1 to 128 bytes; an ASCII letter or digit first; then letters, digits and
// "._:-" only. Nothing a shell splits, expands or reads as an option.
bool is_valid_serial(std::string_view serial);

// 1 to 256 bytes; an ASCII letter first; dot-separated segments, each
// non-empty and made of ASCII letters, digits and "_".
bool is_valid_package_name(std::string_view name);

// A decimal unsigned 32-bit number with an optional leading "+"; nothing else
// (no spaces, no other sign, no overflow).
std::optional<std::uint32_t> parse_u32_text(std::string_view text);

// The decimal text of an Android user id: no sign, no leading zeros.
std::string user_id_text(std::uint32_t user);

} // namespace vade
