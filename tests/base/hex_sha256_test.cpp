/*
 * Checks that to_hex writes two lowercase digits per byte, and that Sha256 gives the same digest
 * in one call or in pieces and can be reused after finish.
 */
#include <array>
#include <gtest/gtest.h>

#include "base/hex.h"
#include "base/sha256.h"

namespace vade {
namespace {

TEST(Hex, KeepsLeadingZerosAndLowercase) {
    std::array<std::uint8_t, 4> bytes{0x05, 0x00, 0xab, 0xf0};
    // 0x05 gives "05" and 0x00 gives "00": each byte always writes two digits.
    EXPECT_EQ(to_hex(bytes), "0500abf0");
}

TEST(Sha256, KnownDigestsInOneGoAndInPieces) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    Sha256 h;
    h.update(std::string_view("a"));
    h.update(std::string_view("bc"));
    EXPECT_EQ(h.finish(), sha256("abc"));
    // The hasher starts over after finishing.
    h.update(std::string_view("abc"));
    EXPECT_EQ(h.finish(), sha256("abc"));
}

} // namespace
} // namespace vade
