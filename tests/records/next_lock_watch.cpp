#include "records/next_lock_watch.h"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>

#include "support/hang_bound.h"

namespace vade::testing {
namespace {

thread_local NextLockWatch* armed = nullptr;

using Lock = int (*)(pthread_mutex_t*);
constinit std::atomic<Lock> c_library_lock{nullptr};

// Found on the first call: that may come before any initializer of this
// program has run.
Lock real_lock() {
    Lock lock = c_library_lock.load(std::memory_order_acquire);
    if (!lock) {
        lock = reinterpret_cast<Lock>(::dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        c_library_lock.store(lock, std::memory_order_release);
    }
    return lock;
}

} // namespace

void NextLockWatch::arm() { armed = this; }

std::optional<bool> NextLockWatch::found_held() {
    std::unique_lock lock(mu_);
    if (!changed_.wait_for(lock, hang_bound, [&] { return held_.has_value(); })) return std::nullopt;
    return held_;
}

void NextLockWatch::report(bool held) {
    std::lock_guard lock(mu_);
    if (held_) return;
    held_ = held;
    changed_.notify_all();
}

} // namespace vade::testing

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    if (auto* watch = vade::testing::armed) {
        // Disarmed first: the report takes a mutex of its own.
        vade::testing::armed = nullptr;
        const int tried = ::pthread_mutex_trylock(mutex);
        if (tried != EBUSY) {
            watch->report(false);
            return tried;
        }
        watch->report(true);
    }
    return vade::testing::real_lock()(mutex);
}
