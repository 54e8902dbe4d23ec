/*
 * Supplies the real process-wide clock and sleeper behind the Clock and Sleeper interfaces, each a
 * function-local static built on first use.
 */
#include "base/clock.h"

#include <algorithm>
#include <thread>

namespace vade {
namespace {

class RealClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
};

class RealSleeper final : public Sleeper {
public:
    bool sleep_for(std::chrono::milliseconds d, const std::function<bool()>& stop,
                   std::chrono::milliseconds tick) override {
        auto end = std::chrono::steady_clock::now() + d;
        for (;;) {
            if (stop && stop()) return false;
            auto now = std::chrono::steady_clock::now();
            if (now >= end) return true;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
            // With a stop test the wait is cut into slices of at most `tick`, so a stop is seen
            // within about one tick; without one it sleeps the whole remainder, and the loop
            // covers a sleep that wakes early.
            std::this_thread::sleep_for(stop ? std::min(left, tick) : left);
        }
    }
};

} // namespace

Clock& system_clock() {
    static RealClock clock;
    return clock;
}

Sleeper& system_sleeper() {
    static RealSleeper sleeper;
    return sleeper;
}

} // namespace vade
