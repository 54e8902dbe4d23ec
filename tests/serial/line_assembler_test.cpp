/*
 * Checks SerialLineAssembler against a table of timed cases. Each case replays reads, or read
 * timeouts, through bytes() or quiet() at a time offset from t0. After each step it polls
 * due_batch() and collects the batches, and it stops at the first end sentence a limit returns.
 * finish() then gives the lines left for the closing event. A separate test covers
 * take_partial_line on its own.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "serial/line_assembler.h"

namespace vade {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

struct Step {
    // Milliseconds after t0 at which the step happens.
    int at_ms;
    std::optional<std::string> bytes;   // nothing: a read that timed out
};

struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<Lines> batches;          // sent while running
    std::optional<std::string_view> end; // the sentence a limit ended it with
    Lines last;                          // in the closing event
    // Left at its defaults unless the case tests a line or byte allowance.
    SerialLimits limits{};
};

std::string lines_of(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "line " + std::to_string(i) + "\r\n";
    return out;
}

Lines numbered(int n) {
    Lines out;
    for (int i = 0; i < n; ++i) out.push_back("line " + std::to_string(i));
    return out;
}

TEST(SerialLineAssembler, CutsBatchesAndEndsAsTheCaptureRulesSay) {
    // A fixed time point, so each step's now is exactly t0 plus its offset.
    const auto t0 = Clock::time_point(100h);
    // The timing cases show the rules. A lone "abc" is not due at 299 ms but is due at 300. Ten
    // lines read at 0 and 20 ms are not due at 49 but leave as one batch at 50. With total_bytes =
    // 8, the second read pushes the count from 5 to 11, so that read is dropped and only "1234"
    // reaches the closing event.
    const std::vector<Case> cases = {
        {"CR LF ends a line", {{0, "abc\r\n"}, {60, {}}}, {{"abc"}}, {}, {}},
        {"a lone line goes out after 300 ms of silence", {{0, "abc"}, {100, {}}, {299, {}}, {300, {}}}, {{"abc"}}, {}, {}},
        {"trailing CRs go with the silence", {{0, "abc\r\r"}, {310, {}}}, {{"abc"}}, {}, {}},
        {"CR alone does not cut", {{0, "a\rb\r"}, {100, "c"}, {400, {}}}, {{"a\rb\rc"}}, {}, {}},
        {"only the CR right before LF goes", {{0, "a\r\r\nb\n\n"}, {50, {}}}, {{"a\r", "b", ""}}, {}, {}},
        {"a line split over reads", {{0, "ab"}, {10, "c\n"}, {60, {}}}, {{"abc"}}, {}, {}},
        {"300 lines of one read leave in one batch", {{10, lines_of(300)}}, {numbered(300)}, {}, {}},
        {"lines within 50 ms wait for the batch time",
         {{0, lines_of(5)}, {20, lines_of(5)}, {49, {}}, {50, {}}},
         {[] { Lines l = numbered(5); auto r = numbered(5); l.insert(l.end(), r.begin(), r.end()); return l; }()},
         {},
         {}},
        {"UTF-8 split between reads stays whole", {{0, "a\xC3"}, {10, "\xA7\xC3\xA3o\nok\n"}, {50, {}}},
         {{"a\xC3\xA7\xC3\xA3o", "ok"}}, {}, {}},
        {"one bad line spoils no other", {{0, "ok\nbad\xC3\nfine\n"}, {50, {}}}, {{"ok", "bad\xEF\xBF\xBD", "fine"}}, {}, {}},
        {"bytes that are not UTF-8 become U+FFFD", {{0, "\xff\xfeok\n"}, {50, {}}}, {{"\xEF\xBF\xBD\xEF\xBF\xBDok"}}, {}, {}},
        {"70,000 bytes without LF end the capture and are not sent",
         {{0, "first\n"}, {1, std::string(70'000, 'x')}},
         {},
         serial_line_too_long,
         {"first"}},
        {"the end sends the unfinished line", {{0, "done\npartial"}}, {}, {}, {"done", "partial"}},
        {"more lines than allowed end the capture; the allowed stay",
         {{0, "a\nb\nc\n"}},
         {},
         serial_lines_limit_reached,
         {"a", "b"},
         SerialLimits{.total_lines = 2}},
        {"a silent partial line past the line allowance ends it",
         {{0, "a\nb"}, {300, {}}},
         {},
         serial_lines_limit_reached,
         {"a"},
         SerialLimits{.total_lines = 1}},
        {"the read that passes the byte allowance is dropped",
         {{0, "1234\n"}, {60, "56789\n"}},
         {},
         serial_bytes_limit_reached,
         {"1234"},
         SerialLimits{.total_bytes = 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh assembler for each case, so no pending bytes or counts carry over.
        SerialLineAssembler assembler(t0, c.limits);
        std::vector<Lines> batches;
        std::optional<std::string_view> end;
        for (const auto& step : c.steps) {
            const auto now = t0 + std::chrono::milliseconds(step.at_ms);
            end = step.bytes ? assembler.bytes(std::span(reinterpret_cast<const std::uint8_t*>(step.bytes->data()),
                                                         step.bytes->size()),
                                               now)
                             : assembler.quiet(now);
            // Once a limit ends the capture, nothing more is polled; whatever is left belongs to
            // finish().
            if (end) break;
            // Polled after every step, so steps that only time out also act as clock ticks for the
            // batch and silence timers.
            if (auto batch = assembler.due_batch(now)) batches.push_back(*batch);
        }
        EXPECT_EQ(batches, c.batches);
        EXPECT_EQ(end, c.end);
        // Also holds the unfinished line, as in the case "done\npartial".
        EXPECT_EQ(assembler.finish(), c.last);
    }
}

TEST(SerialLineAssembler, TakesThePartialLine) {
    std::string pending = "abc\r\n\r";
    // The trailing CR LF and CR are dropped, and the whole buffer is taken.
    EXPECT_EQ(SerialLineAssembler::take_partial_line(pending), "abc");
    EXPECT_TRUE(pending.empty());
    pending = "\r\r";
    // A buffer of only CRs has no line. Asking again gives the same answer.
    EXPECT_EQ(SerialLineAssembler::take_partial_line(pending), std::nullopt);
    EXPECT_EQ(SerialLineAssembler::take_partial_line(pending), std::nullopt);
}

} // namespace
} // namespace vade
