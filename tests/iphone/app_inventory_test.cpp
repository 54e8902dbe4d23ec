// The installation proxy's browse messages, as XML property lists shaped
// after the library's documented reply, turned into the inventory the
// app-listing program prints.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include "base/json.h"
#include "iphone/app_inventory.h"
#include "support/fake_iphone.h"
#include "support/fake_tools.h"

namespace vade {
namespace {

struct PlistFree {
    void operator()(void* p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;

Plist messages_from(const std::string& text) {
    plist_t root = nullptr;
    plist_from_memory(text.data(), static_cast<std::uint32_t>(text.size()), &root);
    return Plist(root);
}

std::size_t count_of(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

Plist fixture(const std::string& name) {
    auto messages = messages_from(testing::read_text(std::string(VADE_TEST_DATA_DIR) + "/iphone/apps/" + name));
    EXPECT_TRUE(messages) << name << " is no property list";
    return messages;
}

TEST(AppInventoryFromBrowse, FromBrowseMessages) {
    struct Case {
        const char* fixture;
        BrowseEnd end;
        AppInventoryLimits limits;
        const char* want;
    };
    const AppInventoryLimits normal;
    // The first two apps of non-ascii.plist, and the bytes they print to with
    // the longer "false" and the newline.
    const char* first_two = R"({"apps":[
        {"CFBundleDisplayName":"Padaria São João – Pão & Café","CFBundleIdentifier":"br.com.example.padaria"},
        {"CFBundleDisplayName":"微信","CFBundleIdentifier":"com.example.wechat","CFBundleName":"WeChat"}],
        "limited":true})";
    const std::size_t two_printed = dump_json(json::parse(first_two)).size() + 2;
    const Case cases[] = {
        {"every-key.plist", BrowseEnd::complete, normal, R"({"apps":[
            {"ApplicationType":"User","CFBundleDisplayName":"Banco Digital","CFBundleIdentifier":"br.com.example.banco",
             "CFBundleName":"Banco","CFBundleShortVersionString":"5.12.1","CFBundleVersion":"5121004",
             "DynamicDiskUsage":48234496,"StaticDiskUsage":215990272},
            {"ApplicationType":"System","CFBundleDisplayName":"Camera","CFBundleIdentifier":"com.apple.camera",
             "CFBundleName":"Camera","CFBundleShortVersionString":"1.0","CFBundleVersion":"1",
             "DynamicDiskUsage":0,"StaticDiskUsage":4096}],"limited":false})"},
        // Only the keys the phone gave, and never one that was not asked.
        {"missing-keys.plist", BrowseEnd::complete, normal, R"({"apps":[
            {"ApplicationType":"User","CFBundleIdentifier":"com.example.semnome"},
            {"CFBundleIdentifier":"com.example.tamanho","StaticDiskUsage":1024},
            {}],"limited":false})"},
        {"non-ascii.plist", BrowseEnd::complete, normal, R"({"apps":[
            {"CFBundleDisplayName":"Padaria São João – Pão & Café","CFBundleIdentifier":"br.com.example.padaria"},
            {"CFBundleDisplayName":"微信","CFBundleIdentifier":"com.example.wechat","CFBundleName":"WeChat"},
            {"CFBundleDisplayName":"📷 Câmera+ “Pro”","CFBundleIdentifier":"com.example.camera-plus"}],"limited":false})"},
        {"huge-sizes.plist", BrowseEnd::complete, normal, R"({"apps":[
            {"CFBundleIdentifier":"com.example.grande","DynamicDiskUsage":9223372036854775808,
             "StaticDiskUsage":18446744073709551615},
            {"CFBundleIdentifier":"com.example.vazio","DynamicDiskUsage":0,"StaticDiskUsage":0}],"limited":false})"},
        {"empty.plist", BrowseEnd::complete, normal, R"({"apps":[],"limited":false})"},
        // What came is kept; the list says it is not whole.
        {"cut-short.plist", BrowseEnd::cut_short, normal, R"({"apps":[
            {"CFBundleIdentifier":"com.example.um"},{"CFBundleIdentifier":"com.example.dois"}],"limited":true})"},
        {"every-key.plist", BrowseEnd::cut_short, normal, nullptr},
        {"error-status.plist", BrowseEnd::complete, normal, R"({"apps":[
            {"CFBundleIdentifier":"com.example.um"}],"limited":true})"},
        {"malformed.plist", BrowseEnd::complete, normal, R"({"apps":[
            {"CFBundleIdentifier":"com.example.tipos","CFBundleName":"Tipos"}],"limited":true})"},
        {"total-short.plist", BrowseEnd::complete, normal, R"({"apps":[
            {"CFBundleIdentifier":"com.example.um"},{"CFBundleIdentifier":"com.example.dois"}],"limited":true})"},
        // More apps than the bound: the first ones, in order.
        {"non-ascii.plist", BrowseEnd::complete, {.max_apps = 2}, first_two},
        // Exactly as many apps as the bound: the list is whole.
        {"non-ascii.plist", BrowseEnd::complete, {.max_apps = 3}, R"({"apps":[
            {"CFBundleDisplayName":"Padaria São João – Pão & Café","CFBundleIdentifier":"br.com.example.padaria"},
            {"CFBundleDisplayName":"微信","CFBundleIdentifier":"com.example.wechat","CFBundleName":"WeChat"},
            {"CFBundleDisplayName":"📷 Câmera+ “Pro”","CFBundleIdentifier":"com.example.camera-plus"}],"limited":false})"},
        // The printed list stops at the app that would pass its bound.
        {"non-ascii.plist", BrowseEnd::complete, {.max_output_bytes = two_printed}, first_two},
        {"non-ascii.plist", BrowseEnd::complete, {.max_output_bytes = two_printed - 1}, R"({"apps":[
            {"CFBundleDisplayName":"Padaria São João – Pão & Café","CFBundleIdentifier":"br.com.example.padaria"}],
            "limited":true})"},
        // A text over the bound leaves its key out; one at the bound stays (22 bytes).
        {"non-ascii.plist", BrowseEnd::complete, {.max_text = 22}, R"({"apps":[
            {"CFBundleIdentifier":"br.com.example.padaria"},
            {"CFBundleDisplayName":"微信","CFBundleIdentifier":"com.example.wechat","CFBundleName":"WeChat"},
            {}],"limited":true})"},
    };
    for (const auto& c : cases) {
        auto messages = fixture(c.fixture);
        const RawJson printed = app_inventory(messages.get(), c.end, c.limits);
        const json got = json::parse(printed.text);
        if (c.want) {
            EXPECT_EQ(got, json::parse(c.want)) << c.fixture;
        } else {
            EXPECT_EQ(got["apps"].size(), 2u) << c.fixture;
            EXPECT_EQ(got["limited"], true) << c.fixture;
        }
        // Written as the one writer writes the same value, within its bound.
        EXPECT_EQ(printed.text, dump_json(got)) << c.fixture;
        EXPECT_LE(printed.text.size() + 1, c.limits.max_output_bytes) << c.fixture;
    }
}

TEST(AppInventoryFromBrowse, NotABrowseAtAll) {
    // No messages, or something that is not their list: nothing listed, and not whole.
    for (const char* text : {"<plist version=\"1.0\"><array/></plist>", "<plist version=\"1.0\"><dict/></plist>"}) {
        auto messages = messages_from(text);
        ASSERT_TRUE(messages) << text;
        const bool empty_list = plist_get_node_type(messages.get()) == PLIST_ARRAY;
        EXPECT_EQ(json::parse(app_inventory(messages.get(), BrowseEnd::complete).text),
                  (json{{"apps", json::array()}, {"limited", !empty_list}}))
            << text;
        EXPECT_EQ(json::parse(app_inventory(messages.get(), BrowseEnd::cut_short).text)["limited"], true) << text;
    }
    EXPECT_EQ(json::parse(app_inventory(nullptr, BrowseEnd::complete).text),
              (json{{"apps", json::array()}, {"limited", true}}));
}

// A phone may send its whole list as one binary page, where an item found by
// index is found by walking the list: the conversion must walk it once. A
// quadratic walk takes most of a minute here; a linear one a fraction of a
// second (the figure is bench/app_inventory_bench's). The apps carry their
// identifiers alone: a quadratic walk pays for the list's length, not for
// what each app holds, and under the sanitizers every further key is
// allocations more to read and convert.
TEST(AppInventoryFromBrowse, OneLargeBinaryPage) {
    using testing::FakeIphone;
    constexpr std::size_t apps = 100'000;
    const std::string page = FakeIphone::page(0, apps, apps, FakeIphone::Entries::ids_only);
    plist_t parsed = nullptr;
    plist_from_bin(page.data(), static_cast<std::uint32_t>(page.size()), &parsed);
    ASSERT_TRUE(parsed);
    Plist messages(plist_new_array());
    plist_array_append_item(messages.get(), parsed);

    // Read as text: parsing 100,000 apps back would cost more than converting them.
    const std::string all =
        app_inventory(messages.get(), BrowseEnd::complete, {.max_apps = apps, .max_output_bytes = SIZE_MAX}).text;
    const std::string whole_to_the_last =
        "{\"CFBundleIdentifier\":\"" + FakeIphone::bundle_id(apps - 1) + "\"}],\"limited\":false}";
    EXPECT_TRUE(all.ends_with(whole_to_the_last)) << all.substr(all.size() - 100);
    EXPECT_EQ(count_of(all, "CFBundleIdentifier"), apps);

    // At the usual cap the first 5,000, in order, and the list says so.
    const json capped = json::parse(app_inventory(messages.get(), BrowseEnd::complete).text);
    ASSERT_EQ(capped["apps"].size(), 5000u);
    EXPECT_EQ(capped["apps"][4999]["CFBundleIdentifier"], FakeIphone::bundle_id(4999));
    EXPECT_EQ(capped["limited"], true);
}

} // namespace
} // namespace vade
