// The release feed's local stand-in: a release of the given executable for
// this build's product, target and channel, signed with the development key.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vade::standins {

// The feed's envelope for `executable`, issued at `now` (Unix seconds) with
// `now` as its sequence, so each start publishes a newer one than any kept.
std::string signed_local_release(const std::array<std::uint8_t, 32>& seed, std::string_view executable,
                                 std::uint64_t now);

} // namespace vade::standins
