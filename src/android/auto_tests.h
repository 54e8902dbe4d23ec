// Hardware tests the workbench runs on an Android phone over adb, without
// the phone's browser: the catalogue of automatic tests, the probes they
// share, and the one entry that also sends bench-test names to the test
// package (bench_instrumentation.h). A test that changes a phone setting
// reads it first and puts it back on the clean-up tools, whose flag a cancel
// never raises, so the phone is left as it was found.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "android/phone_job.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/target.h"

namespace vade {

inline constexpr std::uint32_t autotest_probe_timeout_seconds = 15;
inline constexpr std::string_view autotest_cancelled = "Autoteste cancelado.";
inline constexpr std::string_view autotest_unknown = "Autoteste desconhecido.";
inline constexpr std::string_view probe_unavailable = "O Android não disponibilizou esta verificação por ADB.";
inline constexpr std::string_view event_capture_unavailable = "O Android não disponibilizou a captura de eventos.";

// The reply of one test: status "ok", "attention", "unavailable" or
// "untested", a fixed note, the readings behind it, and (bench microphone
// sample only) the recording as Base64.
struct AutotestResult {
    std::string status;
    std::string note;
    json evidence = json::object();
    std::optional<std::string> audio;

    json to_json() const;   // keys in byte order: audio?, evidence, note, status
};
using AutotestOutcome = std::expected<AutotestResult, std::string>;

// The catalogue, in its order.
inline constexpr std::string_view autotest_names[] = {"brightness", "buttons", "sim", "headphone", "stress", "wifi",
                                                      "bluetooth", "nfc", "battery", "usb_charge", "fingerprint"};

enum class RadioState { on, off, unknown };

// What every test runs with: the phone's tools (and clean-up tools), the
// selected phone, and the sleeper every pause goes through.
struct AutotestRun {
    const PhoneJob& phone;
    const Target& target;
    Sleeper& sleeper;
};

// What the operation pauses with; the process's own sleeper unless the
// application carries another (as tests do).
struct AutotestSetup {
    Sleeper* sleeper = &system_sleeper();
};

// The whole operation: a bench-test name goes to the test package, any
// other to the catalogue between two checks of the target; the second check
// overrides whatever the test produced.
std::expected<json, std::string> hardware_auto(const PhoneJob& phone, const Target& target, std::string_view test,
                                               Sleeper& sleeper);

// One catalogue test by its exact name; "Autoteste desconhecido." before
// anything reaches the phone otherwise.
AutotestOutcome run_autotest(const AutotestRun& run, std::string_view name);

// ---- probes
// "shell" and the command as one text (the phone's shell reads it), 15 s,
// a non-zero exit refused, then check_probe_output on standard output.
std::expected<std::string, std::string> autotest_shell(const AutotestRun& run, std::string_view command);
// "shell", "-tt", "timeout S command" with S + 5 s for adb; exits 0 and 124
// accepted; standard output then standard error, probe-checked.
std::expected<std::string, std::string> capture_input_events(const AutotestRun& run, std::string_view command,
                                                             std::uint32_t seconds);
// As autotest_shell on the clean-up tools, after checking the target there.
std::expected<std::string, std::string> restore_shell(const AutotestRun& run, std::string_view command);
// The text unchanged, or the probe sentence when Android said it refused.
std::expected<std::string, std::string> check_probe_output(std::string text);
// Steps of 100 ms; the cancel flag is looked at before each.
std::expected<void, std::string> wait_unless_cancelled(const AutotestRun& run, std::chrono::milliseconds duration);

// ---- readers of what Android prints
std::optional<std::string> find_dump_value(std::string_view text, std::string_view key);
bool reports_failure(std::string_view text, const std::vector<std::string_view>& keys);
std::optional<double> parse_f64_text(std::string_view text);
RadioState parse_radio_state(std::string_view test, std::string_view output);
std::vector<std::uint32_t> parse_pid_list(std::string_view text);
std::vector<std::string> parse_key_events(std::string_view captured, const std::vector<std::string>& keys);
bool detect_headphone_insert(std::string_view captured);

// ---- the tests
AutotestOutcome brightness_test(const AutotestRun& run);
AutotestOutcome buttons_test(const AutotestRun& run);
AutotestOutcome sim_test(const AutotestRun& run);
AutotestOutcome headphone_test(const AutotestRun& run);
AutotestOutcome fingerprint_test(const AutotestRun& run);
AutotestOutcome stress_test(const AutotestRun& run);
AutotestOutcome battery_test(const AutotestRun& run);
AutotestOutcome usb_charge_test(const AutotestRun& run);
AutotestOutcome radio_test(const AutotestRun& run, std::string_view name);   // wifi, bluetooth, nfc

} // namespace vade
