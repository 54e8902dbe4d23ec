// The screen, buttons, SIM, headphone jack and fingerprint tests. Only the
// brightness test changes the phone, and puts the level and mode back.
#include <array>
#include <optional>

#include "android/auto_tests.h"
#include "android/phone_values.h"
#include "base/lines.h"
#include "base/white_space.h"

namespace vade {
namespace {

using namespace std::chrono_literals;

constexpr const char* brightness_unreadable = "Brilho original indisponível; configuração preservada.";
constexpr const char* brightness_config_unreadable = "Configuração original de brilho indisponível.";
constexpr const char* brightness_not_restored = "Não foi possível restaurar o brilho. Confira a configuração no aparelho.";
constexpr const char* brightness_swept =
    "Brilho variado do mínimo ao máximo. Confira a iluminação e marque o resultado.";
constexpr const char* buttons_all = "Liga/desliga, Volume + e Volume \u2212 detectados.";
constexpr const char* buttons_missing =
    "Nem todos os botões foram detectados em 12 segundos. Repita pressionando os três botões; ausência de evento não "
    "comprova defeito.";
constexpr const char* sim_ready = "Chip reconhecido pelo Android. Confira sinal e chamadas separadamente.";
constexpr const char* sim_unconfirmed =
    "Chip não confirmado no prazo. Confira a gaveta, o SIM e o estado informado pelo Android.";
constexpr const char* jack_missing = "Entrada P2 ou evento de encaixe não disponível neste aparelho.";
constexpr const char* jack_inserted = "Encaixe do fone detectado. Confira a reprodução de áudio separadamente.";
constexpr const char* jack_not_inserted = "Nenhum encaixe detectado em 30 segundos. Retire e encaixe o fone novamente para repetir.";
constexpr const char* no_fingerprint = "Este aparelho não informa leitor de digital.";
constexpr const char* fingerprint_state =
    "Estado do serviço de digital. Confira o reconhecimento de uma digital no aparelho.";

// Upper bound for the saved brightness level. Together with the "0"/"1" mode check, it limits what
// is written back into the restore commands.
constexpr std::uint32_t max_brightness_level = 65535;
// Seven steps go up from 0.02 to 1 and back down, each held 900 ms by the sweep. That is where the
// reported 7 steps and 6300 ms come from.
constexpr std::array<const char*, 7> sweep_levels = {"0.02", "0.25", "0.5", "0.75", "1", "0.5", "0.02"};
constexpr std::uint32_t buttons_seconds = 12;
constexpr std::uint32_t jack_seconds = 30;
// The first poll runs at once and each later one waits 1.5 s first, so 31 polls give up after 30
// waits, about 45 seconds.
constexpr int sim_polls = 31;

// "/dev/input/event" and one or more ASCII digits, nothing else: the only
// device text that goes back to the phone's shell.
bool is_input_event_path(std::string_view path) {
    constexpr std::string_view prefix = "/dev/input/event";
    // The bare prefix with no digits is refused. "/dev/input/event12" passes, and
    // "/dev/input/event1a" fails at the letter.
    if (!path.starts_with(prefix) || path.size() == prefix.size()) return false;
    for (char c : path.substr(prefix.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

} // namespace

// Saves the mode and level before touching anything, so a failed read or a failed check leaves the
// phone unchanged.
AutotestOutcome brightness_test(const AutotestRun& run) {
    auto mode_out = autotest_shell(run, "settings get system screen_brightness_mode");
    if (!mode_out) return std::unexpected(mode_out.error());
    const std::string mode(trim_white_space(*mode_out));
    auto level_out = autotest_shell(run, "settings get system screen_brightness");
    if (!level_out) return std::unexpected(level_out.error());
    auto level = parse_u32_text(trim_white_space(*level_out));
    if (!level) return std::unexpected(std::string(brightness_unreadable));
    // Both go back to the phone's shell: only "0"/"1" and a bounded number.
    if ((mode != "0" && mode != "1") || *level > max_brightness_level)
        return std::unexpected(std::string(brightness_config_unreadable));

    // Sets mode 0 and sends the two key events before stepping the level. The first shell error or
    // cancel ends the sweep early with that error, and restoration is left to the code after the
    // call.
    auto sweep = [&]() -> AutotestOutcome {
        for (const char* command : {"settings put system screen_brightness_mode 0", "input keyevent KEYCODE_WAKEUP",
                                    "input keyevent KEYCODE_SHIFT_LEFT"})
            if (auto ok = autotest_shell(run, command); !ok) return std::unexpected(ok.error());
        for (const char* step : sweep_levels) {
            if (auto ok = autotest_shell(run, std::string("cmd display set-brightness ") + step); !ok)
                return std::unexpected(ok.error());
            if (auto ok = wait_unless_cancelled(run, 900ms); !ok) return std::unexpected(ok.error());
        }
        // The status stays "untested" because the code only drives the levels and the user judges
        // the lighting.
        return AutotestResult{"untested", brightness_swept, json{{"steps", 7}, {"durationMs", 6300}}};
    };
    auto outcome = sweep();
    // Restoration runs whatever the sweep returned, so a cancel or shell error mid-sweep still
    // puts the level and mode back. Both calls run even when the first one fails.
    const bool level_back = restore_shell(run, "settings put system screen_brightness " + std::to_string(*level)).has_value();
    const bool mode_back = restore_shell(run, "settings put system screen_brightness_mode " + mode).has_value();
    // A failed restore replaces the sweep's result, even a successful one, with the message asking
    // the user to check the setting.
    if (!level_back || !mode_back) return std::unexpected(std::string(brightness_not_restored));
    return outcome;
}

AutotestOutcome buttons_test(const AutotestRun& run) {
    // Listens for 12 seconds on every input device, with labelled event names.
    auto captured = capture_input_events(run, "getevent -l", buttons_seconds);
    if (!captured) return std::unexpected(captured.error());
    const std::vector<std::string> expected = {"KEY_POWER", "KEY_VOLUMEUP", "KEY_VOLUMEDOWN"};
    auto seen = parse_key_events(*captured, expected);
    // The status is "ok" only when as many names were seen as expected, which is three. The
    // detected and expected lists go into the evidence either way.
    const bool all = seen.size() == expected.size();
    return AutotestResult{all ? "ok" : "attention", all ? buttons_all : buttons_missing,
                          json{{"detected", seen}, {"expected", expected}}};
}

AutotestOutcome sim_test(const AutotestRun& run) {
    // Splits the property on commas and trims each piece, since the value can carry several
    // entries. With no comma left, comma is npos and substr clamps the length to the end of the
    // text.
    auto pieces_of = [](std::string_view state) {
        std::vector<std::string_view> out;
        std::size_t start = 0;
        while (true) {
            auto comma = state.find(',', start);
            out.push_back(trim_white_space(state.substr(start, comma - start)));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        return out;
    };
    std::string state;
    // Polls until any piece reaches a final state. Only the last state read is kept for the
    // verdict.
    for (int poll = 0; poll < sim_polls; ++poll) {
        if (poll > 0)
            if (auto ok = wait_unless_cancelled(run, 1500ms); !ok) return std::unexpected(ok.error());
        auto out = autotest_shell(run, "getprop gsm.sim.state");
        if (!out) return std::unexpected(out.error());
        state = std::string(trim_white_space(*out));
        bool final = false;
        for (auto piece : pieces_of(state))
            final |= piece == "READY" || piece == "LOADED" || piece == "CARD_IO_ERROR" || piece == "RESTRICTED";
        if (final) break;
    }
    bool ready = false;
    // One piece being READY or LOADED is enough, so "ABSENT,READY" counts as ready.
    for (auto piece : pieces_of(state)) ready |= piece == "READY" || piece == "LOADED";
    const json evidence{{"simState", state}};
    if (ready) return AutotestResult{"ok", sim_ready, evidence};
    // An empty property gives "unavailable". Any other unready text, such as "ABSENT", gives
    // "attention".
    return AutotestResult{state.empty() ? "unavailable" : "attention", sim_unconfirmed, evidence};
}

AutotestOutcome headphone_test(const AutotestRun& run) {
    // Lists input devices with their capabilities. Each "add device" line starts a device block,
    // and that device's event names follow it.
    auto listing = autotest_shell(run, "getevent -p");
    if (!listing) return std::unexpected(listing.error());
    std::optional<std::string> device;
    bool found = false;
    for (std::string_view line : split_lines(*listing)) {
        if (trim_white_space(line).starts_with("add device ")) {
            auto colon = line.find(':');
            auto path = colon == std::string_view::npos ? std::string_view() : trim_white_space(line.substr(colon + 1));
            // Each new block replaces the remembered device, so when the switch name is found,
            // device belongs to the block it appears in. A path that fails is_input_event_path
            // clears it.
            device = is_input_event_path(path) ? std::optional<std::string>(path) : std::nullopt;
        }
        if (line.find("SW_HEADPHONE_INSERT") != std::string_view::npos) {
            found = true;
            break;
        }
    }
    // Without the switch, or when its device path failed the check, the jack is reported
    // unavailable without listening.
    if (!found || !device) return AutotestResult{"unavailable", jack_missing, json::object()};
    // Listens for 30 seconds on that one device. Its checked path is the only device text put into
    // the command.
    auto captured = capture_input_events(run, "getevent -l " + *device, jack_seconds);
    if (!captured) return std::unexpected(captured.error());
    const bool inserted = detect_headphone_insert(*captured);
    return AutotestResult{inserted ? "ok" : "attention", inserted ? jack_inserted : jack_not_inserted,
                          json{{"inserted", inserted}}};
}

AutotestOutcome fingerprint_test(const AutotestRun& run) {
    auto features = autotest_shell(run, "pm list features");
    if (!features) return std::unexpected(features.error());
    bool has_reader = false;
    // The feature must match a whole trimmed line, so a longer feature name with the same start
    // does not count.
    for (auto line : trimmed_lines(*features)) has_reader |= line == "feature:android.hardware.fingerprint";
    if (!has_reader) return AutotestResult{"unavailable", no_fingerprint, json::object()};
    auto dump = autotest_shell(run, "dumpsys fingerprint");
    if (!dump) return std::unexpected(dump.error());
    // Any one of the three markers in the dump counts as the service responding.
    const bool responding = dump->find("sensorId") != std::string::npos ||
                            dump->find("Fingerprint") != std::string::npos ||
                            dump->find("\"service\"") != std::string::npos;
    // When reports_failure finds a failure for either label, that settles it. Otherwise a
    // readable, non-zero count of HAL deaths also counts, so "2" gives attention, and an
    // unreadable count is ignored.
    bool failure = reports_failure(*dump, {"Module Test", "Calibration"});
    if (!failure)
        if (auto deaths = find_dump_value(*dump, "HAL deaths since last reboot"))
            if (auto n = parse_u32_text(*deaths)) failure = *n != 0;
    // No response outranks a failure: a dump without any marker is "unavailable" even if a failure
    // was found.
    const char* status = !responding ? "unavailable" : failure ? "attention" : "ok";
    return AutotestResult{status, fingerprint_state, json{{"responding", responding}, {"reportedFailure", failure}}};
}

} // namespace vade
