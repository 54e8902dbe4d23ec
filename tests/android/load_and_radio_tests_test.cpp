// The processor load, battery, USB charging and radio tests against a
// scripted phone: each verdict, and what is put back after a cancel.
#include <gtest/gtest.h>

#include "android/autotest_phone.h"

namespace vade {
namespace {

using namespace std::chrono_literals;
using testing::Phone;
using testing::ScriptedPhone;
using testing::shell;

// Sentence a cancelled run returns; the stress wait case and the bluetooth cancel below both
// expect it word for word.
constexpr const char* cancelled = "Autoteste cancelado.";

// Builds a dumpsys battery dump with the temperature in tenths of a degree, so battery(455) reads
// as 45.5 °C; the fixed voltage 4100 and the level come back as voltageMv and level in each stress
// sample.
std::string battery(int temperature, int level = 80) {
    return "Current Battery Service state:\n  level: " + std::to_string(level) +
           "\n  voltage: 4100\n  temperature: " + std::to_string(temperature) + "\n";
}

// A phone with N processors and `timeout`, whose launcher echoes `pids`;
// kills are accepted on the clean-up tools.
void script_stress(Phone& p, const char* processors, const char* pids) {
    // The processor count answers getconf and the path answers command -v. The launcher is matched
    // by its pids= prefix on the test's tools, while kills are answered on the separate clean-up
    // tools, so they are still answered when the run ends badly.
    p.on("getconf _NPROCESSORS_ONLN", processors).on("command -v timeout", "/system/bin/timeout\n");
    p.tools.on(std::string(shell) + "pids=*", pids);
    p.cleanup.on(std::string(shell) + "kill -TERM*", "");
}

// Expected clean-up calls: one kill per pid, in launch order. The trailing || true keeps a worker
// that already exited from failing its kill.
std::vector<std::string> kills_of(const std::vector<std::string>& pids) {
    std::vector<std::string> out;
    for (const auto& pid : pids) out.push_back("kill -TERM " + pid + " 2>/dev/null || true");
    return out;
}

// 45.5 and 45.0 are both refused, while 44.9 starts in the next test. A temperature that is not a
// number, or a dump with none at all, gives null evidence. In every case the battery read is the
// only shell call, so no worker is launched.
TEST(Stress, TooHotOrUnreadableDoesNotStart) {
    for (auto [dump, temperature] : {std::pair<std::string, json>{battery(455), 45.5}, {battery(450), 45.0},
                                     {"temperature: hot\n", nullptr}, {"level: 3\n", nullptr}}) {
        Phone p;
        p.on("dumpsys battery", dump);
        auto got = p.run_test("stress");
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->status, "unavailable");
        EXPECT_EQ(got->evidence, (json{{"temperatureC", temperature}}));
        EXPECT_EQ(p.shell_calls().size(), 1u);
    }
}

// Two processors give two workers. Thirty samples ending at second 60 mean one reading every two
// seconds, all served by the single 44.9 dump, and the pauses add up to exactly sixty seconds.
TEST(Stress, RunsSixtySecondsAndStopsEveryWorker) {
    Phone p;
    p.on("dumpsys battery", battery(449));
    script_stress(p, "2\n", " 4242 4243\n");
    auto got = p.run_test("stress");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->status, "ok");
    EXPECT_EQ(got->evidence["workers"], 2);
    EXPECT_EQ(got->evidence["stoppedByTemperature"], false);
    ASSERT_EQ(got->evidence["samples"].size(), 30u);
    EXPECT_EQ(got->evidence["samples"][29],
              (json{{"seconds", 60}, {"temperatureC", 44.9}, {"level", 80}, {"voltageMv", 4100}}));
    EXPECT_EQ(p.pauses.slept, 60s);
    // Index 3 is the launcher, after the battery read, getconf and command -v. It loops once per
    // processor, starts each busy shell under timeout 60 with its streams detached, backgrounds
    // it, appends its pid and echoes the list.
    EXPECT_EQ(p.shell_calls()[3],
              "pids=''; i=0; while [ $i -lt 2 ]; do timeout 60 sh -c 'while :; do :; done' </dev/null >/dev/null 2>&1 & "
              "pids=\"$pids $!\"; i=$((i+1)); done; echo \"$pids\"");
    EXPECT_EQ(p.cleanup_shell_calls(), kills_of({"4242", "4243"}));
}

TEST(Stress, StopsAndFailuresStillKillTheWorkers) {
    struct Case {
        const char* name;
        const char* processors;
        const char* pids;
        std::vector<std::string> samples;   // dumps after the first
        // -1 in the cases that are not cancelled; 25 raises the cancel at that sleep.
        int cancel_at_sleep;
        std::expected<std::size_t, std::string> outcome;   // samples kept, or the sentence
        std::vector<std::string> killed;
    };
    // In the hot case, four 30.0 readings and then 48.0 stop the load after five samples, at
    // second 10. Seven pids for eight processors is a failure, yet all seven are killed. A dump
    // without a temperature ends the run with an error. A cancel in a wait returns the cancel
    // sentence.
    const Case cases[] = {
        {"hot at second 10", "2", "11 12", {battery(300), battery(300), battery(300), battery(300), battery(480)}, -1,
         5u, {"11", "12"}},
        {"seven of eight", "8", "21 22 23 24 25 26 27", {}, -1,
         std::unexpected("O Android não confirmou todos os processos de carga. Os processos têm limite de 60 segundos."),
         {"21", "22", "23", "24", "25", "26", "27"}},
        {"temperature lost", "1", "31", {battery(300), "level: 80\n"}, -1,
         std::unexpected("A temperatura deixou de ser informada; teste interrompido."), {"31"}},
        {"cancelled in a wait", "2", "41 42", {battery(300)}, 25, std::unexpected(cancelled), {"41", "42"}},
    };
    for (const auto& c : cases) {
        Phone p;
        // The first answer is the pre-start check at 30.0; the case's dumps follow as the readings
        // taken during the load.
        p.on("dumpsys battery", battery(300));
        for (const auto& s : c.samples) p.on("dumpsys battery", s);
        script_stress(p, c.processors, c.pids);
        p.pauses.cancel_at_sleep = c.cancel_at_sleep;
        auto got = p.run_test("stress");
        // Only the hot case carries a sample count; the other cases expect their exact sentence as
        // the whole result.
        if (c.outcome) {
            ASSERT_TRUE(got) << c.name << ": " << got.error();
            EXPECT_EQ(got->status, "attention") << c.name;
            EXPECT_EQ(got->evidence["stoppedByTemperature"], true);
            EXPECT_EQ(got->evidence["samples"].size(), *c.outcome) << c.name;
            EXPECT_EQ(got->evidence["samples"].back()["temperatureC"], 48.0);
        } else {
            EXPECT_EQ(got, std::unexpected(c.outcome.error())) << c.name;
        }
        // Checked for every case, including the failures and the cancel, so each started worker is
        // killed however the run ends.
        EXPECT_EQ(p.cleanup_shell_calls(), kills_of(c.killed)) << c.name;
    }
}

// 0 and 33 processors and the text 4;reboot are refused, as is a timeout lookup that prints only
// blanks. None of them may reach the launcher or make any clean-up call.
TEST(Stress, RefusedBeforeAnyWorkerStarts) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"0", "/system/bin/timeout", "Número de processadores indisponível."},
        {"33", "/system/bin/timeout", "Número de processadores indisponível."},
        {"4;reboot", "/system/bin/timeout", "Número de processadores indisponível."},
        {"4", "  \n", "O Android não oferece limite de tempo para o teste de carga."},
    };
    for (const auto& [processors, timeout, message] : cases) {
        Phone p;
        p.on("dumpsys battery", battery(300)).on("getconf _NPROCESSORS_ONLN", processors).on("command -v timeout", timeout);
        EXPECT_EQ(p.run_test("stress"), std::unexpected(std::string(message))) << processors;
        for (const auto& call : p.shell_calls()) EXPECT_FALSE(call.starts_with("pids=")) << processors;
        EXPECT_TRUE(p.cleanup.calls.empty());
    }
    // A run that does launch, but whose kill fails on the clean-up tools, ends with an error
    // instead of a verdict.
    Phone p;
    p.on("dumpsys battery", battery(300));
    script_stress(p, "1", "77\n");
    // Swaps the kill answer that script_stress scripted for a failure.
    p.cleanup.replace(std::string(shell) + "kill -TERM*", ScriptedPhone::Answer(std::unexpected(std::string("x"))));
    EXPECT_EQ(p.run_test("stress"), std::unexpected(std::string("Não foi possível confirmar o encerramento da carga. Os "
                                                           "processos possuem limite próprio de 60 segundos.")));
}

// Health 2 with no temperature is the only ok battery case: 46.0 or -1.5 °C flags it, health 3
// flags it even at 25.0, and health 1 is unavailable. For usb_charge, mA, uA and µA currents
// convert to mA, so 1200000 uA is 1200.0; 90 mA flags while 450 does not. Without a current line
// the sysfs file is read as microamps (-350000 is -350.0). An amp unit falls through to that file,
// and an unreadable file makes the result unavailable.
TEST(BatteryAndCharge, Verdicts) {
    struct Case {
        const char* test;
        std::vector<std::string> dumps;
        const char* sysfs;   // nullptr: the file is not read
        const char* status;
        json evidence;
    };
    // Level 50 keeps these cases away from the full-battery handling.
    const std::string powered = "  USB powered: true\n  level: 50\n";
    const Case cases[] = {
        {"battery", {"health: 2\ntemperature: 460\n"}, nullptr, "attention", {{"health", 2}, {"temperatureC", 46.0}}},
        {"battery", {"health: 2\n"}, nullptr, "ok", {{"health", 2}, {"temperatureC", nullptr}}},
        {"battery", {"health: 2\ntemperature: -15\n"}, nullptr, "attention", {{"health", 2}, {"temperatureC", -1.5}}},
        {"battery", {"health: 3\ntemperature: 250\n"}, nullptr, "attention", {{"health", 3}, {"temperatureC", 25.0}}},
        {"battery", {"health: 1\n"}, nullptr, "unavailable", json::object()},
        {"usb_charge", {"USB powered: false\n"}, nullptr, "attention", json::object()},
        {"usb_charge", {"level: 50\n"}, nullptr, "unavailable", json::object()},
        {"usb_charge", {powered, powered + "  current now: 450 mA\n"}, nullptr, "ok", {{"currentMa", 450.0}, {"samples", 6}}},
        {"usb_charge", {powered, powered + "  current now: 1200000 uA\n"}, nullptr, "ok", {{"currentMa", 1200.0}, {"samples", 6}}},
        {"usb_charge", {powered, powered + "  current now: 90000 \u00b5A\n"}, nullptr, "attention", {{"currentMa", 90.0}, {"samples", 6}}},
        {"usb_charge", {powered, powered}, "-350000\n", "attention", {{"currentMa", -350.0}, {"samples", 6}}},
        {"usb_charge", {powered, powered + "  current now: 12 A\n"}, "oops", "unavailable", {{"usbPowered", true}}},
        {"usb_charge", {"USB powered: true\nlevel: 100\n", "current now: 5 mA\n"}, nullptr, "ok", {{"currentMa", 5.0}, {"samples", 6}}},
    };
    for (const auto& c : cases) {
        Phone p;
        for (const auto& d : c.dumps) p.on("dumpsys battery", d);
        if (c.sysfs) p.on("cat /sys/class/power_supply/battery/current_now", c.sysfs);
        auto got = p.run_test(c.test);
        ASSERT_TRUE(got) << c.dumps.back() << got.error();
        EXPECT_EQ(got->status, c.status) << c.dumps.back();
        EXPECT_EQ(got->evidence, c.evidence) << c.dumps.back();
        // With a single dump the run stops after the first read: no USB power, or an unknown power
        // state, never starts the six samples.
        if (std::string(c.test) == "usb_charge" && c.dumps.size() == 1)
            EXPECT_EQ(p.shell_calls().size(), 1u) << "no readings without USB power";
    }
    // Level 99 with only 5 mA still gets the note to repeat the test at a lower charge.
    Phone full;
    full.on("dumpsys battery", "USB powered: true\nlevel: 99\n").on("dumpsys battery", "current now: 5 mA\n");
    EXPECT_EQ(full.run_test("usb_charge")->note, "Bateria cheia; repita com carga mais baixa para medir.");
}

// ---- radios

struct RadioCase {
    const char* name;
    const char* test;
    std::vector<std::string> statuses;           // the test's own status reads, in order
    std::vector<std::string> restore_statuses;   // read on the clean-up tools
    const char* status;                          // nullptr: a failure
    json evidence;
    std::vector<std::string> sent;               // switch commands on the test's tools
    // Status reads the restore makes after its disable; zero means no restore runs at all, as when
    // the radio was already on.
    std::size_t restore_reads;
};

// Bluetooth that is already on is left alone. NFC passes through TURNING_ON before ON. A restore
// that keeps reading ON gives up after 16 reads with restored false. Bluetooth that stays OFF gets
// attention. Wi-Fi scans and counts one network. An unreadable Wi-Fi state stops before anything
// is switched.
TEST(Radios, EachRadioSwitchedOnAndBack) {
    const std::string wifi_line = "  aa:bb:cc:dd:ee:ff  2437  -51  1,5  [WPA2-PSK]  home\n";
    const RadioCase cases[] = {
        {"bluetooth already on", "bluetooth", {"state: ON\n"}, {}, "ok", {{"enabled", true}}, {}, 0},
        {"nfc switched on and back", "nfc", {"mState=OFF\n", "mState=TURNING_ON\n", "mState=ON\n"}, {"mState=OFF\n"},
         "ok", {{"enabled", true}}, {"svc nfc enable"}, 1},
        {"nfc never reads off again", "nfc", {"mState=OFF\n", "mState=ON\n"}, {"mState=ON\n"}, "attention",
         {{"restored", false}}, {"svc nfc enable"}, 16},
        {"bluetooth does not turn on", "bluetooth", {"state: OFF\n"}, {"state: OFF\n"}, "attention",
         {{"enabled", false}}, {"cmd bluetooth_manager enable"}, 1},
        {"wifi sees a network", "wifi", {"Wifi is disabled\n", "Wifi is enabled\n"}, {"Wifi is disabled\n"}, "ok",
         {{"networks", 1}}, {"svc wifi enable", "cmd wifi start-scan"}, 1},
        {"wifi status unreadable", "wifi", {"Wifi is sleepy\n"}, {}, nullptr, json(), {}, 0},
    };
    for (const auto& c : cases) {
        Phone p;
        // Each radio's status command; the same key is scripted on both the test's side and the
        // clean-up side.
        const auto commands = std::string(c.test) == "wifi" ? "cmd wifi status"
                              : std::string(c.test) == "nfc" ? "dumpsys nfc"
                                                              : "dumpsys bluetooth_manager";
        for (const auto& s : c.statuses) p.on(commands, s);
        for (const auto& s : c.restore_statuses) p.on_cleanup(commands, s);
        p.tools.on(std::string(shell) + "svc *", "").on(std::string(shell) + "cmd bluetooth_manager *", "");
        // The first scan listing is empty and the second holds wifi_line, so the run must read the
        // results again to count the network.
        p.on("cmd wifi start-scan", "").on("cmd wifi list-scan-results", "").on("cmd wifi list-scan-results", wifi_line);
        p.cleanup.on(std::string(shell) + "svc *", "").on(std::string(shell) + "cmd bluetooth_manager *", "");
        auto got = p.run_test(c.test);
        // A null status means the original state could not be read: the status read is the only
        // call, and nothing is switched.
        if (!c.status) {
            EXPECT_EQ(got, std::unexpected(std::string("Estado original indisponível; faça a conferência manual.")));
            EXPECT_EQ(p.shell_calls().size(), 1u);
            continue;
        }
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        EXPECT_EQ(got->status, c.status) << c.name;
        EXPECT_EQ(got->evidence, c.evidence) << c.name;
        std::vector<std::string> sent;
        // Keeps the svc calls, calls ending in enable and the scan trigger, in order: the calls
        // that change a radio.
        for (const auto& call : p.shell_calls())
            if (call.starts_with("svc") || call.ends_with("enable") || call == "cmd wifi start-scan") sent.push_back(call);
        EXPECT_EQ(sent, c.sent) << c.name;
        const auto restore = p.cleanup_shell_calls();
        // A restore is one disable followed by restore_reads status reads.
        EXPECT_EQ(restore.size(), c.restore_reads ? c.restore_reads + 1 : 0u) << c.name;
        if (c.restore_reads) EXPECT_TRUE(restore.front().ends_with("disable")) << c.name;
    }
}

// Wi-Fi with no usable scan line, and a bluetooth run cancelled midway, both still switch their
// radio back off on the clean-up tools.
TEST(Radios, WifiWithoutRecentNetworksAndACancelStillSwitchesOff) {
    Phone p;
    p.on("cmd wifi status", "Wifi is disabled\n").on("cmd wifi status", "Wifi is enabled\n");
    p.on("svc wifi enable", "").on("cmd wifi start-scan", "");
    // Too old for every attempt, or not a network line at all.
    p.on("cmd wifi list-scan-results", "BSSID Frequency RSSI Age(sec) Flags SSID\n"
                                       "  aa:bb:cc:dd:ee:ff 2437 -51 13,0 [ESS] far\n  aa:bb:cc:dd:ee 2437 -51 1.0 x\n");
    p.on_cleanup("svc wifi disable", "").on_cleanup("cmd wifi status", "Wifi is disabled\n");
    auto got = p.run_test("wifi");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->to_json(), (json{{"status", "attention"},
                                    {"note", "Wi-Fi ativou, mas a busca recente foi inconclusiva. Confira as redes no celular."},
                                    {"evidence", {{"networks", 0}}}}));
    // The restore reads the status once, sees it disabled and stops.
    EXPECT_EQ(p.cleanup_shell_calls(), (std::vector<std::string>{"svc wifi disable", "cmd wifi status"}));

    Phone q;
    q.on("dumpsys bluetooth_manager", "state: OFF\n").on("cmd bluetooth_manager enable", "");
    q.on_cleanup("cmd bluetooth_manager disable", "").on_cleanup("dumpsys bluetooth_manager", "state: ON\n");
    q.on_cleanup("dumpsys bluetooth_manager", "state: OFF\n");
    // The cancel lands at the third pause, while the run waits for bluetooth to come on.
    q.pauses.cancel_at_sleep = 3;
    EXPECT_EQ(q.run_test("bluetooth"), std::unexpected(std::string(cancelled)));
    // Clean-up still disables and then polls until the state reads OFF: ON on the first read, OFF
    // on the second.
    EXPECT_EQ(q.cleanup_shell_calls(), (std::vector<std::string>{"cmd bluetooth_manager disable",
                                                                 "dumpsys bluetooth_manager", "dumpsys bluetooth_manager"}));
    EXPECT_EQ(q.pauses.count, 3 + 1);   // the restore's pause ignores the raised flag
}

} // namespace
} // namespace vade
