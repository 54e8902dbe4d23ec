// The bench tests: checks that need code running on the phone itself (screen,
// touch, audio, motion sensors). A small test package from the runtime bundle
// is installed into the phone's current user, runs the one test asked for
// through Android's instrumentation, and is removed again in the same call,
// after a failure or a cancel too. One bench test runs at a time in the
// whole process, whichever phone it is on.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "android/auto_tests.h"
#include "android/phone_job.h"
#include "base/json.h"
#include "base/target.h"

namespace vade {

inline constexpr std::string_view bench_package_file = "android-helper/bench-tests.apk";
inline constexpr std::string_view bench_package = "com.ruzozivev.benchtests";
inline constexpr std::uint32_t bench_install_timeout_seconds = 50;
inline constexpr std::uint32_t bench_grant_timeout_seconds = 10;
inline constexpr std::uint32_t bench_instrument_timeout_seconds = 35;
inline constexpr std::uint32_t bench_remove_timeout_seconds = 20;

inline constexpr std::string_view bench_busy = "Outro teste USB está em andamento. Aguarde e tente novamente.";
inline constexpr std::string_view bench_invalid_measurement =
    "O aparelho não devolveu uma medição válida. Desbloqueie a tela e repita o teste.";

// One of the ten bench-test names, byte for byte.
bool is_bench_test(std::string_view name);

// A text of 1 to 1000 characters.
bool is_note_within_limit(const std::optional<std::string>& note);

// The `audio` text when the test is "mic_sample" and the text is under 180000 bytes.
std::optional<std::string> mic_sample_audio(const std::optional<std::string>& audio, std::string_view name);

// Reads the instrumentation's standard output into the test's result.
std::expected<AutotestResult, std::string> read_bench_result(std::string_view output, std::string_view name);

// Grant (audio tests) and instrument, on a package already installed in user `user`.
std::expected<AutotestResult, std::string> run_bench_instrumentation(const PhoneJob& phone, const Target& target,
                                                                     std::string_view name, const std::string& user);

// The whole bench branch: lock, install, run, remove; the result as JSON.
std::expected<json, std::string> bench_test(const PhoneJob& phone, const Target& target, std::string_view name);

} // namespace vade
