// Every clock read and every sleep goes through these, so tests never wait out real time.
#pragma once

#include <chrono>
#include <functional>

namespace vade {

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() const = 0;                                   // monotonic
    virtual std::chrono::system_clock::time_point wall_now() const = 0;   // for timestamps shown or stored
};

class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Sleeps up to `d`; returns early (false) when `stop` answers true, polled at least every `tick`.
    virtual bool sleep_for(std::chrono::milliseconds d, const std::function<bool()>& stop = {},
                           std::chrono::milliseconds tick = std::chrono::milliseconds(20)) = 0;
};

// The real clock and sleeper, shared process-wide.
Clock& system_clock();
Sleeper& system_sleeper();

} // namespace vade
