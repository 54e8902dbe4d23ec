// Percent-encoding as URLs and HTML forms use it: "%" and two hexadecimal
// digits stand for a byte. Decoding is lenient: a "%" not followed by two
// digits stays as it is, so every text decodes; callers that must refuse
// odd input check it themselves before or after.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hex.h"

namespace vade {

// Appends the decoding of `text` to `out` (a std::string, or a SecretString
// so a secret never passes through a plain buffer). With `plus_is_space`,
// as application/x-www-form-urlencoded wants, "+" is a space.
template <typename Out>
void append_percent_decoded(Out& out, std::string_view text, bool plus_is_space) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (plus_is_space && text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
            out.push_back(static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
}

// A URL path or other percent-encoded text; "+" stays "+".
std::string percent_decode(std::string_view text);

// One name or value of an application/x-www-form-urlencoded text.
std::string form_decode(std::string_view text);

// Appends `text` percent-encoded: ASCII letters, digits and the bytes of
// `kept` stay, every other byte becomes "%XX" with upper-case digits; with
// `space_is_plus` a space becomes "+".
void append_percent_encoded(std::string& out, std::string_view text, std::string_view kept, bool space_is_plus);

// One name or value encoded for an application/x-www-form-urlencoded text:
// letters, digits and "*-._" stay, a space becomes "+", every other byte "%XX".
std::string form_urlencode(std::string_view text);

// The name and value pairs of an application/x-www-form-urlencoded text (a
// query without its "?"), in their order, decoded. Empty pieces between
// "&"s are skipped; a piece without "=" is a name with an empty value.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text);

} // namespace vade
