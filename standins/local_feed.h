// The release feed's local stand-in: a release of the given executable for
// this build's product, target and channel, signed with the development key.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vade::standins {

// The feed's envelope for `executable`, numbered `build` (its build's time,
// so a rebuild is newer and a restart of the same build is the same
// release) and issued at `now` (Unix seconds).
std::string signed_local_release(const std::array<std::uint8_t, 32>& seed, std::string_view executable,
                                 std::uint64_t build, std::uint64_t now);

} // namespace vade::standins
