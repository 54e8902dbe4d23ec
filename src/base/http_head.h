// The head of an HTTP request as our two small loopback servers read it:
// the request line's three parts and each header field's lowercased name and
// trimmed value, in the order sent. What the fields mean, and how much may
// arrive, is each server's own business.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vade {

// A character HTTP allows in a header name (a token).
bool is_header_token_char(unsigned char c);

// The pieces between each `sep`, empty ones kept: "a&&b" is "a", "", "b".
std::vector<std::string_view> split_at(std::string_view text, std::string_view sep);

// How strictly a head is read. The sign-in callback refuses anything
// malformed; the phone's test page takes a lenient reading.
struct HttpHeadRules {
    // The request line splits at single spaces; otherwise at runs of white space.
    bool single_spaces = true;
    // A field line without a name or colon, a name outside HTTP's token
    // characters or a control character in a value refuses the head;
    // otherwise such a line is passed over and values are not checked.
    bool refuse_malformed_fields = true;
    // Values lose HTTP's optional white space (space and tab) at either end;
    // otherwise any white space.
    bool http_space_only = true;
};

struct HttpHeaderField {
    std::string name;   // lowercase
    std::string_view value;
};

struct HttpRequestHead {
    std::string_view method, target, version;
    std::vector<HttpHeaderField> fields;
};

// Reads `head`, the bytes before the blank line that ends it. Nothing when it
// is not UTF-8, when the request line is not three parts, or when a field
// breaks the rules.
std::optional<HttpRequestHead> read_request_head(std::string_view head, const HttpHeadRules& rules);

} // namespace vade
