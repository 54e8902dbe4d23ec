// A fresh temporary folder set as LOCALAPPDATA for the life of the object,
// so per-user data lands there; the old value comes back and the folder goes
// when it ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace vade::testing {

class ScopedLocalAppData {
public:
    ScopedLocalAppData() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vade-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        if (const char* old = std::getenv("LOCALAPPDATA")) saved_ = old;
        setenv("LOCALAPPDATA", root_.c_str(), 1);
    }
    ~ScopedLocalAppData() {
        saved_ ? setenv("LOCALAPPDATA", saved_->c_str(), 1) : unsetenv("LOCALAPPDATA");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    ScopedLocalAppData(const ScopedLocalAppData&) = delete;
    ScopedLocalAppData& operator=(const ScopedLocalAppData&) = delete;

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
    std::optional<std::string> saved_;
};

} // namespace vade::testing
