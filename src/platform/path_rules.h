// Path rules that differ between operating systems, one function each, so
// that a port swaps this file pair and nothing else.
#pragma once

#include <string_view>

namespace vade {

// Whether a folder the user chose for the outside tools is an absolute path
// on this system (here: a POSIX path beginning with '/'). Length and
// character rules are the caller's.
bool is_absolute_folder(std::string_view path);

} // namespace vade
