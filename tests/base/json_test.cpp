/*
 * Checks the strict readers parse_json and parse_ordered_json. It covers integer and fraction
 * typing, refusals for repeated keys, trailing text, bad UTF-8 and depth, and agreement with the
 * library's own json::parse on edge inputs. It also checks that dump_json replaces invalid UTF-8
 * as utf8_lossy does, that string_member returns only string members, and that the writer pieces
 * match the dump byte for byte.
 */
#include "base/json.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace vade {
namespace {

TEST(StrictJson, KeepsIntegersAndFractionsApart) {
    // A fraction or exponent makes a float even for 1.0 or 1e2, a minus sign makes a signed
    // integer, and 18446744073709551615, the largest 64-bit unsigned value, still stays unsigned.
    auto v = parse_json(R"({"a":1,"b":-1,"c":1.0,"d":1e2,"e":18446744073709551615})");
    ASSERT_TRUE(v) << v.error();
    EXPECT_TRUE((*v)["a"].is_number_unsigned());
    EXPECT_TRUE((*v)["b"].is_number_integer());
    EXPECT_TRUE((*v)["c"].is_number_float());
    EXPECT_TRUE((*v)["d"].is_number_float());
    EXPECT_TRUE((*v)["e"].is_number_unsigned());
}

TEST(StrictJson, Refusals) {
    struct Case { const char* name; std::string text; };
    const Case cases[] = {
        {"duplicate key", R"({"a":1,"a":2})"},
        {"duplicate nested key", R"({"x":{"k":1,"k":1}})"},
        {"trailing text", R"({"a":1} x)"},
        {"two values", "1 2"},
        {"invalid utf-8", "\"\xff\""},
        {"lone surrogate escape", R"("\ud800")"},
        {"empty", ""},
        {"too deep", std::string(200, '[') + std::string(200, ']')},
    };
    for (const auto& c : cases) {
        auto v = parse_json(c.text);
        EXPECT_FALSE(v) << c.name;
        // Every refusal must carry a message.
        if (!v) { EXPECT_FALSE(v.error().empty()) << c.name; }
    }
}

// The reader is our own scanner; on everything but a repeated key and the
// depth cap it must take and refuse exactly what the library's parser does,
// down to the value's type and text.
TEST(StrictJson, AgreesWithTheLibraryOnTheEdges) {
    // The inputs cover leading byte sequences, embedded NULs, escape forms, UTF-8 sequences at
    // range edges, numbers at and past the 64-bit limits, and malformed literals and containers.
    const std::string cases[] = {
        "\xEF\xBB\xBF {\"a\":1}", "\xEF\xBB{}", " \xEF\xBB\xBF" "1",
        std::string("1\0trailing", 10), std::string(" {} \0", 5), std::string("\0", 1),
        std::string("\"a\0b\"", 5), R"("\u0000")", R"("\uD83D\uDE00")", R"("\uDE00")", R"("\uD800\u0041")",
        R"("\uD800\")", R"("\u12")", R"("\x")", R"("\/\b\f\n\r\t\"\\")", "\"\t\"",
        "\"\xC2\x80\"", "\"\xC1\xBF\"", "\"\xE0\x9F\x80\"", "\"\xE0\xA0\x80\"", "\"\xED\xA0\x80\"",
        "\"\xEF\xBF\xBF\"", "\"\xF0\x8F\xBF\xBF\"", "\"\xF4\x8F\xBF\xBF\"", "\"\xF4\x90\x80\x80\"",
        "\"\xF5\x80\x80\x80\"", "\"\xE2\x82\"", "\"\xE2\x82",
        "0", "-0", "-0.0", "01", "-01", "1.", ".5", "1e", "1e+", "1E-2", "+1", "-", "1.5e3",
        "9223372036854775807", "-9223372036854775808", "-9223372036854775809",
        "18446744073709551615", "18446744073709551616", "1e400", "-1e400", "1e-400", "4e-320",
        "0.1000000000000000055511151231257827", "123456789012345678901234567890",
        "true", "tru", "falsey", "nul", "null ", "[1,]", "[,1]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}",
        "[1 2]", "[", "{", "{\"a\"", "[[],[{}],{\"a\":[]}]", "\t\r\n[ ]\n", "\f1", "\v1",
        "{\"b\":1,\"a\":{\"c\":[true,false,null]}}",
    };
    for (const auto& text : cases) {
        auto ours = parse_json(text);
        // With allow_exceptions false the library returns a discarded value instead of throwing.
        auto library = json::parse(text.begin(), text.end(), nullptr, false);
        EXPECT_EQ(bool(ours), !library.is_discarded()) << testing::PrintToString(text);
        if (ours && !library.is_discarded()) {
            EXPECT_EQ(ours->type(), library.type()) << testing::PrintToString(text);
            // Matching dumps, along with matching types, mean the two values are the same down to
            // number kind and text.
            EXPECT_EQ(dump_json(*ours), dump_json(library)) << testing::PrintToString(text);
        }
        // Every refusal names its byte offset with " at byte ".
        if (!ours) { EXPECT_NE(ours.error().find(" at byte "), std::string::npos) << ours.error(); }
    }
}

TEST(StrictJson, DuplicatesAllowedWhenAskedAndSiblingsAreIndependent) {
    EXPECT_TRUE(parse_json(R"({"a":{"k":1},"b":{"k":2}})"));
    // With refuse_duplicates false the later value replaces the earlier, so "a" ends as 2.
    auto v = parse_json(R"({"a":1,"a":2})", {.refuse_duplicates = false});
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["a"], 2);
}

// The key check looks in the object being built, whose storage differs for
// the two kinds: a repeat after a nested value is found in both, and members
// filled after many siblings land where they belong.
TEST(StrictJson, DuplicatesFoundInBothKindsOfObject) {
    const std::string repeat = R"({"a":{"k":[1]},"b":2,"a":3})";
    auto sorted = parse_json(repeat);
    auto ordered = parse_ordered_json(repeat);
    // Both kinds refuse a key that repeats after a nested value, with the same message naming that
    // key.
    ASSERT_FALSE(sorted);
    ASSERT_FALSE(ordered);
    EXPECT_EQ(sorted.error(), R"(duplicate key "a")");
    EXPECT_EQ(ordered.error(), R"(duplicate key "a")");

    std::string wide = "{";
    // Forty siblings each holding a nested object and array; the ordered dump must equal the input
    // byte for byte, so every member landed in its place.
    for (int i = 0; i < 40; ++i) wide += "\"k" + std::to_string(i) + R"(":{"v":[)" + std::to_string(i) + "]},";
    wide += R"("last":{"v":[]}})";
    auto o = parse_ordered_json(wide);
    ASSERT_TRUE(o);
    EXPECT_EQ(dump_json(*o), wide);
    EXPECT_TRUE(parse_json(wide));
}

TEST(StrictJson, DepthCapIsExact) {
    JsonLimits limits{.max_depth = 3};
    // max_depth 3 allows exactly three nested arrays, and a fourth is refused.
    EXPECT_TRUE(parse_json("[[[1]]]", limits));
    EXPECT_FALSE(parse_json("[[[[1]]]]", limits));
}

TEST(StrictJson, OrderedKeepsMemberOrderAndSortedDoesNot) {
    auto o = parse_ordered_json(R"({"b":1,"a":[true,null,{"z":"é"}]})");
    ASSERT_TRUE(o);
    EXPECT_EQ(dump_json(*o), R"({"b":1,"a":[true,null,{"z":"é"}]})");
    auto s = parse_json(R"({"b":1,"a":2})");
    // The sorted kind dumps keys in sorted order, not input order.
    EXPECT_EQ(dump_json(*s), R"({"a":2,"b":1})");
}

TEST(StrictJson, DumpReplacesInvalidUtf8) {
    json v = std::string("a\xff" "b");
    // The single invalid byte becomes one replacement sequence, and 'a' and 'b' are kept.
    EXPECT_EQ(dump_json(v), "\"a\xef\xbf\xbd" "b\"");
}

// The JSON writer's replacement is the library's own; it must keep agreeing
// with base/utf8's, which the rest of the workbench shows text through.
TEST(StrictJson, DumpReplacesAsUtf8LossyDoes) {
    const std::string_view bad[] = {"\xC3\x28",     "a\x80z",          "x\xE2\x82",      "\xC0\xAF",
                                    "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF0\x9F\x98(",  "\xE0\x80\x80",
                                    "\xE1\x80\xE1\x80\x80", "\xF8\x88\x80\x80\x80", "\x80\x80\xC2"};
    // utf8_lossy's output is valid, so equal dumps mean the writer replaced the same bytes in the
    // same places.
    for (std::string_view s : bad) EXPECT_EQ(dump_json(json(std::string(s))), dump_json(json(utf8_lossy(s)))) << s;
}

TEST(JsonMembers, StringMemberIsTextOrNothing) {
    const json object = json::parse(R"({"s":"text","e":"","n":1,"z":null,"o":{"s":"inner"},"a":["s"]})");
    EXPECT_EQ(string_member(object, "s"), "text");
    EXPECT_EQ(string_member(object, "e"), "");
    // Non-string values, missing keys and a key differing only in case all give nothing; lookup
    // does not descend into "o" or "a".
    for (std::string_view key : {"n", "z", "o", "a", "missing", "S"}) EXPECT_EQ(string_member(object, key), std::nullopt) << key;
    // Inputs that are not objects give nothing, even when they contain "s".
    for (const json& other : {json(nullptr), json("s"), json::array({"s"}), json(3)})
        EXPECT_EQ(string_member(other, "s"), std::nullopt) << other.dump();
}

TEST(JsonWriter, PiecesWriteWhatTheDumpWrites) {
    const std::string strings[] = {
        "", "plain", "Relatório · São Paulo", "emoji \xF0\x9F\x93\xB1", "quote \" and \\ backslash",
        std::string("nul \0 inside", 12), "tab\tnew\nline\rform\fback\b", "\x01\x1F\x7F",
        "bad \xC3\x28 pair", "lone \x80", "truncated \xE2\x82", "at the end \xF0\x9F",
        "overlong \xC0\xAF", "overlong \xE0\x80\xAF", "surrogate \xED\xA0\x80", "above \xF4\x90\x80\x80",
        "max \xF4\x8F\xBF\xBF", "\xFF\xFE", "mixed \xC3\xA9\x22\xE9\x5C",
    };
    for (const std::string& s : strings) {
        std::string out;
        // The piece must match the full dump exactly, escapes and replacements included.
        append_json_string(out, s);
        EXPECT_EQ(out, dump_json(json(s))) << s;
    }
    // Zero, -1, a large value and both int64 extremes must print as the dump prints them.
    for (std::int64_t n : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1'800'000'000},
                           std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
        std::string out;
        append_json_integer(out, n);
        EXPECT_EQ(out, dump_json(json(n)));
    }
}

} // namespace
} // namespace vade
