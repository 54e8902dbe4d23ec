// A program's bytes pinned in memory: once sealed nobody can change them, and
// the program is started by a path that names that copy. A program checked
// against its digest runs exactly the bytes that were checked, whatever
// happens to its file meanwhile.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/process.h"

namespace vade {

class SealedProgram {
public:
    // The error is the errno of the step that failed.
    static std::expected<SealedProgram, int> seal(std::string_view bytes);

    // A path that starts the sealed copy, valid while this object lives.
    const std::filesystem::path& path() const { return path_; }

private:
    SealedProgram() = default;
    UniqueFd fd_;
    std::filesystem::path path_;
};

} // namespace vade
