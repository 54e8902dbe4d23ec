/*
 * Drives battery_monitor through scripted rounds on a fake clock, then checks the state it leaves,
 * the events and samples it records and the payloads it emits. Monitor supplies every hook. Each
 * round pops the next scripted result, or returns {"n": rounds_run} once the script runs dry. The
 * summary hook keeps its input, and each emitted payload is parsed and kept. Time passes only when
 * the fake sleeper sleeps or a round hook moves the clock, so a round's wall stamp is set by the
 * waits before it. MonitorRounds is also driven directly to check the bounds on samples and
 * events.
 */
#include "iphone/battery_monitor.h"

#include <deque>

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace vade {
namespace {

using Round = std::expected<json, std::string>;

// Gives each event's "type" in recorded order, so a whole event log can be compared in one
// expectation.
std::vector<std::string> event_types(const MonitorState& s) {
    std::vector<std::string> out;
    for (const auto& e : s.events) out.push_back(e["type"]);
    return out;
}

// A monitor over scripted rounds, on a clock that moves only when it sleeps.
struct Monitor {
    testing::FakeClock clock;
    // Each wait advances the shared clock by the asked duration, and what it slept stays readable
    // through slept().
    testing::FakeSleeper sleeper{clock};
    // The run lasts one minute, so the first test fits six rounds about ten seconds apart.
    Guarded<MonitorState> state{MonitorState{.owner = "tec-1", .session_id = "s1", .serial = "abcd1234",
                                             .duration_minutes = 1}};
    CancelFlag stop;
    // Consumed front first, so the fifth and sixth rounds of the first test fall back to n 5 and n
    // 6.
    std::deque<Round> rounds;
    int rounds_run = 0;
    std::vector<json> payloads;
    std::optional<json> summary_input;
    std::optional<json> summary_reply = json{{"verdict", "ok"}};
    // Runs inside a round before its result is chosen, so a test can raise the stop flag or move
    // the clock mid-round.
    std::function<void()> during_round;

    MonitorHooks hooks() {
        MonitorHooks h;
        h.round = [this]() -> Round {
            ++rounds_run;
            if (during_round) during_round();
            Round r = rounds.empty() ? Round(json{{"n", rounds_run}}) : rounds.front();
            if (!rounds.empty()) rounds.pop_front();
            return r;
        };
        h.summary = [this](const json& input) {
            summary_input = input;
            return summary_reply;
        };
        // Payloads arrive as text and are parsed here, so a payload that is not JSON throws and
        // fails the test.
        h.emit = [this](std::string payload) { payloads.push_back(json::parse(payload)); };
        h.clock = &clock;
        h.sleeper = &sleeper;
        return h;
    }
    MonitorState run(std::uint32_t minutes = 1) {
        battery_monitor(state, stop, minutes, hooks());
        // Returns a copy of the final state, taken through the guard after the monitor has
        // returned.
        return state.with([](MonitorState& s) { return s; }).value();
    }
};

TEST(BatteryMonitor, RoundsEventsAndSummary) {
    Monitor m;
    // Round 1 reads, rounds 2 and 3 fail, and round 4 reads again; rounds 5 and 6 take the default
    // n.
    m.rounds = {json{{"n", 1}}, std::unexpected("gone"), std::unexpected("gone"), json{{"n", 4}}};
    const auto start = m.clock.wall_now();
    MonitorState end = m.run();

    // A round about every ten seconds for one minute.
    EXPECT_EQ(m.rounds_run, 6);
    // The first failure gives disconnected, the second read-error, and the next success
    // reconnected; plain reads add no event.
    EXPECT_EQ(event_types(end), (std::vector<std::string>{"disconnected", "read-error", "reconnected"}));
    // The disconnection carries round 2's stamp: the start in whole seconds plus the first
    // ten-second wait.
    EXPECT_EQ(end.events[0]["at"], std::chrono::duration_cast<std::chrono::seconds>(start.time_since_epoch()).count() + 10);
    // Only successful rounds become samples, so the two failures leave no entry between n 1 and n
    // 4.
    EXPECT_EQ(end.samples, (std::vector<json>{{{"n", 1}}, {{"n", 4}}, {{"n", 5}}, {{"n", 6}}}));
    EXPECT_EQ(end.latest, (json{{"n", 6}}));
    EXPECT_FALSE(end.running);
    EXPECT_EQ(end.summary, (json{{"verdict", "ok"}}));
    ASSERT_TRUE(m.summary_input);
    EXPECT_EQ((*m.summary_input)["operation"], "session");
    EXPECT_EQ((*m.summary_input)["session"]["samples"].size(), 4u);
    EXPECT_EQ((*m.summary_input)["session"]["events"].size(), 3u);

    // One event per round and a last one; members in their declared order.
    ASSERT_EQ(m.payloads.size(), 7u);
    // Each of the six round payloads says running; the last payload, sent after the rounds, says
    // not.
    EXPECT_EQ(m.payloads[0]["running"], true);
    EXPECT_EQ(m.payloads[6]["running"], false);
    EXPECT_EQ(dump_json(monitor_event_json(end)).substr(0, 58),
              R"({"owner":"tec-1","session_id":"s1","running":false,"serial)");
    // The full state as dumped by the json type begins with duration_minutes and then the events
    // list.
    EXPECT_TRUE(monitor_state_json(end).dump().starts_with(R"({"duration_minutes":1,"events":[{"at":)"));
}

TEST(BatteryMonitor, StopsAndDeadlines) {
    {
        Monitor stopped_waiting;   // raised in the middle of the second wait
        int sleeps = 0;
        testing::FakeClock& clock = stopped_waiting.clock;
        // Raises stop on the 25th sleep call and checks done() in that same call, so the stop ends
        // the wait without another tick; every other call advances the clock by the asked wait.
        struct StopAt final : Sleeper {
            testing::FakeClock& clock;
            CancelFlag stop;
            int& sleeps;
            StopAt(testing::FakeClock& c, CancelFlag s, int& n) : clock(c), stop(s), sleeps(n) {}
            bool sleep_for(std::chrono::milliseconds d, const std::function<bool()>& done, std::chrono::milliseconds) override {
                if (++sleeps == 25) stop.raise();
                if (done && done()) return false;
                clock.advance(d);
                return true;
            }
        } sleeper(clock, stopped_waiting.stop, sleeps);
        auto hooks = stopped_waiting.hooks();
        hooks.sleeper = &sleeper;
        // Sixty minutes, so only the stop can end this run early; the 25th sleep call falls in the
        // second wait, after two rounds.
        battery_monitor(stopped_waiting.state, stopped_waiting.stop, 60, hooks);
        EXPECT_EQ(stopped_waiting.rounds_run, 2);
        EXPECT_EQ(sleeps, 25);   // seen at the tick it was raised in
        EXPECT_EQ(stopped_waiting.payloads.back()["running"], false);
    }
    {
        Monitor stopped_in_round;   // what the round brought is dropped
        // Stop raised while round 1 runs: its result becomes neither a sample nor latest, and only
        // the closing payload is emitted.
        stopped_in_round.during_round = [&] { stopped_in_round.stop.raise(); };
        MonitorState end = stopped_in_round.run();
        EXPECT_EQ(stopped_in_round.rounds_run, 1);
        EXPECT_TRUE(end.samples.empty());
        EXPECT_EQ(end.latest, std::nullopt);
        EXPECT_EQ(stopped_in_round.payloads.size(), 1u);
        EXPECT_FALSE(end.running);
    }
    {
        Monitor slow;   // the round outlasts the minute: recorded, then no wait
        // Round 1 moves the clock 70 seconds, past the one-minute end: its sample is still kept,
        // but no wait and no second round follow.
        slow.during_round = [&] { slow.clock.advance(std::chrono::seconds(70)); };
        slow.summary_reply = std::nullopt;   // the summary analysis failed
        MonitorState end = slow.run();
        EXPECT_EQ(slow.rounds_run, 1);
        EXPECT_EQ(end.samples.size(), 1u);
        EXPECT_TRUE(slow.sleeper.slept().empty());
        EXPECT_EQ(end.summary, std::nullopt);
        EXPECT_FALSE(end.running);
    }
}

TEST(BatteryMonitor, BoundedState) {
    MonitorRounds rounds;
    MonitorState s;
    // A first round that fails counts as a disconnection, with no earlier success needed.
    rounds.record(s, std::unexpected("first round fails"), 1);
    EXPECT_EQ(event_types(s), (std::vector<std::string>{"disconnected"}));

    // With samples already at 720, a new reading still becomes latest but is not appended, so the
    // earlier 720 stay as they were.
    s.samples.assign(720, json(0));
    rounds.record(s, json(1), 2);   // reconnected
    EXPECT_EQ(s.samples.size(), 720u);
    EXPECT_EQ(s.samples.back(), json(0));
    EXPECT_EQ(s.latest, json(1));

    // The two earlier events plus 598 failures make 600 entries; the next failure drops the
    // oldest, so reconnected becomes the front.
    for (int i = 0; i < 598; ++i) rounds.record(s, std::unexpected("x"), 100 + i);
    EXPECT_EQ(s.events.size(), 600u);
    rounds.record(s, std::unexpected("x"), 9999);
    ASSERT_EQ(s.events.size(), 600u);
    EXPECT_EQ(s.events.front()["type"], "reconnected");   // the oldest went
    EXPECT_EQ(s.events.back()["at"], 9999);
}

} // namespace
} // namespace vade
