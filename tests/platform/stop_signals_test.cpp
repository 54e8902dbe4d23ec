#include "platform/stop_signals.h"

#include <chrono>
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

// Once the first watch is there, it hears a signal caught before it and the
// process goes on: the stop is the loop's, in order.
TEST(StopSignals, TheFirstWatchTakesOverFromTheStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr int heard_by_the_watch = 7;
    EXPECT_EXIT(
        {
            if (!StopSignals::catch_from_start()) std::_Exit(2);
            std::promise<int> got;
            auto watch = StopSignals::watch([&](int s) { got.set_value(s); });
            if (!watch) std::_Exit(3);
            ::kill(::getpid(), SIGHUP);
            auto call = got.get_future();
            if (call.wait_for(testing::hang_bound) != std::future_status::ready) std::_Exit(4);
            std::_Exit(call.get() == SIGHUP ? heard_by_the_watch : 5);
        },
        ::testing::ExitedWithCode(heard_by_the_watch), "");
}

} // namespace
} // namespace vade
