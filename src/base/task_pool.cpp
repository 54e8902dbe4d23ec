#include "base/task_pool.h"

namespace vade {

TaskPool::TaskPool(std::size_t threads) : pool_(std::make_unique<asio::thread_pool>(threads)) {}

TaskPool::~TaskPool() {
    if (stop_and_join(exit_join_bound)) return;
    // A thread is stuck past the bound: leave the pool to the process's end.
    // The joiner keeps its own state, so nothing it touches goes away.
    std::lock_guard lock(mu_);
    joiner_.detach();
    (void)pool_.release();
}

bool TaskPool::running_in_this_thread() const {
    std::lock_guard lock(mu_);
    return pool_ && pool_->get_executor().running_in_this_thread();
}

void TaskPool::begin_stop() {
    std::lock_guard lock(mu_);
    if (stopping_ || !pool_) return;
    stopping_ = true;
    joiner_state_ = std::make_shared<Joiner>();
    // Stopping only raises the pool's flag, so it happens here: work queued
    // before this call is abandoned even when a stuck task ends just after.
    pool_->stop();
    joiner_ = std::thread([pool = pool_.get(), state = joiner_state_] {
        pool->join();
        std::lock_guard done_lock(state->mu);
        state->done = true;
        state->cv.notify_all();
    });
}

bool TaskPool::wait_stopped(std::chrono::steady_clock::time_point deadline) {
    std::shared_ptr<Joiner> state;
    {
        std::lock_guard lock(mu_);
        if (!pool_) return true;
        state = joiner_state_;
    }
    if (!state) return false;
    {
        std::unique_lock lock(state->mu);
        if (!state->cv.wait_until(lock, deadline, [&] { return state->done; })) return false;
    }
    std::unique_ptr<asio::thread_pool> finished;
    std::thread joiner;
    {
        std::lock_guard lock(mu_);
        finished = std::move(pool_);
        joiner = std::move(joiner_);
    }
    if (joiner.joinable()) joiner.join();
    // Destroying the pool discards abandoned work; its waiters wake up.
    finished.reset();
    return true;
}

bool TaskPools::stop_and_join(std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    blocking.begin_stop();
    requests.begin_stop();
    bool blocking_done = blocking.wait_stopped(deadline);
    bool requests_done = requests.wait_stopped(deadline);
    return blocking_done && requests_done;
}

} // namespace vade
