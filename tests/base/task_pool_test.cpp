/*
 * Exercises TaskPool and run_blocking: a value or a thrown exception coming back to the caller as
 * a std::expected, the sentence form that turns an exception into a given text, a nested call from
 * a pool thread, posted work that throws, and a bounded stop_and_join. Gate keeps the only worker
 * of a one-thread pool busy, so the test can watch how stopping behaves while a task is stuck and
 * work is still queued. TaskPools stops its requests and blocking pools under one shared bound.
 */
#include "base/task_pool.h"

#include "support/hang_bound.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <gtest/gtest.h>

namespace vade {
namespace {

using namespace std::chrono_literals;

// A gate a task waits at until the test opens it.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    // Both flags are read and written only under mu, and both share one condition variable.
    bool open = false;
    bool entered = false;
    void pass() {
        std::unique_lock lock(mu);
        entered = true;
        // notify_all, not notify_one: the test thread in wait_entered and this task wait on the
        // same variable for different flags.
        cv.notify_all();
        // The wait drops mu while blocked, so release can take the lock and set open.
        cv.wait(lock, [&] { return open; });
    }
    void wait_entered() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return entered; });
    }
    void release() {
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
    }
};

TEST(RunBlocking, ValuesComeBackAndExceptionsBecomeAnAbnormalEnd) {
    TaskPool pool(2);
    auto value = run_blocking(pool, [] { return 41 + 1; });
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 42);

    // An exception thrown by the work does not reach the caller; it comes back as an empty
    // expected.
    auto thrown = run_blocking(pool, []() -> int { throw std::runtime_error("boom"); });
    EXPECT_FALSE(thrown);

    // Work returning void still yields an expected whose truth marks a normal end.
    auto unit = run_blocking(pool, [] {});
    EXPECT_TRUE(unit);

    // Move-only work, as when a session is handed over to be stopped.
    auto owned = std::make_unique<int>(9);
    // The capture makes the lambda move-only, so run_blocking has to move the callable through the
    // pool rather than copy it.
    auto moved = run_blocking(pool, [p = std::move(owned)] { return *p; });
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, 9);
}

TEST(RunBlocking, SentenceFormPassesTheTasksOwnSentenceAndNamesAnAbnormalEnd) {
    TaskPool pool(1);
    using Answer = std::expected<int, std::string>;
    // When the work already returns expected<int, std::string>, its value and its own error pass
    // through unchanged; only an exception is replaced by the given sentence.
    auto ok = run_blocking(pool, [] { return Answer(3); }, "Falha ao executar a operação.");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 3);

    auto own = run_blocking(pool, [] { return Answer(std::unexpected("Registro inválido.")); },
                            "Falha ao executar a operação.");
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error(), "Registro inválido.");

    auto abnormal = run_blocking(pool, []() -> Answer { throw std::logic_error("x"); },
                                 "Falha ao executar a operação.");
    ASSERT_FALSE(abnormal);
    EXPECT_EQ(abnormal.error(), "Falha ao executar a operação.");

    auto plain = run_blocking(pool, [] { return 5; }, "Falha ao executar a operação.");
    // A plain int result is wrapped into the same expected<int, std::string> type the sentence
    // form gives.
    static_assert(std::is_same_v<decltype(plain), std::expected<int, std::string>>);
    EXPECT_EQ(*plain, 5);
}

TEST(RunBlocking, FromInsideTheSamePoolRunsInlineInsteadOfWaitingOnItself) {
    // With one thread, an inner call queued behind the outer one would wait on the very thread
    // running it and never return.
    TaskPool pool(1);
    auto outer = run_blocking(pool, [&pool] {
        auto inner = run_blocking(pool, [] { return 2; });
        return inner ? *inner : -1;
    });
    ASSERT_TRUE(outer);
    EXPECT_EQ(*outer, 2);
}

TEST(TaskPool, PostedWorkThatThrowsDoesNotTakeTheThreadDown) {
    TaskPool pool(1);
    // post answers true when the work is accepted; the following run_blocking proves the single
    // thread survived the throw.
    ASSERT_TRUE(pool.post([] { throw std::runtime_error("lost"); }));
    auto after = run_blocking(pool, [] { return true; });
    EXPECT_TRUE(after && *after);
}

TEST(TaskPool, StopIsBoundedAndQueuedWorkEndsAbnormallyForItsWaiter) {
    TaskPool pool(1);
    Gate gate;
    ASSERT_TRUE(pool.post([&] { gate.pass(); }));
    // Queuing starts only once the single worker is inside the gated task.
    gate.wait_entered();

    // Queued behind the stuck task; its waiter must wake when the pool goes.
    std::expected<int, EndedAbnormally> queued = 0;
    std::thread waiter([&] { queued = run_blocking(pool, [] { return 1; }); });

    // Only a pause, not a handshake: the waiter's work is assumed to be queued by then.
    std::this_thread::sleep_for(20ms);   // let the waiter queue its work
    // false means the bound ran out while the gated task still held the worker.
    EXPECT_FALSE(pool.stop_and_join(30ms));
    EXPECT_FALSE(pool.post([] {}));
    // Once stopping has begun, new work is refused at once instead of waiting.
    EXPECT_FALSE(run_blocking(pool, [] { return 1; }));

    gate.release();
    EXPECT_TRUE(pool.stop_and_join(testing::hang_bound));
    waiter.join();
    // `queued` starts as a true value of 0, so a false value here proves the waiter got an
    // abnormal end and never ran its work.
    EXPECT_FALSE(queued);
    // A zero bound still succeeds once no worker is left.
    EXPECT_TRUE(pool.stop_and_join(0ms));   // again: nothing left to wait for
}

TEST(TaskPools, StopBothUnderOneBound) {
    TaskPools pools;
    ASSERT_TRUE(pools.requests.post([] {}));
    auto v = run_blocking(pools.blocking, [] { return 1; });
    EXPECT_TRUE(v);
    EXPECT_TRUE(pools.stop_and_join(testing::hang_bound));
}

} // namespace
} // namespace vade
