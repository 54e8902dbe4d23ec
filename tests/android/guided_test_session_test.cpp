/*
 * Tests starting and stopping a guided hardware test against a scripted phone. The scripted tools
 * answer each command line and record every call, and the clean-up's tool set is routed back to
 * the same script. The tests compare the exact adb sequence: settings reads, the reverse port
 * forward, the wake key and the test's setting writes, then on stop the forward removal and the
 * restores. They also cover the errors returned before a server starts and the outcomes of opening
 * the test page.
 */
#include "android/guided_test_session.h"

#include <gtest/gtest.h>

#include "support/scripted_tools.h"

namespace vade {
namespace {

using testing::ScriptedTools;

// One attached phone with transport id 3. That id is why every scripted phone command begins "adb
// -t 3".
const std::string listing = "List of devices attached\nR58M device model:Pixel_7 transport_id:3\n";
// Serial, transport and id must match the listing for the phone to be found.
const Target phone{"R58M", Transport::adb, 3, "Pixel 7", "device"};

// The clean-up's own tools, answered by the same script.
class SameScript final : public OutsideTools {
public:
    // Holds a reference, so the scripted tools must outlive every clean-up tool set made from
    // them.
    explicit SameScript(ScriptedTools& t) : t_(t) {}
    bool available(ToolKind k) const override { return t_.available(k); }
    std::expected<ToolOutput, std::string> run(ToolKind k, const std::vector<std::string>& a,
                                               std::uint32_t s) const override {
        return t_.run(k, a, s);
    }
    std::optional<std::filesystem::path> locate(ToolKind k) const override { return t_.locate(k); }
    std::expected<ToolOutput, std::string> run_program(const std::filesystem::path& p, const std::vector<std::string>& a,
                                                       std::uint32_t s) const override {
        return t_.run_program(p, a, s);
    }

private:
    ScriptedTools& t_;
};

// The emit always succeeds, and each clean-up gets a SameScript over `tools`, so its calls are
// recorded beside the start's. `tools` is captured by reference and must outlive the session.
GuidedTestSetup setup_on(ScriptedTools& tools) {
    GuidedTestSetup s;
    s.owner = "tec-1";
    s.emit = [](const std::string&) { return true; };
    s.cleanup_tools = [&tools] { return std::make_unique<SameScript>(tools); };
    s.limits.poll = std::chrono::milliseconds(5);
    return s;
}

// Scripts the two listings, the three settings reads with the given raw text, and the wake key.
ScriptedTools phone_with(const char* brightness, const char* mode, const char* timeout) {
    ScriptedTools tools;
    tools.on("adb devices -l", listing)
        .on("fastboot devices", "")
        .on("adb -t 3 shell settings get system screen_brightness", brightness)
        .on("adb -t 3 shell settings get system screen_brightness_mode", mode)
        .on("adb -t 3 shell settings get system screen_off_timeout", timeout)
        .on("adb -t 3 shell input keyevent KEYCODE_WAKEUP", "");
    return tools;
}

// The calls after the listings, with the port written as P.
std::vector<std::string> phone_calls(const ScriptedTools& tools, std::uint16_t port) {
    // The port is chosen at run time. Each "tcp:<port>" becomes "tcp:P", so "reverse tcp:40000
    // tcp:40000" compares as "reverse tcp:P tcp:P". The listing calls are dropped since they may
    // come at any point.
    std::vector<std::string> out;
    const std::string p = std::to_string(port);
    for (std::string c : tools.calls) {
        if (c == "adb devices -l" || c == "fastboot devices") continue;
        for (auto at = c.find("tcp:" + p); at != std::string::npos; at = c.find("tcp:" + p))
            c.replace(at, 4 + p.size(), "tcp:P");
        out.push_back(c);
    }
    return out;
}

std::uint16_t port_of(const std::vector<std::string>& page_command) {
    const std::string& url = page_command.back();
    // The page URL is the command's last word. stoi stops at the '/' after the port.
    return static_cast<std::uint16_t>(std::stoi(url.substr(std::string("http://127.0.0.1:").size())));
}

TEST(GuidedSession, BrightnessTestChangesThreeSettingsAndPutsThemBack) {
    struct Case {
        const char* test;
        const char* brightness;
        const char* mode;
        const char* timeout;
        std::vector<std::string> during, after;
    };
    // The brightness test writes the timeout, mode and brightness, then restores them in reverse
    // order. A saved "null" timeout is restored by deleting the setting.
    const std::vector<Case> cases = {
        {"brightness", "128\n", "1\n", "30000\n",
         {"adb -t 3 shell settings put system screen_off_timeout 900000",
          "adb -t 3 shell settings put system screen_brightness_mode 0",
          "adb -t 3 shell settings put system screen_brightness 200"},
         {"adb -t 3 shell settings put system screen_brightness 128",
          "adb -t 3 shell settings put system screen_brightness_mode 1",
          "adb -t 3 shell settings put system screen_off_timeout 30000"}},
        // The screen tests alone change the brightness; every saved value goes back.
        {"rear_camera", "128\n", "1\n", "null\n",
         {"adb -t 3 shell settings put system screen_off_timeout 900000"},
         {"adb -t 3 shell settings put system screen_brightness 128",
          "adb -t 3 shell settings put system screen_brightness_mode 1",
          "adb -t 3 shell settings delete system screen_off_timeout"}},
        // Eleven digits, letters or a shell word are never written, either way.
        {"touch", "12345678901", "1;reboot", "ab\n", {}, {}},
    };
    for (const auto& c : cases) {
        ScriptedTools tools = phone_with(c.brightness, c.mode, c.timeout);
        // The forward, and its later removal, both succeed for this script.
        tools.on("adb -t 3 reverse *", "");
        auto started = start_hardware_test(tools, phone, c.test, setup_on(tools));
        ASSERT_TRUE(started) << started.error();
        const std::uint16_t port = port_of(started->page_command);
        EXPECT_EQ(started->session->owner, "tec-1");
        EXPECT_EQ(started->session->id.size(), 32u);
        const std::string url = started->page_command.back();
        EXPECT_TRUE(url.starts_with("http://127.0.0.1:" + std::to_string(port) + "/test/"));
        EXPECT_TRUE(url.ends_with(std::string("/?test=") + c.test));
        // Prefix, a 32-character token, 7 characters of "/?test=", then the test's name.
        EXPECT_EQ(url.size(), std::string("http://127.0.0.1:" + std::to_string(port) + "/test/").size() + 32 + 7 +
                                  std::string(c.test).size());
        std::vector<std::string> want = {"adb -t 3 shell settings get system screen_brightness",
                                         "adb -t 3 shell settings get system screen_brightness_mode",
                                         "adb -t 3 shell settings get system screen_off_timeout",
                                         "adb -t 3 reverse tcp:P tcp:P",
                                         "adb -t 3 shell input keyevent KEYCODE_WAKEUP"};
        want.insert(want.end(), c.during.begin(), c.during.end());
        // Stopping runs the clean-up through SameScript, so its calls join the same list.
        started->session->stop();
        want.push_back("adb -t 3 reverse --remove tcp:P");
        want.insert(want.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(phone_calls(tools, port), want) << c.test;
    }
}

TEST(GuidedSession, FailuresBeforeTheServerStarts) {
    {   // The forwarding refused: its refusal is the answer, after the clean-up.
        ScriptedTools tools = phone_with("128", "1", "30000");
        // The forward fails with exit code 1. Its removal is still scripted because the clean-up
        // runs before the error is returned.
        tools.on("adb -t 3 reverse --remove *", "").on("adb -t 3 reverse *", "", 1, "error: closed");
        auto started = start_hardware_test(tools, phone, "screen", setup_on(tools));
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), "A ferramenta recusou a operação (código 1). Confira cabo, confiança e permissões.");
        // The last four calls after the failure: the forward removal, an unchecked call, then the
        // mode and timeout restores.
        std::vector<std::string> tail(tools.calls.end() - 4, tools.calls.end());
        EXPECT_TRUE(tail[0].starts_with("adb -t 3 reverse --remove tcp:")) << tail[0];
        EXPECT_EQ(tail[2], "adb -t 3 shell settings put system screen_brightness_mode 1");
        EXPECT_EQ(tail[3], "adb -t 3 shell settings put system screen_off_timeout 30000");
    }
    {   // The phone is gone: nothing at all is sent to it.
        ScriptedTools tools;
        // The listing no longer shows the phone, so the start stops after the two listings.
        tools.on("adb devices -l", "List of devices attached\n").on("fastboot devices", "");
        auto started = start_hardware_test(tools, phone, "screen", setup_on(tools));
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), "O aparelho mudou ou foi desconectado. Atualize a lista.");
        EXPECT_EQ(tools.calls, (std::vector<std::string>{"adb devices -l", "fastboot devices"}));
    }
    {   // A name outside the list never reaches a phone shell line.
        ScriptedTools tools = phone_with("1", "1", "1");
        // The name is refused before even the listings run.
        auto started = start_hardware_test(tools, phone, "screen;reboot", setup_on(tools));
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), "Teste de hardware inválido.");
        EXPECT_TRUE(tools.calls.empty());
    }
}

TEST(GuidedSession, UnpluggedBeforeTheEndLeavesThePhoneAlone) {
    ScriptedTools tools = phone_with("128", "1", "30000");
    // Plugged in again before the end: another transport id.
    tools.on("adb -t 3 reverse *", "").on("adb devices -l", "List of devices attached\nR58M device transport_id:9\n");
    auto started = start_hardware_test(tools, phone, "screen", setup_on(tools));
    ASSERT_TRUE(started) << started.error();
    const auto before = tools.calls.size();
    started->session->stop();
    // Because the transport id changed, the clean-up only lists devices and sends nothing to the
    // phone.
    EXPECT_EQ(std::vector<std::string>(tools.calls.begin() + static_cast<long>(before), tools.calls.end()),
              (std::vector<std::string>{"adb devices -l", "fastboot devices"}));
}

TEST(GuidedSession, OpeningThePage) {
    const std::vector<std::string> command = {"shell", "am", "start", "-a", "android.intent.action.VIEW", "-d",
                                              "http://127.0.0.1:1/test/t/?test=screen"};
    // The script key is the full command line that opening the page is expected to run.
    const std::string key = "adb -t 3 shell am start -a android.intent.action.VIEW -d http://127.0.0.1:1/test/t/?test=screen";
    struct Case {
        const char* name;
        ToolOutput out;
        std::optional<std::string> error;
    };
    // With exit code 0, a line starting with "Error:", after leading spaces, still counts as a
    // failure, while "Error:" inside a line does not. A non-zero exit gives the refusal message
    // with its code.
    const std::vector<Case> cases = {
        {"started", {0, "Starting: Intent { act=android.intent.action.VIEW }\n", ""}, std::nullopt},
        {"no browser", {0, "Starting: Intent\n  Error: Activity not started, unable to resolve Intent\n", ""},
         std::string(guided_page_not_opened)},
        {"Error: inside a line is not one", {0, "Warning: Error: x\n", ""}, std::nullopt},
        {"non-zero exit", {255, "", "boom"},
         std::string("A ferramenta recusou a operação (código 255). Confira cabo, confiança e permissões.")},
    };
    for (const auto& c : cases) {
        ScriptedTools tools;
        tools.on("adb devices -l", listing).on("fastboot devices", "").on(key, c.out);
        auto opened = open_hardware_test_page(tools, phone, command);
        if (c.error) {
            ASSERT_FALSE(opened) << c.name;
            EXPECT_EQ(opened.error(), *c.error) << c.name;
        } else {
            EXPECT_TRUE(opened) << c.name;
        }
        // The page command is given 10 as its time limit.
        EXPECT_EQ(tools.timeouts.back(), 10u);
    }
}

} // namespace
} // namespace vade
