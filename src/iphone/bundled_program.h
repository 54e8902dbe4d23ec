// A program built here and carried in the runtime bundle, in a folder of its
// own beside "manifest.json", a JSON object whose `exeSha256` holds the
// program's SHA-256 in lower-case hexadecimal. It is run only from a sealed
// copy of the bytes that matched, so a file changed after the check never runs.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/sealed_program.h"

namespace vade {

inline constexpr std::string_view bundled_program_manifest = "manifest.json";

// Which step refused the program; each caller words it in its own sentence.
enum class BundledProgramFailure {
    manifest_unavailable,   // no manifest file that can be read
    manifest_invalid,       // not JSON
    program_unavailable,    // no program file that can be read, or no sealed copy
    tampered,               // no `exeSha256`, or another digest than the program's
};

// Reads `folder`'s manifest and the program `name` beside it, checks the
// program's digest and seals the bytes that were checked.
std::expected<SealedProgram, BundledProgramFailure> seal_bundled_program(const std::filesystem::path& folder,
                                                                         std::string_view name);

} // namespace vade
