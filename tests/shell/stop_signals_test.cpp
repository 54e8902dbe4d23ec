#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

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
        tools.table("call: tool\ndelay-ms: 60000\nbackground: 2\npid-file: " + pid_file.string() + "\n");
        std::vector<std::string> args{tools.install("tool").string()};
        auto probe = ChildProcess::spawn(VADE_STOP_PROBE, args);
        ASSERT_TRUE(probe);
        std::string seen;
        ASSERT_TRUE(testing::wait_for_line(probe->stdout_fd(), seen, "ready")) << seen;
        auto pids = testing::wait_for_pids(pid_file, 3);
        ASSERT_EQ(pids.size(), 3u);

        ASSERT_EQ(::kill(probe->pid(), signal), 0);
        auto code = ends_within(*probe, 10s);
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, 0);
        EXPECT_EQ(testing::wait_for_line(probe->stdout_fd(), seen, "cancel "), "raised");
        // Killed by the stop itself, before the loop ended.
        EXPECT_EQ(testing::wait_for_line(probe->stdout_fd(), seen, "tool "), "137");
        for (pid_t pid : pids) EXPECT_TRUE(testing::ends_soon(pid, 1s)) << "pid " << pid;
    }
}

} // namespace
} // namespace vade
