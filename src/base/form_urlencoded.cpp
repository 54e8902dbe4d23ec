/*
 * Percent-encodes text and splits form-encoded queries into decoded name and value pairs, decoding
 * through the shared append_percent_decoded template, either as a path or with "+" as a space.
 */
#include "base/form_urlencoded.h"

#include "base/ascii.h"

namespace vade {

std::string percent_decode(std::string_view text) {
    std::string out;
    append_percent_decoded(out, text, false);
    return out;
}

std::string form_decode(std::string_view text) {
    std::string out;
    append_percent_decoded(out, text, true);
    return out;
}

void append_percent_encoded(std::string& out, std::string_view text, std::string_view kept, bool space_is_plus) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // A byte listed in `kept` stays as it is even when it is a space, so `space_is_plus` only
        // reaches spaces that are not kept.
        if (is_ascii_alnum(ch) || kept.find(ch) != std::string_view::npos) {
            out.push_back(ch);
        } else if (space_is_plus && c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            // Reading the byte as unsigned makes 0xE9 give "%E9".
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
}

std::string form_urlencode(std::string_view text) {
    std::string out;
    append_percent_encoded(out, text, "*-._", true);
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!text.empty()) {
        // The split at '&' comes before decoding, so an encoded "%26" stays inside its value;
        // "a=b=c" splits at the first '=' only, giving the value "b=c".
        auto amp = text.find('&');
        std::string_view piece = text.substr(0, amp);
        if (!piece.empty()) {
            auto eq = piece.find('=');
            pairs.emplace_back(form_decode(piece.substr(0, eq)),
                               eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }
    return pairs;
}

} // namespace vade
