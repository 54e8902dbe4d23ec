/*
 * Tests the auth configuration and the session lease. build_auth_config validates the API base and
 * authorize URL texts and derives a credential key from them; invalid texts give CONFIGURATION.
 * The lease tests create states through the fixture's make_state, which holds an exclusive flock
 * on auth-leases/<key>.lock under the app-data folder. A second holder, in this process or
 * another, gets SESSION_IN_USE until the first state is replaced. Other tests cover the folder's
 * permissions, linked paths and unusable app-data locations, and check that a failed configuration
 * is reported by every command without network or vault calls.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "auth/auth_config.h"
#include "auth/avatar.h"
#include "auth/logout.h"
#include "auth_fixture.h"

namespace vade {
namespace {

using testing::AuthFixture;

// credential_key_allowed accepts the derived key, and the key changes whenever either endpoint
// text changes.
TEST(AuthConfig, CredentialKeyIsBoundToBothEndpointTexts) {
    auto c = build_auth_config({"https://auth.example.test", "https://auth.example.test/vade/authorize"});
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->credential_key, "sefkmxp-vce1zkaqdp3zHeChfcktEgSXTI7Cx_CI0HqHPqrLMQb");
    EXPECT_EQ(c->credential_key.size(), 51u);
    EXPECT_EQ(c->api_base, "https://auth.example.test");
    EXPECT_TRUE(credential_key_allowed(c->credential_key));
    // The raw texts count, not their parsed forms: a trailing "/" is another key.
    auto slash = build_auth_config({"https://auth.example.test/", "https://auth.example.test/vade/authorize"});
    ASSERT_TRUE(slash.has_value());
    EXPECT_NE(slash->credential_key, c->credential_key);
    // Changing only the authorize host also yields a different key.
    auto other = build_auth_config({"https://auth.example.test", "https://login.example.test/vade/authorize"});
    EXPECT_NE(other->credential_key, c->credential_key);
}

TEST(AuthConfig, EndpointRules) {
    struct Case {
        const char* api;
        const char* authorize;
        bool ok;
    };
    // Both URLs must be https, loopback and localhost included; an explicit port is allowed. The
    // authorize URL must be on the exact /vade/authorize path, with no query, fragment or user
    // info. The API base must have no path.
    const Case cases[] = {
        {"https://auth.example.test", "https://auth.example.test/vade/authorize", true},
        {"https://127.0.0.1:8443", "https://127.0.0.1:8443/vade/authorize", true},
        {"https://auth.example.test", "https://auth.example.test/vade/other", false},
        {"https://auth.example.test", "https://auth.example.test/vade/authorize?x=1", false},
        {"https://auth.example.test", "https://auth.example.test/vade/authorize#top", false},
        {"https://auth.example.test", "https://ana@auth.example.test/vade/authorize", false},
        {"https://auth.example.test", "https://ana:pw@auth.example.test/vade/authorize", false},
        {"https://auth.example.test", "http://auth.example.test/vade/authorize", false},
        {"http://127.0.0.1", "https://127.0.0.1/vade/authorize", false},
        {"https://auth.example.test", "http://localhost/vade/authorize", false},
        {"https://auth.example.test/api", "https://auth.example.test/vade/authorize", false},
        {"not a url", "https://auth.example.test/vade/authorize", false},
        {"https://", "https://auth.example.test/vade/authorize", false},
    };
    for (const auto& c : cases) {
        auto r = build_auth_config({c.api, c.authorize});
        EXPECT_EQ(r.has_value(), c.ok) << c.api << " " << c.authorize;
        // A case expected to pass but refused is already reported above, so the error code is read
        // only for expected refusals.
        if (!c.ok && !r) {
            EXPECT_EQ(r.error(), AuthErrorCode::CONFIGURATION);
        }
    }
}

TEST(AuthConfig, BuiltInEndpointsAreValid) {
    // With no arguments the built-in endpoints are used; they must pass the same rules.
    auto c = build_auth_config();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->authorize_url.path, "/vade/authorize");
}

class AuthLeaseTest : public AuthFixture {};

TEST_F(AuthLeaseTest, SecondHolderGetsSessionInUseUntilTheFirstEnds) {
    auto first = make_state();
    ASSERT_FALSE(first.unavailable().has_value());
    auto second = make_state();
    EXPECT_EQ(second.unavailable(), AuthErrorCode::SESSION_IN_USE);
    // A state without the lease still answers auth_status, as error JSON with a null user.
    EXPECT_EQ(auth_status(second, false), R"({"status":"error","user":null,"error":"SESSION_IN_USE"})");
    // The first is unaffected.
    EXPECT_EQ(ensure_session(*first.inner(), false).status, AuthStatus::signed_out);
    first = AuthState(AuthErrorCode::CONFIGURATION); // ends the first holder
    // Once the first state is replaced its lease is free, and a new state obtains it.
    EXPECT_FALSE(make_state().unavailable().has_value());
}

TEST_F(AuthLeaseTest, AnotherProcessGetsSessionInUse) {
    auto first = make_state();
    ASSERT_FALSE(first.unavailable().has_value());
    // Rebuilds the key from the fixture's own endpoints, so this is the same lock file make_state
    // opened.
    auto lease = dir.path() / "VezivOvezi" / "Vade" / "auth-leases" /
                 (build_auth_config({service.base_url(), service.authorize_url()})->credential_key + ".lock");
    ASSERT_TRUE(std::filesystem::exists(lease));
    const std::string path = lease.string();
    // The child exits 0 only if it can open the file and a non-blocking exclusive flock fails with
    // EWOULDBLOCK. A missing file, a granted lock or any other error makes it exit 1.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Only async-signal-safe calls here: the parent has other threads.
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        bool refused = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    // The parent requires a normal exit with status 0, which proves the lock was seen as held by
    // another process.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(AuthLeaseTest, LeftoverFileIsReusedAndLeftUntouched) {
    auto folder = dir.path() / "VezivOvezi" / "Vade" / "auth-leases";
    std::filesystem::create_directories(folder);
    auto key = build_auth_config({service.base_url(), service.authorize_url()})->credential_key;
    // A file with content is left where the lease goes. The later comparison proves make_state
    // locks it in place without truncating or rewriting it.
    std::ofstream(folder / (key + ".lock")) << "left by an earlier run";
    auto state = make_state();
    EXPECT_FALSE(state.unavailable().has_value());
    std::ifstream in(folder / (key + ".lock"));
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "left by an earlier run");
}

// Which sign-in is held is this user's alone: the folder is made 0700, and
// one an earlier run left open to others is closed again.
TEST_F(AuthLeaseTest, LeaseFolderIsPrivate) {
    namespace fs = std::filesystem;
    auto folder = dir.path() / "VezivOvezi" / "Vade" / "auth-leases";
    auto state = make_state();
    ASSERT_FALSE(state.unavailable().has_value());
    // owner_all alone means mode 0700.
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);

    // Releases the lease and loosens the folder to 0744; the next make_state must narrow it back
    // to 0700.
    state = AuthState(AuthErrorCode::CONFIGURATION);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    state = make_state();
    ASSERT_FALSE(state.unavailable().has_value());
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
}

TEST_F(AuthLeaseTest, LinkedPathOrBadFolderIsVaultUnavailable) {
    auto real = dir.path() / "elsewhere";
    std::filesystem::create_directories(real);
    std::filesystem::create_directories(dir.path() / "VezivOvezi");
    // "Vade" becomes a symlink to another directory. Creating a state is refused, and nothing is
    // created under the link's target.
    std::filesystem::create_directory_symlink(real, dir.path() / "VezivOvezi" / "Vade");
    EXPECT_EQ(make_state().unavailable(), AuthErrorCode::VAULT_UNAVAILABLE);
    EXPECT_FALSE(std::filesystem::exists(real / "auth-leases"));

    // The lock file itself a link: refused too, and the link's target is never created.
    std::filesystem::remove(dir.path() / "VezivOvezi" / "Vade");
    auto folder = dir.path() / "VezivOvezi" / "Vade" / "auth-leases";
    std::filesystem::create_directories(folder);
    auto key = build_auth_config({service.base_url(), service.authorize_url()})->credential_key;
    std::filesystem::create_symlink(real / "target.lock", folder / (key + ".lock"));
    EXPECT_EQ(make_state().unavailable(), AuthErrorCode::VAULT_UNAVAILABLE);
    EXPECT_FALSE(std::filesystem::exists(real / "target.lock"));

    // An app-data location that is relative, or that cannot be found at all, also gives
    // VAULT_UNAVAILABLE.
    auto d = deps();
    d.local_app_data = [] { return std::expected<std::filesystem::path, std::string>("relative/share"); };
    EXPECT_EQ(new_auth_state(d).unavailable(), AuthErrorCode::VAULT_UNAVAILABLE);
    d.local_app_data = [] { return std::expected<std::filesystem::path, std::string>(std::unexpected("none")); };
    EXPECT_EQ(new_auth_state(d).unavailable(), AuthErrorCode::VAULT_UNAVAILABLE);
}

TEST_F(AuthLeaseTest, BadEndpointsGiveConfigurationAndEveryCommandReportsIt) {
    auto d = deps();
    d.endpoints.authorize = "http://127.0.0.1/vade/authorize";
    auto state = new_auth_state(d);
    EXPECT_EQ(state.unavailable(), AuthErrorCode::CONFIGURATION);
    EXPECT_EQ(auth_status(state, true), R"({"status":"error","user":null,"error":"CONFIGURATION"})");
    EXPECT_EQ(auth_profile_avatar(state, "5d4c3b2a-1f0e-4d9c-8b7a-695847362514").error(), AuthErrorCode::CONFIGURATION);
    bool asked = false, stopped = false;
    // With a CONFIGURATION state, auth_logout returns the error JSON without calling either
    // callback passed to it.
    EXPECT_EQ(auth_logout(state, {[&] { return asked = true; }, [&] { stopped = true; }}),
              R"({"status":"error","user":null,"error":"CONFIGURATION"})");
    EXPECT_FALSE(asked);
    EXPECT_FALSE(stopped);
    // The configuration error is reported before any request or vault call.
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(vault->calls().empty());
}

TEST_F(AuthLeaseTest, StartUpTouchesNeitherNetworkNorVault) {
    // Creating a state and taking its lease sends no request and makes no vault call.
    auto state = make_state();
    ASSERT_FALSE(state.unavailable().has_value());
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(vault->calls().empty());
}

} // namespace
} // namespace vade
