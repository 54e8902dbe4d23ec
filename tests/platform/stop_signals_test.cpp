#include "platform/stop_signals.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/hang_bound.h"

namespace vade {
namespace {

using namespace std::chrono_literals;

TEST(StopSignals, EachSignalBecomesACallOnTheWatchThreadAndTheOldDispositionComesBack) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        struct sigaction ignore {}, saved {}, after {};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(::sigaction(signal, &ignore, &saved), 0);
        {
            std::promise<std::pair<int, std::thread::id>> got;
            auto watch = StopSignals::watch([&](int s) { got.set_value({s, std::this_thread::get_id()}); });
            ASSERT_TRUE(watch);
            EXPECT_EQ(StopSignals::watch([](int) {}).error(), EBUSY);
            ASSERT_EQ(::kill(::getpid(), signal), 0);
            auto call = got.get_future();
            ASSERT_EQ(call.wait_for(testing::hang_bound), std::future_status::ready);
            auto [number, thread] = call.get();
            EXPECT_EQ(number, signal);
            EXPECT_NE(thread, std::this_thread::get_id());
        }
        ASSERT_EQ(::sigaction(signal, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, SIG_IGN);
        ::sigaction(signal, &saved, nullptr);
    }
}

// Before any watch there is no loop to stop in order: a signal ends the
// process with 0 whatever its start is blocked on, here a read that nothing
// ever answers. The alarm bounds a hang, which would otherwise never end.
TEST(StopSignals, ASignalBeforeTheFirstWatchEndsTheProcessWithZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto bound = std::chrono::duration_cast<std::chrono::seconds>(testing::hang_bound).count();
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        EXPECT_EXIT(
            {
                ::alarm(static_cast<unsigned>(bound));
                if (!StopSignals::catch_from_start()) std::_Exit(2);
                int never[2];
                if (::pipe(never) != 0) std::_Exit(3);
                ::kill(::getpid(), signal);
                char byte;
                (void)!::read(never[0], &byte, 1);
                std::_Exit(4);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// The threads of this process, by id.
std::set<pid_t> threads() {
    std::set<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        found.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    return found;
}

// Whether a thread of this process has ended its function: it is gone, or
// it is past the start of its exit (PF_EXITING in its flags, the ninth field
// of its stat, set before a join can return). Its pidfd says so only later
// in its exit: read at once after a join, it was not yet readable for about
// 2 in 100 threads.
bool thread_ended(pid_t thread) {
    constexpr unsigned long pf_exiting = 0x4;
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return true;
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    for (int i = 3; i <= 9; ++i) fields >> field;
    return (std::stoul(field) & pf_exiting) != 0;
}

constexpr int heard_by_the_watch = 7;

// In a process of its own: the start's catch, then the first watch; exits
// with heard_by_the_watch once the watch has heard a signal, or with the
// number of the step that failed.
[[noreturn]] void watch_after_the_start() {
    const auto before = threads();
    if (!StopSignals::catch_from_start()) std::_Exit(2);
    std::vector<pid_t> started;
    std::ranges::set_difference(threads(), before, std::back_inserter(started));
    if (started.size() != 1) std::_Exit(3);
    if (thread_ended(started.front())) std::_Exit(4);
    std::promise<int> got;
    auto watch = StopSignals::watch([&](int s) { got.set_value(s); });
    if (!watch) std::_Exit(5);
    // The watch takes over inside watch(): its reader has ended by now.
    if (!thread_ended(started.front())) std::_Exit(6);
    ::kill(::getpid(), SIGHUP);
    auto call = got.get_future();
    if (call.wait_for(testing::hang_bound) != std::future_status::ready) std::_Exit(8);
    std::_Exit(call.get() == SIGHUP ? heard_by_the_watch : 9);
}

// Once the first watch is there, the start's reader of the signal pipe has
// ended, so a signal can only reach that watch, and the process goes on: the
// stop is the loop's, in order. A reader left running would race the watch
// for each signal, and end the process whenever it won.
TEST(StopSignals, TheFirstWatchTakesOverFromTheStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(watch_after_the_start(), ::testing::ExitedWithCode(heard_by_the_watch), "");
}

} // namespace
} // namespace vade
