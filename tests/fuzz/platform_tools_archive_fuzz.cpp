// Any archive: extracting it answers nothing or a sentence, never faults,
// and writes only the package's own file names, at the top of the staging
// folder; a program taken is an ELF file of at most 32 MiB.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "tools/platform_tools_archive.h"

namespace fs = std::filesystem;

namespace {

using vade::fuzz::require;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path scratch = vade::fuzz::fresh_folder("vade-fuzz-tools");
    const fs::path staging = scratch / "tools" / "staging";
    auto result = vade::extract_platform_tools(std::string_view(reinterpret_cast<const char*>(data), size), staging);
    if (!result) require(!result.error().empty());

    std::set<std::string> allowed;
    for (const auto& f : vade::platform_tools_files()) allowed.insert(std::string(f.name));
    for (const auto& e : fs::recursive_directory_iterator(scratch)) {
        require(!e.is_symlink());
        const auto& p = e.path();
        if (p == scratch / "tools" || p == staging) continue;
        require(p.parent_path() == staging && allowed.contains(p.filename().string()) && e.is_regular_file());
        if (vade::is_platform_tools_program(p.filename().string()) && result) {
            require(e.file_size() >= 4 && e.file_size() <= vade::platform_tools_entry_cap);
        }
    }
    if (result) {
        require(fs::is_regular_file(staging / "adb") && fs::is_regular_file(staging / "fastboot"));
    }
    fs::remove_all(scratch);
    return 0;
}
