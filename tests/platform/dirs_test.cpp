/*
 * Checks, through a sequence of environment changes, which variable local_app_data picks and that
 * app_data_dir appends the application's name to it; EnvGuard records the three variables first
 * and puts them back when the test ends.
 */
#include "platform/dirs.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace vade {
namespace {

struct EnvGuard {
    explicit EnvGuard(std::initializer_list<const char*> names) {
        for (auto n : names) {
            const char* v = std::getenv(n);
            // An unset variable is saved as nullopt, so the destructor unsets it again rather than
            // setting it to an empty string.
            saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    ~EnvGuard() {
        for (auto& [n, v] : saved) v ? setenv(n, v->c_str(), 1) : unsetenv(n);
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

// The application's folder follows every change of the variables, though it
// is built again only when one changed.
TEST(Dirs, LocalAppDataOrder) {
    EnvGuard guard{"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"};
    const auto both_are = [](const std::string& root) {
        EXPECT_EQ(*local_app_data(), root);
        EXPECT_EQ(*app_data_dir(), root + "/com.vezivovezi.vade");
    };
    setenv("HOME", "/home/tec", 1);
    unsetenv("LOCALAPPDATA");
    unsetenv("XDG_DATA_HOME");
    both_are("/home/tec/.local/share");
    // A relative XDG_DATA_HOME is passed over, leaving the folder under HOME.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    both_are("/home/tec/.local/share");
    setenv("XDG_DATA_HOME", "/xdg", 1);
    both_are("/xdg");
    // LOCALAPPDATA, once set, wins over XDG_DATA_HOME.
    setenv("LOCALAPPDATA", "/lad", 1);
    both_are("/lad");
    setenv("LOCALAPPDATA", "/other", 1);
    both_are("/other");
    unsetenv("LOCALAPPDATA");
    setenv("HOME", "/home/ana", 1);
    unsetenv("XDG_DATA_HOME");
    both_are("/home/ana/.local/share");
}

} // namespace
} // namespace vade
