#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "support/fake_tools.h"
#include "support/helper_program.h"
#include "support/process_probe.h"
#include "support/scoped_local_app_data.h"

namespace vade {
namespace {

using namespace std::chrono_literals;

std::optional<std::int32_t> ends_within(ChildProcess& p, std::chrono::milliseconds within) {
    auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
        auto state = p.try_wait();
        if (!state) return std::nullopt;
        if (*state) return p.wait().value_or(-1);
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

// The probe (probes/stop_probe_main.cpp) is the product's start-up with an
// operation in progress and a tool that started two background processes.
TEST(OrderlyStop, EachStopSignalCancelsTheWorkKillsTheToolsAndEndsWithZero) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        testing::ScopedLocalAppData local;
        testing::TempDir tmp;
        testing::FakeToolFolder tools(tmp.path() / "bin");
        auto pid_file = tmp.path() / "pids";
        tools.table("call: tool\ndelay-ms: " + testing::outliving_ms() + "\nbackground: 2\nbackground-ms: " +
                    testing::outliving_ms() + "\npid-file: " + pid_file.string() + "\n");
        std::vector<std::string> args{tools.install("tool").string()};
        auto probe = ChildProcess::spawn(VADE_STOP_PROBE, args);
        ASSERT_TRUE(probe);
        std::string seen;
        ASSERT_TRUE(testing::wait_for_line(probe->stdout_fd(), seen, "ready")) << seen;
        auto pids = testing::wait_for_pids(pid_file, 3);
        ASSERT_EQ(pids.size(), 3u);

        ASSERT_EQ(::kill(probe->pid(), signal), 0);
        auto code = ends_within(*probe, testing::hang_bound);
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, 0);
        EXPECT_EQ(testing::wait_for_line(probe->stdout_fd(), seen, "cancel "), "raised");
        // Killed by the stop itself, before the loop ended.
        EXPECT_EQ(testing::wait_for_line(probe->stdout_fd(), seen, "tool "), "137");
        for (pid_t pid : pids) EXPECT_TRUE(testing::ends_soon(pid)) << "pid " << pid;
    }
}

// The live processes whose command line holds `marker`.
std::vector<pid_t> carrying(const std::string& marker) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const auto name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "cmdline", std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        pid_t pid = std::stoi(name);
        if (all.str().find(marker) != std::string::npos && !testing::process_ended(pid)) out.push_back(pid);
    }
    return out;
}

// A kill of the workbench's whole process group, as a terminal, `timeout -s
// KILL` or a session manager sends it, runs none of our code: the watchdog,
// outside that group, must still end a tool that shrugs off polite signals.
TEST(OrderlyStop, AKillOfTheWorkbenchsGroupLeavesNoToolRunning) {
    testing::ScopedLocalAppData local;
    testing::TempDir tmp;
    // Named after this run, so tests running beside it are never counted.
    const std::string marker = "vade-stubborn-" + std::to_string(::getpid()) + "-" + tmp.path().filename().string();
    const auto script = tmp.path() / "stubborn.sh";
    {
        std::ofstream out(script);
        out << "#!/bin/bash\ntrap \"\" TERM HUP INT\n(exec -a " << marker << " sleep 601) &\nexec -a " << marker
            << " sleep 601\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::vector<std::string> args{script.string()};
    // A group of its own, as under setsid.
    auto probe = ChildProcess::spawn(VADE_STOP_PROBE, args);
    ASSERT_TRUE(probe);
    std::string seen;
    ASSERT_TRUE(testing::wait_for_line(probe->stdout_fd(), seen, "ready")) << seen;
    auto until = std::chrono::steady_clock::now() + testing::hang_bound;
    while (carrying(marker).size() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(carrying(marker).size(), 2u);

    ASSERT_EQ(::kill(-probe->pid(), SIGKILL), 0);
    until = std::chrono::steady_clock::now() + testing::hang_bound;
    while (!carrying(marker).empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    auto left = carrying(marker);
    EXPECT_TRUE(left.empty()) << left.size() << " tool processes left";
    for (pid_t pid : left) ::kill(pid, SIGKILL);
}

} // namespace
} // namespace vade
