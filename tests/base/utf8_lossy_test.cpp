#include "base/utf8_lossy.h"

#include <gtest/gtest.h>

namespace vade {
namespace {

struct Case {
    std::string_view name, in, out;
};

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
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.name;
}

} // namespace
} // namespace vade
