#include "platform/stop_signals.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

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

// A signal caught before any watch exists waits for the first watch; the
// process's own copy of the catch, so no earlier watch has read the pipe.
TEST(StopSignals, ASignalCaughtBeforeTheFirstWatchReachesIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!StopSignals::catch_from_start()) std::_Exit(2);
            ::kill(::getpid(), SIGHUP);   // would end the process with its default action
            std::promise<int> got;
            auto watch = StopSignals::watch([&](int s) { got.set_value(s); });
            if (!watch) std::_Exit(3);
            auto call = got.get_future();
            if (call.wait_for(testing::hang_bound) != std::future_status::ready) std::_Exit(4);
            std::_Exit(call.get() == SIGHUP ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace vade
