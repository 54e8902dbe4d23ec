// Stands in for the workbench in the watchdog tests: does the steps its
// arguments name, in order, says what it did, then blocks until it is killed.
//   watchdog          start the watchdog, as the product's start-up does
//   spawn=<program>   start a tool through ChildProcess; prints "tool <pid>"
//   reap              wait for the last tool to end and reap it; prints "reaped"
//   kill-watchdog     SIGKILL to the watchdog, waiting until it is dead
//   await-watchdog    wait up to 5 s for a live watchdog other than the last one killed
//   watchdog-without-pidfds=<errno>
//                     start the watchdog from a thread on which pidfd_open fails
//                     with that errno, as it does for the keeper started there
//   await-keeper      wait until the keeper watches the watchdog or has ended;
//                     prints "kept 1" or "kept 0"
// Last it prints "watchdog <pid>" (-1 when there is none).
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <list>
#include <string>
#include <string_view>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/process.h"
#include "platform/tool_groups.h"
#include "support/refused_calls.h"

int main(int argc, char** argv) {
    std::list<vade::ChildProcess> tools;
    pid_t killed = -1;
    for (int i = 1; i < argc; ++i) {
        std::string_view step(argv[i]);
        if (step == "watchdog") {
            if (!vade::start_tool_watchdog()) return 3;
        } else if (step.starts_with("spawn=")) {
            std::vector<std::string> args;
            auto tool = vade::ChildProcess::spawn(std::string(step.substr(6)), args);
            if (!tool) {
                std::fprintf(stderr, "spawn failed: %d\n", tool.error());
                return 4;
            }
            std::printf("tool %d\n", static_cast<int>(tool->pid()));
            tools.push_back(std::move(*tool));
        } else if (step == "reap" && !tools.empty()) {
            (void)tools.back().wait();
            std::printf("reaped\n");
        } else if (step == "kill-watchdog") {
            pid_t watchdog = vade::tool_watchdog_pid();
            if (watchdog <= 0 || ::kill(watchdog, SIGKILL) != 0) return 5;
            killed = watchdog;
            // Dead, not reaped: the reap is the workbench's own business.
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(watchdog), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
            }
        } else if (step == "await-watchdog") {
            // Only a hang ends the wait: a loaded machine may take its time.
            auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
            for (;;) {
                pid_t now = vade::tool_watchdog_pid();
                if (now > 0 && now != killed) break;
                if (std::chrono::steady_clock::now() > until) return 6;
                ::usleep(5000);
            }
        } else if (step.starts_with("watchdog-without-pidfds=")) {
            int error = std::stoi(std::string(step.substr(24)));
            bool started = false;
            std::thread([&] {
                started = vade::testing::refuse_calls({SYS_pidfd_open}, error) && vade::start_tool_watchdog();
            }).join();
            if (!started) return 7;
        } else if (step == "await-keeper") {
            std::printf("kept %d\n", vade::tool_watchdog_kept(std::chrono::minutes(3)) ? 1 : 0);
        } else {
            std::fprintf(stderr, "unknown step: %s\n", argv[i]);
            return 2;
        }
        std::fflush(stdout);
    }
    std::printf("watchdog %d\n", static_cast<int>(vade::tool_watchdog_pid()));
    std::fflush(stdout);
    for (;;) ::pause();
}
