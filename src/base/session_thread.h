// The thread behind a long-running session (a capture's monitor, a restore's
// monitor, a console's reader, a guided-test server). Whoever starts the
// session attaches it once; whoever stops the session takes it out under its
// own lock and waits, so two stoppers never wait for the same thread and a
// second stop returns at once.
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace vade {

class SessionThread {
public:
    SessionThread() : s_(std::make_unique<State>()) {}
    SessionThread(SessionThread&&) noexcept = default;
    SessionThread& operator=(SessionThread&&) noexcept = default;

    void attach(std::thread t) {
        std::thread old;
        {
            std::lock_guard lock(s_->mu);
            old = std::exchange(s_->thread, std::move(t));
        }
        finish(old);
    }

    bool attached() const {
        if (!s_) return false;
        std::lock_guard lock(s_->mu);
        return s_->thread.joinable();
    }

    // Takes the thread out and waits for it to end. Returns at once when
    // none is attached. Called from the session's own thread (the thread
    // released the session's last reference), it lets the thread run out
    // instead of waiting for itself.
    void wait() {
        if (!s_) return;
        std::thread t;
        {
            std::lock_guard lock(s_->mu);
            t = std::move(s_->thread);
        }
        finish(t);
    }

private:
    static void finish(std::thread& t) {
        if (!t.joinable()) return;
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }

    struct State {
        std::mutex mu;
        std::thread thread;
        ~State() { finish(thread); }
    };
    std::unique_ptr<State> s_;
};

} // namespace vade
