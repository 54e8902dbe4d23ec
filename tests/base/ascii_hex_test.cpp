/*
 * Checks that the ASCII helpers fold and classify only ASCII letters and digits, that is_all_ascii
 * finds a high byte at any position, that single hex digits of either case are read, and that
 * is_uuid_text checks only layout and hex digits.
 */
#include <gtest/gtest.h>

#include "base/ascii.h"
#include "base/hex.h"
#include "base/uuid.h"

namespace vade {
namespace {

TEST(Ascii, FoldsOnlyAsciiLetters) {
    // Only A to Z change; '@', '[', '`' and '{', which sit right beside the letter ranges, stay as
    // they are, as do non-ASCII bytes.
    EXPECT_EQ(ascii_lower("Content-TYPE: Ação@[`{"), "content-type: ação@[`{");
    EXPECT_EQ(ascii_lower("\xC3\x89"), "\xC3\x89"); // É is not touched
    EXPECT_TRUE(ascii_iequals("Application/JSON", "application/json"));
    EXPECT_FALSE(ascii_iequals("application/json", "application/jsonp"));
    EXPECT_FALSE(ascii_iequals("@", "`")); // 0x40 and 0x60 differ by the case bit but are not letters
    EXPECT_FALSE(ascii_iequals("\xC3\xA9", "\xC3\x89"));
}

TEST(Ascii, ClassesAreAsciiOnly) {
    for (char c : std::string_view("azAZ09")) EXPECT_TRUE(is_ascii_alnum(c)) << c;
    // Bytes right beside each accepted range and high bytes are all refused; they are printed as
    // int because high bytes do not print readably.
    for (char c : std::string_view("@[`{/:-_ \xC3\xAA\xB2")) EXPECT_FALSE(is_ascii_alnum(c)) << int(c);
    EXPECT_FALSE(is_ascii_alpha('5'));
    EXPECT_FALSE(is_ascii_digit('a'));
}

TEST(Ascii, FindsAHighByteAnywhere) {
    // 37 bytes are four eight-byte blocks plus a five-byte tail, so the loop puts the high byte in
    // both kinds of position.
    const std::string plain(37, 'a');
    EXPECT_TRUE(is_all_ascii(""));
    EXPECT_TRUE(is_all_ascii(plain));
    // Every position, in the eight-byte steps and in the tail after them.
    for (std::size_t at = 0; at < plain.size(); ++at) {
        std::string text = plain;
        text[at] = '\x80';
        EXPECT_FALSE(is_all_ascii(text)) << at;
    }
}

TEST(Hex, ReadsDigitsOfEitherCase) {
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('9'), 9);
    EXPECT_EQ(hex_digit_value('a'), 10);
    EXPECT_EQ(hex_digit_value('F'), 15);
    // Each character sits just outside a digit or letter range, so each must give -1.
    for (char c : std::string_view("gG/:@`\x7f ")) EXPECT_EQ(hex_digit_value(c), -1) << int(c);
    EXPECT_TRUE(is_hex_text("0123456789abcdefABCDEF"));
    EXPECT_FALSE(is_hex_text("0123x"));
}

TEST(Uuid, ChecksTheShapeOnly) {
    struct Case {
        std::string_view name, text;
        bool ok;
    };
    const Case cases[] = {
        {"lower case", "1b4e28ba-2fa1-11d2-883f-0016d3cca427", true},
        {"upper case", "1B4E28BA-2FA1-11D2-883F-0016D3CCA427", true},
        {"any version digit", "00000000-0000-0000-0000-000000000000", true},
        {"too short", "1b4e28ba-2fa1-11d2-883f-0016d3cca42", false},
        {"too long", "1b4e28ba-2fa1-11d2-883f-0016d3cca4270", false},
        {"hyphen moved", "1b4e28b-a2fa1-11d2-883f-0016d3cca427", false},
        {"no hyphens", "1b4e28ba2fa111d2883f0016d3cca4270000", false},
        {"not hex", "1b4e28ba-2fa1-11d2-883f-0016d3cca42g", false},
        {"braces", "{b4e28ba-2fa1-11d2-883f-0016d3cca42}", false},
    };
    // The cases pin the layout: exactly 36 characters, hyphens at indices 8, 13, 18 and 23, hex
    // elsewhere; no bracing is allowed.
    for (const auto& c : cases) EXPECT_EQ(is_uuid_text(c.text), c.ok) << c.name;
}

} // namespace
} // namespace vade
