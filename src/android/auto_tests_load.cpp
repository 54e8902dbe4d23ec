// The processor load, battery, USB charging and radio tests. Whatever the
// load test starts it stops, and a radio switched on is switched off again
// and read back; both on the clean-up tools, so a cancel still tidies up.
#include <algorithm>
#include <cmath>
#include <optional>

#include "android/auto_tests.h"
#include "android/phone_values.h"
#include "base/ascii.h"
#include "base/white_space.h"

namespace vade {
namespace {

using namespace std::chrono_literals;

// Given both when no temperature is readable and when the battery is already too warm; no load
// starts in either case.
constexpr const char* stress_not_started =
    "Teste não iniciado: confira a temperatura da bateria antes de aplicar carga ao processador.";
constexpr const char* no_processor_count = "Número de processadores indisponível.";
constexpr const char* no_timeout_command = "O Android não oferece limite de tempo para o teste de carga.";
constexpr const char* workers_unconfirmed =
    "O Android não confirmou todos os processos de carga. Os processos têm limite de 60 segundos.";
constexpr const char* temperature_lost = "A temperatura deixou de ser informada; teste interrompido.";
constexpr const char* workers_not_stopped =
    "Não foi possível confirmar o encerramento da carga. Os processos possuem limite próprio de 60 segundos.";
constexpr const char* stress_hot =
    "Carga interrompida ao atingir 48 °C na bateria. Deixe o aparelho esfriar e confira as leituras.";
constexpr const char* stress_done =
    "Carga de processador concluída por 60 segundos. Resultado limitado ao período observado; confira as leituras e "
    "qualquer instabilidade percebida.";
constexpr const char* no_health = "O Android não informou a saúde da bateria.";
constexpr const char* health_note = "Saúde informada pelo Android; não mede a capacidade real da bateria.";
constexpr const char* usb_unconfirmed = "Energia USB não confirmada pelo Android. Confira cabo e conexão.";
constexpr const char* no_current = "Energia USB detectada, mas a corrente de carga está indisponível.";
constexpr const char* battery_full = "Bateria cheia; repita com carga mais baixa para medir.";
constexpr const char* current_note = "Corrente média informada pelo Android. Confira o cabo e a fonte se estiver baixa.";
constexpr const char* radio_state_unknown = "Estado original indisponível; faça a conferência manual.";
constexpr const char* radio_not_enabled = "Ativação não confirmada. Confira no aparelho; isso não comprova defeito.";
constexpr const char* bluetooth_ok = "Bluetooth ativou e respondeu. Pareie um acessório para conferir o alcance.";
constexpr const char* nfc_ok = "NFC ativou e respondeu. Aproxime um cartão para conferir a antena.";
constexpr const char* wifi_ok = "Wi-Fi ativado com redes em busca recente.";
constexpr const char* wifi_no_networks =
    "Wi-Fi ativou, mas a busca recente foi inconclusiva. Confira as redes no celular.";
constexpr const char* radio_not_restored =
    "Não foi possível confirmar a restauração. Confira no celular se o recurso ficou desligado.";

// hot_to_start is compared with the raw reading in tenths, so 450 is 45.0 °C; hot_to_stop is
// compared after dividing by 10.
constexpr double hot_to_start = 450;    // tenths of °C
constexpr double hot_to_stop = 48.0;    // °C
// A processor count of zero, or above this, refuses the test before any worker starts.
constexpr std::uint32_t max_workers = 32;
// Sampled every 2 s, so at most 30 samples.
constexpr int load_seconds = 60;
constexpr int current_rounds = 6;
// Up to 16 reads 500 ms apart, about 8 s, both when switching a radio on and when restoring it.
constexpr int radio_checks = 16;

// The battery temperature in tenths of a degree, when it reads as a finite number.
std::optional<double> battery_temperature(std::string_view dump) {
    auto text = find_dump_value(dump, "temperature");
    if (!text) return std::nullopt;
    auto t = parse_f64_text(*text);
    if (!t || !std::isfinite(*t)) return std::nullopt;
    return t;
}

// A missing or non-numeric value becomes null instead of failing the sample.
json u32_or_null(std::string_view dump, std::string_view key) {
    if (auto text = find_dump_value(dump, key))
        if (auto n = parse_u32_text(*text)) return *n;
    return nullptr;
}

// Starts n background busy loops, each under "timeout 60" with all input and output discarded. It
// prints their process ids from $!, separated by spaces. With n = 2 that is something like " 4810
// 4811", the leading space coming from the empty start value.
std::string launcher(std::uint32_t n) {
    return "pids=''; i=0; while [ $i -lt " + std::to_string(n) +
           " ]; do timeout 60 sh -c 'while :; do :; done' </dev/null >/dev/null 2>&1 & pids=\"$pids $!\"; "
           "i=$((i+1)); done; echo \"$pids\"";
}

// The reading of "current now" in mA: a finite number and its unit.
std::optional<double> current_from_dump(std::string_view dump) {
    auto text = find_dump_value(dump, "current now");
    if (!text) return std::nullopt;
    auto pieces = split_white_space(*text);
    if (pieces.size() != 2) return std::nullopt;
    auto value = parse_f64_text(pieces[0]);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    const std::string unit = ascii_lower(pieces[1]);   // the micro sign is not ASCII and stays as it is
    if (unit == "ma") return *value;
    if (unit == "ua" || unit == "\u00b5a") return *value / 1000;
    return std::nullopt;
}

struct RadioCommands {
    const char* status;
    const char* on;
    const char* off;
};

// Any name other than wifi and bluetooth gets the NFC commands.
RadioCommands radio_commands(std::string_view name) {
    if (name == "wifi") return {"cmd wifi status", "svc wifi enable", "svc wifi disable"};
    if (name == "bluetooth")
        return {"dumpsys bluetooth_manager", "cmd bluetooth_manager enable", "cmd bluetooth_manager disable"};
    return {"dumpsys nfc", "svc nfc enable", "svc nfc disable"};
}

// A scan line seen within `max_age` seconds: BSSID, frequency, signal, age.
bool is_recent_network(std::string_view line, double max_age) {
    auto p = split_white_space(line);
    if (p.size() < 4) return false;
    if (std::ranges::count(p[0], ':') != 5) return false;
    std::string_view signal = p[2];
    if (signal.starts_with('+') || signal.starts_with('-')) signal.remove_prefix(1);
    if (signal.empty() || signal.size() > 10) return false;
    for (char c : signal)
        if (c < '0' || c > '9') return false;
    long long s = std::stoll(std::string(signal));
    if (s > 2147483648LL || (s == 2147483648LL && !p[2].starts_with('-'))) return false;
    std::string age(p[3]);
    std::ranges::replace(age, ',', '.');
    auto a = parse_f64_text(age);
    return a && *a >= 0 && *a <= max_age;
}

} // namespace

// Temperature, processor count and the timeout command are checked before launching. After launch
// the workers are stopped whatever the load produced.
AutotestOutcome stress_test(const AutotestRun& run) {
    auto dump = autotest_shell(run, "dumpsys battery");
    if (!dump) return std::unexpected(dump.error());
    auto start_temperature = battery_temperature(*dump);
    if (!start_temperature) return AutotestResult{"unavailable", stress_not_started, json{{"temperatureC", nullptr}}};
    // A reading of 452 gives unavailable with temperatureC 45.2.
    if (*start_temperature >= hot_to_start)
        return AutotestResult{"unavailable", stress_not_started, json{{"temperatureC", *start_temperature / 10}}};

    auto count_out = autotest_shell(run, "getconf _NPROCESSORS_ONLN");
    if (!count_out) return std::unexpected(count_out.error());
    auto n = parse_u32_text(trim_white_space(*count_out));
    if (!n || *n == 0 || *n > max_workers) return std::unexpected(std::string(no_processor_count));
    auto has_timeout = autotest_shell(run, "command -v timeout");
    if (!has_timeout) return std::unexpected(has_timeout.error());
    // An empty answer means there is no timeout command, which each worker's own 60-second limit
    // depends on.
    if (trim_white_space(*has_timeout).empty()) return std::unexpected(std::string(no_timeout_command));
    auto started = autotest_shell(run, launcher(*n));
    if (!started) return std::unexpected(started.error());
    // Only numbers above 1 read back from the phone are ever sent to kill.
    const auto workers = parse_pid_list(*started);

    // A lambda, so every way out of the load still reaches the kill loop below.
    auto load = [&]() -> AutotestOutcome {
        // A count that does not match is an error, but the listed workers are still killed.
        if (workers.size() != *n) return std::unexpected(std::string(workers_unconfirmed));
        json samples = json::array();
        bool hot = false;
        // Samples at 2, 4, … 60 s, each after a cancellable pause. A sample of 48 °C or more, such
        // as a reading of 481, ends the load early.
        for (int seconds = 2; seconds <= load_seconds && !hot; seconds += 2) {
            if (auto ok = wait_unless_cancelled(run, 2000ms); !ok) return std::unexpected(ok.error());
            auto sample = autotest_shell(run, "dumpsys battery");
            if (!sample) return std::unexpected(sample.error());
            auto t = battery_temperature(*sample);
            if (!t) return std::unexpected(std::string(temperature_lost));
            const double celsius = *t / 10;
            samples.push_back(json{{"seconds", seconds},
                                   {"temperatureC", celsius},
                                   {"level", u32_or_null(*sample, "level")},
                                   {"voltageMv", u32_or_null(*sample, "voltage")}});
            hot = celsius >= hot_to_stop;
        }
        return AutotestResult{hot ? "attention" : "ok", hot ? stress_hot : stress_done,
                              json{{"workers", *n}, {"samples", samples}, {"stoppedByTemperature", hot}}};
    };
    auto outcome = load();
    bool all_stopped = true;
    // Each worker gets its own kill on the clean-up tools, even after a cancel. "|| true" lets an
    // already ended process count as stopped.
    for (auto pid : workers)
        all_stopped &= restore_shell(run, "kill -TERM " + std::to_string(pid) + " 2>/dev/null || true").has_value();
    // Any failed kill replaces the load's result, even a good one.
    if (!all_stopped) return std::unexpected(std::string(workers_not_stopped));
    return outcome;
}

AutotestOutcome battery_test(const AutotestRun& run) {
    auto dump = autotest_shell(run, "dumpsys battery");
    if (!dump) return std::unexpected(dump.error());
    std::optional<std::uint32_t> health;
    if (auto text = find_dump_value(*dump, "health")) health = parse_u32_text(*text);
    // Health must be an integer from 2 to 7; only 2 is ok.
    if (!health || *health < 2 || *health > 7) return AutotestResult{"unavailable", no_health, json::object()};
    std::optional<double> celsius;
    if (auto text = find_dump_value(*dump, "temperature"))
        if (auto t = parse_f64_text(*text)) celsius = *t / 10;
    bool attention = *health != 2;
    // Below 0 °C, at 45 °C or above, or NaN asks for attention. An infinite value is caught by one
    // of the bounds and then reported as null. A missing temperature leaves the status to health
    // alone.
    if (celsius && (*celsius < 0 || *celsius >= 45.0 || std::isnan(*celsius))) attention = true;
    json temperature = celsius && std::isfinite(*celsius) ? json(*celsius) : json(nullptr);
    return AutotestResult{attention ? "attention" : "ok", health_note,
                          json{{"health", *health}, {"temperatureC", temperature}}};
}

AutotestOutcome usb_charge_test(const AutotestRun& run) {
    auto first = autotest_shell(run, "dumpsys battery");
    if (!first) return std::unexpected(first.error());
    auto powered = find_dump_value(*first, "USB powered");
    // Only "true" goes on; "false" gives attention, and anything else or nothing gives
    // unavailable.
    if (powered != "true")
        return AutotestResult{powered == "false" ? "attention" : "unavailable", usb_unconfirmed, json::object()};
    std::vector<double> readings;
    // Six rounds, each followed by a one-second cancellable pause. Each round reads dumpsys first,
    // then falls back to the sysfs value divided by 1000. A failed dumpsys ends the test; a failed
    // fallback only skips that round's reading.
    for (int round = 0; round < current_rounds; ++round) {
        auto dump = autotest_shell(run, "dumpsys battery");
        if (!dump) return std::unexpected(dump.error());
        std::optional<double> reading = current_from_dump(*dump);
        if (!reading)
            if (auto raw = autotest_shell(run, "cat /sys/class/power_supply/battery/current_now"))
                if (auto v = parse_f64_text(trim_white_space(*raw)); v && std::isfinite(*v)) reading = *v / 1000;
        if (reading) readings.push_back(*reading);
        if (auto ok = wait_unless_cancelled(run, 1000ms); !ok) return std::unexpected(ok.error());
    }
    double sum = 0;
    for (double r : readings) sum += r;
    // Only rounds with a reading count. None gives NaN, and an infinite sum also fails the
    // isfinite check.
    const double mean = readings.empty() ? NAN : sum / static_cast<double>(readings.size());
    if (readings.empty() || !std::isfinite(mean))
        return AutotestResult{"unavailable", no_current, json{{"usbPowered", true}}};
    const json evidence{{"currentMa", mean}, {"samples", readings.size()}};
    std::optional<std::uint32_t> level;
    // The level comes from the first dump; 99 or more reports full whatever the current.
    if (auto text = find_dump_value(*first, "level")) level = parse_u32_text(*text);
    if (level && *level >= 99) return AutotestResult{"ok", battery_full, evidence};
    // Readings of 450 and 470 average 460 mA, which is ok. A mean of 100 or less, negatives
    // included, asks for attention.
    return AutotestResult{mean > 100 ? "ok" : "attention", current_note, evidence};
}

// An unknown starting state stops the test before anything is switched.
AutotestOutcome radio_test(const AutotestRun& run, std::string_view name) {
    const RadioCommands commands = radio_commands(name);
    auto initial_out = autotest_shell(run, commands.status);
    if (!initial_out) return std::unexpected(initial_out.error());
    const RadioState initial = parse_radio_state(name, *initial_out);
    if (initial == RadioState::unknown) return std::unexpected(std::string(radio_state_unknown));

    auto exercise = [&]() -> AutotestOutcome {
        // Only a radio that was off is switched on and polled; one already on goes straight to the
        // checks below.
        if (initial == RadioState::off) {
            if (auto ok = autotest_shell(run, commands.on); !ok) return std::unexpected(ok.error());
            bool on = false;
            for (int check = 0; check < radio_checks && !on; ++check) {
                if (auto ok = wait_unless_cancelled(run, 500ms); !ok) return std::unexpected(ok.error());
                auto status = autotest_shell(run, commands.status);
                if (!status) return std::unexpected(status.error());
                on = parse_radio_state(name, *status) == RadioState::on;
            }
            if (!on) return AutotestResult{"attention", radio_not_enabled, json{{"enabled", false}}};
        }
        // Bluetooth and NFC count as working once on; only Wi-Fi scans.
        if (name == "bluetooth") return AutotestResult{"ok", bluetooth_ok, json{{"enabled", true}}};
        if (name == "nfc") return AutotestResult{"ok", nfc_ok, json{{"enabled", true}}};
        if (auto ok = autotest_shell(run, "cmd wifi start-scan"); !ok) return std::unexpected(ok.error());
        // Five polls 2.5 s apart. The allowed network age grows with the wait, from 2.5 s on the
        // first poll to 12.5 s on the fifth. The first recent network ends the test.
        for (int k = 1; k <= 5; ++k) {
            if (auto ok = wait_unless_cancelled(run, 2500ms); !ok) return std::unexpected(ok.error());
            auto listing = autotest_shell(run, "cmd wifi list-scan-results");
            if (!listing) return std::unexpected(listing.error());
            int networks = 0;
            for (auto line : trimmed_lines(*listing)) networks += is_recent_network(line, k * 2.5);
            if (networks > 0) return AutotestResult{"ok", wifi_ok, json{{"networks", networks}}};
        }
        return AutotestResult{"attention", wifi_no_networks, json{{"networks", 0}}};
    };
    // A lambda, so a radio it switched on is switched off below however it ended, a cancel
    // included.
    auto outcome = exercise();
    // A radio that was on at the start was never switched, so nothing is restored.
    if (initial == RadioState::on) return outcome;

    (void)restore_shell(run, commands.off);
    // The disable command's result is not checked; only reading the state back as off, up to 16
    // times, counts.
    for (int check = 0; check < radio_checks; ++check) {
        auto status = restore_shell(run, commands.status);
        if (status && parse_radio_state(name, *status) == RadioState::off) return outcome;
        // Not the job's flag: the radio is put back even after a cancel.
        run.sleeper.sleep_for(500ms);
    }
    // A radio never read back as off replaces the outcome, even an error.
    return AutotestResult{"attention", radio_not_restored, json{{"restored", false}}};
}

} // namespace vade
