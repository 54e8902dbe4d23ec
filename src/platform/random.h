// The system random source, and the identifiers made from it: job and
// session ids, busy keys of operations not tied to a phone, record ids and
// cache folder names.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vade {

// Fills `out` from getrandom(2); false when the source fails (the bytes are
// then not to be used).
bool try_fill_random(std::span<std::uint8_t> out);

// The same where a failure cannot be answered: the process aborts rather
// than hand out a weak id.
void fill_random(std::span<std::uint8_t> out);

// 32 lowercase hexadecimal characters from 16 random bytes.
std::string new_id();

} // namespace vade
