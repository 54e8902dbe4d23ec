#include "platform/stop_signals.h"

#include <csignal>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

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
            ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
            auto [number, thread] = call.get();
            EXPECT_EQ(number, signal);
            EXPECT_NE(thread, std::this_thread::get_id());
        }
        ASSERT_EQ(::sigaction(signal, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, SIG_IGN);
        ::sigaction(signal, &saved, nullptr);
    }
}

} // namespace
} // namespace vade
