// The installation proxy's browse messages, as XML property lists shaped
// after the library's documented reply, turned into the inventory the
// app-listing program prints.
#include <cstdint>
#include <memory>
#include <string>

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
        {"non-ascii.plist", BrowseEnd::complete, {.max_apps = 2}, R"({"apps":[
            {"CFBundleDisplayName":"Padaria São João – Pão & Café","CFBundleIdentifier":"br.com.example.padaria"},
            {"CFBundleDisplayName":"微信","CFBundleIdentifier":"com.example.wechat","CFBundleName":"WeChat"}],
            "limited":true})"},
        // A text over the bound leaves its key out; one at the bound stays (22 bytes).
        {"non-ascii.plist", BrowseEnd::complete, {.max_text = 22}, R"({"apps":[
            {"CFBundleIdentifier":"br.com.example.padaria"},
            {"CFBundleDisplayName":"微信","CFBundleIdentifier":"com.example.wechat","CFBundleName":"WeChat"},
            {}],"limited":true})"},
    };
    for (const auto& c : cases) {
        auto messages = fixture(c.fixture);
        const json got = app_inventory(messages.get(), c.end, c.limits);
        if (c.want) {
            EXPECT_EQ(got, json::parse(c.want)) << c.fixture;
        } else {
            EXPECT_EQ(got["apps"].size(), 2u) << c.fixture;
            EXPECT_EQ(got["limited"], true) << c.fixture;
        }
        // What the program prints reads back as the same value.
        EXPECT_EQ(parse_json(dump_json(got)).value(), got) << c.fixture;
    }
}

TEST(AppInventoryFromBrowse, NotABrowseAtAll) {
    // No messages, or something that is not their list: nothing listed, and not whole.
    for (const char* text : {"<plist version=\"1.0\"><array/></plist>", "<plist version=\"1.0\"><dict/></plist>"}) {
        auto messages = messages_from(text);
        ASSERT_TRUE(messages) << text;
        const bool empty_list = plist_get_node_type(messages.get()) == PLIST_ARRAY;
        EXPECT_EQ(app_inventory(messages.get(), BrowseEnd::complete),
                  (json{{"apps", json::array()}, {"limited", !empty_list}}))
            << text;
        EXPECT_EQ(app_inventory(messages.get(), BrowseEnd::cut_short)["limited"], true) << text;
    }
    EXPECT_EQ(app_inventory(nullptr, BrowseEnd::complete), (json{{"apps", json::array()}, {"limited", true}}));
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

    const json all = app_inventory(messages.get(), BrowseEnd::complete, {.max_apps = apps});
    ASSERT_EQ(all["apps"].size(), apps);
    EXPECT_EQ(all["limited"], false);
    EXPECT_EQ(all["apps"][apps - 1]["CFBundleIdentifier"], FakeIphone::bundle_id(apps - 1));

    // At the usual cap the first 5,000, in order, and the list says so.
    const json capped = app_inventory(messages.get(), BrowseEnd::complete);
    ASSERT_EQ(capped["apps"].size(), 5000u);
    EXPECT_EQ(capped["apps"][4999]["CFBundleIdentifier"], FakeIphone::bundle_id(4999));
    EXPECT_EQ(capped["limited"], true);
}

TEST(AppInventoryFromBrowse, AppsInOneMessage) {
    auto messages = fixture("malformed.plist");
    ASSERT_TRUE(messages);
    EXPECT_EQ(apps_in_message(plist_array_get_item(messages.get(), 0)), 2u);
    EXPECT_EQ(apps_in_message(plist_array_get_item(messages.get(), 1)), 0u);   // its list is no array
    EXPECT_EQ(apps_in_message(plist_array_get_item(messages.get(), 2)), 0u);   // no dictionary
    EXPECT_EQ(apps_in_message(nullptr), 0u);
}

} // namespace
} // namespace vade
