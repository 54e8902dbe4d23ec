/*
 * Checks that strict base64 decoding round-trips every encoder output and refuses any text other
 * than the encoder's exact form.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/base64.h"

namespace vade {
namespace {

TEST(Base64Strict, RoundTripsEveryLengthOfPadding) {
    std::string bytes;
    // Seventy lengths cover every remainder modulo 3, so every amount of padding occurs; i * 37 +
    // 11 varies the byte values.
    for (int i = 0; i < 70; ++i) {
        auto decoded = base64_decode_strict(base64_encode(bytes));
        ASSERT_TRUE(decoded) << i;
        EXPECT_EQ(*decoded, bytes);
        bytes.push_back(static_cast<char>(i * 37 + 11));
    }
}

TEST(Base64Strict, RefusesAnythingButTheCanonicalText) {
    EXPECT_EQ(*base64_decode_strict("/+9a"), "\xff\xef\x5a");
    // Refused forms include missing or extra padding, padding in the middle, stray bits after the
    // last byte, whitespace and the URL-safe letters.
    for (const char* bad : {"QQ", "QQ=", "QR==", "QUF=", "Q===", "=QQQ", "QQ==QQ==", "QQ=A", "Q Q=", "QQ==\n",
                            "QUJD\nQUJD", "QUJ-", "QUJ_", "QUJD="}) {
        EXPECT_FALSE(base64_decode_strict(bad)) << bad;
    }
}

} // namespace
} // namespace vade
