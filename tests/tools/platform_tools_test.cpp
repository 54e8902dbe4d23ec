// The platform-tools installer end to end: test archives built here, served
// by a local HTTPS server, installed through the road into a private data
// folder. Every refusal must leave the installation in use as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <zip.h>

#include "base/sha256.h"
#include "fakes/fake_auth_service.h"
#include "platform/dirs.h"
#include "platform/outside_tools.h"
#include "support/hang_bound.h"
#include "support/workbench_fixture.h"
#include "tools/adb_pointer.h"
#include "tools/platform_tools_archive.h"
#include "tools/platform_tools_installer.h"

namespace vade {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string, because
// the stream yields no characters.
std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Real ELF programs to stand in for adb: one exits 0, the other 1.
const std::string& program_ok() {
    // Read once per process and reused by every archive built in these tests.
    static const std::string b = file_bytes("/bin/true");
    return b;
}
const std::string& program_failing() {
    static const std::string b = file_bytes("/bin/false");
    return b;
}

// One archive member; with link set, bytes is the link's target and the member is marked a
// symbolic link through its Unix mode.
struct ZipEntry {
    std::string name;
    std::string bytes;
    bool link = false;
};

// Builds a ZIP in memory with libzip. zip_source_keep keeps the buffer source alive after
// zip_close frees the archive, so the finished bytes can be read back from it. An entry that
// libzip refuses to add is skipped, not fatal, which is why the duplicate-name case edits the
// bytes afterwards instead.
std::string build_zip(const std::vector<ZipEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(out);
    zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    for (const auto& e : entries) {
        // The copy is handed to libzip with the free flag set, so it is freed with its source; the
        // extra byte means an empty entry never asks malloc for zero bytes.
        auto* copy = static_cast<char*>(std::malloc(e.bytes.size() + 1));
        std::memcpy(copy, e.bytes.data(), e.bytes.size());
        zip_source_t* s = zip_source_buffer(z, copy, e.bytes.size(), 1);
        zip_int64_t i = zip_file_add(z, e.name.c_str(), s, ZIP_FL_ENC_UTF_8);
        // zip_file_add takes the source only on success, so a refused source is still ours to
        // free.
        if (i < 0) {
            zip_source_free(s);
            continue;
        }
        // The high 16 bits of the external attributes hold the Unix mode: 0120777 is a symbolic
        // link, 0100755 a regular file that is executable.
        const zip_uint32_t mode = e.link ? 0120777 : 0100755;
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, mode << 16);
    }
    // The archive's bytes are written into out only when it is closed, so the size and contents
    // are read after this.
    zip_close(z);
    zip_stat_t st;
    zip_source_stat(out, &st);
    std::string bytes(st.size, '\0');
    zip_source_open(out);
    zip_source_read(out, bytes.data(), st.size);
    zip_source_close(out);
    zip_source_free(out);
    zip_error_fini(&error);
    return bytes;
}

// A valid package: adb and fastboot as real programs plus two text files; sqlite3 is also a
// member, but it is not among the four names the first test finds installed. Changing notice
// changes the bytes and so the digest, giving a second valid package.
std::vector<ZipEntry> good_entries(std::string notice = "avisos") {
    return {{"platform-tools/adb", program_ok()},
            {"platform-tools/fastboot", program_ok()},
            {"platform-tools/NOTICE.txt", std::move(notice)},
            {"platform-tools/source.properties", "Pkg.Revision=35.0.2\n"},
            {"platform-tools/sqlite3", "ignored"}};
}

// Rewrites the uncompressed size an entry declares, in its local header and
// in the central directory, as a hostile archive would.
void declare_size(std::string& zip, std::string_view name, std::uint32_t size) {
    // Walks every header with the given signature, reads the 16-bit little-endian name length, and
    // overwrites the 4-byte little-endian size only where the name matches. Local headers keep the
    // name length at 26, the name at 30 and the uncompressed size at 22; central directory entries
    // keep them at 28, 46 and 24.
    auto patch = [&](std::string_view sig, std::size_t name_len_at, std::size_t name_at, std::size_t size_at) {
        for (auto at = zip.find(sig); at != std::string::npos; at = zip.find(sig, at + 1)) {
            std::uint16_t len = static_cast<std::uint8_t>(zip[at + name_len_at]) |
                                static_cast<std::uint8_t>(zip[at + name_len_at + 1]) << 8;
            if (std::string_view(zip).substr(at + name_at, len) != name) continue;
            for (int b = 0; b < 4; ++b) zip[at + size_at + b] = static_cast<char>((size >> (8 * b)) & 0xff);
        }
    };
    patch(std::string_view("PK\x03\x04", 4), 26, 30, 22);
    patch(std::string_view("PK\x01\x02", 4), 28, 46, 24);
}

// adb's real contents exceed the per-entry cap by 4096 bytes while both headers declare only 1
// MiB; the refusal case expects package_not_executable for it.
std::string zip_bomb() {
    std::string big = program_ok() + std::string(platform_tools_entry_cap + 4096, '\0');
    auto entries = good_entries();
    entries[0].bytes = big;
    std::string zip = build_zip(entries);
    declare_size(zip, "platform-tools/adb", 1024 * 1024);
    return zip;
}

// Names directly inside folder, without recursion.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

// The first row whose name equals name, or null when none does.
const json* row(const json& rows, std::string_view name) {
    for (const auto& r : rows)
        if (r.at("name") == name) return &r;
    return nullptr;
}

constexpr const char* package_path = "/platform-tools_r35.0.2-linux.zip";

// Each test gets a fresh HTTPS server with its own CA file; every install is preceded by a reply
// pushed for package_path.
struct PlatformTools : ::testing::Test, testing::WorkbenchFixture<> {
    testing::FakeAuthService server;

    // Pins the archive's own digest and the test server's CA, so these bytes served from this
    // server are what an install accepts.
    PlatformToolsSource source_for(const std::string& archive) {
        return {server.base_url() + package_path, sha256_hex(archive), server.ca_file()};
    }

    void serve(std::string body) {
        testing::FakeReply r;
        r.content_type = "application/zip";
        r.body = std::move(body);
        server.push(package_path, std::move(r));
    }

    // A Workbench sharing the fixture's shell, gate, state, pools and runtime but carrying this
    // source runs tools_install_adb as the main caller; as_value gives the reply or its error
    // text.
    std::expected<json, std::string> install(const PlatformToolsSource& source) {
        Workbench with_source{shell, gate, state, pools, runtime, [] { return app_data_dir(); }, source};
        return as_value(with_source.handle(json{{"operation", "tools_install_adb"}}, Caller{"main", "main"}));
    }

    // Each installed package is a folder named by its digest here, beside adb-current, which holds
    // the digest in use.
    fs::path tools() { return *app_data_dir() / "tools"; }
};

TEST_F(PlatformTools, GoodPackageInstallsAndIsFoundAsInstalled) {
    const std::string archive = build_zip(good_entries());
    const std::string digest = sha256_hex(archive);
    serve(archive);
    auto reply = install(source_for(archive));
    ASSERT_TRUE(reply) << reply.error();

    const fs::path folder = tools() / digest;
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"adb", "fastboot", "NOTICE.txt", "source.properties"}));
    // Programs end up owner-only 0700 and other files 0600, whatever mode the archive declared.
    EXPECT_EQ(fs::status(folder / "adb").permissions() & fs::perms::all, static_cast<fs::perms>(0700));
    EXPECT_EQ(fs::status(folder / "NOTICE.txt").permissions() & fs::perms::all, static_cast<fs::perms>(0600));
    EXPECT_EQ(file_bytes(folder / "adb"), program_ok());
    EXPECT_EQ(file_bytes(tools() / "adb-current"), digest);
    // Nothing of the staging folder or the temporary pointer is left.
    EXPECT_EQ(names_in(tools()), (std::set<std::string>{"adb-current", digest}));

    // The install reply and a later tools_status must agree that both programs are installed, at
    // their paths in the digest folder.
    for (const json& rows : {*reply, *handle(json{{"operation", "tools_status"}})}) {
        for (const char* name : {"adb", "fastboot"}) {
            const json* r = row(rows, name);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->at("source"), "instalada");
            EXPECT_EQ(r->at("path"), (folder / name).string());
        }
    }

    // The same package again only re-points: extraction and the version run
    // would find the folder in the way, so success shows they were skipped.
    serve(archive);
    // Without the pointer, its return shows the second install wrote it.
    fs::remove(tools() / "adb-current");
    auto again = install(source_for(archive));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(file_bytes(tools() / "adb-current"), digest);
    EXPECT_EQ(names_in(tools()), (std::set<std::string>{"adb-current", digest}));

    // A folder of this package that lost a program is replaced by a complete
    // one, not left to refuse every later installation.
    fs::remove(folder / "fastboot");
    serve(archive);
    auto repaired = install(source_for(archive));
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"adb", "fastboot", "NOTICE.txt", "source.properties"}));
    EXPECT_EQ(names_in(tools()), (std::set<std::string>{"adb-current", digest}));
}

// After a good install, each case must fail with its own message while the pointer, the tools
// folder and the installed folder stay as they were, and nothing lands outside the data folder.
TEST_F(PlatformTools, EveryRefusalLeavesTheInstallationInUse) {
    const std::string installed = build_zip(good_entries());
    const std::string digest = sha256_hex(installed);
    serve(installed);
    ASSERT_TRUE(install(source_for(installed)));
    const auto before = names_in(tools() / digest);

    // Applies change to the entries, then builds the archive from them.
    auto with = [](std::vector<ZipEntry> entries, auto change) {
        change(entries);
        return build_zip(entries);
    };
    const std::string other = build_zip(good_entries("outra versão"));
    // One byte over the package cap, and exactly at it: the latter is read through and fails only
    // as not being a ZIP.
    const std::string big(platform_tools_package_cap + 1, 'x');
    const std::string exactly(platform_tools_package_cap, 'x');

    struct Case {
        const char* name;
        testing::FakeReply reply;
        std::optional<std::string> pinned; // the digest the build trusts; default the body's own
        std::string error;
    };
    auto ok = [](std::string body) {
        testing::FakeReply r;
        r.body = std::move(body);
        return r;
    };
    // Cut halfway but pinned to the full body's digest, so the cut is the only reason to fail.
    auto cut = ok(other);
    cut.cut_after = other.size() / 2;
    // The redirect points to another host and port; the expected error is the invalid-package
    // refusal, not whatever lies there.
    auto redirect = ok("");
    redirect.status = 302;
    redirect.headers = {{"Location", "https://127.0.0.1:1/elsewhere.zip"}};
    // Declares a length over the cap and sends no body bytes, so the refusal comes from the
    // header.
    auto declared = ok("");
    declared.declared_length = platform_tools_package_cap + 1;
    declared.cut_after = 0;
    // Chunked, so no length is declared and the cap must be enforced while the body is read.
    auto chunked_big = ok(big);
    chunked_big.chunked = true;
    auto missing = ok("");
    missing.status = 404;
    // The message a staged program exiting 1 produces, as the /bin/false adb does.
    const std::string staged_fails = check_tool_exit(ToolOutput{1, "", ""}).error();

    const Case cases[] = {
        {"wrong digest", ok(other), sha256_hex("another package"), std::string(download_invalid_package)},
        {"redirect", redirect, std::nullopt, std::string(download_invalid_package)},
        {"not found", missing, std::nullopt, std::string(download_invalid_package)},
        {"truncated", cut, sha256_hex(other), std::string(download_interrupted)},
        {"declared over 64 MiB", declared, std::nullopt, std::string(download_invalid_package)},
        {"body over 64 MiB", chunked_big, std::nullopt, std::string(package_too_large)},
        {"exactly 64 MiB is read, then is no ZIP", ok(exactly), std::nullopt, std::string(zip_invalid)},
        {"entry with ..",
         ok(with(good_entries(), [](auto& e) {
             // One name goes through .. and back inside the folder, the other would leave it; the
             // loop checks that nothing named escaped appears in the data folder.
             e[0].name = "platform-tools/../platform-tools/adb";
             e.push_back({"../escaped", "x"});
         })),
         std::nullopt, std::string(package_incomplete)},
        {"symlink entry", ok(with(good_entries(), [](auto& e) {
             // adb becomes a link pointing at /bin/sh.
             e[0].bytes = "/bin/sh";
             e[0].link = true;
         })),
         std::nullopt, std::string(tool_entry_invalid)},
        {"zip bomb", ok(zip_bomb()), std::nullopt, std::string(package_not_executable)},
        {"declared 40 MiB", ok([&] {
             auto z = build_zip(good_entries());
             // fastboot's bytes are small, but its headers claim 40 MiB.
             declare_size(z, "platform-tools/fastboot", 40u * 1024 * 1024);
             return z;
         }()),
         std::nullopt, std::string(tool_entry_invalid)},
        {"missing adb", ok(with(good_entries(), [](auto& e) { e.erase(e.begin()); })), std::nullopt,
         std::string(package_incomplete)},
        {"adb twice", ok([&] {
             // The writer refuses a second name; the copy is renamed in the bytes.
             auto entries = good_entries();
             // adX is as long as adb, so changing one byte makes a second adb entry without moving
             // any offset.
             entries.push_back({"platform-tools/adX", program_ok()});
             auto z = build_zip(entries);
             // find restarts from the start each time; a changed name no longer matches, so both
             // the local and central copies are rewritten.
             for (auto at = z.find("platform-tools/adX"); at != std::string::npos; at = z.find("platform-tools/adX"))
                 z[at + std::strlen("platform-tools/ad")] = 'b';
             return z;
         }()),
         std::nullopt, std::string(package_incomplete)},
        {"capitalised folder", ok(with(good_entries(), [](auto& e) { e[1].name = "Platform-Tools/fastboot"; })),
         std::nullopt, std::string(package_incomplete)},
        {"adb not a program", ok(with(good_entries(), [](auto& e) { e[0].bytes = "#!/bin/sh\nexit 0\n"; })),
         std::nullopt, std::string(package_not_executable)},
        {"staged adb exits 1", ok(with(good_entries(), [](auto& e) { e[0].bytes = program_failing(); })),
         std::nullopt, staged_fails},
        {"not a ZIP", ok("PK but not really"), std::nullopt, std::string(zip_invalid)},
    };
    // Unless a case pins another digest, the body's own is pinned, so the failure comes from the
    // content.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.push(package_path, c.reply);
        PlatformToolsSource source{server.base_url() + package_path, c.pinned.value_or(sha256_hex(c.reply.body)),
                                   server.ca_file()};
        auto reply = install(source);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.error);
        EXPECT_EQ(file_bytes(tools() / "adb-current"), digest);
        EXPECT_EQ(names_in(tools()), (std::set<std::string>{"adb-current", digest}));
        EXPECT_EQ(names_in(tools() / digest), before);
        EXPECT_FALSE(fs::exists(*app_data_dir() / "escaped"));
    }
}

// A cancel during a download must return promptly and leave the earlier installation in use.
TEST_F(PlatformTools, CancelDuringTheDownloadLeavesThePointer) {
    const std::string installed = build_zip(good_entries());
    serve(installed);
    ASSERT_TRUE(install(source_for(installed)));

    // The cancel arrives once the request has reached the server, before any
    // byte of the body.
    // The server then holds the body back for longer than the test waits: the
    // cancel must not wait for it.
    const std::string next = build_zip(good_entries("outra versão"));
    testing::FakeReply slow;
    slow.body = next;
    // The body waits longer than the test runs, so only the cancel can end the install in time.
    slow.body_delay = testing::outlives_a_test;
    server.push(package_path, slow);
    // cancel_all runs as soon as the request reaches the server, before any body byte is sent.
    server.on_request([this](const testing::LoggedRequest&) { cancel_all(state); });
    const auto started = std::chrono::steady_clock::now();
    auto reply = install(source_for(next));
    EXPECT_LT(std::chrono::steady_clock::now() - started, testing::hang_bound);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), install_cancelled);
    EXPECT_EQ(file_bytes(tools() / "adb-current"), sha256_hex(installed));
    // No folder for the cancelled package is left behind.
    EXPECT_FALSE(fs::exists(tools() / sha256_hex(next)));
}

// The shipped source must name a fixed HTTPS package for Linux, not a moving latest one.
TEST_F(PlatformTools, TheProductTrustsOnlyItsPinnedVersionedPackage) {
    const auto product = PlatformToolsSource::product();
    EXPECT_TRUE(product.url.starts_with("https://"));
    EXPECT_TRUE(product.url.ends_with("-linux.zip"));
    EXPECT_EQ(product.url.find("latest"), std::string::npos);
    // The product source names no CA file of its own, unlike the test sources, which name the
    // server's.
    EXPECT_TRUE(product.ca_file.empty());
    // The digest is the one published for the package the address names; a
    // placeholder matches no package and would refuse every installation.
    const std::map<std::string, std::string> published = {
        {"https://dl.google.com/android/repository/platform-tools_r35.0.2-linux.zip",
         "acfdcccb123a8718c46c46c059b2f621140194e5ec1ac9d81715be3d6ab6cd0a"},
    };
    // An address missing from the table fails here, so changing the pinned package needs its
    // published digest added too.
    ASSERT_TRUE(published.contains(product.url)) << product.url;
    EXPECT_EQ(product.sha256, published.at(product.url));
}

} // namespace
} // namespace vade
