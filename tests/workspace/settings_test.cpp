/*
 * Tests the three forms settings take and their checks. settings_to_json gives the reply form,
 * which dump_json prints with keys sorted. settings_to_stored_text keeps declaration order, and
 * the strict parse_stored_settings reads it back. read_settings reads the request form and reports
 * detailed type and field errors. validate_settings is tested on its own: it counts characters for
 * texts and bytes for folders. read_settings does not call it, so a request can hold values that
 * validation would refuse.
 */
#include "workspace/settings.h"

#include <gtest/gtest.h>

namespace vade {
namespace {

// Concatenates s n times. With a multi-byte s the byte length differs from the character count:
// repeat("ç", 300) is 300 characters but 600 bytes in UTF-8.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Every flag and text differs from the defaults, and the workshop holds a quote and a backslash,
// so the round trip exercises escaping.
Settings sample() {
    Settings s;
    s.theme = Theme::sand;
    s.compact = true;
    s.notify_complete = true;
    s.workshop = "Oficina \"Ação\"\\ 1";
    s.contact = "(11) 9999-0000";
    s.technician = "José";
    s.adb_dir = "/opt/platform-tools";
    s.iphone_dir = "";
    return s;
}

TEST(Settings, DefaultsInReplyForm) {
    // Keys come out in alphabetical order, from adb_dir to workshop, and the default theme is
    // "dark".
    EXPECT_EQ(dump_json(settings_to_json(Settings{})),
              R"({"adb_dir":"","auto_open":false,"compact":false,"contact":"","iphone_dir":"",)"
              R"("large_text":false,"notify_complete":false,"technician":"","theme":"dark","workshop":""})");
}

TEST(Settings, StoredTextKeepsDeclarationOrderAndRoundTrips) {
    const std::string stored = settings_to_stored_text(sample());
    // Stored order is the declaration order, theme first and iphone_dir last, unlike the
    // alphabetical reply form above.
    EXPECT_EQ(stored, R"({"theme":"sand","compact":true,"large_text":false,"auto_open":false,)"
                      R"("notify_complete":true,"workshop":"Oficina \"Ação\"\\ 1","contact":"(11) 9999-0000",)"
                      R"("technician":"José","adb_dir":"/opt/platform-tools","iphone_dir":""})");
    auto back = parse_stored_settings(stored);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, sample());
    // Parsing and writing again gives the same bytes, so a save after a load leaves the row
    // unchanged.
    EXPECT_EQ(settings_to_stored_text(*back), stored);
}

TEST(Settings, StoredTextReaderRefusesEveryDefectWithTheStoreSentence) {
    const std::string good = settings_to_stored_text(Settings{});
    // Drops the outer braces, so "{" + body + "," ... "}" adds a member inside the same object.
    const std::string body = good.substr(1, good.size() - 2); // members without braces
    // The defects include an extra member, a member given twice, trailing text, two values,
    // missing members, an unknown theme and a flag given as a number. The first "false" is
    // compact's value. They also include a null text, an array, empty input, and a string holding
    // a byte that is never valid in UTF-8.
    const std::string cases[] = {
        "{" + body + R"(,"extra":1})",                    // eleventh member
        "{" + body + R"(,"theme":"dark"})",               // member given twice
        good + " x",                                      // trailing text
        good + good,                                      // two values
        R"({"theme":"dark"})",                            // missing members
        std::string(good).replace(good.find("dark"), 4, "blue"), // not one of the themes
        std::string(good).replace(good.find("false"), 5, "0"),   // flag not a boolean
        std::string(good).replace(good.find(R"("workshop":"")"), 13, R"("workshop":null)"),
        "[" + good + "]",
        "",
        "\"\xff\"",
    };
    for (const auto& text : cases) {
        auto r = parse_stored_settings(text);
        ASSERT_FALSE(r) << text;
        // Every defect collapses to the one stored-settings sentence; the parser's own detail is
        // never shown.
        EXPECT_EQ(r.error(), settings_stored_message) << text;
    }
    // White space around the value is fine, and members may come in any order.
    EXPECT_TRUE(parse_stored_settings(" \n" + good + "\r\n\t "));
    // The reply form lists the same members in alphabetical order, so this shows that member order
    // does not matter to the stored reader.
    EXPECT_TRUE(parse_stored_settings(dump_json(settings_to_json(sample()))));
}

TEST(Settings, Validation) {
    struct Case {
        const char* name;
        void (*edit)(Settings&);
        std::string_view error; // empty: accepted
    };
    // Texts are limited to 300 characters, not bytes: 300 four-byte characters (1200 bytes) pass.
    // Folders are limited to 1024 bytes: "/" plus 512 two-byte characters is 1025 bytes and is
    // refused, though it is only 513 characters.
    const Case cases[] = {
        {"defaults", [](Settings&) {}, ""},
        {"300 multi-byte characters", [](Settings& s) { s.workshop = repeat("ç", 300); }, ""},
        {"300 four-byte characters", [](Settings& s) { s.contact = repeat("😀", 300); }, ""},
        {"301 characters", [](Settings& s) { s.workshop = repeat("a", 301); }, settings_text_message},
        {"301 multi-byte in technician", [](Settings& s) { s.technician = repeat("ç", 301); }, settings_text_message},
        {"line break", [](Settings& s) { s.technician = "Ana\nSilva"; }, settings_text_message},
        {"tab", [](Settings& s) { s.technician = "Ana\tSilva"; }, settings_text_message},
        {"DEL", [](Settings& s) { s.contact = "a\x7f"; }, settings_text_message},
        {"C1 control U+0085", [](Settings& s) { s.workshop = "a\u0085b"; }, settings_text_message},
        {"U+00A0 is not a control", [](Settings& s) { s.workshop = "a\u00a0b"; }, ""},
        {"NUL", [](Settings& s) { s.workshop = std::string("a\0b", 3); }, settings_text_message},
        {"texts before folders",
         [](Settings& s) { s.adb_dir = "relative"; s.technician = "\n"; }, settings_text_message},
        {"absolute folder", [](Settings& s) { s.adb_dir = "/usr/lib/android-sdk/platform-tools"; }, ""},
        {"root folder", [](Settings& s) { s.iphone_dir = "/"; }, ""},
        {"relative folder", [](Settings& s) { s.adb_dir = "tools/adb"; }, settings_folder_message},
        {"Windows drive folder", [](Settings& s) { s.adb_dir = "C:\\tools"; }, settings_folder_message},
        {"drive without separator", [](Settings& s) { s.adb_dir = "C:tools"; }, settings_folder_message},
        {"home shorthand", [](Settings& s) { s.iphone_dir = "~/tools"; }, settings_folder_message},
        {"1024 bytes", [](Settings& s) { s.adb_dir = "/" + repeat("a", 1023); }, ""},
        {"1025 bytes", [](Settings& s) { s.adb_dir = "/" + repeat("a", 1024); }, settings_folder_message},
        {"1025 bytes in fewer characters",
         [](Settings& s) { s.iphone_dir = "/" + repeat("ç", 512); }, settings_folder_message},
        {"control character in folder", [](Settings& s) { s.iphone_dir = "/opt/a\tb"; }, settings_folder_message},
    };
    for (const auto& c : cases) {
        // Each case edits a fresh default Settings, so exactly one rule is broken per case, or two
        // in the ordering case.
        Settings s;
        c.edit(s);
        auto r = validate_settings(s);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.name << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), c.error) << c.name;
        }
    }
}

TEST(Settings, RequestReaderMessages) {
    const std::string full = dump_json(settings_to_json(Settings{}));
    // without and with build the default reply object minus one key, or with one key overwritten,
    // so each case carries exactly one fault.
    auto without = [&](std::string_view key) {
        json v = settings_to_json(Settings{});
        v.erase(std::string(key));
        return v;
    };
    auto with = [&](std::string_view key, json value) {
        json v = settings_to_json(Settings{});
        v[std::string(key)] = std::move(value);
        return v;
    };
    // The unknown-field message lists the keys in declaration order, not the alphabetical order of
    // the reply form.
    const std::string keys =
        "one of `theme`, `compact`, `large_text`, `auto_open`, `notify_complete`, `workshop`, `contact`, "
        "`technician`, `adb_dir`, `iphone_dir`";
    struct Case {
        const char* name;
        json value;
        std::string error;
    };
    const Case cases[] = {
        {"missing iphone_dir", without("iphone_dir"), "missing field `iphone_dir`"},
        {"extra member", with("zoom", 1), "unknown field `zoom`, expected " + keys},
        {"theme not a word", with("theme", "blue"),
         "unknown variant `blue`, expected one of `dark`, `light`, `gray`, `sand`, `sky`"},
        {"flag as number", with("compact", 1), "invalid type: integer `1`, expected a boolean"},
        {"text null", with("contact", nullptr), "invalid type: null, expected a string"},
        {"not an object", json("x"), "invalid type: string \"x\", expected struct Settings"},
        {"array form", json::array({"dark"}), "invalid type: sequence, expected struct Settings"},
    };
    for (const auto& c : cases) {
        auto r = read_settings(c.value);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    // `adb_dir` sorts before `compact`, so its fault is the one reported.
    json two_faults = with("adb_dir", 1);
    // A second fault on compact, which must not be the one reported.
    two_faults["compact"] = "x";
    EXPECT_EQ(read_settings(two_faults).error(), "invalid type: integer `1`, expected a string");

    // The reply form is also a valid request form and reads back to the defaults.
    auto ok = read_settings(*parse_json(full));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, Settings{});
    // The request reader does not validate.
    auto unchecked = read_settings(with("adb_dir", "relative"));
    // A relative folder passes here even though validate_settings refuses it.
    ASSERT_TRUE(unchecked);
    EXPECT_EQ(unchecked->adb_dir, "relative");
    // A theme may also come as a single-key map, like every value of a list.
    auto themed = read_settings(with("theme", json{{"sky", nullptr}}));
    ASSERT_TRUE(themed);
    EXPECT_EQ(themed->theme, Theme::sky);
}

} // namespace
} // namespace vade
