/*
 * Runs the Android device commands against a fake adb placed in a temporary SDK folder, with a
 * scripted session gate in place of sign-in. The tests check that adb runs only between two
 * session checks that agree on the signed-in user. A missing or switched session answers
 * SESSION_REQUIRED, and when no session is ready adb is never run. A second command while one adb
 * run is in flight answers BUSY.
 */
#include "shell/android_commands.h"

#include <cstdlib>
#include <future>

#include <gtest/gtest.h>

#include "support/fake_tools.h"
#include "support/hang_bound.h"
#include "support/scripted_gate.h"

namespace vade {
namespace {

using testing::FakeToolFolder;
using testing::ScriptedGate;

struct AndroidCommands : ::testing::Test {
    testing::TempDir dir;
    FakeToolFolder tools{dir.path() / "sdk" / "platform-tools"};
    std::filesystem::path log = dir.path() / "calls.log";
    // The gate starts ready for tec-1 and counts each check made on it.
    std::shared_ptr<ScriptedGate> gate = std::make_shared<ScriptedGate>("tec-1");
    TaskPool blocking{4};
    AndroidCommandDeps deps;

    void SetUp() override {
        tools.install("adb");
        // The fake adb's script answers the call "adb devices -l" with one device line in its
        // stdout.
        tools.table("call: adb devices -l\nstdout: List of devices attached\\nR58M device transport_id:3\\n\n");
        ::setenv("FAKE_TOOL_LOG", log.c_str(), 1);
        deps.gate = gate;
        deps.blocking = &blocking;
        // The SDK root is the folder holding platform-tools, where the fake adb was installed.
        deps.environment = [root = (dir.path() / "sdk").string()] {
            ToolEnvironment env;
            env.android_sdk_root = root;
            return env;
        };
    }
    void TearDown() override { ::unsetenv("FAKE_TOOL_LOG"); }

    // Turns a result into one string, the error text on failure or the raw JSON text on success,
    // so both compare alike.
    static std::string text_of(const BodyResult& r) {
        if (!r) return r.error();
        return std::get<RawJson>(*r).text;
    }
};

TEST_F(AndroidCommands, ListsBetweenTwoSessionChecks) {
    EXPECT_EQ(text_of(android_devices_command(deps)),
              R"([{"serial":"R58M","state":"device","model":null,"transport_id":3}])");
    // One check comes before adb runs and one after it.
    EXPECT_EQ(gate->checks, 2);
}

TEST_F(AndroidCommands, SessionRequiredBeforeAnyAdbRunAndAfterASwitch) {
    gate->set(SessionStatus::signed_out, std::nullopt);
    EXPECT_EQ(text_of(android_devices_command(deps)), "SESSION_REQUIRED");
    gate->set(SessionStatus::ready, std::nullopt);
    EXPECT_EQ(text_of(android_read_command(deps, "R58M", 3)), "SESSION_REQUIRED");
    EXPECT_TRUE(testing::logged_calls(log).empty());
    deps.gate = nullptr;   // the sign-in never started
    EXPECT_EQ(text_of(android_devices_command(deps)), "SESSION_REQUIRED");

    deps.gate = gate;
    gate->set(SessionStatus::ready, "tec-1");
    // on_check receives the running check count. Switching the user on each even check makes the
    // closing check disagree with the opening one, so the command refuses even though adb ran.
    gate->on_check = [this](int n) {
        if (n % 2 == 0) gate->set(SessionStatus::ready, "tec-2");   // another technician by the end
    };
    EXPECT_EQ(text_of(android_devices_command(deps)), "SESSION_REQUIRED");
    gate->on_check = nullptr;
    gate->set(SessionStatus::ready, "tec-1");
    // The next command succeeds, so the in-flight flag was cleared on the refusal path.
    EXPECT_EQ(text_of(android_devices_command(deps)).front(), '[') << "the flag went down after the refusal";
}

TEST_F(AndroidCommands, OneAtATimeInTheProcess) {
    // The first command's adb runs until the test lets it end.
    const auto release = dir.path() / "release";
    // wait-for makes the fake adb block until the release file exists.
    tools.table("call: adb devices -l\nstdout: List of devices attached\\n\nwait-for: " + release.string() + "\n");
    auto first = std::async(std::launch::async, [this] { return text_of(android_devices_command(deps)); });
    // Wait until the first has started adb, then both commands are refused.
    const auto until = std::chrono::steady_clock::now() + testing::hang_bound;
    // Polls the call log for at most hang_bound, so a first command that never starts fails the
    // test instead of hanging it.
    while (testing::logged_calls(log).empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(text_of(android_devices_command(deps)), "BUSY");
    EXPECT_EQ(text_of(android_read_command(deps, "R58M", 3)), "BUSY");
    testing::write_text(release, "");
    // The first run's adb listed no devices, so it answers an empty list.
    EXPECT_EQ(first.get(), "[]");
    tools.table("call: adb devices -l\nstdout: List of devices attached\\n\n");
    // With that run over, a new command gets through again.
    EXPECT_EQ(text_of(android_devices_command(deps)), "[]");
}

} // namespace
} // namespace vade
