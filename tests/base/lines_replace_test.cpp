/*
 * Checks the two line readings, that split pieces are views into the input, that trimmed_lines
 * drops blank lines, and that replace_all makes a single left-to-right pass.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/lines.h"
#include "base/replace_all.h"
#include "base/white_space.h"

namespace vade {
namespace {

using Lines = std::vector<std::string_view>;

// The two readings differ only at the ends of the text and of each line.
TEST(Lines, EachReadingKeepsItsEnds) {
    struct Case {
        std::string_view text;
        Lines split, printed;
    };
    const Case cases[] = {
        {"", {""}, {}},
        {"\n", {"", ""}, {""}},
        {"a", {"a"}, {"a"}},
        {"a\n", {"a", ""}, {"a"}},
        {"a\nb", {"a", "b"}, {"a", "b"}},
        {"a\n\nb\n\n", {"a", "", "b", "", ""}, {"a", "", "b", ""}},
        {"a\r\nb\r\n", {"a\r", "b\r", ""}, {"a", "b"}},
        {"a\r\r\nb\r", {"a\r\r", "b\r"}, {"a\r", "b"}},
        {"\r", {"\r"}, {""}},
        {"a\n\r", {"a", "\r"}, {"a", ""}},
        {" x \t\n", {" x \t", ""}, {" x \t"}},
        {std::string_view("a\0b\nc", 5), {std::string_view("a\0b", 3), "c"}, {std::string_view("a\0b", 3), "c"}},
    };
    // split_lines cuts at every '\n' and keeps each '\r' and a final empty piece; printed_lines
    // drops one '\r' per line and the final empty line, so "" gives no lines at all.
    for (const auto& c : cases) {
        EXPECT_EQ(split_lines(c.text), c.split) << ::testing::PrintToString(std::string(c.text));
        EXPECT_EQ(printed_lines(c.text), c.printed) << ::testing::PrintToString(std::string(c.text));
    }
}

TEST(Lines, PiecesPointIntoTheText) {
    const std::string text = "one\ntwo";
    auto lines = split_lines(text);
    ASSERT_EQ(lines.size(), 2u);
    // The second piece starts four bytes in, after "one\n", so the pieces are views into the text,
    // not copies.
    EXPECT_EQ(lines[1].data(), text.data() + 4);
}

TEST(Lines, TrimmedLinesDropTheBlankOnes) {
    // Spaces, tabs and '\r' are trimmed, and lines left empty are dropped.
    EXPECT_EQ(trimmed_lines(" a \r\n\n\t\nb"), (Lines{"a", "b"}));
    EXPECT_EQ(trimmed_lines(""), Lines{});
}

TEST(ReplaceAll, ReplacesEachOccurrenceOnce) {
    struct Case {
        std::string_view text, from, to, want;
    };
    const Case cases[] = {
        {"%A% and %A%", "%A%", "x", "x and x"},
        {"aaa", "a", "aa", "aaaaaa"},          // the replacement is not searched again
        {"LABEL", "LABEL", "\"LABEL\"", "\"LABEL\""},
        {"abab", "aba", "", "b"},              // left to right, no overlap
        {"none here", "%X%", "y", "none here"},
        {"", "a", "b", ""},
        {"text", "", "x", "text"},              // an empty marker changes nothing
    };
    for (const auto& c : cases) {
        std::string text(c.text);
        // An empty marker leaves the text unchanged instead of matching everywhere.
        replace_all(text, c.from, c.to);
        EXPECT_EQ(text, c.want) << c.text << " / " << c.from;
    }
}

} // namespace
} // namespace vade
