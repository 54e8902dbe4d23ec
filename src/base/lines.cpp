/*
 * Cuts text at "\n" into views that point into the caller's buffer; printed_lines reworks what
 * split_lines returns.
 */
#include "base/lines.h"

namespace vade {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (;;) {
        const std::size_t nl = text.find('\n');
        // When nl is npos, substr takes the rest of the text as the final piece.
        lines.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) return lines;
        text.remove_prefix(nl + 1);
    }
}

std::vector<std::string_view> printed_lines(std::string_view text) {
    auto lines = split_lines(text);
    // split_lines always returns at least one piece, so back() is valid even for empty text.
    if (lines.back().empty()) lines.pop_back();
    for (auto& line : lines)
        if (line.ends_with('\r')) line.remove_suffix(1);
    return lines;
}

} // namespace vade
