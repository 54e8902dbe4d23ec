/*
 * Runs one on-phone bench test and turns the instrumentation's printed output into a checked
 * AutotestResult. bench_test takes a process-wide flag through BenchLock, checks the name, the
 * target, the current user and the package file, installs the package, and hands off to
 * run_bench_instrumentation. That function grants microphone access for the audio tests and runs
 * the instrumentation. read_bench_result accepts the output only when every check on framing,
 * Base64, JSON fields and optional WAV audio passes, and otherwise gives the one
 * invalid-measurement message. The uninstall step comes after the instrumentation, whatever its
 * outcome.
 */
#include "android/bench_instrumentation.h"

#include <array>
#include <filesystem>
#include <atomic>

#include "android/android_target.h"
#include "android/phone_values.h"
#include "android/reboot_and_agent.h"
#include "base/base64.h"
#include "base/utf8.h"
#include "base/white_space.h"

namespace vade {
namespace {

constexpr const char* package_missing = "O componente de testes USB não está disponível nesta instalação.";
constexpr const char* android_too_old = "Este teste USB precisa do Android 7 ou superior.";
constexpr const char* install_refused =
    "O Android recusou o componente temporário de testes. Confira a autorização e a instalação por USB nas opções do "
    "desenvolvedor.";
constexpr const char* microphone_refused =
    "O Android recusou o acesso ao microfone. Confira a autorização USB e a privacidade do microfone.";
constexpr const char* not_removed = "Não foi possível encerrar o componente de testes. Reconecte o aparelho e repita.";

constexpr std::array<std::string_view, 10> bench_names = {"screen",     "touch",     "speaker", "earpiece", "microphone",
                                                          "mic_sample", "proximity", "gyro",    "compass",  "vibration"};
constexpr std::array<std::string_view, 4> audio_tests = {"speaker", "earpiece", "microphone", "mic_sample"};

constexpr std::string_view result_prefix = "INSTRUMENTATION_RESULT: zuriz=";
constexpr std::string_view code_line = "INSTRUMENTATION_CODE: -1";
constexpr std::size_t max_payload_bytes = 350000;
constexpr std::size_t max_audio_bytes = 180000;
constexpr std::size_t max_note_chars = 1000;
// 128044 is a 44-byte header plus 128000 data bytes: 16000 samples a second, 2 bytes each, for 4
// seconds.
constexpr std::size_t wav_bytes = 128044;

// One flag for the whole process, so a test on one phone blocks a test on any other phone.
std::atomic<bool> bench_running{false};

// Held for one bench test; taken without waiting.
class BenchLock {
public:
    // exchange returns the old value, so only the constructor that flips the flag from false holds
    // it. A second one sees true and holds nothing, and its destructor leaves the flag set for the
    // first.
    BenchLock() : held_(!bench_running.exchange(true)) {}
    ~BenchLock() {
        if (held_) bench_running.store(false);
    }
    BenchLock(const BenchLock&) = delete;
    BenchLock& operator=(const BenchLock&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

std::unexpected<std::string> invalid() { return std::unexpected(std::string(bench_invalid_measurement)); }

// Little-endian read of width bytes starting at at. Nothing here checks bounds, so callers check
// the size first. The bytes 0x80 0x3E read as 16000.
std::uint32_t le(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

// Mono 16-bit PCM at 16 kHz, 4 s of it; the sizes a writer may get wrong
// without harm (RIFF size, format chunk size, byte rate, alignment) are not read.
bool is_mic_sample_wav(std::string_view w) {
    // The size check comes first, so short-circuiting keeps every later offset, up to 44, inside
    // the text.
    return w.size() == wav_bytes && w.substr(0, 4) == "RIFF" && w.substr(8, 8) == "WAVEfmt " && le(w, 20, 2) == 1 &&
           le(w, 22, 2) == 1 && le(w, 24, 4) == 16000 && le(w, 34, 2) == 16 && w.substr(36, 4) == "data" &&
           le(w, 40, 4) == 128000;
}

} // namespace

bool is_bench_test(std::string_view name) { return std::ranges::find(bench_names, name) != bench_names.end(); }

bool is_note_within_limit(const std::optional<std::string>& note) {
    // An absent or empty note fails. Otherwise the limit applies to utf8_length, not to the byte
    // count.
    if (!note || note->empty()) return false;
    return utf8_length(*note) <= max_note_chars;
}

std::optional<std::string> mic_sample_audio(const std::optional<std::string>& audio, std::string_view name) {
    // The bound is on the Base64 text. The 128044-byte WAV encodes to 170728 characters, which is
    // below 180000. Any other test name drops the audio.
    if (name != "mic_sample" || !audio || audio->size() >= max_audio_bytes) return std::nullopt;
    return audio;
}

std::expected<AutotestResult, std::string> read_bench_result(std::string_view output, std::string_view name) {
    const auto lines = trimmed_lines(output);
    auto is_result = [](std::string_view line) { return line.size() >= result_prefix.size() && line.starts_with(result_prefix); };
    // Only the first line carrying the prefix is used, but a second such line later rejects the
    // whole output.
    auto first = std::ranges::find_if(lines, is_result);
    if (first == lines.end()) return invalid();
    const std::string_view payload = first->substr(result_prefix.size());
    if (payload.size() >= max_payload_bytes) return invalid();
    if (std::find_if(std::next(first), lines.end(), is_result) != lines.end()) return invalid();
    // The exact code line must appear somewhere in the trimmed output.
    if (std::ranges::find(lines, code_line) == lines.end()) return invalid();
    // Every rejection from here on returns the same invalid-measurement message, so the caller
    // cannot tell which check failed.
    auto bytes = base64_decode_strict(payload);
    if (!bytes) return invalid();
    auto doc = parse_json(*bytes);
    if (!doc || !doc->is_object()) return invalid();

    // The payload must name the test that was asked for. An absent field compares unequal and
    // fails.
    if (string_member(*doc, "test") != name) return invalid();
    auto status = string_member(*doc, "status");
    if (status != "ok" && status != "attention" && status != "unavailable" && status != "untested") return invalid();
    auto note = string_member(*doc, "note");
    if (!is_note_within_limit(note)) return invalid();
    auto evidence = doc->find("evidence");
    if (evidence == doc->end() || !evidence->is_object()) return invalid();

    AutotestResult result{*status, *note, *evidence, std::nullopt};
    // An audio field is checked only when present. On any test but mic_sample it makes the whole
    // result invalid, and for mic_sample it must decode to the exact WAV shape.
    if (doc->contains("audio")) {
        auto audio = mic_sample_audio(string_member(*doc, "audio"), name);
        if (!audio) return invalid();
        auto wav = base64_decode_strict(*audio);
        if (!wav || !is_mic_sample_wav(*wav)) return invalid();
        // The Base64 text is kept, not the decoded bytes.
        result.audio = std::move(*audio);
    }
    return result;
}

std::expected<AutotestResult, std::string> run_bench_instrumentation(const PhoneJob& phone, const Target& target,
                                                                     std::string_view name, const std::string& user) {
    const std::string package(bench_package);
    // Only the four audio tests get the microphone grant first. A refusal is read from a non-zero
    // exit, any stderr text, or "Exception" in stdout.
    if (std::ranges::find(audio_tests, name) != audio_tests.end()) {
        auto grant = run_adb_for_target(phone.tools, target,
                                        {"shell", "pm", "grant", "--user", user, package, "android.permission.RECORD_AUDIO"},
                                        bench_grant_timeout_seconds);
        if (!grant) return std::unexpected(grant.error());
        if (grant->code != 0 || !trim_white_space(grant->stderr).empty() ||
            grant->stdout.find("Exception") != std::string::npos)
            return std::unexpected(std::string(microphone_refused));
    }
    // -w waits for the instrumentation to finish, and -r prints raw result lines, which
    // read_bench_result parses.
    auto run = run_adb_for_target(phone.tools, target,
                                  {"shell", "am", "instrument", "--user", user, "-w", "-r", "-e", "test",
                                   std::string(name), package + "/.UsbTest"},
                                  bench_instrument_timeout_seconds);
    if (!run) return std::unexpected(run.error());
    auto out = check_tool_exit(*run);
    if (!out) return std::unexpected(out.error());
    return read_bench_result(*out, name);
}

std::expected<json, std::string> bench_test(const PhoneJob& phone, const Target& target, std::string_view name) {
    // Without waiting: a second request is refused at once, not queued.
    BenchLock lock;
    if (!lock.held()) return std::unexpected(std::string(bench_busy));
    if (!is_bench_test(name)) return std::unexpected(std::string(autotest_unknown));

    if (auto ok = require_android_target(phone.tools, target); !ok) return std::unexpected(ok.error());
    auto user_id = current_android_user(phone.tools, target);
    if (!user_id) return std::unexpected(user_id.error());
    const std::string user = user_id_text(*user_id);
    const std::filesystem::path apk = phone.runtime_dir / bench_package_file;
    // With an error code, a file-system error counts as the package missing instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(apk, ec)) return std::unexpected(std::string(package_missing));

    auto install = run_adb_for_target(phone.tools, target, {"install", "-r", "-t", "--user", user, apk.string()},
                                      bench_install_timeout_seconds);
    if (!install) return std::unexpected(install.error());
    // An install needs both exit 0 and a success line. INSTALL_FAILED_OLDER_SDK in either stream
    // picks the Android-version message.
    if (install->code != 0 || !has_success_line(install->stdout)) {
        const bool too_old = install->stdout.find("INSTALL_FAILED_OLDER_SDK") != std::string::npos ||
                             install->stderr.find("INSTALL_FAILED_OLDER_SDK") != std::string::npos;
        return std::unexpected(std::string(too_old ? android_too_old : install_refused));
    }

    auto outcome = run_bench_instrumentation(phone, target, name, user);

    // The package goes on a fresh flag, so a cancelled test still removes it.
    const OutsideTools& cleanup = phone.cleanup_tools;
    // Removal runs whether the test succeeded or not, and a removal error is returned in place of
    // the test's own result.
    if (auto ok = require_android_target(cleanup, target); !ok) return std::unexpected(ok.error());
    auto removed = run_adb_for_target(cleanup, target, {"shell", "pm", "uninstall", "--user", user, std::string(bench_package)},
                                      bench_remove_timeout_seconds);
    if (!removed) return std::unexpected(removed.error());
    if (removed->code != 0 || !has_success_line(removed->stdout)) return std::unexpected(std::string(not_removed));
    // The test's own error is returned only after removal has succeeded.
    if (!outcome) return std::unexpected(outcome.error());
    return outcome->to_json();
}

} // namespace vade
