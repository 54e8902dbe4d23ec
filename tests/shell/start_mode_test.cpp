/*
 * Checks choose_start_mode against a table of argument lists and environments. The rule the rows
 * pin down: an argv[1] exactly equal to "--refresh-launcher" wins, else the mere presence of
 * VADE_UPDATE_ROOT, even empty, gives the supervised application, else the update lab.
 */
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/start_mode.h"

namespace vade {
namespace {

// One row: argv includes the program name, and env holds only the variables that are set, so a
// missing key means unset.
struct Case {
    const char* name;
    std::vector<const char*> argv;
    std::map<std::string, std::string> env;
    StartMode mode;
};

TEST(StartMode, TheFirstArgumentThenTheUpdateRootChooseTheMode) {
    const std::map<std::string, std::string> supervised{{"VADE_UPDATE_ROOT", "/store"}};
    const Case cases[] = {
        {"no arguments, no root", {"vade"}, {}, StartMode::update_lab},
        {"no program name at all", {}, {}, StartMode::update_lab},
        {"root present", {"vade"}, supervised, StartMode::supervised_application},
        {"root set to the empty text", {"vade"}, {{"VADE_UPDATE_ROOT", ""}}, StartMode::supervised_application},
        {"refresh first, before the root", {"vade", "--refresh-launcher"}, supervised, StartMode::launcher_refresh},
        {"refresh without root", {"vade", "--refresh-launcher", "more"}, {}, StartMode::launcher_refresh},
        {"refresh as the second argument", {"vade", "x", "--refresh-launcher"}, {}, StartMode::update_lab},
        {"refresh with a tail", {"vade", "--refresh-launcherX"}, supervised, StartMode::supervised_application},
        {"refresh cut short", {"vade", "--refresh-launche"}, {}, StartMode::update_lab},
        {"refresh with a blank", {"vade", "--refresh-launcher "}, {}, StartMode::update_lab},
        {"other variables do not count", {"vade"}, {{"VADE_UPDATE_HEALTH", "127.0.0.1:4000"}}, StartMode::update_lab},
    };
    for (const Case& c : cases) {
        // Gives nullopt only for a name missing from the row's map, so a row whose value is the
        // empty text still counts as set.
        auto env = [&](std::string_view name) -> std::optional<std::string> {
            auto it = c.env.find(std::string(name));
            return it == c.env.end() ? std::nullopt : std::optional(it->second);
        };
        // For the empty row this passes argc 0 with the empty vector's data pointer.
        EXPECT_EQ(choose_start_mode(static_cast<int>(c.argv.size()), c.argv.data(), env), c.mode) << c.name;
    }
}

} // namespace
} // namespace vade
