#include "platform/process.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

// Started to outlive us: a session of its own, none of our descriptors,
// the environment and folder asked for.
TEST(DetachedProcess, KeepsNothingOfOurs) {
    testing::TempDir tmp;
    // Not close-on-exec: the start itself must keep it from the child.
    int ours = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(ours, 0);
    ::setenv("VADE_DETACHED_DROPPED", "x", 1);
    SpawnOptions options;
    options.unset_env = {"VADE_DETACHED_DROPPED"};
    options.set_env = {{"VADE_DETACHED_SET", "1"}};
    options.working_folder = tmp.path();
    const std::string fd = "/proc/$$/fd/" + std::to_string(ours);
    std::vector<std::string> args{
        "-c", "exec > seen.part; echo $$; cut -d' ' -f6 /proc/$$/stat; if [ -e " + fd +
                  " ]; then echo open; else echo closed; fi; echo ${VADE_DETACHED_DROPPED-unset} $VADE_DETACHED_SET; "
                  "mv seen.part seen"};
    auto pid = spawn_detached("/bin/sh", args, options);
    ::close(ours);
    ::unsetenv("VADE_DETACHED_DROPPED");
    ASSERT_TRUE(pid) << pid.error();
    int status = 0;
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    EXPECT_EQ(testing::read_text(tmp.path() / "seen"),
              std::to_string(*pid) + "\n" + std::to_string(*pid) + "\nclosed\nunset 1\n");

    EXPECT_EQ(spawn_detached("/nonexistent/program", {}, {}).error(), ENOENT);
}

} // namespace
} // namespace vade
