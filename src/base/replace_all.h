// Filling a text template: every occurrence of a marker replaced.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vade {

// Replaces each occurrence of `from` in `text` with `to`, left to right; the
// replacement is not searched again, so `to` may contain `from`. An empty
// `from` changes nothing.
inline void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace vade
