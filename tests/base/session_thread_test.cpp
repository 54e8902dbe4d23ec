#include "base/session_thread.h"
#include "base/background_session.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <gtest/gtest.h>

#include "base/cancel_flag.h"
#include "support/hang_bound.h"

namespace vade {
namespace {

TEST(SessionThread, WaitTakesTheThreadOutOnceAndASecondWaitReturnsAtOnce) {
    SessionThread t;
    CancelFlag stop;
    std::atomic<bool> ended{false};
    t.attach(std::thread([&] {
        while (!stop.raised()) std::this_thread::yield();
        ended = true;
    }));
    EXPECT_TRUE(t.attached());
    stop.raise();
    t.wait();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(t.attached());
    t.wait();
}

// What a release on the session's own thread reports, held by that thread
// too: a thread stuck in the release must not outlive what it writes to.
struct ReleaseOnOwnThread {
    std::atomic<bool> go{false};
    std::promise<void> done;
};

// A release that waits for its own thread would never return: the bound
// turns that into a failure instead of a hung test.
constexpr auto release_bound = testing::hang_bound;

TEST(SessionThread, ReleasedFromItsOwnThreadItDoesNotWaitForItself) {
    // The session's own thread may hold the last reference; letting it go
    // there must neither deadlock nor abort.
    struct Session {
        SessionThread thread;
    };
    auto session = std::make_shared<Session>();
    auto probe = std::make_shared<ReleaseOnOwnThread>();
    auto released = probe->done.get_future();
    auto keep = session;
    session->thread.attach(std::thread([keep = std::move(keep), probe]() mutable {
        while (!probe->go) std::this_thread::yield();
        keep.reset();   // the last reference goes here
        probe->done.set_value();
    }));
    session.reset();
    probe->go = true;
    EXPECT_EQ(released.wait_for(release_bound), std::future_status::ready) << "the release waited for its own thread";
}

// A kind's state the thread writes until its flag is raised.
struct Counter {
    explicit Counter(int start) : ticks(start) {}
    std::atomic<int> ticks;
};

TEST(BackgroundSession, TheLastReleaseRaisesTheFlagAndWaitsBeforeTheStateGoes) {
    auto session = std::make_shared<BackgroundSession<Counter>>("tec-1", "s1", 5);
    EXPECT_EQ(session->owner, "tec-1");
    EXPECT_EQ(session->id, "s1");
    EXPECT_EQ(session->state->ticks, 5);
    CancelFlag flag = session->cancel;
    std::atomic<bool> ended{false};
    // The thread holds the state, never the session, as every kind's does.
    session->start([flag, state = session->state, &ended] {
        while (!flag.raised()) ++state->ticks;
        ended = true;
    });
    EXPECT_TRUE(session->running());
    session.reset();
    EXPECT_TRUE(flag.raised());
    EXPECT_TRUE(ended);
}

TEST(BackgroundSession, StopIsIdempotentAndAThrowingBodyEndsOnlyItsThread) {
    BackgroundSession<> session("tec-1");
    EXPECT_TRUE(session.id.empty());
    session.start([] { throw std::runtime_error("tool vanished"); });
    session.stop();
    EXPECT_FALSE(session.running());
    EXPECT_TRUE(session.cancel.raised());
    session.stop();
}

TEST(BackgroundSession, ReleasedFromItsOwnThreadItDoesNotWaitForItself) {
    auto session = std::make_shared<BackgroundSession<>>("tec-1", "s1");
    auto probe = std::make_shared<ReleaseOnOwnThread>();
    auto released = probe->done.get_future();
    session->start([keep = session, probe]() mutable {
        while (!probe->go) std::this_thread::yield();
        keep.reset();   // the last reference goes here
        probe->done.set_value();
    });
    session.reset();
    probe->go = true;
    EXPECT_EQ(released.wait_for(release_bound), std::future_status::ready) << "the release waited for its own thread";
}

} // namespace
} // namespace vade
