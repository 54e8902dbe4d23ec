#include "platform/dirs.h"

#include <cstdlib>
#include <optional>
#include <vector>
#include <gtest/gtest.h>

namespace vade {
namespace {

struct EnvGuard {
    explicit EnvGuard(std::initializer_list<const char*> names) {
        for (auto n : names) {
            const char* v = std::getenv(n);
            saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    ~EnvGuard() {
        for (auto& [n, v] : saved) v ? setenv(n, v->c_str(), 1) : unsetenv(n);
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

TEST(Dirs, LocalAppDataOrder) {
    EnvGuard guard{"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"};
    setenv("HOME", "/home/tec", 1);
    unsetenv("LOCALAPPDATA");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(*local_app_data(), "/home/tec/.local/share");
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(*local_app_data(), "/home/tec/.local/share");
    setenv("XDG_DATA_HOME", "/xdg", 1);
    EXPECT_EQ(*local_app_data(), "/xdg");
    setenv("LOCALAPPDATA", "/lad", 1);
    EXPECT_EQ(*local_app_data(), "/lad");
    EXPECT_EQ(*app_data_dir(), "/lad/com.vezivovezi.vade");
}

} // namespace
} // namespace vade
