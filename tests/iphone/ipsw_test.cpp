#include "iphone/ipsw_selection.h"

#include <plist/plist.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "iphone/manifest_fixture.h"
#include "iphone/zip_fixture.h"
#include "platform/process.h"
#include "support/bundled_program.h"
#include "support/fake_tools.h"
#include "support/helper_program.h"
#include "support/process_probe.h"
#include "support/scoped_env.h"
#include "support/scripted_dialogs.h"

namespace vade {
namespace {

using testing::make_zip;
using testing::ZipEntry;

std::string manifest_xml(const std::vector<std::string>& models, const std::string& version = "17.1",
                         const std::string& build = "21B74", const std::string& extra = "") {
    std::string x = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <!-- <key>ProductVersion</key> in a comment does not count -->
  <key>BuildIdentities</key>
  <array><dict><key>ProductVersion</key><string>inner</string></dict></array>
  <key>ProductBuildVersion</key><string>)" + build + R"(</string>
  <key>ProductVersion</key><string>)" + version + R"(</string>
  <key>SupportedProductTypes</key>
  <array>)";
    for (const auto& m : models) x += "<string>" + m + "</string>";
    return x + "</array>" + extra + "\n</dict>\n</plist>\n";
}

// The binary form libplist writes, which names each equal key, string and
// value once however often the document holds it.
std::string binary_form(const std::string& xml) {
    plist_t doc = nullptr;
    plist_from_memory(xml.data(), static_cast<std::uint32_t>(xml.size()), &doc);
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(doc, &bin, &len);
    std::string out(bin, len);
    free(bin);
    plist_free(doc);
    return out;
}

std::string binary_manifest() {
    plist_t dict = plist_new_dict();
    plist_t types = plist_new_array();
    plist_array_append_item(types, plist_new_string("iPhone14,2"));
    plist_dict_set_item(dict, "SupportedProductTypes", types);
    plist_dict_set_item(dict, "ProductVersion", plist_new_string("17.1"));
    plist_dict_set_item(dict, "ProductBuildVersion", plist_new_string("21B74"));
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(dict, &bin, &len);
    std::string out(bin, len);
    free(bin);
    plist_free(dict);
    return out;
}

TEST(IpswManifest, ModelRule) {
    for (const char* ok : {"iPhone14,2", "iPhone", "iPhone1,1"}) EXPECT_TRUE(is_iphone_model(ok)) << ok;
    for (const char* bad : {"iPad13,1", "iphone14,2", "iPhone 14,2", "iPhon", "iPhone14.2", "iPhone\xC3\xA9"})
        EXPECT_FALSE(is_iphone_model(bad)) << bad;
    EXPECT_TRUE(is_iphone_model("iPhone" + std::string(34, '1')));
    EXPECT_FALSE(is_iphone_model("iPhone" + std::string(35, '1')));
}

TEST(IpswManifest, StrictRead) {
    auto good = read_build_manifest(manifest_xml({"iPhone14,2", "iPhone14,3"}));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->models, (std::vector<std::string>{"iPhone14,2", "iPhone14,3"}));
    EXPECT_EQ(good->version, "17.1");
    EXPECT_EQ(good->build, "21B74");

    std::string deep;
    for (int i = 0; i < 100; ++i) deep += "<array>";

    auto bin = read_build_manifest(binary_manifest());
    ASSERT_TRUE(bin) << "the binary form reads like XML";
    EXPECT_EQ(bin->models, std::vector<std::string>{"iPhone14,2"});

    struct Case {
        const char* name;
        std::string doc;
    } refused[] = {
        {"key given twice", manifest_xml({"iPhone14,2"}, "17.1", "21B74", "<key>ProductVersion</key><string>18</string>")},
        {"same key spelled by an entity",
         manifest_xml({"iPhone14,2"}, "17.1", "21B74", "<key>Product&#86;ersion</key><string>18</string>")},
        {"version not a string", R"(<plist><dict><key>ProductVersion</key><integer>17</integer>
<key>ProductBuildVersion</key><string>a</string><key>SupportedProductTypes</key><array/></dict></plist>)"},
        {"model not a string", R"(<plist><dict><key>ProductVersion</key><string>1</string>
<key>ProductBuildVersion</key><string>a</string><key>SupportedProductTypes</key><array><true/></array></dict></plist>)"},
        {"key missing", R"(<plist><dict><key>ProductVersion</key><string>1</string>
<key>SupportedProductTypes</key><array/></dict></plist>)"},
        {"top level an array", "<plist><array><string>x</string></array></plist>"},
        {"not a plist", "PK\x03\x04 garbage"},
        {"nested too deep", "<plist><dict><key>k</key>" + deep + "</dict></plist>"},
        {"empty", ""},
        {"binary key that is not a string",
         [] {
             std::string b = binary_manifest();
             const auto refs = b.find('\xD3') + 1;   // the top dictionary's first key reference
             b[refs] = b[refs + 3];                    // now names a value object (an array)
             return b;
         }()},
        {"binary key that is not a string, in a dictionary below the top",
         [] {
             testing::BinaryPlist p;
             const auto yes = static_cast<char>(p.yes());
             return p.bytes(p.manifest_dict(p.add(testing::BinaryPlist::marker(0xD, 1) + yes + yes)));
         }()},
        {"a bare end tag", "<plist><dict><key>ProductVersion7/key><string>2</><kel>"},
    };
    for (const auto& c : refused) EXPECT_FALSE(read_build_manifest(c.doc)) << c.name;
}

// libplist reads UTF-16 past a lone or misplaced surrogate by dropping it,
// an ASCII string up to its first NUL, and a set as an array, so a binary
// manifest could spell a model, a version, a build or a key that its bytes
// do not hold: such a manifest is unreadable, wherever the difference is
// among the strings it is read by. The XML form's text must be UTF-8, which
// holds no surrogates.
TEST(IpswManifest, TextReadsAsWritten) {
    auto binary = [](const std::u16string& model, const std::u16string& version,
                     const std::u16string& version_key = u"ProductVersion") {
        testing::BinaryPlist p;
        std::string keys, values;
        keys += static_cast<char>(p.ascii("ProductBuildVersion"));
        values += static_cast<char>(p.ascii("21B74"));
        keys += static_cast<char>(p.utf16(version_key));
        values += static_cast<char>(p.utf16(version));
        keys += static_cast<char>(p.ascii("SupportedProductTypes"));
        values += static_cast<char>(p.array(std::string(1, static_cast<char>(p.utf16(model)))));
        return p.bytes(p.add(testing::BinaryPlist::marker(0xD, 3) + keys + values));
    };
    using testing::BinaryPlist;
    auto ref = [](std::uint8_t object) { return std::string(1, static_cast<char>(object)); };
    // The version, the build and the models' container, each written by the case.
    auto written = [](auto version, auto build, auto types) {
        BinaryPlist p;
        std::string keys, values;
        keys += static_cast<char>(p.ascii("ProductVersion"));
        values += static_cast<char>(version(p));
        keys += static_cast<char>(p.ascii("ProductBuildVersion"));
        values += static_cast<char>(build(p));
        keys += static_cast<char>(p.ascii("SupportedProductTypes"));
        values += static_cast<char>(types(p));
        return p.bytes(p.add(BinaryPlist::marker(0xD, 3) + keys + values));
    };
    auto ascii = [](std::string s) { return [s](BinaryPlist& p) { return p.ascii(s); }; };
    auto models = [&](unsigned kind, std::vector<std::function<std::uint8_t(BinaryPlist&)>> items) {
        return [=](BinaryPlist& p) {
            std::string refs;
            for (const auto& item : items) refs += ref(item(p));
            return p.add(BinaryPlist::marker(kind, items.size()) + refs);
        };
    };
    const unsigned array = 0xA, set = 0xC;
    auto forged = [](BinaryPlist& p) { return p.utf16(u"iPh\xDC00one12,1"); };
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string doc;
        std::optional<std::string> model, version;   // nothing: unreadable
    } cases[] = {
        {"UTF-16 throughout", binary(u"iPhone12,1", u"17.1"), "iPhone12,1", "17.1"},
        {"a surrogate pair", binary(u"iPhone12,1", u"17.1 \xD83D\xDE00"), "iPhone12,1", "17.1 \xF0\x9F\x98\x80"},
        {"a lone trail surrogate in the model", binary(u"iPh\xDC00one12,1", u"17.1"), {}, {}},
        {"a version of two lone surrogates", binary(u"iPhone12,1", u"\xDC00\xDC00"), {}, {}},
        {"a trail before its lead", binary(u"iPhone12,1", u"17\xDE00\xD83D"), {}, {}},
        {"a lead before a letter", binary(u"iPhone12,1", u"17\xD83D.1"), {}, {}},
        {"a lead at the end", binary(u"iPhone12,1\xD800", u"17.1"), {}, {}},
        {"a lone surrogate in a key", binary(u"iPhone12,1", u"17.1", u"Product\xDC00Version"), {}, {}},
        {"XML, a reference to a lone surrogate", manifest_xml({"iPh&#xDC00;one12,1"}), {}, {}},
        {"XML, a surrogate written in UTF-8", manifest_xml({"iPhone12,1"}, "17\xED\xB0\x80"), {}, {}},
        {"ASCII throughout", written(ascii("17.5.1"), ascii("21F90"), models(array, {ascii("iPhone12,1")})),
         "iPhone12,1", "17.5.1"},
        {"a set of one honest model", written(ascii("17.5.1"), ascii("21F90"), models(set, {ascii("iPhone12,1")})),
         {}, {}},
        {"a set of an honest model and a forged one",
         written(ascii("17.5.1"), ascii("21F90"), models(set, {ascii("iPhone13,2"), forged})), {}, {}},
        {"an ASCII model with a NUL and an iPad after it",
         written(ascii("17.5.1"), ascii("21F90"), models(array, {ascii("iPhone12,1\0iPad8,1"s)})), {}, {}},
        {"an ASCII version with a NUL, past the bound with what follows",
         written(ascii("17.5.1\0"s + std::string(60, 'x')), ascii("21F90"), models(array, {ascii("iPhone12,1")})),
         {}, {}},
        {"an ASCII build with a NUL",
         written(ascii("17.5.1"), ascii("21F90\0FORGED"s), models(array, {ascii("iPhone12,1")})), {}, {}},
    };
    for (const auto& c : cases) {
        auto m = read_build_manifest(c.doc);
        EXPECT_EQ(m.has_value(), c.model.has_value()) << c.name;
        if (!m || !c.model) continue;
        EXPECT_EQ(m->models, std::vector<std::string>{*c.model}) << c.name;
        EXPECT_EQ(m->version, *c.version) << c.name;
    }
}

// A manifest of a few KB may expand to millions of nodes once parsed: the
// XML form by its elements, the binary form by references to one object,
// which the parser builds anew for each. Others cost the parser time out of
// proportion: a long key named again and again, a dictionary's keys, which
// it looks up among each other, and character references, each of which
// moves the rest of its text. Each is refused before it is parsed, and a
// manifest shaped like a firmware's, of some 240,000 elements, is read in
// both forms.
TEST(IpswManifest, ExpansionIsBounded) {
    using testing::BinaryPlist;
    using testing::binary_manifest_of_nested_references;
    using testing::binary_manifest_of_references;
    using testing::xml_manifest_of_trues;
    using testing::xml_manifest_with;
    auto references = [](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += "&#x10FFFF;";
        return xml_manifest_with("<string>" + s + "</string>");
    };
    auto dict_of_keys = [](std::size_t n) {
        std::string s = "<dict>";
        for (std::size_t i = 0; i < n; ++i) s += "<key>k" + std::to_string(i) + "</key><true/>";
        return xml_manifest_with(s + "</dict>");
    };
    const std::string real = testing::real_shaped_xml_manifest(60);
    const std::vector<std::string> real_models{"iPhone14,2", "iPhone14,3", "iPhone14,4", "iPhone14,5"};
    struct Case {
        const char* name;
        std::string doc;
        bool read;
        std::vector<std::string> models = {"iPhone14,2"};
    } cases[] = {
        {"XML, 1.2 M <true/> under one extra key", xml_manifest_of_trues(1'190'000), false},
        {"binary, 8.4 M one-byte references to one true", binary_manifest_of_references(8'380'000), false},
        {"binary, 10 references to 1,000 references to 1,000 references to true",
         binary_manifest_of_nested_references({10, 1000, 1000}), false},
        {"binary, a string copied by 1,000 references past the byte bound",
         [] {
             BinaryPlist p;
             const auto text = p.ascii(std::string(10'000, 's'));
             return p.bytes(p.manifest_dict(p.array(std::string(1000, static_cast<char>(text)))));
         }(),
         false},
        {"binary, one 4 MiB key named 600,000 times", testing::binary_manifest_naming_one_key(600'000, 4 << 20),
         false},
        {"binary, an array holding itself",
         [] {
             BinaryPlist p;
             const auto self = static_cast<char>(p.objects.size());
             return p.bytes(p.manifest_dict(p.array(std::string(1, self))));
         }(),
         false},
        {"binary, nested too deep", binary_manifest_of_nested_references(std::vector<std::size_t>(70, 1)), false},
        {"XML, 800,000 character references in one string", references(800'000), false},
        {"XML, 2,000 character references in one string", references(2'000), true},
        {"XML, a dictionary of 257 keys", dict_of_keys(257), false},
        {"XML, a dictionary of 256 keys", dict_of_keys(256), true},
        {"XML, 150,000 <true/>", xml_manifest_of_trues(150'000), true},
        {"binary, 150,000 references to one true", binary_manifest_of_references(150'000), true},
        {"binary, 10 references to 100 references to 100 references to true",
         binary_manifest_of_nested_references({10, 100, 100}), true},
        {"XML shaped like a real manifest, 60 build identities in 6.8 MB", real, true, real_models},
        {"its binary form, whose keys and values are shared", binary_form(real), true, real_models},
    };
    for (const auto& c : cases) {
        auto m = read_build_manifest(c.doc);
        EXPECT_EQ(m.has_value(), c.read) << c.name;
        if (m) EXPECT_EQ(m->models, c.models) << c.name;
    }
}

// What the reading program prints, as the workbench reads it: the values
// again through every check, a refusal by its name as the workbench's own
// sentence, anything else as a manifest that could not be read.
TEST(IpswAnswer, OnlyTheProgramsOwnLineIsRead) {
    const std::string unreadable = "Não foi possível ler os modelos do IPSW.";
    const std::string no_models = "O IPSW não contém modelos de iPhone reconhecidos.";
    BuildManifest good{{"iPhone14,2", "iPhone14,3"}, "17.1", "21B74"};
    const std::string line = ipsw_answer_line(good);
    EXPECT_EQ(line, R"({"build":"21B74","models":["iPhone14,2","iPhone14,3"],"version":"17.1"})" "\n");
    auto read = read_ipsw_answer(line);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->models, good.models);
    EXPECT_EQ(read->version, "17.1");
    EXPECT_EQ(read->build, "21B74");

    // Every sentence the program may refuse with comes back as itself.
    for (std::string_view sentence :
         {"IPSW indisponível.", "O tamanho do IPSW é inválido.", "O arquivo IPSW não é um ZIP válido.",
          "O IPSW contém entradas em excesso.", "O diretório de arquivos do IPSW excede o limite.",
          "O IPSW precisa conter um BuildManifest.plist válido.", "Manifesto do IPSW indisponível.",
          "Manifesto do IPSW inválido.", "Leitura do IPSW interrompida.", "Manifesto do IPSW excede o limite.",
          "Não foi possível ler os modelos do IPSW.", "O IPSW não contém modelos de iPhone reconhecidos."}) {
        const std::string refusal = ipsw_answer_line(std::unexpected(std::string(sentence)));
        EXPECT_TRUE(refusal.starts_with(R"({"refusal":")")) << refusal;
        EXPECT_EQ(read_ipsw_answer(refusal).error(), sentence);
    }

    struct Case {
        const char* name;
        std::string output;
        std::string want;
    } cases[] = {
        {"no line end", R"({"build":"b","models":["iPhone1,1"],"version":"v"})", unreadable},
        {"two lines", R"({"build":"b","models":["iPhone1,1"],"version":"v"})" "\n\n", unreadable},
        {"a line before", "ZurizIpswReader: hello\n" R"({"refusal":"not-zip"})" "\n", unreadable},
        {"empty", "", unreadable},
        {"not JSON", "iPhone14,2\n", unreadable},
        {"an array", R"(["iPhone14,2"])" "\n", unreadable},
        {"a refusal of another name", R"({"refusal":"O arquivo IPSW não é um ZIP válido."})" "\n", unreadable},
        {"a refusal not a string", R"({"refusal":3})" "\n", unreadable},
        {"a refusal with values", R"({"build":"b","models":["iPhone1,1"],"refusal":"not-zip","version":"v"})" "\n",
         unreadable},
        {"a value missing", R"({"build":"b","models":["iPhone1,1"]})" "\n", unreadable},
        {"a value more", R"({"build":"b","extra":1,"models":["iPhone1,1"],"version":"v"})" "\n", unreadable},
        {"a key twice", R"({"build":"b","build":"c","models":["iPhone1,1"],"version":"v"})" "\n", unreadable},
        {"models not an array", R"({"build":"b","models":"iPhone1,1","version":"v"})" "\n", unreadable},
        {"a model not a string", R"({"build":"b","models":[7],"version":"v"})" "\n", unreadable},
        {"a NUL in the version", R"({"build":"b","models":["iPhone1,1"],"version":"1\u0000"})" "\n", unreadable},
        {"not UTF-8", "{\"build\":\"\xFF\",\"models\":[\"iPhone1,1\"],\"version\":\"v\"}\n", unreadable},
        {"no models", R"({"build":"b","models":[],"version":"v"})" "\n", no_models},
        {"an iPad among the models", R"({"build":"b","models":["iPhone1,1","iPad13,1"],"version":"v"})" "\n",
         no_models},
        {"a 41-byte build", R"({"build":")" + std::string(41, 'b') + R"(","models":["iPhone1,1"],"version":"v"})" "\n",
         no_models},
        {"empty version and build", R"({"build":"","models":["iPhone1,1"],"version":""})" "\n", "ok"},
    };
    for (const auto& c : cases) {
        auto r = read_ipsw_answer(c.output);
        EXPECT_EQ(r ? "ok" : r.error(), c.want) << c.name;
    }
}

// IPSW files made in a scratch folder; each is padded past the size floor.
// They are inspected as the workbench does, by the reading program built
// here, placed once in a runtime folder as the bundle carries it.
struct IpswFiles : ::testing::Test {
    static inline std::optional<testing::TempDir> built_runtime;
    static void SetUpTestSuite() {
        built_runtime.emplace();
        testing::place_bundled_program(built_runtime->path(), ipsw_reader_folder, ipsw_reader_name, VADE_IPSW_READER);
    }
    static void TearDownTestSuite() { built_runtime.reset(); }

    testing::TempDir scratch;
    IpswReader reader{built_runtime->path(), CancelFlag{}};
    int n = 0;

    // A runtime folder of the test's own, whose reading program is `program`.
    void use_reader(const std::filesystem::path& program) {
        reader.runtime_dir = scratch.path() / "runtime";
        testing::place_bundled_program(reader.runtime_dir, ipsw_reader_folder, ipsw_reader_name, program);
    }

    std::filesystem::path write(const std::string& bytes) {
        auto p = scratch.path() / ("fw" + std::to_string(n++) + ".ipsw");
        testing::write_text(p, bytes);
        return p;
    }
    std::filesystem::path ipsw(std::vector<ZipEntry> entries, std::uint32_t copies = 1) {
        entries.push_back({"Firmware/padding.bin", std::string(1100, 'p')});
        return write(make_zip(entries, copies));
    }
    std::string honest() {
        return make_zip({{"BuildManifest.plist", manifest_xml({"iPhone14,2"})},
                         {"Firmware/padding.bin", std::string(1100, 'p')}});
    }
    // A small archive whose end record claims a directory of `bytes`.
    std::filesystem::path claiming_directory(std::uint32_t bytes) {
        std::string zip = honest();
        const auto end = zip.rfind("PK\x05\x06");
        for (int i = 0; i < 4; ++i) zip[end + 12 + i] = static_cast<char>((bytes >> (8 * i)) & 0xFF);
        return write(zip);
    }
    // `head`, then a directory of `dir_bytes` that holds one entry and then
    // a hole (nothing reads it: the end records alone are refused), then `tail`.
    std::filesystem::path sparse(const testing::SplitArchive& parts, std::uint64_t dir_bytes) {
        auto p = scratch.path() / ("fw" + std::to_string(n++) + ".ipsw");
        std::ofstream out(p, std::ios::binary);
        out << parts.head << testing::central_entry("a");
        out.seekp(static_cast<std::streamoff>(parts.head.size() + dir_bytes));
        out << parts.tail;
        return p;
    }
    // A real directory of at least `bytes`, in entries of 50 bytes.
    static std::string directory_of(std::uint64_t bytes) {
        std::string dir;
        while (dir.size() < bytes) dir += testing::central_entry("dddd");
        return dir;
    }
    // The honest manifest, its stream opened by `gap` bytes more: empty
    // deflate blocks of five bytes each, or a hole that reads as zeros, which
    // no inflater takes for deflate data.
    std::filesystem::path manifest_behind(std::uint32_t gap, bool empty_blocks) {
        const auto parts = testing::with_gap_before_manifest_stream(manifest_xml({"iPhone14,2"}), gap);
        auto p = scratch.path() / ("fw" + std::to_string(n++) + ".ipsw");
        std::ofstream out(p, std::ios::binary);
        out << parts.head;
        if (empty_blocks) {
            std::string blocks("\0\0\0\xFF\xFF", 5);
            while (blocks.size() * 2 <= gap) blocks += blocks;
            out << blocks << blocks.substr(0, gap - blocks.size());
        } else {
            out.seekp(static_cast<std::streamoff>(parts.head.size() + gap));
        }
        out << parts.tail;
        return p;
    }
    std::string outcome(const std::filesystem::path& p) {
        auto r = inspect_ipsw(p, reader);
        return r ? "ok" : r.error();
    }
};

TEST_F(IpswFiles, ValidSelectionKeepsTheFileOpen) {
    auto p = ipsw({{"BuildManifest.plist", manifest_xml({"iPhone14,2", "iPhone14,3"}), true}});
    auto r = inspect_ipsw(p, reader);
    ASSERT_TRUE(r) << r.error();
    const IpswSelection& s = **r;
    EXPECT_EQ(s.id.size(), 32u);
    EXPECT_EQ(s.name, p.filename().string());
    EXPECT_EQ(s.models, (std::vector<std::string>{"iPhone14,2", "iPhone14,3"}));
    EXPECT_EQ(s.bytes, std::filesystem::file_size(p));
    ASSERT_TRUE(s.file);
    EXPECT_EQ(s.file->stamp().value(), s.stamp);
    EXPECT_EQ(ipsw_selection_json(s).dump(),
              json({{"build", "21B74"}, {"bytes", s.bytes}, {"id", s.id}, {"models", s.models}, {"name", s.name},
                    {"version", "17.1"}})
                  .dump());
    std::filesystem::remove(p);
    EXPECT_TRUE(s.file->stamp()) << "the open file outlives its name";
}

TEST_F(IpswFiles, EachRefusalHasItsSentence) {
    const std::string good = manifest_xml({"iPhone14,2"});
    std::vector<std::string> many;
    for (int i = 0; i < 129; ++i) many.push_back("iPhone14," + std::to_string(i));
    struct Case {
        const char* name;
        std::filesystem::path file;
        std::string_view want;
    } cases[] = {
        {"wrong model", ipsw({{"BuildManifest.plist", manifest_xml({"iPhone14,2", "iPad13,1"})}}),
         "O IPSW não contém modelos de iPhone reconhecidos."},
        {"no models", ipsw({{"BuildManifest.plist", manifest_xml({})}}), "O IPSW não contém modelos de iPhone reconhecidos."},
        {"129 models", ipsw({{"BuildManifest.plist", manifest_xml(many)}}), "O IPSW não contém modelos de iPhone reconhecidos."},
        {"41-byte version", ipsw({{"BuildManifest.plist", manifest_xml({"iPhone14,2"}, std::string(41, '1'))}}),
         "O IPSW não contém modelos de iPhone reconhecidos."},
        {"empty version and build", ipsw({{"BuildManifest.plist", manifest_xml({"iPhone14,2"}, "", "")}}), "ok"},
        {"missing manifest", ipsw({{"Restore.plist", good}}), "O IPSW precisa conter um BuildManifest.plist válido."},
        {"manifest only in a folder", ipsw({{"Firmware/BuildManifest.plist", good}}),
         "O IPSW precisa conter um BuildManifest.plist válido."},
        {"manifest twice", ipsw({{"BuildManifest.plist", good}, {"BuildManifest.plist", good}}),
         "O IPSW precisa conter um BuildManifest.plist válido."},
        {"manifest behind ..", ipsw({{"../BuildManifest.plist", good}}),
         "O IPSW precisa conter um BuildManifest.plist válido."},
        {"an entry path with .. is never extracted", ipsw({{"BuildManifest.plist", good}, {"../../etc/x", "x"}}), "ok"},
        {"duplicate keys",
         ipsw({{"BuildManifest.plist", manifest_xml({"iPhone14,2"}, "1", "b", "<key>ProductVersion</key><string>2</string>")}}),
         "Não foi possível ler os modelos do IPSW."},
        {"binary manifest", ipsw({{"BuildManifest.plist", binary_manifest()}}), "ok"},
        {"a manifest of 2 KB that expands to 10 M nodes",
         ipsw({{"BuildManifest.plist", testing::binary_manifest_of_nested_references({10, 1000, 1000}), true}}),
         "Não foi possível ler os modelos do IPSW."},
        {"manifest a link", ipsw({{"BuildManifest.plist", good, false, {}, {}, true}}), "Manifesto do IPSW inválido."},
        {"declared 8 MiB + 1",
         ipsw({{"BuildManifest.plist", good, true, {}, static_cast<std::uint32_t>(ipsw_manifest_cap + 1)}}),
         "Manifesto do IPSW inválido."},
        {"zip bomb under a small declared size",
         ipsw({{"BuildManifest.plist", "", true, testing::zero_bomb(32'600), 4096}}), "Manifesto do IPSW excede o limite."},
        {"8 MiB of empty deflate blocks before the manifest", manifest_behind(8'388'605, true), "ok"},
        {"a manifest stream of 9 MiB, refused before it inflates", manifest_behind(9 << 20, false),
         "Manifesto do IPSW excede o limite."},
        {"a manifest stream of 1 GiB, refused before it inflates", manifest_behind(1u << 30, false),
         "Manifesto do IPSW excede o limite."},
        {"damaged deflate data", ipsw({{"BuildManifest.plist", good, true, std::string("\xFF\xFF\xFF\xFF", 4)}}),
         "Leitura do IPSW interrompida."},
        {"100,001 entries", write(make_zip({{"a", ""}}, 100'001)), "O IPSW contém entradas em excesso."},
        {"a directory claimed past its own end record",
         claiming_directory(static_cast<std::uint32_t>(ipsw_max_directory_bytes + 1)), "O arquivo IPSW não é um ZIP válido."},
        {"1,023 bytes", write(std::string(1023, 'z')), "O tamanho do IPSW é inválido."},
        {"1,024 bytes, not a zip", write(std::string(1024, 'z')), "O arquivo IPSW não é um ZIP válido."},
        {"a folder", scratch.path(), "Não foi possível abrir o IPSW. Confira se outro programa está gravando o arquivo."},
        {"missing file", scratch.path() / "none.ipsw",
         "Não foi possível abrir o IPSW. Confira se outro programa está gravando o arquivo."},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.file), c.want) << c.name;
}

// libzip loads the directory of every end record it finds in the file's
// last 64 KiB before it chooses one, so each is judged before it reads any.
TEST_F(IpswFiles, EveryEndRecordIsBounded) {
    using testing::with_earlier_end_record;
    const std::uint64_t over = ipsw_max_directory_bytes + 1;
    const std::string small_dir = testing::central_entry("a");
    // The honest archive with an extra directory that passes the bound, and
    // its earlier end record twice: each directory alone is within the
    // bound, what libzip reads of both is not.
    const std::string part_dir = directory_of(ipsw_max_directory_bytes * 3 / 5);
    auto twice = with_earlier_end_record(honest(), part_dir.size(), part_dir.size() / 50, false);
    twice.tail.insert(twice.tail.size() - 22, twice.tail.substr(twice.tail.size() - 44, 22));

    struct Case {
        const char* name;
        std::filesystem::path file;
        std::string_view want;
    } cases[] = {
        {"a directory over the bound behind the last end record",
         [&] {
             std::string h = honest();
             auto parts = with_earlier_end_record(h, 0, 0, false);   // split only; the extra record is dropped
             parts.tail = parts.tail.substr(0, parts.tail.size() - 44);
             std::string last;
             testing::put32(last, 0x06054b50);
             testing::put32(last, 0);
             testing::put16(last, 1);
             testing::put16(last, 1);
             testing::put32(last, static_cast<std::uint32_t>(over + parts.tail.size()));
             testing::put32(last, static_cast<std::uint32_t>(parts.head.size()));
             testing::put16(last, 0);
             parts.tail += last;
             return sparse(parts, over);
         }(),
         "O diretório de arquivos do IPSW excede o limite."},
        {"an earlier end record naming a directory over the bound",
         sparse(with_earlier_end_record(honest(), over, 1, false), over),
         "O diretório de arquivos do IPSW excede o limite."},
        {"an earlier ZIP64 end record naming a directory over the bound",
         sparse(with_earlier_end_record(honest(), over, 1, true), over),
         "O diretório de arquivos do IPSW excede o limite."},
        {"an earlier ZIP64 end record claiming 100,001 entries",
         [&] {
             auto parts = with_earlier_end_record(honest(), small_dir.size(), 100'001, true);
             return write(parts.head + small_dir + parts.tail);
         }(),
         "O IPSW contém entradas em excesso."},
        {"two directories within the bound that together pass it", write(twice.head + part_dir + twice.tail),
         "O diretório de arquivos do IPSW excede o limite."},
        {"an earlier end record naming a small directory", [&] {
             auto parts = with_earlier_end_record(honest(), small_dir.size(), 1, false);
             return write(parts.head + small_dir + parts.tail);
         }(),
         "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.file), c.want) << c.name;
}

// libzip keeps each extra field of an entry, and when two end records name
// directories it merges every entry's local fields into its central ones,
// each against the whole list: an entry's fields past 64 are refused before
// libzip reads any, in the headers it would read.
TEST_F(IpswFiles, ExtraFieldsAreBounded) {
    using testing::empty_extra_fields;
    using testing::extra_field_flood;
    const std::string good = manifest_xml({"iPhone14,2"});
    auto manifest_with = [&](std::uint32_t central, std::uint32_t local) {
        ZipEntry e{"BuildManifest.plist", good};
        e.central_extra = empty_extra_fields(0x1000, central);
        e.local_extra = empty_extra_fields(0x8000, local);
        return ipsw({e});
    };
    auto other_entry_with = [&](std::uint32_t local) {
        ZipEntry e{"Firmware/other.bin", "o"};
        e.local_extra = empty_extra_fields(0x8000, local);
        return ipsw({{"BuildManifest.plist", good}, e});
    };
    struct Case {
        const char* name;
        std::filesystem::path file;
        std::string_view want;
    } cases[] = {
        {"60 entries of 16,383 fields a side, two end records", write(extra_field_flood(good, 60, 16383)),
         "O arquivo IPSW não é um ZIP válido."},
        {"8 entries of 16,383 fields a side, two end records", write(extra_field_flood(good, 8, 16383)),
         "O arquivo IPSW não é um ZIP válido."},
        {"66 entries of 16,383 fields a side, two end records", write(extra_field_flood(good, 66, 16383)),
         "O arquivo IPSW não é um ZIP válido."},
        {"8 entries of 64 fields a side, two end records", write(extra_field_flood(good, 8, 64)), "ok"},
        {"8 entries with 65 local fields, two end records", write(extra_field_flood(good, 8, 65)),
         "O arquivo IPSW não é um ZIP válido."},
        {"the manifest's central header with 65 fields", manifest_with(65, 0), "O arquivo IPSW não é um ZIP válido."},
        {"the manifest's local header with 65 fields", manifest_with(0, 65), "O arquivo IPSW não é um ZIP válido."},
        {"the manifest with 64 fields a side", manifest_with(64, 64), "ok"},
        {"another entry's local header with 16,383 fields, one end record", other_entry_with(16383), "ok"},
        {"15,000 entries of 64 fields, whose directory and local headers pass what libzip may read",
         write(extra_field_flood(good, 15'000, 64)), "O diretório de arquivos do IPSW excede o limite."},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.file), c.want) << c.name;
}

TEST_F(IpswFiles, DialogCancelPathAndFailure) {
    testing::ScriptedDialogs dialogs;
    dialogs.push(std::optional<std::filesystem::path>{});
    auto cancelled = restore_select(dialogs, reader);
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(*cancelled);
    ASSERT_EQ(dialogs.pickers().size(), 1u);
    EXPECT_EQ(dialogs.pickers()[0].title, "Selecionar firmware IPSW");
    ASSERT_EQ(dialogs.pickers()[0].filters.size(), 1u);
    EXPECT_EQ(dialogs.pickers()[0].filters[0].name, "Firmware iPhone");
    EXPECT_EQ(dialogs.pickers()[0].filters[0].extensions, std::vector<std::string>{"ipsw"});

    dialogs.push(std::optional(ipsw({{"BuildManifest.plist", manifest_xml({"iPhone14,2"})}})));
    auto chosen = restore_select(dialogs, reader);
    ASSERT_TRUE(chosen && *chosen);
    EXPECT_EQ((**chosen)->models, std::vector<std::string>{"iPhone14,2"});

    dialogs.push(std::string("no display"));
    EXPECT_EQ(restore_select(dialogs, reader).error(), "IPSW indisponível.");
}

// Files made to cost the reading far more than they weigh, read by the
// program: each is answered, whatever it makes libzip and libplist do.
TEST_F(IpswFiles, CraftedFilesAreAnswered) {
    using testing::BinaryPlist;
    const std::string unreadable = "Não foi possível ler os modelos do IPSW.";
    // The top dictionary names one 4 MiB key 600,000 times.
    const std::string named_again = [] {
        BinaryPlist p;
        const auto key = p.ascii(std::string(4u << 20, 'k'));
        const auto value = p.yes();
        std::string keys, values;
        using Pair = std::pair<const char*, const char*>;
        for (auto [k, v] : {Pair{"ProductBuildVersion", "21B74"}, Pair{"ProductVersion", "17.1"}}) {
            keys += static_cast<char>(p.ascii(k));
            values += static_cast<char>(p.ascii(v));
        }
        keys += static_cast<char>(p.ascii("SupportedProductTypes"));
        values += static_cast<char>(p.array(std::string(1, static_cast<char>(p.ascii("iPhone14,2")))));
        keys += std::string(600'000, static_cast<char>(key));
        values += std::string(600'000, static_cast<char>(value));
        return p.bytes(p.add(BinaryPlist::marker(0xD, 600'003) + keys + values));
    }();
    // One string of 800,000 character references.
    std::string references;
    for (int i = 0; i < 800'000; ++i) references += "&#x10FFFF;";
    const std::string referenced = testing::xml_manifest_with("<string>" + references + "</string>");

    // However a crafted file's reading ends, refused or ended at the
    // deadline, the answer is the same: a short deadline keeps it short.
    using std::chrono::seconds;
    struct Case {
        const char* name;
        std::filesystem::path file;
        std::string want;
        std::chrono::milliseconds deadline = ipsw_reader_deadline;
    } cases[] = {
        {"an XML manifest", ipsw({{"BuildManifest.plist", manifest_xml({"iPhone14,2", "iPhone15,4"}), true}}), "ok"},
        {"a binary manifest", ipsw({{"BuildManifest.plist", binary_manifest(), true}}), "ok"},
        {"a 4 MiB key named 600,000 times", ipsw({{"BuildManifest.plist", named_again, true}}), unreadable, seconds(3)},
        {"800,000 character references in one string", ipsw({{"BuildManifest.plist", referenced, true}}), unreadable,
         seconds(3)},
    };
    for (const auto& c : cases) {
        reader.deadline = c.deadline;
        auto r = inspect_ipsw(c.file, reader);
        EXPECT_EQ(r ? "ok" : r.error(), c.want) << c.name;
        if (r) EXPECT_EQ((*r)->version, "17.1") << c.name;
    }
}

// Every selection starts the program, so each library it loads costs every
// selection its start-up: it loads those it reads with, the C runtime and
// what the sanitizers add, and nothing of the workbench's (ICU's start-up
// alone cost more than the rest of a small reading). The C++ runtime is
// linked in, its binding being a third of the loader's work. The dynamic
// loader that runs the program is loaded whatever it names: the static C++
// runtime's thread-local storage binds to it (__tls_get_addr) unless the
// sanitizers' runtime takes that call.
TEST(IpswReaderProgram, LoadsOnlyWhatItReads) {
    auto run = capture_process({.program = "/usr/bin/readelf",
                                .args = {"--dynamic", "--program-headers", VADE_IPSW_READER},
                                .stdout_cap = 1 << 20,
                                .stderr_cap = 1 << 16,
                                .timeout = std::chrono::minutes(2)});
    ASSERT_TRUE(run && run->end == RunEnd::exited && run->code == 0);
    std::set<std::string> allowed{"libzip", "libplist-2.0", "libm", "libc", "libresolv", "libdl", "libpthread", "librt"};
    const std::string interpreter_note = "[Requesting program interpreter: ";
    const auto note = run->out.bytes.find(interpreter_note);
    ASSERT_NE(note, std::string::npos) << run->out.bytes;
    const auto from = note + interpreter_note.size();
    const auto interpreter = std::filesystem::path(run->out.bytes.substr(from, run->out.bytes.find(']', from) - from));
    const auto loader = interpreter.filename().string();
    allowed.insert(loader.substr(0, loader.find(".so")));
    std::set<std::string> needed;
    std::istringstream lines(run->out.bytes);
    for (std::string line; std::getline(lines, line);) {
        const auto open = line.find("(NEEDED)") == std::string::npos ? std::string::npos : line.find('[');
        if (open == std::string::npos) continue;
        const std::string library = line.substr(open + 1, line.find(".so", open) - open - 1);
        needed.insert(library);
        EXPECT_TRUE(allowed.contains(library)) << line;
    }
    EXPECT_TRUE(needed.contains("libzip") && needed.contains("libplist-2.0")) << run->out.bytes;
}

// A reading program that ends any other way than by printing its line and
// exiting 0, or that cannot be run as the bundle's own, leaves the models
// unread; a well-formed answer is checked again.
TEST_F(IpswFiles, AProgramThatFailsLeavesTheModelsUnread) {
    const auto file = ipsw({{"BuildManifest.plist", manifest_xml({"iPhone14,2"})}});
    const std::string unreadable = "Não foi possível ler os modelos do IPSW.";
    const auto table = scratch.path() / "reader-table.txt";
    testing::ScopedEnv answers("FAKE_TOOL_TABLE", table.string());
    const auto pids = scratch.path() / "reader.pids";
    struct Case {
        const char* name;
        std::string act;   // the fake program's table entry
        std::string want;
    } cases[] = {
        {"killed", "signal: 9", unreadable},
        {"crashed after its line", "stdout: {\"refusal\":\"not-zip\"}\\n\nsignal: 11", unreadable},
        {"a refusal and exit 1", "stdout: {\"refusal\":\"not-zip\"}\\n\nexit: 1", unreadable},
        {"nonsense", "stdout: iPhone14,2\\n", unreadable},
        {"silent", "exit: 0", unreadable},
        {"past the output cap", "stdout-fill: 20000\nexit: 0", unreadable},
        {"past the deadline", "pid-file: " + pids.string() + "\ndelay-ms: " + testing::outliving_ms(), unreadable},
        {"its own refusal", "stdout: {\"refusal\":\"needs-manifest\"}\\n",
         "O IPSW precisa conter um BuildManifest.plist válido."},
        {"an iPad model", "stdout: {\"build\":\"b\",\"models\":[\"iPad13,1\"],\"version\":\"v\"}\\n",
         "O IPSW não contém modelos de iPhone reconhecidos."},
        {"values", "stdout: {\"build\":\"b\",\"models\":[\"iPhone9,9\"],\"version\":\"v\"}\\n", "ok"},
    };
    // Long enough for the fake to start and write its pid on a loaded machine.
    reader.deadline = std::chrono::seconds(2);
    use_reader(VADE_FAKE_TOOL);
    for (const auto& c : cases) {
        testing::write_text(table, "call: *\n" + c.act + "\n");
        EXPECT_EQ(outcome(file), c.want) << c.name;
    }
    const auto ended = testing::wait_for_pids(pids, 1);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_TRUE(testing::process_ended(ended[0])) << "the program is gone at the deadline";

    // The program as the bundle must not carry it.
    testing::write_text(table, "call: *\nstdout: {\"build\":\"b\",\"models\":[\"iPhone9,9\"],\"version\":\"v\"}\\n\n");
    testing::write_text(reader.runtime_dir / ipsw_reader_folder / ipsw_reader_name, "#!/bin/sh\necho changed\n");
    EXPECT_EQ(outcome(file), unreadable) << "a program that is not the one its manifest names";
    std::filesystem::remove_all(reader.runtime_dir);
    EXPECT_EQ(outcome(file), unreadable) << "no program";
}

// A cancel ends the reading at once, whatever the program is doing, and the
// program is gone when the inspection answers.
TEST_F(IpswFiles, CancelEndsTheReading) {
    const auto file = ipsw({{"BuildManifest.plist", manifest_xml({"iPhone14,2"})}});
    const auto table = scratch.path() / "reader-table.txt";
    const auto pids = scratch.path() / "reader.pids";
    testing::ScopedEnv answers("FAKE_TOOL_TABLE", table.string());
    testing::write_text(table, "call: *\npid-file: " + pids.string() + "\ndelay-ms: " + testing::outliving_ms() + "\n");
    use_reader(VADE_FAKE_TOOL);

    std::expected<std::shared_ptr<IpswSelection>, std::string> answer = std::unexpected(std::string("none"));
    std::thread inspection([&] { answer = inspect_ipsw(file, reader); });
    const auto started = testing::wait_for_pids(pids, 1);
    reader.cancel.raise();
    inspection.join();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(answer.error(), "Operação cancelada.");
    EXPECT_TRUE(testing::process_ended(started[0]));
    EXPECT_EQ(inspect_ipsw(file, reader).error(), "Operação cancelada.") << "a raised flag starts nothing";
}

} // namespace
} // namespace vade
