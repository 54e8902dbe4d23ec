/*
 * Replaces ill-formed UTF-8 with U+FFFD using its own byte checks. sequence_length judges the
 * sequence at each offset, and utf8_lossy copies well-formed runs in bulk, adding one replacement
 * for each maximal subpart.
 */
#include "base/utf8_lossy.h"

#include <cstdint>

namespace vade {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at i, or 0 with `bad` set to
// how many bytes form the maximal subpart to replace.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
    auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t c = b(i);
    if (c < 0x80) return 1;
    std::size_t need;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        // After E0 the second byte must be A0..BF, which rules out overlong three-byte forms.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;   // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // Input that ends mid-sequence replaces the lead byte and the bytes that matched:
        // "\xE2\x82" at the end gives bad=2 and a single U+FFFD.
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        std::uint8_t t = b(i + k);
        std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (t < l || t > h) {
            // bad=k covers the lead byte and the k-1 bytes that matched, and the failing byte is
            // read again as a new start: E2 82 41 gives bad=2, then 41 is "A".
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

} // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    std::size_t i = 0, copied = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        std::size_t n = sequence_length(bytes, i, bad);
        if (n) {
            i += n;
            continue;
        }
        if (out.empty()) out.reserve(bytes.size() + 16);
        out.append(bytes.substr(copied, i - copied));
        out.append(replacement);
        i += bad;
        copied = i;
    }
    // copied stays 0 only when nothing was replaced, so the input is returned as it is.
    if (copied == 0) return std::string(bytes);
    out.append(bytes.substr(copied));
    return out;
}

} // namespace vade
