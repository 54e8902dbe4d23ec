#include "base/session_thread.h"

#include <atomic>
#include <memory>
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

} // namespace
} // namespace vade
