#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/tool_groups.h"
#include "support/fake_clock.h"
#include "support/fake_tools.h"
#include "support/helper_program.h"
#include "support/process_probe.h"
#include "support/refused_calls.h"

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

TEST(CaptureProcess, APollThatFailsEndsTheRunAtOnce) {
    // A tool started from this thread starts the tool watchdog and, unless
    // one runs, its keeper; the keeper is known to be up only once it holds
    // the watchdog's pidfd. Without that, the run's start below would bring a
    // keeper on the filtered thread, whose failing poll buries the live
    // watchdog (killing every tool group) and starts another, again and again.
    std::vector<std::string> none;
    ASSERT_TRUE(capture_process(CaptureRequest{"/bin/true", none, 1024, 1024, 16384, std::chrono::seconds(30)}));
    const bool keeper = tool_watchdog_kept(testing::hang_bound);
    // Where the system has no pidfds the workbench runs without a keeper.
    ASSERT_TRUE(keeper || !tool_watchdog_keepable()) << "no keeper holds the watchdog before the refusal";
    const ProcessId watchdog = tool_watchdog_pid();
    // A clock that never moves: only the failed poll can end the run.
    testing::FakeClock clock;
    std::vector<std::string> args{"60"};
    CaptureRequest req{"/bin/sleep", args, 1024, 1024};
    req.timeout = std::chrono::seconds(30);
    req.clock = &clock;
    // poll fails on the run's own thread alone: the keeper, and every other
    // thread of this process, keep their descriptors.
    std::expected<CaptureOutcome, int> out = std::unexpected(0);
    int refused = -1;
    std::thread([&] {
        refused = testing::refuse_calls({SYS_poll, SYS_ppoll}, ENOMEM) ? 0 : errno;
        if (refused == 0) out = capture_process(req);
    }).join();
    ASSERT_EQ(refused, 0) << std::strerror(refused);
    ASSERT_TRUE(out) << out.error();
    // Not timed out: the run did not go on asking until the deadline.
    EXPECT_EQ(out->end, RunEnd::wait_failed);
    EXPECT_EQ(out->out.end, StreamEnd::cut);
    // Whatever the run met was its own: the same watchdog, still kept.
    EXPECT_EQ(tool_watchdog_pid(), watchdog);
    if (keeper) EXPECT_TRUE(tool_watchdog_kept(testing::hang_bound));
}

// A child dropped by its owner takes its whole group with it.
TEST(ChildProcess, ReleasingAChildEndsItsTree) {
    testing::TempDir tmp;
    testing::FakeToolFolder tools(tmp.path());
    auto pid_file = tmp.path() / "pids";
    tools.table("call: tool\ndelay-ms: " + testing::outliving_ms() + "\ngrandchild-ms: " + testing::outliving_ms() +
                "\npid-file: " + pid_file.string() + "\n");
    pid_t child = 0, grandchild = 0;
    {
        std::vector<std::string> args;
        auto p = ChildProcess::spawn(tools.install("tool"), args);
        ASSERT_TRUE(p) << p.error();
        // The fake writes both pids once its grandchild is running.
        auto pids = testing::wait_for_pids(pid_file, 2);
        ASSERT_EQ(pids.size(), 2u);
        child = pids[0];
        grandchild = pids[1];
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
