// A clock and a sleeper that tests move by hand: a sleep advances the clock
// at once and is recorded.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "base/clock.h"

namespace vade::testing {

class FakeClock final : public Clock {
public:
    // Starts both clocks at fixed nonzero points, so a test sees the same times on every run.
    FakeClock() : mono_(std::chrono::hours(1000)), wall_(std::chrono::seconds(1'800'000'000)) {}

    time_point now() const override {
        std::lock_guard lock(mu_);
        return mono_;
    }
    std::chrono::system_clock::time_point wall_now() const override {
        std::lock_guard lock(mu_);
        return wall_;
    }
    // Moves both clocks under one lock, so a reader never sees one moved without the other; the
    // wall step is truncated to the system clock's tick.
    void advance(std::chrono::nanoseconds d) {
        std::lock_guard lock(mu_);
        mono_ += d;
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    }
    // Sets only the wall clock; the monotonic one keeps its place.
    void set_wall(std::chrono::system_clock::time_point t) {
        std::lock_guard lock(mu_);
        wall_ = t;
    }

private:
    mutable std::mutex mu_;
    time_point mono_;
    std::chrono::system_clock::time_point wall_;
};

class FakeSleeper final : public Sleeper {
public:
    explicit FakeSleeper(FakeClock& clock) : clock_(clock) {}
    // Returns false without recording or advancing when stop already holds; otherwise it records
    // the requested length and advances the clock by all of it, so no real time passes. The third
    // argument is ignored.
    bool sleep_for(std::chrono::milliseconds d, const std::function<bool()>& stop,
                   std::chrono::milliseconds) override {
        if (stop && stop()) return false;
        {
            std::lock_guard lock(mu_);
            slept_.push_back(d);
        }
        clock_.advance(d);
        return true;
    }
    // Returns a copy, so a caller can read it while other threads still sleep.
    std::vector<std::chrono::milliseconds> slept() const {
        std::lock_guard lock(mu_);
        return slept_;
    }

private:
    FakeClock& clock_;
    mutable std::mutex mu_;
    std::vector<std::chrono::milliseconds> slept_;
};

} // namespace vade::testing
