// A text cut into its lines at "\n", as tools and phones print them. Two
// readings, because callers differ on what a final "\n" means.
#pragma once

#include <string_view>
#include <vector>

namespace vade {

// Every piece between "\n" bytes, the one after the last "\n" included even
// when empty: "" is one empty line, "a\n" is "a" and "". A "\r" stays.
std::vector<std::string_view> split_lines(std::string_view text);

// The lines as a program prints them: a final "\n" ends the last line
// instead of starting another, so "" has none and "a\n" is "a"; each line
// also loses one "\r" at its end, so "\r\n" endings read as "\n".
std::vector<std::string_view> printed_lines(std::string_view text);

} // namespace vade
