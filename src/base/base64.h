// Base64 in its two forms used here: standard (RFC 4648 alphabet, "=" padding,
// no line breaks) and base64url without padding.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/secret_string.h"

namespace vade {

std::string base64_encode(std::string_view bytes);
std::string base64url_encode(std::string_view bytes);       // no padding
SecretString base64url_encode_secret(std::string_view bytes); // the same, into wiped storage

// Standard Base64 read strictly: the length a multiple of four, "=" padding
// present and canonical, no non-zero bits left over in the last character,
// nothing outside the alphabet (no white space or line breaks). The error is a
// short English phrase naming the first fault.
std::expected<std::string, std::string> base64_decode_strict(std::string_view text);

// Every character from the base64url alphabet (true for the empty text).
bool is_base64url_text(std::string_view text);

} // namespace vade
