/*
 * Tests the handshake that a supervised release reads from its environment. It covers which health
 * address, nonce and version values check_startup_handshake accepts, and shows that a successful
 * check holds the store's running lock so a second check or open_store fails. It also checks that
 * send_ready_line delivers "nonce pid version" over a new loopback connection on each call, and
 * that a tool the release spawns sees none of the handshake variables. The fixture keeps the
 * variables in env_, and check() builds a fresh lookup from it each time, so tests edit env_
 * between calls.
 */
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/loopback_socket.h"
#include "platform/process.h"
#include "support/fake_tools.h"
#include "support/hang_bound.h"
#include "update/release_store.h"
#include "update/startup_handshake.h"
#include "update/supervisor.h"
#include "vade_config.h"

namespace vade::update {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Sixty-four lowercase 'c' characters: an accepted nonce, since the cases show that 63 or 65
// characters are refused.
const std::string lower_nonce(64, 'c');

class HandshakeTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::map<std::string, std::string> env_{
        {root_variable, dir_.path().string()},
        {health_variable, "127.0.0.1:5000"},
        {nonce_variable, lower_nonce},
        {version_variable, "0.1.0"},
    };
    Environment environment() const {
        // The lambda copies env_ by value, so an Environment already returned ignores later edits;
        // an absent name yields nullopt, never an empty string.
        return [vars = env_](std::string_view name) -> std::optional<std::string> {
            auto found = vars.find(std::string(name));
            if (found == vars.end()) return std::nullopt;
            return found->second;
        };
    }
    UpdateResult<StartupHandshake> check() const { return check_startup_handshake(environment(), "0.1.0"); }
};

TEST_F(HandshakeTest, OnlyALoopbackAddressAFullNonceAndThisVersionAreAccepted) {
    struct Case {
        const char* variable;
        std::string value;
        bool accepted;
    };
    // Each case changes one variable from an accepted baseline: loopback ports 1024 to 65535 and
    // exactly 64 hex digits of either case pass, while names, zero-padded octets, unbracketed IPv6
    // and any change to the version are refused.
    const Case cases[] = {
        {health_variable, "127.1.2.3:5000", true},
        {health_variable, "127.0.0.1:1024", true},
        {health_variable, "[::1]:5000", true},
        {health_variable, "[::1]:65535", true},
        {nonce_variable, std::string(64, 'C'), true},
        {nonce_variable, "0123456789abcdefABCDEF" + std::string(42, '9'), true},
        {health_variable, "127.0.0.1:1023", false},
        {health_variable, "10.0.0.1:5000", false},
        {health_variable, "[::2]:5000", false},
        {health_variable, "localhost:5000", false},
        {health_variable, "127.0.0.1", false},
        {health_variable, "127.0.0.1:65536", false},
        {health_variable, "127.000.0.1:5000", false},
        {health_variable, "::1:5000", false},
        {nonce_variable, std::string(63, 'c'), false},
        {nonce_variable, std::string(65, 'c'), false},
        {nonce_variable, std::string(63, 'c') + "g", false},
        {version_variable, "0.1.1", false},
        {version_variable, "0.1.0 ", false},
        {version_variable, "v0.1.0", false},
        {nonce_variable, std::string(64, '\xff'), false}, // not text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        // The value is restored after the check, so every case differs from the full accepted set
        // in just its own variable.
        auto saved = env_[c.variable];
        env_[c.variable] = c.value;
        auto handshake = check();
        EXPECT_EQ(handshake.has_value(), c.accepted);
        // The non-text nonce only has to be refused; its error text is not compared.
        if (!handshake && c.value != std::string(64, '\xff')) {
            EXPECT_EQ(handshake.error().text, invalid_handshake_text);
        }
        env_[c.variable] = saved;
    }
    for (const char* missing : {health_variable, nonce_variable, version_variable, root_variable}) {
        SCOPED_TRACE(missing);
        // The whole map is restored after each removal, so exactly one variable is missing per
        // check.
        auto saved = env_;
        env_.erase(missing);
        EXPECT_FALSE(check());
        env_ = saved;
    }
}

TEST_F(HandshakeTest, ASecondApplicationOnTheSameStoreIsRefused) {
    auto first = check();
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ(first->nonce, lower_nonce);
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / running_lock_name));
    auto second = check();
    ASSERT_FALSE(second);
    // A would_block error shows the refusal comes from the held lock, not from a bad handshake,
    // since the environment is unchanged and first still holds the lock.
    EXPECT_EQ(second.error().io_kind, UpdateError::IoKind::would_block);
    // While it runs, no store can open either.
    EXPECT_FALSE(open_store(dir_.path()));
}

TEST_F(HandshakeTest, TheReadyLineGoesToTheSupervisorEachTime) {
    auto listener = listen_on_loopback();
    ASSERT_TRUE(listener);
    // Pointing the health address at the listener's port makes send_ready_line connect here.
    env_[health_variable] = "127.0.0.1:" + std::to_string(listener->port);
    UpdateHealth health;
    // Without a handshake there is nobody to tell.
    EXPECT_TRUE(send_ready_line(health));

    auto handshake = check();
    ASSERT_TRUE(handshake) << handshake.error().text;
    health.handshake.emplace(std::move(*handshake));
    // Nonce, this process's pid and the version, space separated and ending in a newline, for
    // example sixty-four c's then " 4242 0.1.0\n".
    const std::string expected = lower_nonce + " " + std::to_string(::getpid()) + " 0.1.0\n";
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(send_ready_line(health));
        auto fd = accept_connection(listener->fd);
        ASSERT_TRUE(fd);
        // The 300-byte buffer exceeds the line, about 80 bytes; reading until a zero-byte read
        // means the sender must close the connection after writing.
        std::string got(300, '\0');
        std::size_t size = 0;
        for (;;) {
            auto n = receive_within(*fd, std::span(got.data() + size, got.size() - size), testing::hang_bound);
            ASSERT_TRUE(n);
            if (*n == 0) break;
            size += *n;
        }
        close_socket(*fd);
        EXPECT_EQ(got.substr(0, size), expected);
    }
    // The supervisor has gone: the page hears it.
    close_socket(listener->fd);
    // With the listener closed the connection fails, and the error text reports it.
    auto failed = send_ready_line(health);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "startup unavailable");
}

// The lab's nonce is the release's alone: a tool that the release starts,
// and whatever that tool starts in turn (the adb server), gets none of the
// handshake, while the release itself still reads it.
TEST_F(HandshakeTest, AToolThatTheApplicationStartsGetsNoneOfTheHandshake) {
    SpawnOptions supervised;
    supervised.set_env = {{root_variable, dir_.path().string()},
                          {health_variable, "127.0.0.1:5000"},
                          {nonce_variable, lower_nonce},
                          {version_variable, config::version}};
    const std::vector<std::string> tool{"/usr/bin/env"};
    // /usr/bin/env run with no arguments prints its environment as NAME=value lines after the
    // probe's first line, which the checks below search.
    auto probe = ChildProcess::spawn(VADE_HANDSHAKE_PROBE, tool, supervised);
    ASSERT_TRUE(probe) << std::strerror(probe.error());
    auto code = probe->wait();
    ASSERT_TRUE(code);
    ASSERT_EQ(*code, 0);
    std::string out;
    char buf[4096];
    // Reads the probe's stdout after it has exited, until end of file or an error.
    for (ssize_t n; (n = ::read(probe->stdout_fd(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ASSERT_TRUE(out.starts_with("handshake ok\n")) << out;
    // PATH must be present, so the missing handshake variables cannot be due to an emptied
    // environment.
    EXPECT_NE(out.find("\nPATH="), std::string::npos) << "the tool got no environment at all:\n" << out;
    for (const char* name : {root_variable, health_variable, nonce_variable, version_variable})
        EXPECT_EQ(out.find("\n" + std::string(name) + "="), std::string::npos) << name << " reached the tool";
}

} // namespace
} // namespace vade::update
