// A value under its own lock that poisons itself: when a holder's code throws
// while it holds the lock, the value may be half-changed, so the lock stays
// unusable for the life of the process. Every later taker gets SlotUnusable
// and answers with its own sentence; nobody sees the half-changed value.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace vade {

struct SlotUnusable {};

template <class T>
class Guarded {
public:
    // Access while the lock is held. Destroyed during unwinding, it poisons
    // the value it guards.
    class Lock {
    public:
        Lock(Lock&&) noexcept = default;
        Lock& operator=(Lock&&) = delete;
        ~Lock() {
            if (lock_.owns_lock() && std::uncaught_exceptions() > uncaught_)
                owner_->poisoned_.store(true, std::memory_order_release);
        }

        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class Guarded;
        explicit Lock(Guarded& owner)
            : owner_(&owner), lock_(owner.mu_), uncaught_(std::uncaught_exceptions()) {}

        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int uncaught_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    std::expected<Lock, SlotUnusable> lock() {
        Lock held(*this);
        if (poisoned_.load(std::memory_order_acquire)) return std::unexpected(SlotUnusable{});
        return held;
    }

    // Runs fn(T&) under the lock and hands back its result.
    template <class F>
    auto with(F&& fn) -> std::expected<std::invoke_result_t<F, T&>, SlotUnusable> {
        auto held = lock();
        if (!held) return std::unexpected(held.error());
        if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
            std::forward<F>(fn)(**held);
            return {};
        } else {
            return std::forward<F>(fn)(**held);
        }
    }

    bool usable() const { return !poisoned_.load(std::memory_order_acquire); }

private:
    std::mutex mu_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

// A Guarded optional: the session slots of the workbench. Take and replace
// hand the old value back so the caller releases it after the lock is gone:
// releasing a session may wait for its thread, and no lock is held across a wait.
template <class T>
class Slot : public Guarded<std::optional<T>> {
public:
    std::expected<std::optional<T>, SlotUnusable> take() {
        return this->with([](std::optional<T>& v) { return std::exchange(v, std::nullopt); });
    }

    std::expected<std::optional<T>, SlotUnusable> replace(T value) {
        return this->with([&](std::optional<T>& v) { return std::exchange(v, std::move(value)); });
    }
};

} // namespace vade
