/*
 * Zeroes secret buffers with OPENSSL_cleanse, covering the capacity plus the terminator's byte,
 * then empties them.
 */
#include "base/secret_string.h"

#include <openssl/crypto.h>

namespace vade {

void wipe_bytes(void* p, std::size_t n) noexcept {
    if (p && n) OPENSSL_cleanse(p, n);
}

void SecretString::wipe() noexcept {
    // capacity() excludes the terminator's slot.
    wipe_bytes(s_.data(), s_.capacity() + 1);
    s_.clear();
}

void wipe_string(std::string& s) noexcept {
    wipe_bytes(s.data(), s.capacity() + 1);
    // The size drops to zero over the zeroed bytes.
    s.clear();
}

} // namespace vade
