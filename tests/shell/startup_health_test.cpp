/*
 * Checks how startup_health reads the update variables from an injected environment. With none set
 * it succeeds without a handshake, and with only the root set it fails. With root, health address,
 * nonce and version set it yields a handshake whose health port comes from the address. A second
 * call on the same store then fails while the first result is still alive.
 */
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "shell/startup.h"
#include "support/fake_tools.h"
#include "update/supervisor.h"

namespace vade {
namespace {

using testing::TempDir;

// Builds an Environment from a fixed map. The lambda owns its moved-in copy of vars, so it stays
// usable after the call returns, and any name not in the map reads as unset (nullopt).
update::Environment environment(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto found = vars.find(std::string(name));
        if (found == vars.end()) return std::nullopt;
        return found->second;
    };
}

TEST(StartupHealth, OnlyASupervisedStartNeedsTheHandshake) {
    TempDir dir;
    auto alone = startup_health(environment({}));
    ASSERT_TRUE(alone);
    EXPECT_FALSE((*alone)->handshake);

    // Present means supervised, and the rest is missing.
    EXPECT_FALSE(startup_health(environment({{update::root_variable, dir.path().string()}})));

    std::map<std::string, std::string> supervised{
        {update::root_variable, dir.path().string()},
        {update::health_variable, "127.0.0.1:5000"},
        {update::nonce_variable, std::string(64, 'a')},
        {update::version_variable, "0.1.0"},
    };
    auto first = startup_health(environment(supervised));
    ASSERT_TRUE(first);
    ASSERT_TRUE((*first)->handshake);
    EXPECT_EQ((*first)->handshake->health.port, 5000);
    // A second application on the same store ends silently.
    EXPECT_FALSE(startup_health(environment(supervised)));
}

} // namespace
} // namespace vade
