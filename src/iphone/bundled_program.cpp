#include "iphone/bundled_program.h"

#include <string>

#include "base/json.h"
#include "base/sha256.h"
#include "platform/files.h"

namespace vade {
namespace {

constexpr std::size_t manifest_cap = 1024 * 1024;
// The program is read whole to be hashed; far above any program built here.
constexpr std::size_t program_cap = 256 * 1024 * 1024;

} // namespace

std::expected<SealedProgram, BundledProgramFailure> seal_bundled_program(const std::filesystem::path& folder,
                                                                         std::string_view name) {
    using enum BundledProgramFailure;
    auto manifest_file = read_regular_file(folder / bundled_program_manifest, manifest_cap);
    if (!manifest_file) return std::unexpected(manifest_unavailable);
    auto manifest = parse_json(manifest_file->bytes);
    if (!manifest) return std::unexpected(manifest_invalid);

    auto program = read_regular_file(folder / name, program_cap);
    if (!program) return std::unexpected(program_unavailable);
    const json* recorded = nullptr;
    if (manifest->is_object())
        if (auto it = manifest->find("exeSha256"); it != manifest->end()) recorded = &*it;
    if (!recorded || !recorded->is_string() || recorded->get_ref<const std::string&>() != sha256_hex(program->bytes))
        return std::unexpected(tampered);

    // The file may change after it was hashed; the sealed copy cannot.
    auto sealed = SealedProgram::seal(program->bytes);
    if (!sealed) return std::unexpected(program_unavailable);
    return std::move(*sealed);
}

} // namespace vade
