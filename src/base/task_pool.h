// The two pools every request runs on: a request pool where each
// workspace_request body runs as one task, and a blocking pool for store
// access, outside tools, dialogs and files. Exceptions never leave a task:
// run_blocking turns one into an "ended abnormally" value and the caller
// answers its own sentence.
#pragma once

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace vade {

class TaskPool {
public:
    explicit TaskPool(std::size_t threads);
    // Stops and waits up to exit_join_bound; a pool whose threads are still
    // busy after that is left to the process's end instead of hanging it.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    static constexpr std::chrono::milliseconds exit_join_bound{5000};

    // Queues fn (which may be move-only). An exception escaping fn is
    // dropped so it never takes a pool thread down. False once the pool is
    // stopping: the work was not queued.
    template <class F>
    bool post(F&& fn) {
        std::lock_guard lock(mu_);
        if (!pool_ || stopping_) return false;
        asio::post(*pool_, [f = std::forward<F>(fn)]() mutable noexcept {
            try {
                f();
            } catch (...) {
            }
        });
        return true;
    }

    bool running_in_this_thread() const;

    // Abandons queued work, lets running work finish and waits for the
    // threads until `deadline`. True when they have all ended; may be called
    // again to wait longer. Abandoned work is discarded once the threads end,
    // so whoever waited for it sees an abnormal end.
    void begin_stop();
    bool wait_stopped(std::chrono::steady_clock::time_point deadline);
    bool stop_and_join(std::chrono::milliseconds bound) {
        begin_stop();
        return wait_stopped(std::chrono::steady_clock::now() + bound);
    }

private:
    struct Joiner {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
    };

    mutable std::mutex mu_;
    std::unique_ptr<asio::thread_pool> pool_;
    bool stopping_ = false;
    std::shared_ptr<Joiner> joiner_state_;
    std::thread joiner_;
};

// The pools of the process, made once at start-up.
struct TaskPools {
    static constexpr std::size_t request_threads = 16;
    static constexpr std::size_t blocking_threads = 32;

    TaskPool requests{request_threads};
    TaskPool blocking{blocking_threads};

    // Both pools stop together under one bound.
    bool stop_and_join(std::chrono::milliseconds bound);
};

struct EndedAbnormally {};

// Runs fn on `pool` and waits for its result. An exception that escapes fn,
// or work the pool discarded without running, comes back as EndedAbnormally.
// Called from a thread of `pool` itself, fn runs inline so a full pool
// cannot wait on itself.
template <class F>
auto run_blocking(TaskPool& pool, F&& fn)
    -> std::expected<std::invoke_result_t<std::decay_t<F>&>, EndedAbnormally> {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    using Out = std::expected<R, EndedAbnormally>;

    if (pool.running_in_this_thread()) {
        std::decay_t<F> f(std::forward<F>(fn));
        try {
            if constexpr (std::is_void_v<R>) {
                f();
                return Out{};
            } else {
                return Out(f());
            }
        } catch (...) {
            return std::unexpected(EndedAbnormally{});
        }
    }

    // Only the queued work holds the promise: work the pool discards breaks
    // it, and the waiter wakes up.
    auto done = std::make_shared<std::promise<R>>();
    auto result = done->get_future();
    bool queued = pool.post([done = std::move(done), f = std::decay_t<F>(std::forward<F>(fn))]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                f();
                done->set_value();
            } else {
                done->set_value(f());
            }
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    if (!queued) return std::unexpected(EndedAbnormally{});
    try {
        if constexpr (std::is_void_v<R>) {
            result.get();
            return Out{};
        } else {
            return Out(result.get());
        }
    } catch (...) {
        return std::unexpected(EndedAbnormally{});
    }
}

namespace detail {
template <class R>
struct SentenceResult {
    using type = std::expected<R, std::string>;
};
template <class T>
struct SentenceResult<std::expected<T, std::string>> {
    using type = std::expected<T, std::string>;
};
} // namespace detail

// For tasks that answer with a sentence: an abnormal end becomes
// `abnormal_sentence`, and a task's own failure sentence passes unchanged.
template <class F>
auto run_blocking(TaskPool& pool, F&& fn, std::string_view abnormal_sentence)
    -> typename detail::SentenceResult<std::invoke_result_t<std::decay_t<F>&>>::type {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    auto out = run_blocking(pool, std::forward<F>(fn));
    if (!out) return std::unexpected(std::string(abnormal_sentence));
    if constexpr (std::is_void_v<R>) {
        return {};
    } else {
        return std::move(*out);
    }
}

} // namespace vade
