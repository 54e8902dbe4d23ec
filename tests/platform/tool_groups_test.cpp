#include "platform/tool_groups.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <map>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.h"
#include "support/fake_tools.h"
#include "support/helper_program.h"
#include "support/process_probe.h"

namespace vade {
namespace {

using namespace std::chrono_literals;

// Two fake tools: `tool` starts two background processes of its own and runs,
// as they do, for longer than any test waits, writing the three pids to its
// pid file; `quick` ends at once.
struct Tools {
    testing::TempDir tmp;
    testing::FakeToolFolder folder{tmp.path() / "bin"};
    std::filesystem::path pid_file = tmp.path() / "pids";
    std::filesystem::path tool, quick;
    Tools() {
        folder.table("call: tool\ndelay-ms: " + testing::outliving_ms() + "\nbackground: 2\nbackground-ms: " +
                     testing::outliving_ms() + "\npid-file: " + pid_file.string() + "\n\ncall: quick\nexit: 0\n");
        tool = folder.install("tool");
        quick = folder.install("quick");
    }
};

// The holder program (probes/tool_holder_main.cpp) run with these steps.
struct Holder {
    ChildProcess process;
    std::string seen;
    pid_t watchdog = -1;
};

Holder start_holder(std::vector<std::string> steps) {
    auto p = ChildProcess::spawn(VADE_TOOL_HOLDER, steps);
    if (!p) throw std::runtime_error("the holder did not start");
    Holder h{std::move(*p), {}, -1};
    if (auto w = testing::wait_for_line(h.process.stdout_fd(), h.seen, "watchdog ")) h.watchdog = std::stoi(*w);
    return h;
}

// Where each descriptor of a process points, by number.
std::map<int, std::string> descriptors(pid_t pid) {
    std::map<int, std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        auto target = std::filesystem::read_symlink(e.path(), link_ec);
        out[std::stoi(e.path().filename().string())] = target.string();
    }
    return out;
}

// /dev/null on 0-2 and the socket as 3: nothing of the workbench or its tools.
bool holds_only_its_socket(pid_t watchdog) {
    auto fds = descriptors(watchdog);
    return fds.size() == 4 && fds[0] == "/dev/null" && fds[1] == "/dev/null" && fds[2] == "/dev/null" &&
           fds[3].starts_with("socket:");
}

template <class P>
bool soon(P pred, std::chrono::milliseconds within = testing::hang_bound) {
    auto until = std::chrono::steady_clock::now() + within;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(ToolWatchdog, AToolAndItsBackgroundProcessesEndWithAKilledWorkbench) {
    using Steps = std::vector<std::string> (*)(const Tools&);
    struct Case {
        const char* name;
        Steps steps;
        bool whole_group = false;   // the kill a terminal or `timeout -s KILL` sends
    };
    const Case cases[] = {
        {"watchdog started by the first tool", [](const Tools& t) -> std::vector<std::string> {
             return {"spawn=" + t.tool.string()};
         }},
        {"watchdog started at start-up", [](const Tools& t) -> std::vector<std::string> {
             return {"watchdog", "spawn=" + t.tool.string()};
         }},
        {"the workbench's whole group killed", [](const Tools& t) -> std::vector<std::string> {
             return {"watchdog", "spawn=" + t.tool.string()};
         }, true},
        // The second tool finds the watchdog dead; the new one must learn the first tool too.
        {"watchdog killed and replaced", [](const Tools& t) -> std::vector<std::string> {
             return {"spawn=" + t.tool.string(), "kill-watchdog", "spawn=" + t.quick.string()};
         }},
        // No tool starts or ends after the kill, as in a long capture.
        {"watchdog killed during a long run, replaced at once", [](const Tools& t) -> std::vector<std::string> {
             return {"spawn=" + t.tool.string(), "kill-watchdog", "await-watchdog"};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tools tools;
        auto steps = c.steps(tools);
        Holder holder = start_holder(steps);
        ASSERT_GT(holder.watchdog, 0) << holder.seen;
        auto pids = testing::wait_for_pids(tools.pid_file, 3);
        ASSERT_EQ(pids.size(), 3u);
        EXPECT_TRUE(soon([&] { return holds_only_its_socket(holder.watchdog); }));

        ASSERT_EQ(::kill(c.whole_group ? -holder.process.pid() : holder.process.pid(), SIGKILL), 0);
        for (pid_t pid : pids) EXPECT_TRUE(testing::ends_soon(pid)) << "pid " << pid;
        EXPECT_TRUE(testing::ends_soon(holder.watchdog));
    }
}

// The keeper replaces a killed watchdog at once only while it holds the
// watchdog's pidfd. One it could not open for a moment's shortage is opened
// again by a keeper that the next tool's start brings; a system without
// pidfds gets no keeper again, and a tool's start replaces a dead watchdog.
TEST(ToolWatchdog, TheKeeperComesBackOnlyAfterAShortage) {
    struct Case {
        const char* name;
        int error;
        const char* after_a_tool;
    };
    const Case cases[] = {
        {"out of descriptors", EMFILE, "kept 1\n"},
        {"the system out of descriptors", ENFILE, "kept 1\n"},
        {"out of memory", ENOMEM, "kept 1\n"},
        {"a kernel without pidfds", ENOSYS, "kept 0\n"},
        {"pidfds forbidden", EPERM, "kept 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tools tools;
        Holder holder = start_holder({"watchdog-without-pidfds=" + std::to_string(c.error), "await-keeper",
                                      "spawn=" + tools.quick.string(), "await-keeper"});
        ASSERT_GT(holder.watchdog, 0) << holder.seen;
        auto first = holder.seen.find("kept ");
        ASSERT_NE(first, std::string::npos) << holder.seen;
        EXPECT_EQ(holder.seen.substr(first, 7), "kept 0\n");
        auto second = holder.seen.find("kept ", first + 1);
        ASSERT_NE(second, std::string::npos) << holder.seen;
        EXPECT_EQ(holder.seen.substr(second, 7), c.after_a_tool);
        ::kill(holder.process.pid(), SIGKILL);
        EXPECT_TRUE(testing::ends_soon(holder.watchdog));
    }
}

// A stranger that took the id of a reaped tool for its own group; killed
// and reaped when the test ends, however it ends.
struct Stranger {
    pid_t pid = -1;
    explicit Stranger(pid_t wanted) {
        pid_t tid = wanted;
        clone_args args{};
        args.exit_signal = SIGCHLD;
        args.set_tid = reinterpret_cast<std::uint64_t>(&tid);
        args.set_tid_size = 1;
        long r = ::syscall(SYS_clone3, &args, sizeof args);
        if (r == 0) {
            ::setpgid(0, 0);
            for (;;) ::pause();
        }
        pid = static_cast<pid_t>(r);
    }
    ~Stranger() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

TEST(ToolWatchdog, AReapedToolsGroupIdIsNeverKilledAgain) {
    Tools tools;
    Holder holder = start_holder({"spawn=" + tools.quick.string(), "reap"});
    auto tool = testing::wait_for_line(holder.process.stdout_fd(), holder.seen, "tool ");
    ASSERT_TRUE(tool && holder.seen.find("reaped\n") != std::string::npos) << holder.seen;
    // Only a process that may choose its pid can play the stranger.
    Stranger stranger(std::stoi(*tool));
    if (stranger.pid < 0) GTEST_SKIP() << "cannot choose a pid here: " << std::strerror(errno);
    ASSERT_TRUE(soon([&] { return ::getpgid(stranger.pid) == stranger.pid; }));

    ::kill(holder.process.pid(), SIGKILL);
    ASSERT_TRUE(testing::ends_soon(holder.watchdog));
    EXPECT_FALSE(testing::process_ended(stranger.pid));
}

TEST(ToolGroups, KillingTheGroupsEndsEveryToolAndWhatItStarted) {
    Tools tools;
    std::vector<std::string> none;
    auto tool = ChildProcess::spawn(tools.tool, none);
    ASSERT_TRUE(tool);
    auto pids = testing::wait_for_pids(tools.pid_file, 3);
    ASSERT_EQ(pids.size(), 3u);
    kill_tool_groups();
    for (pid_t pid : pids) EXPECT_TRUE(testing::ends_soon(pid)) << "pid " << pid;
    auto code = tool->wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 137);
}

} // namespace
} // namespace vade
