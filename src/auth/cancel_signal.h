// A one-shot cancel signal between the command that ends a pending sign-in and
// the sign-in task. The receiving side tells apart a signal that was sent from
// a sending side that was merely dropped: both end the wait for the browser,
// but only a sent signal makes the task give back tokens it already obtained.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace vade {

class CancelChannel {
public:
    enum class State { waiting, sent, dropped };

    State state() const {
        std::lock_guard lock(mu_);
        return state_;
    }
    // Runs `wake` at once when the signal has already been decided, else when
    // it is. Replaces an earlier wake; an empty one unregisters.
    void on_decided(std::function<void()> wake) {
        std::unique_lock lock(mu_);
        if (state_ != State::waiting) {
            lock.unlock();
            if (wake) wake();
            return;
        }
        wake_ = std::move(wake);
    }
    void decide(State s) {
        std::function<void()> wake;
        {
            std::lock_guard lock(mu_);
            if (state_ != State::waiting) return;
            state_ = s;
            wake = std::move(wake_);
        }
        if (wake) wake();
    }

private:
    mutable std::mutex mu_;
    State state_ = State::waiting;
    std::function<void()> wake_;
};

// The sending side: dropping it without send() counts as dropped.
class CancelSender {
public:
    CancelSender() = default;
    explicit CancelSender(std::shared_ptr<CancelChannel> ch) : ch_(std::move(ch)) {}
    CancelSender(CancelSender&& o) noexcept : ch_(std::move(o.ch_)) {}
    CancelSender& operator=(CancelSender&& o) noexcept {
        if (this != &o) {
            release();
            ch_ = std::move(o.ch_);
        }
        return *this;
    }
    CancelSender(const CancelSender&) = delete;
    CancelSender& operator=(const CancelSender&) = delete;
    ~CancelSender() { release(); }

    void send() {
        if (auto ch = std::exchange(ch_, nullptr)) ch->decide(CancelChannel::State::sent);
    }

private:
    void release() {
        if (auto ch = std::exchange(ch_, nullptr)) ch->decide(CancelChannel::State::dropped);
    }
    std::shared_ptr<CancelChannel> ch_;
};

} // namespace vade
