/*
 * Pins the input checks for device serials, package names and unsigned decimal numbers against
 * accepted and refused samples, including shell symbols, control bytes and length limits.
 */
#include "android/phone_values.h"

#include <gtest/gtest.h>

namespace vade {
namespace {

// A serial starts with a letter or digit, then may hold letters, digits, dot, underscore, colon
// and hyphen, 1 to 128 bytes. Blanks, NUL, slashes, quotes, shell symbols and non-ASCII bytes are
// refused.
TEST(PhoneValues, Serials) {
    struct Case {
        std::string serial;
        bool ok;
    };
    const Case cases[] = {
        {"R58M31ABCDE", true},
        {"emulator-5554", true},
        {"192.168.1.20:5555", true},
        {"a_b.c:d-e", true},
        {"7", true},
        {std::string(128, 'a'), true},
        {std::string(129, 'a'), false},
        {"", false},
        {"-s", false},
        {".hidden", false},
        {"_x", false},
        {":5555", false},
        {";reboot", false},
        {"S1;reboot", false},
        {"$(id)", false},
        {"S1$(id)", false},
        {"S1`id`", false},
        {"S1 reboot", false},
        {"S1\treboot", false},
        {"S1\nreboot", false},
        {"S1|sh", false},
        {"S1&&reboot", false},
        {"S1>x", false},
        {"S1'x", false},
        {"S1\"x", false},
        {"S1*", false},
        {"S1/x", false},
        {"S1\\x", false},
        {std::string("S1\0x", 4), false},
        {"S\xC3\xA9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_serial(c.serial), c.ok) << c.serial;
}

// Names are dot-separated segments. The first segment starts with a letter; later ones may also
// start with a digit or underscore. There is no empty segment, trailing dot or hyphen, and at most
// 256 characters.
TEST(PhoneValues, PackageNames) {
    struct Case {
        std::string name;
        bool ok;
    };
    const Case cases[] = {
        {"android", true},
        {"com.android.settings", true},
        {"com.example.1app", true},
        {"com.example._x", true},
        {"a" + std::string(255, 'b'), true},
        {"a" + std::string(256, 'b'), false},
        {"", false},
        {"1com.x", false},
        {"_com.x", false},
        {".com.x", false},
        {"com.x.", false},
        {"com..x", false},
        {"com.my-app", false},
        {"com.x;reboot", false},
        {"com.x $(id)", false},
        {"com.x\nreboot", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_package_name(c.name), c.ok) << c.name;
}

// Only digits are accepted, with one optional leading plus and any leading zeros, up to
// 4294967295. A minus, blanks, letters or overflow give nullopt.
TEST(PhoneValues, Numbers) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
    };
    const Case cases[] = {
        {"0", 0u},         {"+7", 7u},          {"007", 7u},         {"4294967295", 4294967295u},
        {"4294967296", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt},
        {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1a", std::nullopt}, {"++1", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_u32_text(c.text), c.value) << c.text;
    EXPECT_EQ(user_id_text(0), "0");
    EXPECT_EQ(user_id_text(100000), "100000");
}

} // namespace
} // namespace vade
