/*
 * Reads an HTTP request head into views over the caller's bytes: CRLF splits the lines, the first
 * line yields method, target and version, and each later line yields a lowercased name and a
 * trimmed value. Only names are copied, since lowercasing makes new text, so `head` must outlive
 * the result.
 */
#include "base/http_head.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/utf8.h"
#include "base/white_space.h"

namespace vade {

bool is_header_token_char(unsigned char c) {
    if (is_ascii_alnum(static_cast<char>(c))) return true;
    return std::string_view("!#$%&'*+-.^_|~`").find(static_cast<char>(c)) != std::string_view::npos;
}

// Text without `sep` gives one piece, itself, so the result is never empty; a trailing `sep` gives
// a trailing empty piece.
std::vector<std::string_view> split_at(std::string_view text, std::string_view sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(sep);
        if (at == std::string_view::npos) {
            parts.push_back(text);
            return parts;
        }
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + sep.size());
    }
}

namespace {

bool is_token(std::string_view name) {
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return is_header_token_char(static_cast<unsigned char>(c)); });
}

bool has_control_char(std::string_view value) {
    return std::any_of(value.begin(), value.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        // A tab may appear in a value, but no other C0 control and no DEL.
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
}

} // namespace

std::optional<HttpRequestHead> read_request_head(std::string_view head, const HttpHeadRules& rules) {
    if (!valid_utf8(head)) return std::nullopt;
    auto lines = split_at(head, "\r\n");
    // With single spaces, "GET  / HTTP/1.1" gives four parts and is refused.
    auto request = rules.single_spaces ? split_at(lines.front(), " ") : split_white_space(lines.front());
    if (request.size() != 3) return std::nullopt;

    HttpRequestHead out{request[0], request[1], request[2], {}};
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        auto colon = line.find(':');
        if (rules.refuse_malformed_fields) {
            if (colon == std::string_view::npos || colon == 0) return std::nullopt;
            if (!is_token(line.substr(0, colon)) || has_control_char(line.substr(colon + 1))) return std::nullopt;
        } else if (colon == std::string_view::npos) {
            continue;
        }
        // In lenient mode a line that starts with a colon still gets here and becomes a field with
        // an empty name.
        std::string_view value = line.substr(colon + 1);
        value = rules.http_space_only ? trim_http_space(value) : trim_white_space(value);
        out.fields.push_back({ascii_lower(line.substr(0, colon)), value});
    }
    return out;
}

} // namespace vade
