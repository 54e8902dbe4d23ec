// Base64 in its two forms used here: standard (RFC 4648 alphabet, "=" padding,
// no line breaks) and base64url without padding.
#pragma once

#include <string>
#include <string_view>

#include "base/secret_string.h"

namespace vade {

std::string base64_encode(std::string_view bytes);
std::string base64url_encode(std::string_view bytes);       // no padding
SecretString base64url_encode_secret(std::string_view bytes); // the same, into wiped storage

// Every character from the base64url alphabet (true for the empty text).
bool is_base64url_text(std::string_view text);

} // namespace vade
