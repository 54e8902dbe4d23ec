/*
 * Fills buffers from the kernel random source with getrandom, looping over partial reads and
 * interruptions. fill_random ends the process when the source fails. new_id turns 16 such bytes
 * into a hex string.
 */
#include "platform/random.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>

#include "base/hex.h"

namespace vade {

bool try_fill_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void fill_random(std::span<std::uint8_t> out) {
    if (try_fill_random(out)) return;
    std::fputs("system random source failed\n", stderr);
    std::abort();
}

std::string new_id() {
    std::array<std::uint8_t, 16> bytes{};
    fill_random(bytes);
    return to_hex(bytes);
}

} // namespace vade
