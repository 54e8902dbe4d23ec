// A battery monitor held by value in its slot. Its task runs detached and
// notices the stop flag at its next check; releasing the session raises the
// flag and lets go of the shared state.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "base/cancel_flag.h"
#include "base/slot.h"
#include "iphone/monitor_state.h"

namespace vade {

class MonitorSession {
public:
    std::string owner;
    std::shared_ptr<Guarded<MonitorState>> state;
    CancelFlag stop;

    MonitorSession(std::string owner_, std::shared_ptr<Guarded<MonitorState>> state_, CancelFlag stop_)
        : owner(std::move(owner_)), state(std::move(state_)), stop(std::move(stop_)) {}

    // A moved-from session must not raise the flag of the one that moved on.
    MonitorSession(MonitorSession&& other) noexcept
        : owner(std::move(other.owner)), state(std::move(other.state)), stop(other.stop),
          live_(std::exchange(other.live_, false)) {}
    MonitorSession& operator=(MonitorSession&& other) noexcept {
        if (this != &other) {
            release();
            owner = std::move(other.owner);
            state = std::move(other.state);
            stop = other.stop;
            live_ = std::exchange(other.live_, false);
        }
        return *this;
    }
    MonitorSession(const MonitorSession&) = delete;
    MonitorSession& operator=(const MonitorSession&) = delete;
    ~MonitorSession() { release(); }

private:
    void release() {
        if (live_) stop.raise();
        live_ = false;
    }
    bool live_ = true;
};

} // namespace vade
