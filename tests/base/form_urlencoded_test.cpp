/*
 * Checks the form and percent decoders, decoding into a SecretString, form encoding and splitting
 * a query into ordered pairs.
 */
#include "base/form_urlencoded.h"

#include <gtest/gtest.h>

#include "base/secret_string.h"

namespace vade {
namespace {

TEST(FormUrlencoded, DecodesLeavingOddPercentSignsAsTheyAre) {
    struct Case {
        std::string_view name, in, form, percent;
    };
    // The two decoders differ only on a bare '+', which form_decode turns into a space; malformed
    // escapes are copied unchanged by both.
    const Case cases[] = {
        {"plain", "abc", "abc", "abc"},
        {"plus", "a+b", "a b", "a+b"},
        {"both cases of hex", "%2f%2F%C3%A9", "//\xC3\xA9", "//\xC3\xA9"},
        {"percent sign encoded", "100%25", "100%", "100%"},
        {"not hex", "%zz%4g", "%zz%4g", "%zz%4g"},
        {"cut short at the end", "a%4", "a%4", "a%4"},
        {"lone percent at the end", "a%", "a%", "a%"},
        {"encoded plus stays plus", "%2B+", "+ ", "++"},
        {"a NUL byte", "%00", std::string_view("\0", 1), std::string_view("\0", 1)},
        {"decoded once only", "%2541", "%41", "%41"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(form_decode(c.in), c.form) << c.name;
        EXPECT_EQ(percent_decode(c.in), c.percent) << c.name;
    }
}

TEST(FormUrlencoded, DecodesIntoASecretString) {
    SecretString out;
    // The true argument turns '+' into a space, as "x%41+y" becoming "xA y" shows.
    append_percent_decoded(out, "x%41+y", true);
    EXPECT_EQ(out.view(), "xA y");
}

TEST(FormUrlencoded, EncodingRoundTrips) {
    // '*', '-', '.' and '_' stay unencoded while '~' is escaped, and a space becomes '+'.
    EXPECT_EQ(form_urlencode("a b*-._~:/?&=é"), "a+b*-._%7E%3A%2F%3F%26%3D%C3%A9");
    const std::string every_byte = [] {
        std::string s;
        for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
        return s;
    }();
    // All 256 byte values survive an encode followed by a decode.
    EXPECT_EQ(form_decode(form_urlencode(every_byte)), every_byte);
}

TEST(FormUrlencoded, SplitsPairsInOrder) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string_view name, in;
        Pairs out;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"two pairs", "a=1&b=x+y", {{"a", "1"}, {"b", "x y"}}},
        {"repeated names kept", "a=1&a=2", {{"a", "1"}, {"a", "2"}}},
        {"no equals sign", "flag&b=", {{"flag", ""}, {"b", ""}}},
        {"empty pieces skipped", "&&a=1&", {{"a", "1"}}},
        {"only the first equals sign splits", "a=b=c", {{"a", "b=c"}}},
        {"encoded separators", "k%3D=v%26w", {{"k=", "v&w"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_form(c.in), c.out) << c.name;
}

} // namespace
} // namespace vade
