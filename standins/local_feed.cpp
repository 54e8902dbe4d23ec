/*
 * Signs a release of the given executable bytes: it starts from the signer's valid template, sets
 * expiry, identity fields from build configuration, and the executable's SHA-256 and length, then
 * wraps it under the configured signed prefix.
 */
#include "standins/local_feed.h"

#include <vade_config.h>

#include "base/sha256.h"
#include "support/release_signer.h"
#include "update/signed_release.h"

namespace vade::standins {

std::string signed_local_release(const std::array<std::uint8_t, 32>& seed, std::string_view executable,
                                 std::uint64_t build, std::uint64_t now) {
    auto release = testing::ReleaseSigner::valid_release(build, now);
    // As long as a release may be valid; each start signs a fresh one.
    release.expires_at = now + update::max_validity_seconds;
    release.product = config::app_identifier;
    release.target = config::update_target;
    release.channel = config::update_channel;
    release.version = config::version;
    // Hash and length are taken from the exact bytes that will be served.
    release.sha256 = sha256_hex(executable);
    release.length = executable.size();
    return testing::ReleaseSigner(seed).envelope(release, config::update_signed_prefix);
}

} // namespace vade::standins
