// The app-listing program built here: how it answers with no phone, how it
// browses a stand-in phone to the end the phone gives or to its deadline,
// and how the build stages and packs it, and the IPSW reading program, into
// the runtime bundle with their manifests.
#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/sha256.h"
#include "iphone/app_inventory.h"
#include "platform/outside_tools.h"
#include "support/fake_iphone.h"
#include "support/fake_tools.h"
#include "support/fake_usbmuxd.h"
#include "support/scoped_env.h"
#include "tools/runtime_bundle.h"
#include "tools/tool_runner.h"

namespace vade {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr const char* udid = "00008030-001A2B3C4D5E802E";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        auto end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Runs the staging script as the build does, for the program's folder.
ToolOutput stage(const fs::path& runtime, const std::string& folder, const fs::path& program,
                 const std::vector<fs::path>& sources, const fs::path& root, const fs::path& out) {
    std::string list;
    for (const auto& s : sources) list += (list.empty() ? "" : ";") + s.string();
    auto run = run_process(VADE_CMAKE_COMMAND,
                           {"-DRUNTIME_DIR=" + runtime.string(), "-DFOLDER=" + folder, "-DPROGRAM=" + program.string(),
                            "-DSOURCE_ROOT=" + root.string(), "-DSOURCES=" + list, "-DOUT=" + out.string(), "-P",
                            std::string(VADE_SOURCE_DIR) + "/cmake/stage_bundled_program.cmake"},
                           60, CancelFlag{});
    EXPECT_TRUE(run) << run.error();
    return run.value_or(ToolOutput{-1, "", ""});
}

// Every file below `folder`, by path relative to it.
std::map<std::string, std::string> files_below(const fs::path& folder) {
    std::map<std::string, std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out[fs::relative(e.path(), folder).generic_string()] = read_text(e.path());
    return out;
}

TEST(AppLister, WithNoPhoneExitsWithItsReason) {
    TempDir dir;
    // usbmuxd is asked on a socket of the test's own that nobody serves: no
    // phone, whatever is plugged into the machine.
    testing::ScopedEnv address("USBMUXD_SOCKET_ADDRESS", "UNIX:" + (dir.path() / "absent").string());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        const char* says;
    };
    const Case cases[] = {
        {"no phone", {udid, "/usr/bin"}, 3, "ZurizIPhoneApps: no iPhone with UDID 00008030-001A2B3C4D5E802E is connected"},
        {"tools folder unused", {udid, "/nowhere"}, 3, nullptr},
        {"no arguments", {}, 2, "ZurizIPhoneApps: usage: ZurizIPhoneApps <udid> <tools folder>"},
        {"one argument", {udid}, 2, nullptr},
        {"three arguments", {udid, "/usr/bin", "extra"}, 2, nullptr},
        {"a path for a UDID", {"../../etc", "/usr/bin"}, 2, "ZurizIPhoneApps: the first argument is not a UDID"},
        {"empty UDID", {"", "/usr/bin"}, 2, nullptr},
        {"UDID too long", {std::string(65, 'a'), "/usr/bin"}, 2, nullptr},
    };
    for (const auto& c : cases) {
        auto run = run_process(VADE_APP_LISTER, c.args, 45, CancelFlag{});
        ASSERT_TRUE(run) << c.name << ": " << run.error();
        EXPECT_EQ(run->code, c.code) << c.name << ": " << run->stderr;
        EXPECT_EQ(run->stdout, "") << c.name;
        const auto said = lines(run->stderr);
        ASSERT_EQ(said.size(), 1u) << c.name << ": " << run->stderr;
        if (c.says) EXPECT_EQ(said[0], c.says) << c.name;
        // The workbench reports any of these as the standard refusal.
        EXPECT_EQ(check_tool_exit(*run).error(), "A ferramenta recusou a operação (código " + std::to_string(c.code) +
                                                     "). Confira cabo, confiança e permissões.")
            << c.name;
    }
}

// Lists one phone and refuses every connection to it, as when the phone went
// away or its lockdown service does not answer.
std::string refusing_usbmuxd(const std::string& body) {
    if (body.find("<string>ListDevices</string>") != std::string::npos)
        return testing::FakeUsbmuxd::plist(
            "<key>DeviceList</key><array><dict><key>DeviceID</key><integer>7</integer>"
            "<key>MessageType</key><string>Attached</string><key>Properties</key><dict>"
            "<key>ConnectionType</key><string>USB</string><key>DeviceID</key><integer>7</integer>"
            "<key>LocationID</key><integer>0</integer><key>ProductID</key><integer>4776</integer>"
            "<key>SerialNumber</key><string>" + std::string(udid) + "</string></dict></dict></array>");
    // 3: connection refused.
    return testing::FakeUsbmuxd::plist("<key>MessageType</key><string>Result</string><key>Number</key><integer>3</integer>");
}

TEST(AppLister, PhoneListedButUnreachable) {
    TempDir dir;
    testing::FakeUsbmuxd muxd(dir.path() / "usbmuxd", refusing_usbmuxd);
    testing::ScopedEnv address("USBMUXD_SOCKET_ADDRESS", "UNIX:" + (dir.path() / "usbmuxd").string());

    // Another phone than the one listed is not there.
    auto other = run_process(VADE_APP_LISTER, {"00008030-FFFFFFFFFFFFFFFF", "/usr/bin"}, 45, CancelFlag{});
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(other->code, 3) << other->stderr;

    // The listed one is found, and its refused connection is a refusal, not a missing phone.
    auto run = run_process(VADE_APP_LISTER, {udid, "/usr/bin"}, 45, CancelFlag{});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->code, 4) << run->stderr;
    EXPECT_EQ(run->stdout, "");
    EXPECT_EQ(lines(run->stderr), (std::vector<std::string>{"ZurizIPhoneApps: the iPhone refused the connection (lockdown error -8)"}));
    const auto asked = muxd.asked();
    EXPECT_NE(std::find(asked.begin(), asked.end(), "Connect"), asked.end());
}

using Peer = testing::FakeIphone::Peer;
using testing::FakeIphone;

// 250 apps in three pages, as a phone sends them.
void three_pages(const Peer& p, bool then_complete) {
    p.send(FakeIphone::page(0, 100, 250)) && p.send(FakeIphone::page(100, 100, 250)) &&
        p.send(FakeIphone::page(200, 50, 250)) && (!then_complete || p.send(FakeIphone::complete()));
}

// What the program prints must reach the page: past the workbench's cap the
// whole answer is refused.
static_assert(AppInventoryLimits{}.max_output_bytes < tool_stdout_cap);

// A status in the XML form whose unasked key holds `levels` nested arrays;
// libplist's XML reader recurses once per level.
std::string nested_xml(std::size_t levels) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                    "<key>Status</key><string>BrowsingApplications</string><key>Tree</key>";
    for (std::size_t i = 0; i < levels; ++i) x += "<array>";
    for (std::size_t i = 0; i < levels; ++i) x += "</array>";
    return x + "</dict></plist>";
}

// A status in the XML form whose unasked text holds `references` entity
// references; libplist's XML reader moves the rest of the text for each.
std::string referenced_xml(std::size_t references) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                    "<key>Status</key><string>BrowsingApplications</string><key>Text</key><string>";
    for (std::size_t i = 0; i < references; ++i) x += "&amp;";
    return x + "</string></dict></plist>";
}

TEST(AppLister, BrowsesToThePhonesEnd) {
    using namespace std::chrono_literals;
    // Cases the phone ends run with the program's own deadline, the longest
    // it takes, and must answer before it: each asks work of seconds at
    // most on a loaded machine, so only waiting for the deadline reaches
    // it. Cases the deadline ends are given a short one (the test's
    // variable only shortens it).
    constexpr auto own_deadline = 40s;
    constexpr auto short_deadline = 2s;
    struct Case {
        const char* name;
        FakeIphone::Options phone;
        std::chrono::seconds deadline;
        int code;
        std::size_t apps;    // when the code is 0
        bool limited;
    };
    // More apps than the printed list holds: as many as fit are printed.
    constexpr std::size_t as_many_as_fit = SIZE_MAX;
    using Entries = FakeIphone::Entries;
    const Case cases[] = {
        {"pages then Complete", {.proxy = [](const Peer& p) { three_pages(p, true), p.hold(); }}, own_deadline, 0, 250,
         false},
        {"an error after a page",
         {.proxy = [](const Peer& p) { p.send(FakeIphone::page(0, 100, 250)) && p.send(FakeIphone::error("ApplicationLookupFailed")), p.hold(); }},
         own_deadline, 0, 100, true},
        {"the connection closed after a page",
         {.proxy = [](const Peer& p) { p.send(FakeIphone::page(0, 100, 250)); }}, own_deadline, 0, 100, true},
        {"more apps than the cap",
         {.proxy = [](const Peer& p) {
              p.send(FakeIphone::page(0, 6000, 6000)) && p.send(FakeIphone::complete()), p.hold();
          }},
         own_deadline, 0, 5000, true},
        {"an empty phone", {.proxy = [](const Peer& p) { p.send(FakeIphone::complete()), p.hold(); }}, own_deadline, 0, 0,
         false},
        {"an error before any page",
         {.proxy = [](const Peer& p) { p.send(FakeIphone::error("ApplicationLookupFailed")), p.hold(); }}, own_deadline, 6},
        {"the connection closed before any page", {.proxy = [](const Peer&) {}}, own_deadline, 6},
        {"a locked phone", {.service_error = "PasswordProtected"}, own_deadline, 4},
        {"an untrusted computer", {.session_error = "InvalidHostID"}, own_deadline, 4},
        {"the service refused", {.service_error = "InvalidService"}, own_deadline, 5},
        {"a silent proxy", {.proxy = [](const Peer& p) { p.hold(); }}, short_deadline, 7},
        {"all pages but no end", {.proxy = [](const Peer& p) { three_pages(p, false), p.hold(); }}, short_deadline, 0, 250,
         true},
        // Each byte comes well within any single receive's time-out.
        {"a page that drips after a page",
         {.proxy = [](const Peer& p) { p.send(FakeIphone::page(0, 100, 250)) && p.drip(FakeIphone::page(100, 100, 250), 2s); }},
         short_deadline, 0, 100, true},
        {"a first page that drips", {.proxy = [](const Peer& p) { p.drip(FakeIphone::page(0, 100, 250), 2s); }},
         short_deadline, 7},
        // Bounds that the list meets exactly leave it whole: the browse is read to its end.
        {"5,000 apps in pages, then Complete",
         {.proxy = [](const Peer& p) { FakeIphone::browse(p, 5000, 100), p.hold(); }}, own_deadline, 0, 5000, false},
        {"4,095 one-app pages, then Complete",
         {.proxy = [](const Peer& p) { FakeIphone::browse(p, 4095, 1), p.hold(); }}, own_deadline, 0, 4095, false},
        {"5,001 apps in pages, then Complete",
         {.proxy = [](const Peer& p) { FakeIphone::browse(p, 5001, 100), p.hold(); }}, own_deadline, 0, 5000, true},
        {"4,999 apps with 1,000-byte texts",
         {.proxy = [](const Peer& p) { FakeIphone::browse(p, 4999, 100, Entries::long_texts), p.hold(); }},
         own_deadline, 0, as_many_as_fit, true},
        // What a message may cost is bounded before libplist reads it: one
        // below the byte bound is read, and the browse goes on past it.
        {"pages carrying 12 MB of unasked data",
         {.proxy = [](const Peer& p) { FakeIphone::browse(p, 2, 1, Entries::full, 12u << 20), p.hold(); }},
         own_deadline, 0, 2, false},
        {"pages carrying 50 MB of unasked data",
         {.proxy = [](const Peer& p) { FakeIphone::browse(p, 20, 1, Entries::full, 50u << 20), p.hold(); }},
         own_deadline, 6},
        {"shared references 22 levels deep",
         {.proxy = [](const Peer& p) { p.send(FakeIphone::shared_references(22)), p.hold(); }}, own_deadline, 6},
        {"shared references 23 levels deep after a page",
         {.proxy = [](const Peer& p) {
              p.send(FakeIphone::page(0, 100, 250)) && p.send(FakeIphone::shared_references(23)), p.hold();
          }},
         own_deadline, 0, 100, true},
        {"pages in the XML form",
         {.proxy = [](const Peer& p) {
              p.send(FakeIphone::as_xml(FakeIphone::page(0, 100, 150))) &&
                  p.send(FakeIphone::as_xml(FakeIphone::page(100, 50, 150))) &&
                  p.send(FakeIphone::as_xml(FakeIphone::complete())),
                  p.hold();
          }},
         own_deadline, 0, 150, false},
        {"XML nested 100,000 levels after a page",
         {.proxy = [](const Peer& p) {
              p.send(FakeIphone::page(0, 100, 250)) && p.send(nested_xml(100'000)), p.hold();
          }},
         own_deadline, 0, 100, true},
        {"XML text of 200,000 entity references",
         {.proxy = [](const Peer& p) { p.send(referenced_xml(200'000)), p.hold(); }}, own_deadline, 6},
    };
    for (const auto& c : cases) {
        TempDir dir;
        FakeIphone phone(dir.path() / "usbmuxd", c.phone);
        testing::ScopedEnv address("USBMUXD_SOCKET_ADDRESS", "UNIX:" + (dir.path() / "usbmuxd").string());
        std::optional<testing::ScopedEnv> deadline;
        if (c.deadline != own_deadline)
            deadline.emplace("ZURIZ_IPHONE_APPS_TEST_DEADLINE_MS", std::to_string(c.deadline.count() * 1000));
        const auto started = std::chrono::steady_clock::now();
        // The workbench's own limit: a run that outlives it is a hang.
        auto run = run_process(VADE_APP_LISTER, {udid, "/usr/bin"}, 45, CancelFlag{});
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(run) << c.name << ": " << run.error();
        std::printf("%-38s exit %d, %s, %.2f s\n", c.name, run->code,
                    run->code == 0 ? run->stdout.substr(run->stdout.rfind(',') + 1, 15).c_str() : run->stderr.c_str(),
                    std::chrono::duration<double>(took).count());
        EXPECT_EQ(run->code, c.code) << c.name << ": " << run->stderr;
        if (c.deadline == own_deadline) EXPECT_LT(took, c.deadline) << c.name << ": waited for the deadline";
        else EXPECT_GE(took, c.deadline) << c.name << ": answered before the end or the deadline";
        if (c.code != 0) {
            EXPECT_EQ(run->stdout, "") << c.name;
            EXPECT_EQ(lines(run->stderr).size(), 1u) << c.name << ": " << run->stderr;
            continue;
        }
        EXPECT_EQ(run->stderr, "") << c.name;
        EXPECT_EQ(std::count(run->stdout.begin(), run->stdout.end(), '\n'), 1) << c.name << ": one line of JSON";
        EXPECT_TRUE(run->stdout.ends_with('\n')) << c.name;
        EXPECT_LE(run->stdout.size(), AppInventoryLimits{}.max_output_bytes) << c.name;
        auto inventory = parse_json(run->stdout);
        ASSERT_TRUE(inventory) << c.name << ": " << inventory.error();
        const json& apps = (*inventory)["apps"];
        if (c.apps == as_many_as_fit) {
            ASSERT_FALSE(apps.empty()) << c.name;
            // The apps are alike in size: one more would not have fitted.
            EXPECT_GT(run->stdout.size() + dump_json(apps.back()).size() + 1, AppInventoryLimits{}.max_output_bytes)
                << c.name;
        } else {
            EXPECT_EQ(apps.size(), c.apps) << c.name;
        }
        EXPECT_EQ((*inventory)["limited"], c.limited) << c.name;
        for (std::size_t i = 0; i < apps.size(); i += 49)
            EXPECT_EQ(apps[i]["CFBundleIdentifier"], FakeIphone::bundle_id(i)) << c.name << ": app " << i;
    }
}

// What the phone is asked: the installation proxy, and a browse of every
// kind of app for the keys the inventory holds.
TEST(AppLister, AsksThePhoneForEveryApp) {
    TempDir dir;
    FakeIphone phone(dir.path() / "usbmuxd", {.proxy = [](const Peer& p) { p.send(FakeIphone::complete()); }});
    testing::ScopedEnv address("USBMUXD_SOCKET_ADDRESS", "UNIX:" + (dir.path() / "usbmuxd").string());
    auto run = run_process(VADE_APP_LISTER, {udid, "/usr/bin"}, 45, CancelFlag{});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->code, 0) << run->stderr;
    EXPECT_EQ(phone.services(), (std::vector<std::string>{"com.apple.mobile.installation_proxy"}));
    const std::string asked = phone.proxy_request();
    // The request as libplist writes it: a dictionary of Command and ClientOptions.
    std::string flat;
    for (char ch : asked)
        if (ch != '\n' && ch != '\t') flat += ch;
    EXPECT_NE(flat.find("<key>Command</key><string>Browse</string>"), std::string::npos) << asked;
    std::string keys;
    for (const char* k : {"CFBundleIdentifier", "CFBundleDisplayName", "CFBundleName", "CFBundleShortVersionString",
                          "CFBundleVersion", "ApplicationType", "StaticDiskUsage", "DynamicDiskUsage"})
        keys += std::string("<string>") + k + "</string>";
    EXPECT_NE(flat.find("<key>ClientOptions</key><dict><key>ApplicationType</key><string>Any</string>"
                        "<key>ReturnAttributes</key><array>" + keys + "</array></dict>"),
              std::string::npos)
        << asked;
}

// The programs built here, each in its folder of the embedded bundle
// beside a manifest made for it, unless one was supplied.
TEST(AppLister, BuiltProgramsPackedWithTheirManifests) {
    TempDir dir;
    auto unpacked = unpack_runtime_bundle(dir.path(), embedded_runtime_bundle());
    ASSERT_TRUE(unpacked) << unpacked.error();
    const std::pair<std::string, fs::path> programs[] = {{"iphone-tools/ZurizIPhoneApps", VADE_APP_LISTER},
                                                         {"ipsw-reader/ZurizIpswReader", VADE_IPSW_READER}};
    for (const auto& [name, built] : programs) {
        const fs::path packed = *unpacked / name;
        const fs::path supplied = fs::path(VADE_RUNTIME_DIR) / name;
        const std::string program = read_text(fs::exists(supplied) ? supplied : built);
        ASSERT_FALSE(program.empty()) << name;
        EXPECT_EQ(read_text(packed), program) << name;
        EXPECT_EQ(fs::status(packed).permissions() & fs::perms::owner_exec, fs::perms::owner_exec) << name;
        if (fs::exists(supplied)) continue;   // the manifest is the one supplied with the program
        auto manifest = parse_json(read_text(packed.parent_path() / "manifest.json"));
        ASSERT_TRUE(manifest) << name << ": " << manifest.error();
        EXPECT_EQ((*manifest)["exeSha256"], sha256_hex(program)) << name;
        const std::string source = (*manifest)["sourceSha256"].get<std::string>();
        EXPECT_EQ(source.size(), 64u) << name;
        EXPECT_TRUE(std::all_of(source.begin(), source.end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); }))
            << name;
    }
}

TEST(AppLister, StagedUnlessSupplied) {
    TempDir dir;
    const fs::path root = dir.path() / "tree";
    write_text(root / "src" / "b.cpp", "int b;\n");
    write_text(root / "src" / "a.h", "int a();\n");
    const std::vector<fs::path> sources = {root / "src" / "b.cpp", root / "src" / "a.h"};
    const fs::path program = dir.path() / "built" / "ZurizIPhoneApps";
    write_text(program, "\x7f" "ELF built program");
    const fs::path other = dir.path() / "built" / "ZurizIpswReader";
    write_text(other, "\x7f" "ELF another program");
    const fs::path runtime = dir.path() / "runtime";
    const fs::path out = dir.path() / "staged";
    fs::create_directories(runtime);

    // Nothing supplied: the built program and a manifest made for it, in a
    // folder made anew; another program's folder beside it stays.
    write_text(out / "iphone-tools" / "stale.txt", "from an earlier build");
    EXPECT_EQ(stage(runtime, "ipsw-reader", other, {root / "src" / "a.h"}, root, out).code, 0);
    EXPECT_EQ(stage(runtime, "iphone-tools", program, sources, root, out).code, 0);
    const auto staged = files_below(out);
    ASSERT_EQ(staged.size(), 4u);
    EXPECT_EQ(staged.at("iphone-tools/ZurizIPhoneApps"), read_text(program));
    const std::string listing = sha256_hex("int a();\n") + "  src/a.h\n" + sha256_hex("int b;\n") + "  src/b.cpp\n";
    EXPECT_EQ(parse_json(staged.at("iphone-tools/manifest.json")).value(),
              (json{{"exeSha256", sha256_hex(read_text(program))}, {"sourceSha256", sha256_hex(listing)}}));
    EXPECT_EQ(staged.at("ipsw-reader/ZurizIpswReader"), read_text(other));
    EXPECT_EQ(parse_json(staged.at("ipsw-reader/manifest.json")).value()["exeSha256"], sha256_hex(read_text(other)));

    // A supplied program, or a supplied manifest, keeps both built files of
    // its folder out.
    for (const char* name : {"ZurizIPhoneApps", "manifest.json"}) {
        fs::remove_all(runtime);
        fs::remove_all(out);
        write_text(runtime / "iphone-tools" / name, "supplied");
        EXPECT_EQ(stage(runtime, "iphone-tools", program, sources, root, out).code, 0) << name;
        EXPECT_TRUE(fs::is_directory(out)) << name;
        EXPECT_TRUE(files_below(out).empty()) << name;
    }
}

TEST(AppLister, SuppliedFileWinsInThePack) {
    TempDir dir;
    const fs::path supplied = dir.path() / "supplied";
    const fs::path built = dir.path() / "built";
    write_text(supplied / "iphone-tools" / "ZurizIPhoneApps", "#!/bin/sh\necho supplied\n");
    write_text(supplied / "notes.txt", "supplied only");
    write_text(built / "iphone-tools" / "ZurizIPhoneApps", "\x7f" "ELF built");
    write_text(built / "iphone-tools" / "manifest.json", "{}");
    write_text(built / ".hidden", "never packed");
    const fs::path gz = dir.path() / "bundle.gz";
    auto packed = run_process(VADE_PACK_RUNTIME, {supplied.string(), gz.string(), built.string()}, 60, CancelFlag{});
    ASSERT_TRUE(packed) << packed.error();
    ASSERT_EQ(packed->code, 0) << packed->stderr;

    const std::string bytes = read_text(gz);
    auto unpacked = unpack_runtime_bundle(dir.path() / "data",
                                          {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(files_below(*unpacked), (std::map<std::string, std::string>{
                                          {"iphone-tools/ZurizIPhoneApps", "#!/bin/sh\necho supplied\n"},
                                          {"iphone-tools/manifest.json", "{}"},
                                          {"notes.txt", "supplied only"},
                                      }));

    // Without a built folder, the supplied files alone, as before.
    packed = run_process(VADE_PACK_RUNTIME, {supplied.string(), gz.string()}, 60, CancelFlag{});
    ASSERT_TRUE(packed && packed->code == 0);
    const std::string alone = read_text(gz);
    unpacked = unpack_runtime_bundle(dir.path() / "data2",
                                     {reinterpret_cast<const std::uint8_t*>(alone.data()), alone.size()});
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(files_below(*unpacked).size(), 2u);
}

} // namespace
} // namespace vade
