// The listings against the real Debian tools with no phone attached: an empty
// list, not an error, and no adb server left behind.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "android/android_devices.h"
#include "iphone/iphone_collect.h"
#include "iphone/iphone_list.h"
#include "iphone/iphone_mode.h"
#include "iphone/iphone_reads.h"
#include "support/fake_tools.h"
#include "support/fake_usbmuxd.h"
#include "support/hang_bound.h"
#include "support/scoped_env.h"
#include "tools/tools.h"

namespace vade {
namespace {

using testing::ScopedEnv;

bool system_tool(const char* name) { return ::access((std::string("/usr/bin/") + name).c_str(), X_OK) == 0; }

ContextTools system_tools(const testing::TempDir& dir) {
    ToolEnvironment env;
    env.path = "/usr/bin";
    return ContextTools(ToolContext{ToolSettings{}, dir.path() / "data", dir.path() / "runtime", CancelFlag{}}, env);
}

std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Whether a live process carries `needle` in its command line.
bool process_running(const std::string& needle) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        if (ss.str().find(needle) != std::string::npos) return true;
    }
    return false;
}

TEST(RealTools, AdbAndFastbootWithNoPhone) {
    if (!system_tool("adb") || !system_tool("fastboot")) GTEST_SKIP() << "adb or fastboot not installed";
    testing::TempDir dir;
    // A server of our own on a port of our own, keys in a home of our own:
    // nothing the machine's adb is doing is touched.
    const std::string port = std::to_string(free_port());
    ScopedEnv server_port("ANDROID_ADB_SERVER_PORT", port);
    ScopedEnv home("HOME", dir.path().string());
    auto tools = system_tools(dir);

    auto rows = list_android_devices(tools);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_TRUE(rows->empty());

    ASSERT_TRUE(run_process("/usr/bin/adb", {"kill-server"}, 180, CancelFlag{}));
    const std::string server = "tcp:" + port;
    // Gone for good once gone: only a server that never leaves reaches the bound.
    const auto until = std::chrono::steady_clock::now() + testing::hang_bound;
    while (process_running(server) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(process_running(server));
}

TEST(RealTools, IphoneToolsWithNoPhone) {
    if (!system_tool("idevice_id") || !system_tool("irecovery")) GTEST_SKIP() << "iPhone tools not installed";
    testing::TempDir dir;
    // Every query for the device list is answered with an empty one.
    testing::FakeUsbmuxd muxd(dir.path() / "usbmuxd",
                              [](const std::string&) { return testing::FakeUsbmuxd::plist("<key>DeviceList</key><array/>"); });
    ScopedEnv address("USBMUXD_SOCKET_ADDRESS", "UNIX:" + (dir.path() / "usbmuxd").string());
    auto tools = system_tools(dir);

    auto rows = list_iphones(tools);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_TRUE(rows->empty());
}

// usbmuxd runs only while a phone in normal mode is plugged in; with none,
// its socket is absent and the listing still asks irecovery.
TEST(RealTools, IphoneListWithNoUsbmuxd) {
    if (!system_tool("idevice_id") || !system_tool("irecovery")) GTEST_SKIP() << "iPhone tools not installed";
    testing::TempDir dir;
    ScopedEnv address("USBMUXD_SOCKET_ADDRESS", "UNIX:" + (dir.path() / "absent").string());
    auto tools = system_tools(dir);
    auto rows = list_iphones(tools);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_TRUE(rows->empty());

    // The real idevice_id beside an irecovery that sees a phone in DFU.
    testing::FakeToolFolder fakes(dir.path() / "fakes");
    fakes.install("irecovery");
    fakes.table("call: irecovery -q\nstdout-file: " + std::string(VADE_TEST_DATA_DIR) + "/devices/irecovery-dfu.txt\n");
    ToolEnvironment env;
    env.path = fakes.path().string() + ":/usr/bin";
    ContextTools with_fake(ToolContext{ToolSettings{}, dir.path() / "data", dir.path() / "runtime", CancelFlag{}}, env);
    rows = list_iphones(with_fake);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, (std::vector<Target>{{"000A1b2C3d4E5f60", Transport::dfu, std::nullopt, "iPhone10,6", "dfu"}}));
}

// Reads with no phone stop at the re-listing; the tools asked directly for
// an absent phone fail as tools do (an exit code, no crash), which the
// collection records and the mode change refuses.
TEST(RealTools, IphoneReadsWithNoPhone) {
    for (const char* tool : {"idevice_id", "irecovery", "ideviceinfo", "idevicediagnostics"})
        if (!system_tool(tool)) GTEST_SKIP() << tool << " not installed";
    testing::TempDir dir;
    // Every query for the device list is answered with an empty one.
    testing::FakeUsbmuxd muxd(dir.path() / "usbmuxd",
                              [](const std::string&) { return testing::FakeUsbmuxd::plist("<key>DeviceList</key><array/>"); });
    ScopedEnv address("USBMUXD_SOCKET_ADDRESS", "UNIX:" + (dir.path() / "usbmuxd").string());
    auto tools = system_tools(dir);
    const char* udid = "00008030-001A2B3C4D5E802E";
    const Target phone{udid, Transport::iphone, std::nullopt, udid, "connected"};
    const std::string gone = "O iPhone mudou de modo ou foi desconectado. Atualize a lista.";

    // Each listing waits on irecovery for a few seconds, so one stands for them all.
    EXPECT_EQ(check_read_target(tools, phone).error(), gone);
    auto signalled = [](std::int32_t code) { return code > 128 && code <= 128 + 64; };

    auto info = run_lockdown_tool(tools, ToolKind::ideviceinfo, udid, {"-q", "com.apple.mobile.battery"});
    ASSERT_TRUE(info) << info.error();
    EXPECT_NE(info->code, 0);
    EXPECT_FALSE(signalled(info->code)) << info->code;
    auto diagnostics = read_iphone_diagnostic(tools, udid, "GasGauge");
    ASSERT_TRUE(diagnostics) << diagnostics.error();
    EXPECT_NE(diagnostics->code, 0);
    EXPECT_FALSE(signalled(diagnostics->code)) << diagnostics->code;
    auto leave = tools.run(ToolKind::irecovery, {"-i", "0x001A2B3C4D5E6F70", "-n"}, mode_change_timeout_seconds);
    ASSERT_TRUE(leave) << leave.error();
    EXPECT_FALSE(signalled(leave->code)) << leave->code;
    EXPECT_EQ(check_tool_exit(*leave).error(), "A ferramenta recusou a operação (código " + std::to_string(leave->code) +
                                                   "). Confira cabo, confiança e permissões.");
}

} // namespace
} // namespace vade
