/*
 * Turns typed text into the bytes written to the port.
 */
#include "serial/serial_command.h"

namespace vade {

std::expected<std::vector<std::uint8_t>, std::string> check_serial_command(std::string_view text) {
    // The explicit length 3 keeps the NUL in the set; without it the literal would end at the NUL
    // and the set would be empty.
    const bool fits = !text.empty() && text.size() <= serial_command_max_bytes &&
                      text.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos;
    if (!fits) return std::unexpected(std::string(serial_command_invalid));
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back('\r');
    bytes.push_back('\n');
    return bytes;
}

} // namespace vade
