// Identifiers from the system random source: job and session ids, busy keys
// of operations not tied to a phone, record ids and cache folder names.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vade {

// Fills `out` from getrandom(2). A random source that fails is an
// unrecoverable fault: the process aborts rather than hand out a weak id.
void fill_random(std::span<std::uint8_t> out);

// 32 lowercase hexadecimal characters from 16 random bytes.
std::string new_id();

} // namespace vade
