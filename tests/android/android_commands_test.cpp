/*
 * Tests the adb side of the Android reading: the parsers for getprop, battery and meminfo output,
 * the JSON writer for device lists, the search for the adb executable, and the runner and ordered
 * reading driven against a fake adb. FakeToolFolder installs an executable that answers from a
 * table of calls. The AndroidRead fixture points the environment's SDK root at that folder and
 * sets FAKE_TOOL_LOG, so each call the reading makes is logged and can be compared in order.
 */
#include "android/android_commands.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/fake_tools.h"

namespace vade {
namespace {

using testing::FakeToolFolder;
using testing::TempDir;

TEST(AndroidCommandParsers, Properties) {
    // 513 characters is one past the 512 that ro.hardware still keeps, so ro.product.device is
    // dropped for its length.
    const std::string long_value(513, 'x');
    // Line by line: the CRLF on the first line is stripped; the empty brand, the over-long device,
    // the persist key and the line with a leading space are dropped; the value runs from the first
    // "]: [" to the last "]", giving "a]: [b"; a repeated key keeps its last value, 34.
    auto got = parse_android_properties("[ro.product.model]: [P]\r\n"
                                        "[ro.product.brand]: []\n"
                                        "[ro.product.device]: [" + long_value + "]\n"
                                        "[ro.hardware]: [" + std::string(512, 'h') + "]\n"
                                        "[persist.sys.timezone]: [America/Sao_Paulo]\n"
                                        " [ro.board.platform]: [x]\n"
                                        "[ro.soc.model]: [a]: [b]\n"
                                        "[ro.build.version.sdk]: [33]\n"
                                        "[ro.build.version.sdk]: [34]\n");
    const std::map<std::string, std::string> want = {{"ro.product.model", "P"},
                                                     {"ro.hardware", std::string(512, 'h')},
                                                     {"ro.soc.model", "a]: [b"},
                                                     {"ro.build.version.sdk", "34"}};
    EXPECT_EQ(got, want);
    // A key outside the accepted set gives an empty map, not an error.
    EXPECT_TRUE(parse_android_properties("[persist.x]: [1]\n").empty());
}

TEST(AndroidCommandParsers, BatteryAndMemory) {
    // Keys match case-sensitively, so "Level: 9" does not overwrite level 85. The empty scale, the
    // health value behind 65 spaces and the unaccepted "Max charging current" are dropped, and the
    // later status, 5, wins over 2.
    auto battery = parse_battery_dump("Current Battery Service state:\n  AC powered: false\n  level: 85\n  Level: 9\n"
                                      "  scale:\n  status: 2\n  status: 5\n  technology: Li-ion\n  health:" +
                                      std::string(65, ' ') + "2\n  Max charging current: 500000\n");
    const std::map<std::string, std::string> want_battery = {
        {"AC powered", "false"}, {"level", "85"}, {"status", "5"}, {"technology", "Li-ion"}};
    EXPECT_EQ(battery, want_battery);

    // Values must be plain kB counts: +12 with its sign, 12 MB in another unit and 1073741825 kB
    // are refused, Buffers is not kept, and the later MemFree 13 stands.
    auto memory = parse_meminfo("MemTotal:        7864320 kB\nMemFree:  +12 kB\nMemAvailable: 12 MB\n"
                                "MemAvailable: 1073741825 kB\nBuffers: 1 kB\nMemFree: 13 kB\n");
    const std::map<std::string, std::uint64_t> want_memory = {{"MemFree", 13}, {"MemTotal", 7864320}};
    EXPECT_EQ(memory, want_memory);
}

TEST(AndroidCommandParsers, DevicesWrittenInTheirOrder) {
    // An empty list writes as an empty array; a missing model or transport id writes as null, and
    // keys keep the order serial, state, model, transport_id.
    EXPECT_EQ(write_android_devices({}), "[]");
    EXPECT_EQ(write_android_devices({{"A1", "device", "Pixel 7", 3}, {"B2", "unauthorized", std::nullopt, std::nullopt}}),
              R"([{"serial":"A1","state":"device","model":"Pixel 7","transport_id":3},)"
              R"({"serial":"B2","state":"unauthorized","model":null,"transport_id":null}])");
    // A device counts as still listed only when its serial, transport id and the state "device"
    // all match: A1 under id 4 is another plugging, and B2 is offline.
    std::vector<AndroidDevice> listed = {{"A1", "device", std::nullopt, 3}, {"B2", "offline", std::nullopt, 4}};
    EXPECT_TRUE(is_device_still_listed(listed, "A1", 3));
    EXPECT_FALSE(is_device_still_listed(listed, "A1", 4));
    EXPECT_FALSE(is_device_still_listed(listed, "B2", 4));
}

TEST(AdbFinder, SearchesTheSdkFoldersOnly) {
    TempDir dir;
    // Three candidate folders: under the SDK root, under android_home and under local app data;
    // the PATH folder holds an adb that must stay unused.
    FakeToolFolder sdk(dir.path() / "sdk" / "platform-tools");
    FakeToolFolder home(dir.path() / "home" / "platform-tools");
    FakeToolFolder local(dir.path() / "local" / "RuzozIvev" / "tools" / "platform-tools");
    FakeToolFolder on_path(dir.path() / "bin");
    on_path.install("adb");
    std::filesystem::create_directories(dir.path() / "sdk" / "platform-tools" / "adb");   // a folder, not a file

    ToolEnvironment env;
    env.path = on_path.path().string();
    EXPECT_EQ(find_adb_executable(env), std::unexpected(AndroidErrorCode::TOOL_MISSING)) << "PATH is not searched";

    // The SDK candidate fails because its adb is a directory, and local app data has no adb yet,
    // so the lookup still reports TOOL_MISSING.
    env.android_sdk_root = (dir.path() / "sdk").string();
    env.local_app_data = dir.path() / "local";
    EXPECT_EQ(find_adb_executable(env), std::unexpected(AndroidErrorCode::TOOL_MISSING));
    local.install("adb");
    EXPECT_EQ(find_adb_executable(env), local.path() / "adb");
    // Once android_home names an absolute folder holding adb, it wins over the local app data
    // copy.
    home.install("adb");
    env.android_home = (dir.path() / "home").string();
    EXPECT_EQ(find_adb_executable(env), home.path() / "adb");
    env.android_home = "home";   // relative: passed over
    EXPECT_EQ(find_adb_executable(env), local.path() / "adb");
}

// The runner and the reading against the fake adb.
struct AndroidRead : ::testing::Test {
    TempDir dir;
    FakeToolFolder tools{dir.path() / "sdk" / "platform-tools"};
    ToolEnvironment env;
    std::filesystem::path log = dir.path() / "calls.log";
    // SetUp installs the fake adb where the environment's SDK root expects it and exports
    // FAKE_TOOL_LOG, so each run of the fake appends its command line to calls.log; TearDown
    // removes the variable so later tests do not log.
    void SetUp() override {
        tools.install("adb");
        env.android_sdk_root = (dir.path() / "sdk").string();
        ::setenv("FAKE_TOOL_LOG", log.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("FAKE_TOOL_LOG"); }
};

TEST_F(AndroidRead, RunnerOutcomes) {
    // Entries are separated by blank lines; stdout-fill and stderr-fill emit that many bytes. The
    // limits shown: 524288 bytes of stdout pass and one more fails, while 16385 bytes of stderr
    // already fail.
    tools.table("call: adb big\nstdout-fill: 524289\n\n"
                "call: adb exact\nstdout-fill: 524288\n\n"
                "call: adb noisy\nstderr-fill: 16385\n\n"
                "call: adb latin\nstdout: caf\\xe9\n\n"
                "call: adb fails\nexit: 1\n\n"
                "call: adb slow\ndelay-ms: 2000\n\n"
                "call: adb crash\nsignal: 11\n\n");
    const auto adb = tools.path() / "adb";
    EXPECT_EQ(run_adb_command(adb, {"big"}), std::unexpected(AndroidErrorCode::OUTPUT_LIMIT));
    EXPECT_EQ(run_adb_command(adb, {"exact"}).value_or("").size(), 524288u);
    EXPECT_EQ(run_adb_command(adb, {"noisy"}), std::unexpected(AndroidErrorCode::OUTPUT_LIMIT));
    // A lone \xe9 byte is not valid UTF-8, so the output is refused rather than passed on.
    EXPECT_EQ(run_adb_command(adb, {"latin"}), std::unexpected(AndroidErrorCode::INVALID_RESPONSE));
    EXPECT_EQ(run_adb_command(adb, {"fails"}), std::unexpected(AndroidErrorCode::TOOL_FAILED));
    // A non-zero exit and death by signal both map to TOOL_FAILED.
    EXPECT_EQ(run_adb_command(adb, {"crash"}), std::unexpected(AndroidErrorCode::TOOL_FAILED));
    // The 200 ms timeout is shorter than the fake's 2000 ms delay.
    EXPECT_EQ(run_adb_command(adb, {"slow"}, std::chrono::milliseconds(200)), std::unexpected(AndroidErrorCode::TIMEOUT));
    EXPECT_EQ(run_adb_command(dir.path() / "nothing-here", {}), std::unexpected(AndroidErrorCode::TOOL_MISSING));
}

TEST_F(AndroidRead, OrderedReadingWithItsWarnings) {
    tools.table("call: adb devices -l\nstdout: List of devices attached\\nR58M device model:Pixel_7 transport_id:3\\n\n\n"
                "call: adb -t 3 shell getprop\nstdout: [ro.product.model]: [Pixel 7]\\n[ro.product.brand]: [google]\\n\n\n"
                "call: adb -t 3 shell dumpsys battery\nexit: 1\n\n"
                "call: adb -t 3 shell cat /proc/meminfo\nstdout: MemTotal: 7864320 kB\\n\n");
    // Battery fails with exit 1, yet the reading goes on instead of ending.
    auto reading = android_read_task(env, "R58M", 3);
    ASSERT_TRUE(reading) << android_error_name(reading.error());
    // The model's underscore becomes a space, properties come out sorted by key, and the failed
    // battery call leaves an empty object plus the BATTERY_UNAVAILABLE warning.
    EXPECT_EQ(*reading,
              R"({"device":{"serial":"R58M","state":"device","model":"Pixel 7","transport_id":3},)"
              R"("properties":{"ro.product.brand":"google","ro.product.model":"Pixel 7"},"battery":{},)"
              R"("memory_kib":{"MemTotal":7864320},"warnings":["BATTERY_UNAVAILABLE"]})");
    // The closing devices -l checks that the same serial and transport id are still listed after
    // the reads.
    EXPECT_EQ(testing::logged_calls(log),
              (std::vector<std::string>{"adb devices -l", "adb -t 3 shell getprop", "adb -t 3 shell dumpsys battery",
                                        "adb -t 3 shell cat /proc/meminfo", "adb devices -l"}));
}

TEST_F(AndroidRead, EachCodeWhereItArises) {
    const std::string head = "call: adb devices -l\nstdout: List of devices attached\\n";
    const std::string props = "call: adb -t 3 shell getprop\nstdout: [ro.product.model]: [P]\\n\n\n";
    // A wildcard entry answering any other shell call with empty output and exit 0.
    const std::string rest = "call: adb -t 3 shell *\n\n";
    struct Case {
        const char* name;
        std::string table;
        std::string serial;
        std::uint32_t id;
        AndroidErrorCode want;
    };
    // Transport id 0, a serial starting with a dash and a phone in recovery give INVALID_TARGET; a
    // listed phone under another id, or one gone from the second listing, gives DEVICE_CHANGED.
    // Getprop is required: its failure or no accepted property ends the reading, unlike battery
    // and memory. A banner before the header makes the list invalid.
    const std::vector<Case> cases = {
        {"transport id 0", head + "R58M device transport_id:0\\n\n\n", "R58M", 0, AndroidErrorCode::INVALID_TARGET},
        {"bad serial", head + "\n\n", "-rf", 3, AndroidErrorCode::INVALID_TARGET},
        {"re-plugged", head + "R58M device transport_id:4\\n\n\n", "R58M", 3, AndroidErrorCode::DEVICE_CHANGED},
        {"unauthorized", head + "R58M unauthorized transport_id:3\\n\n\n", "R58M", 3, AndroidErrorCode::UNAUTHORIZED},
        {"offline", head + "R58M offline transport_id:3\\n\n\n", "R58M", 3, AndroidErrorCode::OFFLINE},
        {"recovery", head + "R58M recovery transport_id:3\\n\n\n", "R58M", 3, AndroidErrorCode::INVALID_TARGET},
        {"no whitelisted property", head + "R58M device transport_id:3\\n\n\n" + rest, "R58M", 3,
         AndroidErrorCode::INVALID_RESPONSE},
        {"getprop fails", head + "R58M device transport_id:3\\n\n\ncall: adb -t 3 shell getprop\nexit: 1\n\n", "R58M", 3,
         AndroidErrorCode::TOOL_FAILED},
        {"unplugged before the last listing",
         head + "R58M device transport_id:3\\n\n\n" + head + "\n\n" + props + rest, "R58M", 3,
         AndroidErrorCode::DEVICE_CHANGED},
        {"list not of the accepted form", "call: adb devices -l\nstdout: * daemon started\\nList of devices attached\\n\n\n",
         "R58M", 3, AndroidErrorCode::INVALID_RESPONSE},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(log);   // the fake counts repeated calls by its log
        tools.table(c.table);
        auto got = android_read_task(env, c.serial, c.id);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(android_error_name(got.error()), android_error_name(c.want)) << c.name;
    }
    ToolEnvironment none;
    // With no SDK root, home or local folder set, no adb is found.
    EXPECT_EQ(android_read_task(none, "R58M", 3), std::unexpected(AndroidErrorCode::TOOL_MISSING));

    // Both warnings, in their order.
    std::filesystem::remove(log);
    // Getprop answers while battery and meminfo get empty output, so both warnings appear, battery
    // before memory.
    tools.table(head + "R58M device transport_id:3\\n\n\n" + props + rest);
    auto both = android_read_task(env, "R58M", 3);
    ASSERT_TRUE(both) << android_error_name(both.error());
    EXPECT_TRUE(both->ends_with(R"("warnings":["BATTERY_UNAVAILABLE","MEMORY_UNAVAILABLE"]})")) << *both;
}

} // namespace
} // namespace vade
