// A command line for the console: one line of text the technician typed,
// sent with the CR LF a board's shell expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vade {

inline constexpr std::size_t serial_command_max_bytes = 4094;
inline constexpr std::string_view serial_command_invalid = "Envie um comando de até 4.094 bytes, sem quebra de linha.";
inline constexpr std::string_view serial_connection_closed = "A conexão serial foi encerrada.";

// The bytes to write: the text and CR LF. One to 4,094 bytes (bytes, not
// characters) with no NUL, LF or CR.
std::expected<std::vector<std::uint8_t>, std::string> check_serial_command(std::string_view text);

} // namespace vade
