// Unicode white space (the White_Space property) in UTF-8 text: trimming and
// splitting as tools' output lines need them. Bytes that are not valid UTF-8
// are never white space.
#pragma once

#include <string_view>
#include <vector>

namespace vade {

// The text without white space at either end.
std::string_view trim_white_space(std::string_view text);

// The pieces between runs of white space; none is empty.
std::vector<std::string_view> split_white_space(std::string_view text);

// Lines split at "\n", each trimmed, empty ones left out.
std::vector<std::string_view> trimmed_lines(std::string_view text);

} // namespace vade
