// The battery monitor: rounds of sampling an iPhone until its time is up or
// it is stopped, then a summary of the whole session. The book-keeping of the
// rounds is a plain class; the loop gets the round, the summary, the clock,
// the sleeper and the event sink from its caller, so tests drive it by hand.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel_flag.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/slot.h"
#include "iphone/monitor_state.h"

namespace vade {

inline constexpr std::string_view monitor_event_name = "workspace-monitor";
inline constexpr std::size_t monitor_max_samples = 720;
inline constexpr std::size_t monitor_max_events = 600;
inline constexpr std::uint32_t monitor_durations[] = {1, 5, 10, 15, 30, 60};

// What one round and the end of a monitor do, and the time they run by.
struct MonitorHooks {
    // A sample analysed: the analysis reply, or why the round failed.
    std::function<std::expected<json, std::string>()> round;
    // The analysis of the whole session's input; nothing when it cannot be had.
    std::function<std::optional<json>(const json& input)> summary;
    // Sends one workspace-monitor payload; failures are the sink's own.
    std::function<void(std::string payload)> emit;
    const Clock* clock = nullptr;
    Sleeper* sleeper = nullptr;
    std::chrono::milliseconds tick{500};
    int ticks_per_round = 20;
};

// The time a monitor runs by: the process's clock and sleeper, unless the
// shell carries others (as tests do).
struct MonitorSetup {
    const Clock* clock = nullptr;
    Sleeper* sleeper = nullptr;
};

// Folds each round's outcome into the state: connection events by the
// previous round's outcome, samples up to their cap, the latest reply.
class MonitorRounds {
public:
    void record(MonitorState& state, const std::expected<json, std::string>& round, std::int64_t at);

private:
    bool last_failed_ = false;
};

// The payload of workspace-monitor, members in their declared order.
ordered_json monitor_event_json(const MonitorState& state);
// The state replies, members in ascending key order.
json monitor_state_json(const MonitorState& state);

// Whole seconds since 1970 on the given wall clock, 0 before it.
std::int64_t unix_secs(const Clock& clock);

// Runs the rounds, then the summary, then marks the state finished. Returns
// when all of that is done; the stop flag is seen between rounds and at
// every tick of the wait.
void battery_monitor(Guarded<MonitorState>& state, const CancelFlag& stop, std::uint32_t minutes,
                     const MonitorHooks& hooks);

} // namespace vade
