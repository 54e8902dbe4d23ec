/*
 * Shared ground for the automatic hardware tests. hardware_auto hands bench-test names to
 * bench_test. It runs any other name through run_autotest between two target checks, and the
 * second check wins over the test's result. The probes run adb shell commands and refuse output in
 * which Android reports a refusal; restore_shell does the same on the clean-up tools. The readers
 * pull values out of dumpsys text and input-event captures.
 */
#include "android/auto_tests.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "android/android_target.h"
#include "android/bench_instrumentation.h"
#include "android/phone_values.h"
#include "base/ascii.h"
#include "base/white_space.h"

namespace vade {
namespace {

// Looked for, lower-cased, in every probe's output, in this order.
constexpr std::array<std::string_view, 7> refusal_fragments = {
    "permission denial", "permission denied", "not permitted", "exception", "unknown command", "not found", "error:",
};

// "timeout" exits 124 when it stopped the command itself.
constexpr int timeout_stopped_exit = 124;

// Standard error is not scanned here. Only an adb error, a non-zero exit or refusal text in
// standard output fails.
std::expected<std::string, std::string> shell_on(const OutsideTools& tools, const Target& target,
                                                 std::string_view command) {
    auto out = run_adb_for_target(tools, target, {"shell", std::string(command)}, autotest_probe_timeout_seconds);
    if (!out) return std::unexpected(out.error());
    if (auto ok = check_tool_exit(*out); !ok) return std::unexpected(ok.error());
    return check_probe_output(std::move(out->stdout));
}

} // namespace

json AutotestResult::to_json() const {
    json out{{"status", status}, {"note", note}, {"evidence", evidence}};
    if (audio) out["audio"] = *audio;
    return out;
}

// Bench names skip both target checks here.
std::expected<json, std::string> hardware_auto(const PhoneJob& phone, const Target& target, std::string_view test,
                                               Sleeper& sleeper) {
    if (is_bench_test(test)) return bench_test(phone, target, test);
    if (auto ok = require_android_target(phone.tools, target); !ok) return std::unexpected(ok.error());
    auto outcome = run_autotest(AutotestRun{phone, target, sleeper}, test);
    // A phone that changed meanwhile makes whatever the test saw worthless.
    if (auto ok = require_android_target(phone.tools, target); !ok) return std::unexpected(ok.error());
    // The test's own error is reported only after the second check passes.
    if (!outcome) return std::unexpected(outcome.error());
    return outcome->to_json();
}

// Names must match exactly and case-sensitively; the three radio names share radio_test.
AutotestOutcome run_autotest(const AutotestRun& run, std::string_view name) {
    if (name == "brightness") return brightness_test(run);
    if (name == "buttons") return buttons_test(run);
    if (name == "sim") return sim_test(run);
    if (name == "headphone") return headphone_test(run);
    if (name == "stress") return stress_test(run);
    if (name == "wifi" || name == "bluetooth" || name == "nfc") return radio_test(run, name);
    if (name == "battery") return battery_test(run);
    if (name == "usb_charge") return usb_charge_test(run);
    if (name == "fingerprint") return fingerprint_test(run);
    return std::unexpected(std::string(autotest_unknown));
}

std::expected<std::string, std::string> autotest_shell(const AutotestRun& run, std::string_view command) {
    return shell_on(run.phone.tools, run.target, command);
}

// adb gets five seconds more than the phone's timeout, so timeout ends the capture first and exits
// 124, its normal end. Standard error is appended before the refusal scan, so an error message
// there also refuses the capture.
std::expected<std::string, std::string> capture_input_events(const AutotestRun& run, std::string_view command,
                                                             std::uint32_t seconds) {
    const std::string line = "timeout " + std::to_string(seconds) + " " + std::string(command);
    auto out = run_adb_for_target(run.phone.tools, run.target, {"shell", "-tt", line}, seconds + 5);
    if (!out) return std::unexpected(out.error());
    if (out->code != 0 && out->code != timeout_stopped_exit) return std::unexpected(std::string(event_capture_unavailable));
    return check_probe_output(out->stdout + out->stderr);
}

std::expected<std::string, std::string> restore_shell(const AutotestRun& run, std::string_view command) {
    const OutsideTools& tools = run.phone.cleanup_tools;
    if (auto ok = require_android_target(tools, run.target); !ok) return std::unexpected(ok.error());
    return shell_on(tools, run.target, command);
}

// A substring search over the lower-cased text, so any line containing "Exception", for example,
// refuses the whole probe output.
std::expected<std::string, std::string> check_probe_output(std::string text) {
    const std::string lower = ascii_lower(text);
    for (auto fragment : refusal_fragments)
        if (lower.find(fragment) != std::string::npos) return std::unexpected(std::string(probe_unavailable));
    return text;
}

// The wait is rounded up to whole steps: 250 ms sleeps 300 ms in 3 steps. Zero or a negative
// duration sleeps not at all and never looks at the flag.
std::expected<void, std::string> wait_unless_cancelled(const AutotestRun& run, std::chrono::milliseconds duration) {
    const auto steps = (duration.count() + 99) / 100;
    for (long long i = 0; i < steps; ++i) {
        if (run.phone.cancel.raised()) return std::unexpected(std::string(autotest_cancelled));
        run.sleeper.sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

// The first line whose text before its first colon equals the key, in any ASCII case, wins. Lines
// are trimmed but the key part is not, so "  USB powered: true" gives "true" while "level : 50"
// does not match "level".
std::optional<std::string> find_dump_value(std::string_view text, std::string_view key) {
    for (auto line : trimmed_lines(text)) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (!ascii_iequals(line.substr(0, colon), key)) continue;
        return std::string(trim_white_space(line.substr(colon + 1)));
    }
    return std::nullopt;
}

bool reports_failure(std::string_view text, const std::vector<std::string_view>& keys) {
    for (auto key : keys)
        if (auto value = find_dump_value(text, key); value && ascii_lower(*value).find("fail") != std::string::npos)
            return true;
    return false;
}

// from_chars also accepts "inf" and "nan", so callers check isfinite. "+2.5" gives 2.5; "+-1",
// "++1" and "2.5V" are refused.
std::optional<double> parse_f64_text(std::string_view text) {
    // from_chars takes no "+"; one is allowed here, not followed by another sign.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Bluetooth needs the first "state" value to be exactly ON or OFF. Wi-Fi needs one of two
// sentences anywhere in the output. NFC needs a line that is exactly mState=ON or mState=OFF.
// Anything else is unknown.
RadioState parse_radio_state(std::string_view test, std::string_view output) {
    if (test == "bluetooth") {
        auto state = find_dump_value(output, "state");
        if (state == "ON") return RadioState::on;
        if (state == "OFF") return RadioState::off;
        return RadioState::unknown;
    }
    if (test == "wifi") {
        if (output.find("Wifi is enabled") != std::string_view::npos) return RadioState::on;
        if (output.find("Wifi is disabled") != std::string_view::npos) return RadioState::off;
        return RadioState::unknown;
    }
    if (test == "nfc")
        for (auto line : trimmed_lines(output)) {
            if (line == "mState=ON") return RadioState::on;
            if (line == "mState=OFF") return RadioState::off;
        }
    return RadioState::unknown;
}

// Non-numbers, 0 and 1 are dropped: " 812 1 x 913" gives 812 and 913.
std::vector<std::uint32_t> parse_pid_list(std::string_view text) {
    std::vector<std::uint32_t> out;
    for (auto piece : split_white_space(text))
        if (auto n = parse_u32_text(piece); n && *n > 1) out.push_back(*n);
    return out;
}

// A key counts when some line holds EV_KEY, the key and DOWN as consecutive tokens. Results follow
// the order of `keys`, each key at most once.
std::vector<std::string> parse_key_events(std::string_view captured, const std::vector<std::string>& keys) {
    std::vector<std::string> seen;
    const auto lines = trimmed_lines(captured);
    for (const auto& key : keys) {
        const bool pressed = std::ranges::any_of(lines, [&](std::string_view line) {
            auto t = split_white_space(line);
            for (std::size_t i = 0; i + 2 < t.size(); ++i)
                if (t[i] == "EV_KEY" && t[i + 1] == key && t[i + 2] == "DOWN") return true;
            return false;
        });
        if (pressed) seen.push_back(key);
    }
    return seen;
}

// The token after SW_HEADPHONE_INSERT is read as hex and must equal 1: "00000001" counts,
// "00000000" does not.
bool detect_headphone_insert(std::string_view captured) {
    auto hex_value = [](std::string_view t) -> std::optional<std::uint32_t> {
        if (t.starts_with('+')) t.remove_prefix(1);
        if (t.empty()) return std::nullopt;
        std::uint32_t v = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 16);
        if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
        return v;
    };
    for (auto line : trimmed_lines(captured)) {
        auto t = split_white_space(line);
        for (std::size_t i = 0; i + 1 < t.size(); ++i)
            if (t[i] == "SW_HEADPHONE_INSERT")
                if (auto v = hex_value(t[i + 1]); v && *v == 1) return true;
    }
    return false;
}

} // namespace vade
