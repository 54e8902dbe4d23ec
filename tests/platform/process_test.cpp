#include "platform/process.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

#include "support/fake_tools.h"
#include "support/process_probe.h"

namespace vade {
namespace {

TEST(ExitCode, SignalsReadAsShellCodes) {
    // Wait statuses as the kernel encodes them: exit code in the second byte, signal in the low bits.
    EXPECT_EQ(exit_code_from_wait_status(0), 0);
    EXPECT_EQ(exit_code_from_wait_status(3 << 8), 3);
    EXPECT_EQ(exit_code_from_wait_status(255 << 8), 255);
    EXPECT_EQ(exit_code_from_wait_status(SIGKILL), 137);
    EXPECT_EQ(exit_code_from_wait_status(SIGSEGV | 0x80), 139);   // with a core dump
}

// A child dropped by its owner takes its whole group with it.
TEST(ChildProcess, ReleasingAChildEndsItsTree) {
    testing::TempDir tmp;
    testing::FakeToolFolder tools(tmp.path());
    auto pid_file = tmp.path() / "pids";
    tools.table("call: tool\ndelay-ms: 30000\ngrandchild-ms: 30000\npid-file: " + pid_file.string() + "\n");
    pid_t child = 0, grandchild = 0;
    {
        std::vector<std::string> args;
        auto p = ChildProcess::spawn(tools.install("tool"), args);
        ASSERT_TRUE(p) << p.error();
        // The fake writes both pids once its grandchild is running.
        for (int i = 0; i < 500 && grandchild == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::istringstream(testing::read_text(pid_file)) >> child >> grandchild;
        }
        ASSERT_GT(grandchild, 0);
        EXPECT_EQ(child, p->pid());
    }
    EXPECT_TRUE(testing::ends_soon(child));
    EXPECT_TRUE(testing::ends_soon(grandchild));
}

TEST(ChildProcess, StartFailureIsTheSystemError) {
    std::vector<std::string> args;
    auto p = ChildProcess::spawn("/nonexistent/tool", args);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), ENOENT);
}

} // namespace
} // namespace vade
