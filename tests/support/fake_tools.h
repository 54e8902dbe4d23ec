// Test helpers for outside tools: a scratch folder removed at the end, and
// the fake tool (tests/fakes) installed in it under any tool name.
#pragma once

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "base/ascii.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace vade::testing {

// A folder of fake tools sharing one fixture table (fake-tool-table.txt in
// the folder, found by the fake beside its own name).
class FakeToolFolder {
public:
    explicit FakeToolFolder(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
    }
    // Installs the fake as `name` and gives its full path.
    std::filesystem::path install(const std::string& name) const {
        auto p = dir_ / name;
        std::filesystem::remove(p);
        std::filesystem::create_symlink(VADE_FAKE_TOOL, p);
        return p;
    }
    void table(std::string_view text) const { write_text(dir_ / "fake-tool-table.txt", text); }
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_;
};

inline std::string upper(std::string s) { return ascii_upper(s); }

// The calls the fakes logged to the file named by FAKE_TOOL_LOG, one per line.
inline std::vector<std::string> logged_calls(const std::filesystem::path& log) {
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

} // namespace vade::testing
