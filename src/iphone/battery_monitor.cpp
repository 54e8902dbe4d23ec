/*
 * Runs a timed battery monitor. Each round's result passes through MonitorRounds::record into the
 * shared MonitorState under its Guarded lock. The state is then serialized and emitted outside the
 * lock, and between rounds the loop sleeps in ticks that a stop can cut short. After a stop or the
 * deadline, it feeds the collected events and samples to the summary hook, marks the state not
 * running and emits it one last time.
 */
#include "iphone/battery_monitor.h"

#include <utility>

namespace vade {

void MonitorRounds::record(MonitorState& state, const std::expected<json, std::string>& round, std::int64_t at) {
    auto event = [&](std::string_view type) { state.events.push_back(json{{"at", at}, {"type", type}}); };
    if (!round) {
        // The first failure after a success (or of the first round) is the
        // phone going away; later ones are the same absence read again.
        event(last_failed_ ? "read-error" : "disconnected");
        last_failed_ = true;
    } else {
        if (last_failed_) event("reconnected");
        last_failed_ = false;
        // Samples stop growing at monitor_max_samples, but later rounds still replace latest.
        if (state.samples.size() < monitor_max_samples) state.samples.push_back(*round);
        state.latest = *round;
    }
    while (state.events.size() > monitor_max_events) state.events.erase(state.events.begin());
}

ordered_json monitor_event_json(const MonitorState& s) {
    ordered_json out = ordered_json::object();
    out["owner"] = s.owner;
    out["session_id"] = s.session_id;
    out["running"] = s.running;
    out["serial"] = s.serial;
    out["duration_minutes"] = s.duration_minutes;
    // Samples and events go through json first, so objects inside them keep json's sorted key
    // order while the top level keeps insertion order.
    out["samples"] = ordered_json(json(s.samples));
    out["events"] = ordered_json(json(s.events));
    out["latest"] = s.latest ? ordered_json(*s.latest) : ordered_json(nullptr);
    out["summary"] = s.summary ? ordered_json(*s.summary) : ordered_json(nullptr);
    return out;
}

json monitor_state_json(const MonitorState& s) {
    return json{{"duration_minutes", s.duration_minutes},
                {"events", s.events},
                {"latest", s.latest ? *s.latest : json(nullptr)},
                {"owner", s.owner},
                {"running", s.running},
                {"samples", s.samples},
                {"serial", s.serial},
                {"session_id", s.session_id},
                {"summary", s.summary ? *s.summary : json(nullptr)}};
}

std::int64_t unix_secs(const Clock& clock) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
    // A wall clock before the epoch is clamped to 0.
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

void battery_monitor(Guarded<MonitorState>& state, const CancelFlag& stop, std::uint32_t minutes,
                     const MonitorHooks& hooks) {
    const Clock& clock = *hooks.clock;
    // The deadline uses the monotonic now(), while event times use wall_now().
    const auto deadline = clock.now() + std::chrono::minutes(minutes);
    auto send = [&](const MonitorState& s) { return dump_json(monitor_event_json(s)); };

    MonitorRounds rounds;
    while (!stop.raised() && clock.now() < deadline) {
        // A round that throws failed like any other; its text is never kept.
        std::expected<json, std::string> result = std::unexpected(std::string());
        try {
            result = hooks.round();
        } catch (...) {
        }
        if (stop.raised()) break;   // a stopped monitor keeps nothing of the round it was in

        // No tool or network call runs under the lock; a poisoned one skips the update.
        auto payload = state.with([&](MonitorState& s) {
            rounds.record(s, result, unix_secs(clock));
            return send(s);
        });
        // An empty payload means the lock was poisoned and the update skipped, so nothing is
        // emitted for this round.
        if (payload) hooks.emit(std::move(*payload));

        for (int tick = 0; tick < hooks.ticks_per_round; ++tick) {
            if (stop.raised() || clock.now() >= deadline) break;
            // The predicate lets a raised stop end the tick early instead of waiting for the whole
            // tick.
            hooks.sleeper->sleep_for(hooks.tick, [&] { return stop.raised(); });
        }
    }

    auto input = state.with([](MonitorState& s) {
        return json{{"operation", "session"}, {"session", json{{"events", s.events}, {"samples", s.samples}}}};
    });
    std::optional<json> summary;
    if (input) {
        try {
            summary = hooks.summary(*input);
        } catch (...) {
            // A summary hook that throws leaves the summary null rather than ending the monitor.
            summary.reset();
        }
    }
    // Runs after a stop as well, so listeners always get a final state with running false.
    auto payload = state.with([&](MonitorState& s) {
        s.running = false;
        s.summary = std::move(summary);
        return send(s);
    });
    if (payload) hooks.emit(std::move(*payload));
}

} // namespace vade
