// A program placed in a runtime folder as the runtime bundle carries it: its
// bytes in its folder beside a manifest holding their digest, so the
// workbench checks, seals and runs it as it would the bundle's own. Suites
// that run the IPSW reading program built here get its path as
// VADE_IPSW_READER.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/sha256.h"
#include "support/text_file.h"

namespace vade::testing {

inline void place_bundled_program(const std::filesystem::path& runtime, std::string_view folder,
                                  std::string_view name, const std::filesystem::path& program) {
    const std::string bytes = read_text(program);
    write_text(runtime / folder / name, bytes);
    std::filesystem::permissions(runtime / folder / name, std::filesystem::perms::owner_all);
    write_text(runtime / folder / "manifest.json", "{\"exeSha256\":\"" + sha256_hex(bytes) + "\"}");
}

} // namespace vade::testing
