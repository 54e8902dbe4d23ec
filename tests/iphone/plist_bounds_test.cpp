// The walks over a property list: in the XML form, what it lets libplist
// read must be what it counted, and anything else is refused before the
// parser sees it; in the binary form, each list is stopped by the bound it
// passes first.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include "iphone/manifest_fixture.h"
#include "iphone/plist_bounds.h"
#include "support/fake_iphone.h"

namespace vade {
namespace {

// Lets a unique_ptr release a libplist node through plist_free.
struct PlistFree {
    void operator()(void* p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// Concatenates `n` copies of `s`, for example repeated("<array>", 2) gives "<array><array>".
std::string repeated(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Wraps a value in a bare plist element with no XML declaration.
std::string plist(const std::string& value) { return "<plist version=\"1.0\">" + value + "</plist>"; }

TEST(PlistBounds, XmlWithinBounds) {
    using namespace std::string_literals;
    // Every boundary case below is measured against these limits: 100 elements, 4 levels of
    // nesting and 1,000 bytes of text.
    constexpr PlistBounds small{.nodes = 100, .depth = 4, .payload = 1000};
    const std::string declared = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    struct Case {
        const char* name;
        std::string xml;
        PlistBounds bounds;
        bool within;
    };
    // Each pair of cases sits on a limit and one step past it. The array plus 99 <true/> is 100
    // elements, and one more is refused. Nine "&amp;" (45 bytes) plus 55 'a' make 100 bytes, which
    // count once plus once per reference: 100 × 10 = 1,000, exactly the payload bound. Ten
    // references with 50 'a' come to 1,100 and are refused.
    const Case cases[] = {
        {"a page as libplist writes it",
         testing::FakeIphone::as_xml(testing::FakeIphone::page(0, 5, 5)), small, true},
        {"no declarations", plist("<dict><key>a</key><true/></dict>"), small, true},
        {"empty elements",
         declared + plist("<array><dict/><array/><string/><key/><data/><integer/><true/><false/></array>"), small, true},
        {"every kind of reference",
         plist("<string>&amp;&lt;&gt;&quot;&apos;&#233;&#x1F4F7;&#X41;</string>"), small, true},
        {"a quoted end inside the declaration", "<?xml version=\"?>\"?>" + plist("<true/>"), small, true},

        {"nesting at the bound", plist(repeated("<array>", 4) + repeated("</array>", 4)), small, true},
        {"nesting past the bound", plist(repeated("<array>", 5) + repeated("</array>", 5)), small, false},
        {"elements at the bound", plist("<array>" + repeated("<true/>", 99) + "</array>"), small, true},
        {"elements past the bound", plist("<array>" + repeated("<true/>", 100) + "</array>"), small, false},
        {"text at the bound", plist("<string>" + std::string(1000, 'a') + "</string>"), small, true},
        {"text past the bound", plist("<string>" + std::string(1001, 'a') + "</string>"), small, false},
        // 100 bytes moved once more for each of their 9 references.
        {"references at the bound", plist("<string>" + repeated("&amp;", 9) + std::string(55, 'a') + "</string>"), small,
         true},
        {"references past the bound", plist("<string>" + repeated("&amp;", 10) + std::string(50, 'a') + "</string>"),
         small, false},

        {"a comment", plist("<dict><!-- --><key>a</key><true/></dict>"), small, false},
        {"a CDATA section", plist("<string><![CDATA[a]]></string>"), small, false},
        {"a processing instruction inside", plist("<dict><?x?></dict>"), small, false},
        {"an internal subset", "<!DOCTYPE plist [<!ENTITY a \"b\">]>" + plist("<true/>"), small, false},
        {"a subset behind a comment", "<!DOCTYPE plist [ <!-- ]> -->" + plist("<true/>"), small, false},
        {"an unknown element", plist("<dict><key>a</key><foo/></dict>"), small, false},
        {"an attribute", plist("<dict id=\"1\"></dict>"), small, false},
        {"an unknown entity", plist("<string>&nbsp;</string>"), small, false},
        {"a reference to NUL", plist("<string>&#0;</string>"), small, false},
        {"a reference past Unicode", plist("<string>&#x110000;</string>"), small, false},
        {"a reference without its end", plist("<string>&amp</string>"), small, false},
        {"a NUL byte", plist("<dict><key>a"s + '\0' + "b</key><true/></dict>"), small, false},
        {"two values", plist("<true/><false/>"), small, false},
        {"no value", plist(""), small, false},
        {"text after the end", plist("<true/>") + "<true/>", small, false},
        {"a closing tag that does not match", plist("<dict></array>"), small, false},
        {"text that does not end", "<plist><string>abc", small, false},
        {"no plist element", "<dict></dict>", small, false},
    };
    // Every document the check accepts is also handed to libplist, which must produce a node. That
    // holds the promise that accepted input is input the parser actually reads.
    for (const auto& c : cases) {
        EXPECT_EQ(xml_expansion_within_bounds(c.xml, c.bounds), c.within) << c.name;
        if (!c.within) continue;
        plist_t parsed = nullptr;
        // The return code is ignored; success is judged only by whether `parsed` was set.
        plist_from_xml(c.xml.data(), static_cast<std::uint32_t>(c.xml.size()), &parsed);
        EXPECT_TRUE(Plist(parsed)) << c.name << ": what is accepted is read";
    }
}

// Which check stops a binary list: a key's bytes are counted before they are
// read, so a long key is refused by the byte bound before a NUL in it is
// found, and one named again and again before the nodes run out.
TEST(PlistBounds, BinaryRefusedByTheBoundItPasses) {
    using testing::BinaryPlist;
    struct Case {
        const char* name;
        std::string doc;
        PlistBounds bounds;
        std::optional<PlistRefusal> refusal;
    };
    // 1 << 20 bytes, so 4 * mib is a 4 MiB key.
    constexpr std::uint64_t mib = 1u << 20;
    // The key's bytes count again at each reference. Together with the three ordinary keys, the
    // second naming of the 4 MiB key already passes 8 MiB, so the payload bound refuses the
    // document well before 600,000 references could exhaust 64 nodes.
    const Case cases[] = {
        {"a manifest within its bounds", testing::binary_manifest_of_references(100),
         {.nodes = 200, .depth = 4, .payload = 1000}, std::nullopt},
        {"one 4 MiB key named 600,000 times", testing::binary_manifest_naming_one_key(600'000, 4 * mib),
         {.nodes = 64, .depth = 4, .payload = 8 * mib}, PlistRefusal::payload},
        {"a second key that passes the byte bound, a NUL at its end",
         [&] {
             BinaryPlist p;
             // Two keys of half a MiB each. The second also carries a trailing NUL, so the pair
             // totals mib + 1 bytes, one over the payload bound, and the refusal comes before the
             // NUL is examined.
             const auto first = static_cast<char>(p.ascii(std::string(mib / 2, 'k')));
             const auto second = static_cast<char>(p.ascii(std::string(mib / 2, 'k') + '\0'));
             const auto yes = static_cast<char>(p.yes());
             // A two-entry dictionary: both key references come first, then both value references,
             // each pointing to the single `true`.
             return p.bytes(p.add(BinaryPlist::marker(0xD, 2) + first + second + yes + yes));
         }(),
         {.nodes = 64, .depth = 4, .payload = mib}, PlistRefusal::payload},
        {"100 references past the node bound", testing::binary_manifest_of_references(100),
         {.nodes = 99, .depth = 4, .payload = 1000}, PlistRefusal::nodes},
        {"nested past the depth bound", testing::binary_manifest_of_nested_references({1, 1, 1, 1}),
         {.nodes = 200, .depth = 4, .payload = 1000}, PlistRefusal::depth},
        {"a key that is no string",
         [] {
             BinaryPlist p;
             const auto yes = static_cast<char>(p.yes());
             // A one-entry dictionary whose key refers to `true` instead of a string, nested as
             // the manifest's extra value, so the shape check refuses it.
             return p.bytes(p.manifest_dict(p.add(BinaryPlist::marker(0xD, 1) + yes + yes)));
         }(),
         {.nodes = 200, .depth = 4, .payload = 1000}, PlistRefusal::form},
    };
    // The layout must parse for every case, so any refusal comes from the bounded walk and not
    // from a malformed trailer. std::nullopt means the document is accepted.
    for (const auto& c : cases) {
        auto layout = binary_plist(c.doc);
        ASSERT_TRUE(layout) << c.name;
        EXPECT_EQ(binary_expansion_refusal(*layout, c.bounds), c.refusal) << c.name;
    }
}

} // namespace
} // namespace vade
