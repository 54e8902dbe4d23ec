/*
 * Checks the UTF-8 helpers against tables of named inputs: utf8_lossy and valid_utf8 on
 * well-formed and malformed text, decode_utf8 for scalar values and their byte offsets, and
 * utf8_prefix counting characters. The lossy table fixes how many replacement sequences each kind
 * of bad input becomes. It also ties valid_utf8 to whether utf8_lossy changed anything.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace vade {
namespace {

struct Case {
    std::string_view name, in, out;
};

// Counts of replacements follow the case names: a truncated three-byte sequence becomes one, while
// the overlong, surrogate and above-range cases become one per byte; ASCII after a bad prefix
// survives.
TEST(Utf8Lossy, ReplacesEachMaximalBadSubpart) {
    const Case cases[] = {
        {"valid text stays", "Olá, ação ✓ 😀", "Olá, ação ✓ 😀"},
        {"lone lead then ascii", "\xC3\x28", "\xEF\xBF\xBD("},
        {"stray continuation", "a\x80z", "a\xEF\xBF\xBDz"},
        {"truncated three-byte at end", "x\xE2\x82", "x\xEF\xBF\xBD"},
        {"overlong two-byte", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"bad fourth byte", "\xF0\x9F\x98(", "\xEF\xBF\xBD("},
        {"0xFF", "\xFF", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << c.name;
        // Valid exactly when nothing had to be replaced.
        EXPECT_EQ(valid_utf8(c.in), c.in == c.out) << c.name;
    }
}

TEST(Utf8, ValidIsWellFormedUnicode) {
    struct Check {
        std::string_view name, in;
        bool ok;
    };
    const Check checks[] = {
        {"empty", "", true},
        {"NUL is a character", std::string_view("a\0b", 3), true},
        {"last two-byte", "\xDF\xBF", true},
        {"first three-byte", "\xE0\xA0\x80", true},
        {"last before surrogates", "\xED\x9F\xBF", true},
        {"first after surrogates", "\xEE\x80\x80", true},
        {"noncharacter U+FFFE", "\xEF\xBF\xBE", true},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        {"overlong three-byte", "\xE0\x9F\xBF", false},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", false},
        {"C1 lead", "\xC1\xBF", false},
        {"F5 lead", "\xF5\x80\x80\x80", false},
        {"truncated at the end", "ok\xF0\x9F\x98", false},
    };
    // The boundary cases pin the edges of each encoding length and show that noncharacters are
    // accepted while overlong forms, surrogates and bad leads are not.
    for (const auto& c : checks) EXPECT_EQ(valid_utf8(c.in), c.ok) << c.name;
}

TEST(Utf8, DecodesScalarValuesWithTheirOffsets) {
    auto d = decode_utf8("a\xC3\xA7\xE2\x9C\x93\xF0\x9F\x98\x80");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->chars, (std::vector<char32_t>{U'a', U'\u00E7', U'\u2713', U'\U0001F600'}));
    // Offsets are the byte index where each scalar starts: the one-, two-, three- and four-byte
    // characters begin at 0, 1, 3 and 6.
    EXPECT_EQ(d->offsets, (std::vector<std::size_t>{0, 1, 3, 6}));
    // A truncated sequence yields no result at all rather than a partial decode.
    EXPECT_FALSE(decode_utf8("a\xC3"));
    EXPECT_TRUE(decode_utf8("") && decode_utf8("")->chars.empty());
}

TEST(Utf8Prefix, CountsCharactersNotBytes) {
    // The count is in characters: 3 keeps a one-, a two- and a four-byte character, and a count
    // past the end returns the whole text.
    EXPECT_EQ(utf8_prefix("aç😀b", 3), "aç😀");
    EXPECT_EQ(utf8_prefix("aç😀b", 2), "aç");
    EXPECT_EQ(utf8_prefix("aç", 5), "aç");
    EXPECT_EQ(utf8_prefix("abc", 0), "");
}

} // namespace
} // namespace vade
