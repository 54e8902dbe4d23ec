// A guided hardware test in progress: the loopback server that the phone's
// browser talks to. Held by value in its slot; releasing it raises the stop
// flag and waits for the server thread, which puts the phone's settings back
// as it ends.
#pragma once

#include <string>
#include <utility>

#include "base/cancel_flag.h"
#include "base/session_thread.h"

namespace vade {

class HardwareSession {
public:
    std::string owner;
    std::string session_id;
    CancelFlag stop;          // read by the server thread
    SessionThread server;

    HardwareSession(std::string owner_, std::string session_id_)
        : owner(std::move(owner_)), session_id(std::move(session_id_)) {}

    // A moved-from session no longer owns the server: its release must not
    // stop the session that moved on.
    HardwareSession(HardwareSession&& other) noexcept
        : owner(std::move(other.owner)), session_id(std::move(other.session_id)), stop(other.stop),
          server(std::move(other.server)), live_(std::exchange(other.live_, false)) {}
    HardwareSession& operator=(HardwareSession&& other) noexcept {
        if (this != &other) {
            release();
            owner = std::move(other.owner);
            session_id = std::move(other.session_id);
            stop = other.stop;
            server = std::move(other.server);
            live_ = std::exchange(other.live_, false);
        }
        return *this;
    }
    HardwareSession(const HardwareSession&) = delete;
    HardwareSession& operator=(const HardwareSession&) = delete;
    ~HardwareSession() { release(); }

private:
    void release() {
        if (!live_) return;
        live_ = false;
        stop.raise();
        server.wait();
    }
    bool live_ = true;
};

// Raises the stop flag, waits for the server thread, then releases the session.
inline void stop_hardware_session(HardwareSession session) {
    session.stop.raise();
    session.server.wait();
}

} // namespace vade
