/*
 * Runs the external signing program named by VADE_RELEASE_SIGNER through a shell, and checks that
 * the trust key and signed envelope it prints are accepted by load_trust_key and
 * verify_signed_release.
 */
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "support/fake_tools.h"
#include "update/signed_release.h"

namespace vade::update {
namespace {

// Returns all standard output, or an empty string if the shell cannot be started, and expects exit
// status 0.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << command;
    return out;
}

// What a script signs with the program verifies in this build.
TEST(ReleaseSignerTool, SignsReleasesThatThisBuildAccepts) {
    testing::TempDir dir;
    auto program = dir.path() / "app";
    testing::write_text(program, "program bytes");
    const std::string tool = VADE_RELEASE_SIGNER;
    const std::string seed(64, '4');

    std::string key_text = run(tool + " key " + seed);
    ASSERT_FALSE(key_text.empty());
    // Drops the last character, the line end of the printed key.
    key_text.pop_back();
    auto key = load_trust_key(key_text);
    ASSERT_TRUE(key) << key.error().text;

    const auto& policy = ReleasePolicy::built_in();
    std::string envelope =
        run(tool + " release " + seed + " " + policy.signed_prefix + " 9 2.0.1 " + program.string() + " 1800000000");
    // Verifies 100 seconds after the value passed to the tool; a length of 13 is the size of
    // "program bytes".
    auto release = verify_signed_release(envelope, *key, 1'800'000'100);
    ASSERT_TRUE(release) << release.error().text << "\n" << envelope;
    EXPECT_EQ(release->sequence, 9u);
    EXPECT_EQ(release->version, "2.0.1");
    EXPECT_EQ(release->sha256, sha256_hex("program bytes"));
    EXPECT_EQ(release->length, 13u);
}

} // namespace
} // namespace vade::update
