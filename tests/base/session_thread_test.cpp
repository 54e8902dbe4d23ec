#include "base/session_thread.h"
#include "base/background_session.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <gtest/gtest.h>

#include "base/cancel_flag.h"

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

TEST(SessionThread, ReleasedFromItsOwnThreadItDoesNotWaitForItself) {
    // The session's own thread may hold the last reference; letting it go
    // there must neither deadlock nor abort.
    struct Session {
        SessionThread thread;
    };
    auto session = std::make_shared<Session>();
    std::atomic<bool> go{false};
    std::atomic<bool> done{false};
    auto keep = session;
    session->thread.attach(std::thread([keep = std::move(keep), &go, &done]() mutable {
        while (!go) std::this_thread::yield();
        keep.reset();   // the last reference goes here
        done = true;
    }));
    session.reset();
    go = true;
    while (!done) std::this_thread::yield();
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
    std::atomic<bool> go{false};
    std::atomic<bool> done{false};
    session->start([keep = session, &go, &done]() mutable {
        while (!go) std::this_thread::yield();
        keep.reset();   // the last reference goes here
        done = true;
    });
    session.reset();
    go = true;
    while (!done) std::this_thread::yield();
}

} // namespace
} // namespace vade
