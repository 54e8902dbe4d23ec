// The one shape of a long-running workbench session (a syslog capture, a
// firmware restore, a guided hardware test, a battery monitor, a UART
// console): whose it is, its id, the cancel flag its thread reads, the
// kind's own state, and the thread.
//
// A session is held by std::shared_ptr, shared between its WorkspaceState
// slot and the operations working on it. The last release raises the flag
// and waits for the thread, so it must happen after the slot's lock is gone:
// Slot::take and Slot::replace hand the old session back for that. The
// thread itself may hold a reference; when it drops the last one, the
// session lets the thread run out instead of waiting for itself.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "base/cancel_flag.h"
#include "base/session_thread.h"

namespace vade {

// The state of a kind that keeps nothing beyond the common members.
struct NoSessionState {};

template <class State = NoSessionState>
class BackgroundSession {
public:
    const std::string owner;   // the technician who started it
    const std::string id;      // the session id the pages see; empty for a kind that shows none
    CancelFlag cancel;         // read by the session's thread
    // Shared with the thread, so the thread need not hold the session and the
    // replies can read it under its own lock while the thread writes it.
    const std::shared_ptr<State> state;

    template <class... Args>
    explicit BackgroundSession(std::string owner_, std::string id_ = {}, Args&&... state_args)
        : owner(std::move(owner_)), id(std::move(id_)),
          state(std::make_shared<State>(std::forward<Args>(state_args)...)) {}
    BackgroundSession(const BackgroundSession&) = delete;
    BackgroundSession& operator=(const BackgroundSession&) = delete;

    // The thread is waited for before any member goes, the kind's state among them.
    ~BackgroundSession() { stop(); }

    // Gives the session its thread, once, when it starts.
    void attach(std::thread thread) { thread_.attach(std::move(thread)); }

    // Starts the session's thread on `body`. An exception leaving the body
    // ends the thread only: the kind records its own failure in its state.
    template <class F>
    void start(F body) {
        attach(std::thread([body = std::move(body)]() mutable {
            try {
                body();
            } catch (...) {
            }
        }));
    }

    bool running() const { return thread_.attached(); }

    // Raises the flag, then waits for the thread. A second call finds no
    // thread and returns at once; never call it under a slot's lock.
    void stop() {
        cancel.raise();
        thread_.wait();
    }

private:
    SessionThread thread_;
};

} // namespace vade
