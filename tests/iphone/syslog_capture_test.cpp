/*
 * Tests the iPhone syslog capture at two levels: the pure `SyslogCaptureLogic` decisions (end
 * cause precedence, line and byte caps, final message) and full runs of `syslog_start` against a
 * fake `idevicesyslog` driven by a directive table. Each run test installs the fake tool, scripts
 * device listing through `ScriptedTools`, and collects every `SyslogEvent` under a mutex. It then
 * waits on a condition variable for the one event with `running` false. Further tests fix the
 * exact JSON bytes of an event and the refusals `syslog_start` returns before any tool runs.
 */
#include "iphone/syslog_capture.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/fake_tools.h"
#include "support/helper_program.h"
#include "support/process_probe.h"
#include "support/scripted_tools.h"

namespace vade {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::ScriptedTools;

constexpr const char* udid = "00008030-001A2B3C4D5E802E";
constexpr std::string_view stopped = "Captura encerrada.";
constexpr std::string_view at_limit =
    "Captura encerrada no limite de 10.000 linhas ou 16 MiB. Exporte o registro antes de iniciar outra captura.";
constexpr std::string_view finished = "O iPhone encerrou a captura.";

// Each row turns on several end causes at once, so a row passes only if `pass` picks the first
// cause in the order stop, limit, deadline, query failure, non-zero exit, clean exit; the
// "running" row must return no end.
TEST(SyslogLogic, EndCausesInTheirOrder) {
    FakeClock clock;
    const auto deadline = clock.now() + 900s;
    using State = std::expected<std::optional<std::int32_t>, int>;
    // A value of `nullopt` means the tool still runs, an int is its exit code, and an error means
    // its state could not be read.
    const State running{std::nullopt}, exit0{0}, exit3{3}, query_failed{std::unexpected(EINVAL)};
    struct Case {
        const char* name;
        bool stop, limit, late;
        State tool;
        std::optional<SyslogEnd> want;
    } cases[] = {
        {"running", false, false, false, running, std::nullopt},
        {"stop wins over everything", true, true, true, exit3, SyslogEnd::stopped},
        {"limit before the deadline", false, true, true, exit0, SyslogEnd::limit},
        {"deadline before the tool's state", false, false, true, query_failed, SyslogEnd::deadline},
        {"query failed", false, false, false, query_failed, SyslogEnd::query_failed},
        {"non-zero exit", false, false, false, exit3, SyslogEnd::tool_failed},
        {"clean exit", false, false, false, exit0, SyslogEnd::tool_finished},
    };
    for (const auto& c : cases) {
        SyslogCaptureLogic logic(deadline);
        // The limit cause is raised through `on_reader_failed`, the same path an over-long line
        // takes.
        if (c.limit) logic.on_reader_failed();
        // `late` passes the deadline itself, so reaching the deadline exactly ends the capture,
        // while 1 ms before it does not.
        EXPECT_EQ(logic.pass(c.late ? deadline : deadline - 1ms, c.stop, c.tool), c.want) << c.name;
    }
}

TEST(SyslogLogic, LineAndByteCaps) {
    SyslogCaptureLogic lines(FakeClock().now() + 900s);
    // The cap is inclusive: 10,000 lines are allowed, and only the 10,001st makes `pass` report
    // the limit.
    for (int i = 0; i < 10'000; ++i) lines.on_line("l");
    EXPECT_FALSE(lines.pass({}, false, std::optional<std::int32_t>{}).has_value()) << "the 10,000th line passes";
    lines.on_line("one too many");
    lines.on_line("x");
    EXPECT_EQ(lines.pass({}, false, std::optional<std::int32_t>{}), SyslogEnd::limit);
    // Lines past the cap are dropped rather than queued, so exactly 10,000 remain, and
    // `take_lines` empties the batch.
    auto kept = lines.take_lines();
    EXPECT_EQ(kept.size(), 10'000u);
    EXPECT_TRUE(lines.take_lines().empty()) << "a batch is never sent twice";

    SyslogCaptureLogic bytes(FakeClock().now() + 900s);
    // Each line counts one byte more than its length, so 2048 lines of 8192 counted bytes reach
    // 16,777,216, exactly 16 MiB.
    const std::string big(8191, 'b');   // 8,192 counted bytes each
    for (int i = 0; i < 2048; ++i) bytes.on_line(big);
    EXPECT_FALSE(bytes.pass({}, false, std::optional<std::int32_t>{}).has_value()) << "exactly 16 MiB passes";
    // Even an empty line still counts one byte, which pushes the total past 16 MiB; it is not
    // kept, so the batch stays at 2048.
    bytes.on_line("");
    EXPECT_EQ(bytes.pass({}, false, std::optional<std::int32_t>{}), SyslogEnd::limit);
    EXPECT_EQ(bytes.take_lines().size(), 2048u);
}

TEST(SyslogLogic, FinalMessageCarriesStandardError) {
    // Standard error follows the sentence after a newline, with its trailing newline kept; stderr
    // made only of whitespace adds nothing.
    EXPECT_EQ(syslog_final_message(SyslogEnd::tool_finished, "no trust\n"), std::string(finished) + "\nno trust\n");
    EXPECT_EQ(syslog_final_message(SyslogEnd::stopped, " \n\t "), stopped);
    // 2999 ASCII bytes plus one two-byte character are 3000 characters; only the first 2000, all
    // 'e', are kept.
    const std::string long_err = std::string(2999, 'e') + "\xC3\xA9";   // 3,000 characters
    auto msg = syslog_final_message(SyslogEnd::stopped, long_err);
    EXPECT_EQ(msg, std::string(stopped) + "\n" + std::string(2000, 'e'));
    std::string wide;
    // 2001 two-byte characters cut to 2000 characters give 4000 bytes, so the cut never splits a
    // character.
    for (int i = 0; i < 2001; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(syslog_final_message(SyslogEnd::stopped, wide).size(), stopped.size() + 1 + 4000)
        << "cut on characters, not bytes";
}

// The capture over the fake idevicesyslog, with a short poll.
struct SyslogRunTest : ::testing::Test {
    testing::TempDir scratch;
    testing::FakeToolFolder fakes{scratch.path() / "tools"};
    std::filesystem::path tool = fakes.install("idevicesyslog");
    ScriptedTools tools;
    // The real clock and sleeper are used, with a 10 ms poll so runs finish quickly;
    // `LongLineAndDeadline` swaps in fake ones.
    SyslogSetup setup{.clock = &system_clock(), .sleeper = &system_sleeper(), .poll = 10ms};
    std::mutex mu;
    std::condition_variable changed;
    std::vector<SyslogEvent> events;

    void SetUp() override {
        // `irecovery -q` exits with 1 and prints nothing, so the target is not seen in recovery
        // and start goes ahead.
        tools.on("idevice_id -l", std::string(udid) + "\n").on("irecovery -q", "", 1);
    }
    // The fake tool expects to be called with `-u` and the UDID, then follows the directives in
    // `entry`.
    void answer(const std::string& entry) { fakes.table("call: idevicesyslog -u " + std::string(udid) + "\n" + entry); }

    std::shared_ptr<SyslogCapture> start() {
        Target target{udid, Transport::iphone, std::nullopt, udid, "connected"};
        auto capture = syslog_start(setup, tools, target, tool, "tec-1", [this](const SyslogEvent& e) {
            std::lock_guard lock(mu);
            events.push_back(e);
            changed.notify_all();
        });
        // On failure the error is printed and null is returned, so callers must check with
        // `ASSERT_TRUE`.
        EXPECT_TRUE(capture) << capture.error();
        return capture ? *capture : nullptr;
    }
    // Every line sent, in order, and the last event.
    std::pair<std::vector<std::string>, SyslogEvent> sent() {
        std::lock_guard lock(mu);
        std::vector<std::string> lines;
        for (const auto& e : events) lines.insert(lines.end(), e.lines.begin(), e.lines.end());
        // Only the last event may report `running` false.
        for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_TRUE(events[i].running);
        return {lines, events.empty() ? SyslogEvent{} : events.back()};
    }
    static std::vector<pid_t> pids(const std::filesystem::path& file) {
        std::vector<pid_t> out;
        std::ifstream in(file);
        for (std::string l; std::getline(in, l);) out.push_back(std::stoi(l));
        return out;
    }
    // Waits (really: the tool runs for real) until the last event has come.
    void wait_for_end() {
        std::unique_lock lock(mu);
        // The wait is bounded by `hang_bound`, so a capture that never ends fails the assertions
        // rather than hanging the test.
        changed.wait_for(lock, testing::hang_bound, [&] { return !events.empty() && !events.back().running; });
    }
};

TEST_F(SyslogRunTest, EndsOnItsOwnWithEveryLineBeforeTheLastEvent) {
    // The escapes make three stdout lines: "\r\n" endings are stripped, and "three", which has no
    // newline, is still sent before the final event.
    answer("stdout: one\\ntwo\\r\\nthree\nstderr: pairing refused\\n\nexit: 0\n");
    auto capture = start();
    ASSERT_TRUE(capture);
    wait_for_end();
    auto [lines, last] = sent();
    EXPECT_FALSE(last.running);
    EXPECT_EQ(last.message, std::string(finished) + "\npairing refused\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(SyslogRunTest, StopEndsAHungToolAndItsGroup) {
    auto pid_file = scratch.path() / "pids";
    // The tool and what it started would outlive the test: only the stop ends them.
    const std::string lives = testing::outliving_ms();
    // The fake tool starts a grandchild and a background process and writes all three pids to
    // `pid_file`; each lives past the test unless the stop kills it.
    answer("stderr: starting\\n\ngrandchild-ms: " + lives + "\nbackground: 1\nbackground-ms: " + lives +
           "\ndelay-ms: " + lives + "\npid-file: " + pid_file.string() + "\n");
    auto capture = start();
    ASSERT_TRUE(capture);
    ASSERT_EQ(testing::wait_for_pids(pid_file, 3).size(), 3u);
    const auto t0 = std::chrono::steady_clock::now();
    // The stop must return within the bound even though the tool would never exit by itself.
    stop_capture(*capture);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, testing::hang_bound);
    auto [lines, last] = sent();
    EXPECT_FALSE(last.running);
    EXPECT_EQ(last.message, std::string(stopped) + "\nstarting\n");
    EXPECT_TRUE(lines.empty());
    auto started = pids(pid_file);
    EXPECT_EQ(started.size(), 3u);
    // Every process the tool started must end, so the stop reaches the tool's whole group, not
    // just its own pid.
    for (pid_t p : started) EXPECT_TRUE(testing::ends_soon(p)) << p;
    stop_capture(*capture);   // a second stop returns at once
}

TEST_F(SyslogRunTest, FloodEndsAtTheLineCap) {
    std::string flood;
    for (int i = 0; i < 12'000; ++i) flood += "line " + std::to_string(i) + "\n";
    testing::write_text(fakes.path() / "flood.txt", flood);
    // The long delay keeps the tool alive, so only the line cap can end this capture; the last
    // line kept is the 10,000th, numbered 9999.
    answer("stdout-file: flood.txt\ndelay-ms: 60000\n");
    auto capture = start();
    ASSERT_TRUE(capture);
    wait_for_end();
    auto [lines, last] = sent();
    EXPECT_EQ(last.message, at_limit);
    ASSERT_EQ(lines.size(), 10'000u);
    EXPECT_EQ(lines.back(), "line 9999");
}

TEST_F(SyslogRunTest, LongLineAndDeadline) {
    // One line over 8,192 bytes is a reader failure: the limit sentence.
    answer("stdout-fill: 9000\ndelay-ms: 60000\n");
    auto capture = start();
    ASSERT_TRUE(capture);
    wait_for_end();
    EXPECT_EQ(sent().second.message, at_limit);

    // A tool that prints nothing until the deadline: one event, empty.
    {
        std::lock_guard lock(mu);
        events.clear();
    }
    FakeClock clock;
    // The fake sleeper advances the fake clock, so the 900 s deadline arrives after a few real
    // polls.
    testing::FakeSleeper sleeper(clock);
    setup.clock = &clock;
    setup.sleeper = &sleeper;
    answer("delay-ms: 60000\n");
    capture = start();
    ASSERT_TRUE(capture);
    wait_for_end();
    auto [lines, last] = sent();
    EXPECT_EQ(events.size(), 1u);
    // The deadline sentence reports 15 minutes, which matches the 900 s deadline the logic tests
    // use.
    EXPECT_EQ(last.message, "Captura encerrada após 15 minutos.");
    EXPECT_TRUE(lines.empty());
    capture->stop();
}

TEST_F(SyslogRunTest, LinesBeforeAnOverLongLineReachThePage) {
    // The tool prints two lines, then one of 9,000 bytes, and goes on running:
    // the two lines are sent, nothing of the long one, and the capture ends
    // at once with the limit sentence.
    answer("stdout: first line\\nsecond line\\r\\n\nstdout-fill: 9000\nstdout: \\nnever sent\\n\ndelay-ms: 60000\n");
    auto capture = start();
    ASSERT_TRUE(capture);
    wait_for_end();
    auto [lines, last] = sent();
    EXPECT_FALSE(last.running);
    EXPECT_EQ(last.message, at_limit);
    EXPECT_EQ(lines, (std::vector<std::string>{"first line", "second line"}));
}

TEST(SyslogEventText, TheJsonThePageReads) {
    SyslogEvent event{"tec-\"1\"", "0123456789abcdef0123456789abcdef", "UDID", {}, false, "Captura encerrada.\nfalha"};
    const std::vector<std::string> lines = {"plain", "tab\there \"quoted\" back\\slash", "\x01\x1f\x7f", "ação ✓ 😀"};
    for (const auto& l : lines) event.lines.push(l);
    EXPECT_EQ(std::vector<std::string>(event.lines.begin(), event.lines.end()), lines);
    const std::string text = syslog_event_text(event);
    auto parsed = parse_ordered_json(text);
    ASSERT_TRUE(parsed) << text;
    const ordered_json want = {{"owner", "tec-\"1\""}, {"session_id", "0123456789abcdef0123456789abcdef"},
                               {"target", "UDID"}, {"lines", lines}, {"running", false},
                               {"message", "Captura encerrada.\nfalha"}};
    EXPECT_EQ(*parsed, want);
    // Besides parsing to the same values, the text must match `dump_json` byte for byte, including
    // key order and escaping.
    EXPECT_EQ(text, dump_json(want)) << "the same bytes the JSON writer makes";

    SyslogEvent empty{"o", "s", "t", {}, true, ""};
    EXPECT_EQ(syslog_event_text(empty), R"({"owner":"o","session_id":"s","target":"t","lines":[],"running":true,"message":""})");
}

TEST_F(SyslogRunTest, RefusalsBeforeAnyTool) {
    Target recovery{"000A1B2C3D4E5F60", Transport::recovery, std::nullopt, "iPhone10,6", "recovery"};
    ScriptedTools in_recovery;
    // With `irecovery -q` reporting Recovery mode, start is refused before the syslog tool is
    // touched.
    in_recovery.on("idevice_id -l", "").on("irecovery -q", "ECID: 0x000A1B2C3D4E5F60\nMODE: Recovery\n");
    EXPECT_EQ(syslog_start(setup, in_recovery, recovery, tool, "tec-1", {}).error(), syslog_needs_normal_mode);

    Target phone{udid, Transport::iphone, std::nullopt, udid, "connected"};
    // No tool path gives `syslog_tool_missing`, while a path to a file that does not exist gives
    // `syslog_start_failed`.
    EXPECT_EQ(syslog_start(setup, tools, phone, std::nullopt, "tec-1", {}).error(), syslog_tool_missing);
    EXPECT_EQ(syslog_start(setup, tools, phone, scratch.path() / "absent", "tec-1", {}).error(), syslog_start_failed);
}

} // namespace
} // namespace vade
