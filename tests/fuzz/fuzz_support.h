// What the fuzz targets share: the failed-promise trap and a fresh folder to
// write their files in.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <stdlib.h>

namespace vade::fuzz {

// A broken promise is a crash the fuzzer keeps.
inline void require(bool ok) {
    if (!ok) __builtin_trap();
}

// A new folder named from `prefix`, in memory when there is no TMPDIR: on
// disk a run that writes files costs some twenty times more.
inline std::filesystem::path fresh_folder(std::string_view prefix) {
    namespace fs = std::filesystem;
    fs::path parent = std::getenv("TMPDIR") == nullptr && fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                                                        : fs::temp_directory_path();
    std::string tmpl = (parent / (std::string(prefix) + "-XXXXXX")).string();
    require(mkdtemp(tmpl.data()) != nullptr);
    return tmpl;
}

} // namespace vade::fuzz
