/*
 * Runs the hardware autotests against a scripted phone. The groups cover the text readers that
 * pull values, key presses and radio states out of shell output, the probe checks, event captures
 * and cancellable waits, and the hardware_auto entry point. They also cover the brightness test,
 * which changes phone settings and must restore them through the clean-up tools, and the read-only
 * SIM, headphone and fingerprint tests. Each case builds a fresh Phone and scripts the shell
 * answers. It then checks the outcome, the exact commands sent, the pauses counted and the
 * clean-up log. Pauses never wait; they only add up durations and may raise the cancel flag at a
 * chosen sleep.
 */
#include "android/auto_tests.h"

#include <cmath>

#include <gtest/gtest.h>

#include "android/autotest_phone.h"
#include "base/white_space.h"

namespace vade {
namespace {

using namespace std::chrono_literals;
using testing::adb_list;
using testing::fastboot_list;
using testing::listed;
using testing::not_listed;
using testing::phone;
using testing::ScriptedPhone;
using testing::shell;
using testing::Phone;

// Every cancelled run returns this sentence, so the cancellation cases below compare against it.
constexpr const char* cancelled = "Autoteste cancelado.";

// ---- readers

TEST(AutotestReaders, DumpValuesAndNumbers) {
    // Keys appear in mixed case with padding around the value, one key uses "=" instead of a
    // colon, and one key ends with nothing after its colon.
    const char* dump = "Current Battery Service state:\n   LEVEL: 87  \n  level : 5\n  status= 2\n  state:\n";
    // The key match ignores case and the value is trimmed, so "   LEVEL: 87  " yields "87".
    EXPECT_EQ(find_dump_value(dump, "level"), "87");
    // A key followed by "=" is not a dump value, so "status= 2" is not found.
    EXPECT_EQ(find_dump_value(dump, "status"), std::nullopt);
    // A key with nothing after its colon gives an empty string rather than no value.
    EXPECT_EQ(find_dump_value(dump, "state"), "");
    // Neither "level : 87" nor "level = 87" yields a value here.
    EXPECT_EQ(find_dump_value("level : 87\nlevel = 87\n", "level"), std::nullopt);
    // A listed label followed by FAILED counts as a reported failure.
    EXPECT_TRUE(reports_failure("Module Test: FAILED\n", {"Calibration", "Module Test"}));
    // A lower-case "pass" does not count, and neither does a failure line whose label is not in
    // the list.
    EXPECT_FALSE(reports_failure("Module Test: pass\nFailures: 3\n", {"Module Test"}));

    // Tokens split on spaces and newlines; 0, 1, negatives and non-numbers are dropped, while
    // "+45" is kept as 45.
    EXPECT_EQ(parse_pid_list("123 1 0 +45 abc\n-7"), (std::vector<std::uint32_t>{123, 45}));
    // The whole string must be a number with at most one sign. An empty string, a lone sign, a
    // double sign, trailing letters or a leading space all give no value.
    const std::pair<const char*, std::optional<double>> floats[] = {
        {"+36.5", 36.5}, {"-350000", -350000}, {"1e3", 1000}, {"", std::nullopt}, {"+", std::nullopt},
        {"+-1", std::nullopt}, {"12a", std::nullopt}, {" 1", std::nullopt}};
    for (const auto& [text, want] : floats) EXPECT_EQ(parse_f64_text(text), want) << text;
    // The parser lets infinity and NaN through, so they are accepted values and not failures.
    EXPECT_TRUE(std::isinf(*parse_f64_text("inf")));
    EXPECT_TRUE(std::isnan(*parse_f64_text("nan")));
}

TEST(AutotestReaders, EventsAndRadioStates) {
    // Only keys in this list are ever reported.
    const std::vector<std::string> keys{"KEY_POWER", "KEY_VOLUMEUP", "KEY_VOLUMEDOWN"};
    // A release (UP) is not a press, so nothing is reported.
    EXPECT_EQ(parse_key_events("EV_KEY KEY_POWER UP\n", keys), std::vector<std::string>{});
    // The result follows the order of the keys list and not the capture, and KEY_POWER pressed
    // twice appears once.
    EXPECT_EQ(parse_key_events("/dev/input/event0: EV_KEY KEY_VOLUMEDOWN DOWN\n"
                               "/dev/input/event0: EV_KEY KEY_POWER DOWN\nEV_KEY KEY_POWER DOWN\n",
                               keys),
              (std::vector<std::string>{"KEY_POWER", "KEY_VOLUMEDOWN"}));
    // CRLF line ends from the -tt shell still parse, and the later 00000001 value marks an
    // insertion.
    EXPECT_TRUE(detect_headphone_insert("EV_SW SW_HEADPHONE_INSERT 00000000\r\nEV_SW SW_HEADPHONE_INSERT 00000001\r\n"));
    // A value written as 0x1, or a line without EV_SW, does not count as an insertion.
    EXPECT_FALSE(detect_headphone_insert("EV_SW SW_HEADPHONE_INSERT 00000000\nSW_HEADPHONE_INSERT 0x1\n"));

    // Each radio is read in its own service's phrasing and compared case-sensitively, so "on"
    // gives unknown. For nfc, TURNING_ON does not count as ON, and here the ON line wins over the
    // later OFF line.
    const std::tuple<const char*, const char*, RadioState> radios[] = {
        {"bluetooth", "  state: ON\n", RadioState::on},
        {"bluetooth", "state: on\n", RadioState::unknown},
        {"bluetooth", "state: OFF\n", RadioState::off},
        {"wifi", "Wifi is enabled\n", RadioState::on},
        {"wifi", "Wifi is disabled\n", RadioState::off},
        {"wifi", "", RadioState::unknown},
        {"nfc", "mState=TURNING_ON\n  mState=ON\nmState=OFF\n", RadioState::on},
        {"nfc", "mState=off\n", RadioState::unknown},
    };
    for (const auto& [test, out, want] : radios) EXPECT_EQ(parse_radio_state(test, out), want) << test << out;
}

// ---- probes and the runner

TEST(AutotestProbes, RefusalsCapturesAndWaits) {
    // Each of these refusal markers turns the probe output into the probe_unavailable sentence.
    for (const char* text : {"Error: unknown service", "java.lang.SecurityException: x", "Permission denied",
                             "cmd: Can't find service: wifi not found", "Operation not permitted"})
        EXPECT_EQ(check_probe_output(text), std::unexpected(std::string(probe_unavailable))) << text;
    // Output without a refusal marker comes back unchanged.
    EXPECT_EQ(check_probe_output("Level: 5"), "Level: 5");

    // The capture runs under a 12-second timeout. Exit code 124 (timeout killed the command) is a
    // normal end like 0, while any other code means the capture failed.
    for (auto [code, ok] : {std::pair{0, true}, {124, true}, {1, false}}) {
        Phone p;
        // Power comes on stdout and volume up on stderr; both are detected, which shows the two
        // streams are read together.
        p.tools.on("adb -t 3 shell -tt timeout 12 getevent -l", "EV_KEY KEY_POWER DOWN\n", code, "EV_KEY KEY_VOLUMEUP DOWN\n");
        auto got = p.run_test("buttons");
        // The tool limit is the 12-second capture plus 5: 17. The headphone test shows the same
        // margin with 30 and 35.
        EXPECT_EQ(p.tools.timeouts.back(), 17u);
        if (!ok) {
            EXPECT_EQ(got, std::unexpected(std::string(event_capture_unavailable)));
            continue;
        }
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->status, "attention");   // stdout and stderr are read together; volume down missing
        EXPECT_EQ(got->evidence["detected"], (json{"KEY_POWER", "KEY_VOLUMEUP"}));
    }

    // Waits are cut into 100 ms sleeps: 1500 ms gives 15, 900 ms gives 9, and 50 ms still takes
    // one sleep.
    for (auto [ms, steps] : {std::pair{1500, 15}, {2500, 25}, {900, 9}, {50, 1}}) {
        Phone p;
        auto job = p.job();
        EXPECT_TRUE(wait_unless_cancelled(AutotestRun{job, phone, p.pauses}, std::chrono::milliseconds(ms)));
        EXPECT_EQ(p.pauses.count, steps);
    }
    Phone p;
    // With the flag already raised, the wait returns the cancellation sentence without a single
    // sleep.
    p.cancel.raise();
    auto job = p.job();
    EXPECT_EQ(wait_unless_cancelled(AutotestRun{job, phone, p.pauses}, 900ms), std::unexpected(std::string(cancelled)));
    EXPECT_EQ(p.pauses.count, 0);
}

TEST(HardwareAuto, UnknownNamesAndAPhoneThatLeaves) {
    // Names match exactly, so upper-case and empty names are unknown. They are refused before any
    // shell command, though the adb device list is still read first.
    for (const char* name : {"torch", "WIFI", ""}) {
        Phone p;
        EXPECT_EQ(hardware_auto(p.job(), phone, name, p.pauses), std::unexpected(std::string(autotest_unknown)));
        EXPECT_TRUE(p.shell_calls().empty()) << name;
        EXPECT_EQ(p.tools.calls.front(), adb_list) << name;
    }
    Phone p;
    p.on("dumpsys battery", "health: 2\ntemperature: 300\n");
    // The first device listing shows the phone and the next does not, so the check after the
    // battery read reports the phone as changed or gone.
    p.tools.replace(adb_list, ScriptedPhone::Answer(ToolOutput{0, listed, ""}));
    p.tools.on(adb_list, not_listed);
    auto got = hardware_auto(p.job(), phone, "battery", p.pauses);
    EXPECT_EQ(got, std::unexpected(std::string("O aparelho mudou ou foi desconectado. Atualize a lista.")));
    EXPECT_EQ(p.shell_calls(), std::vector<std::string>{"dumpsys battery"});

    Phone q;
    q.on("dumpsys battery", "health: 2\ntemperature: 300\n");
    // The temperature of 300 is divided by ten to give 30.0 °C; health passes through as the
    // number 2.
    EXPECT_EQ(hardware_auto(q.job(), phone, "battery", q.pauses),
              (json{{"status", "ok"},
                    {"note", "Saúde informada pelo Android; não mede a capacidade real da bateria."},
                    {"evidence", {{"health", 2}, {"temperatureC", 30.0}}}}));
}

// ---- brightness: the only test of this group that changes the phone

void script_brightness(Phone& p, const char* mode, const char* level) {
    // Answers the two settings reads with the given text. It accepts any settings put, key event
    // or set-brightness during the run, and any settings put on the clean-up tools.
    p.on("settings get system screen_brightness_mode", mode).on("settings get system screen_brightness", level);
    p.tools.on(std::string(shell) + "settings put*", "").on(std::string(shell) + "input keyevent*", "");
    p.tools.on(std::string(shell) + "cmd display set-brightness*", "");
    p.cleanup.on(std::string(shell) + "settings put*", "");
}

TEST(Brightness, SweepsAndPutsBothSettingsBack) {
    Phone p;
    script_brightness(p, "1\n", "128\n");
    auto got = p.run_test("brightness");
    ASSERT_TRUE(got) << got.error();
    // Seven brightness steps at 900 ms each give the reported 6300 ms, the same total the pauses
    // count.
    EXPECT_EQ(got->to_json(),
              (json{{"status", "untested"},
                    {"note", "Brilho variado do mínimo ao máximo. Confira a iluminação e marque o resultado."},
                    {"evidence", {{"steps", 7}, {"durationMs", 6300}}}}));
    // Manual mode (0) is forced before the sweep and the screen is woken. The sweep then climbs
    // 0.02 to 1 and comes back down through 0.5 to 0.02.
    EXPECT_EQ(p.shell_calls(), (std::vector<std::string>{
                                   "settings get system screen_brightness_mode", "settings get system screen_brightness",
                                   "settings put system screen_brightness_mode 0", "input keyevent KEYCODE_WAKEUP",
                                   "input keyevent KEYCODE_SHIFT_LEFT", "cmd display set-brightness 0.02",
                                   "cmd display set-brightness 0.25", "cmd display set-brightness 0.5",
                                   "cmd display set-brightness 0.75", "cmd display set-brightness 1",
                                   "cmd display set-brightness 0.5", "cmd display set-brightness 0.02"}));
    // The restore runs on the clean-up tools, level first and then mode, with the values exactly
    // as read before the sweep.
    EXPECT_EQ(p.cleanup_shell_calls(), (std::vector<std::string>{"settings put system screen_brightness 128",
                                                                 "settings put system screen_brightness_mode 1"}));
    EXPECT_EQ(p.pauses.slept, 6300ms);
}

TEST(Brightness, CancelInTheThirdPauseStillRestores) {
    Phone p;
    // The mode comes without a newline and the level as "+40"; the restore below writes 40.
    script_brightness(p, "0", "+40");
    p.pauses.cancel_at_sleep = 9 * 2 + 1;   // the first step of the third pause
    EXPECT_EQ(p.run_test("brightness"), std::unexpected(std::string(cancelled)));
    // After two full pauses the third step (0.5) had been sent, and no further step follows the
    // cancellation.
    EXPECT_EQ(p.shell_calls().back(), "cmd display set-brightness 0.5");
    // The clean-up log: the phone checked on the fresh flag, then both settings back.
    EXPECT_EQ(p.cleanup.calls,
              (std::vector<std::string>{adb_list, fastboot_list, std::string(shell) + "settings put system screen_brightness 40",
                                        adb_list, fastboot_list,
                                        std::string(shell) + "settings put system screen_brightness_mode 0"}));
}

TEST(Brightness, UnreadableSettingsChangeNothingAndAFailedRestoreIsSaid) {
    // A "null" level gets its own sentence. A null mode, a level above 65535 and a mode with extra
    // text are all refused as an unreadable original setting.
    const std::tuple<const char*, const char*, const char*> refused[] = {
        {"1", "null", "Brilho original indisponível; configuração preservada."},
        {"null", "128", "Configuração original de brilho indisponível."},
        {"1", "65536", "Configuração original de brilho indisponível."},
        {"1;reboot", "128", "Configuração original de brilho indisponível."},
    };
    for (const auto& [mode, level, message] : refused) {
        Phone p;
    script_brightness(p, mode, level);
        EXPECT_EQ(p.run_test("brightness"), std::unexpected(std::string(message))) << mode << level;
        // Only the two reads were sent: nothing was changed, so nothing needs restoring.
        EXPECT_EQ(p.shell_calls().size(), 2u);
        EXPECT_TRUE(p.cleanup.calls.empty());
    }
    Phone p;
    script_brightness(p, "1", "65535");
    // 65535 is accepted as a level, but putting it back fails with exit code 255.
    p.cleanup.replace(std::string(shell) + "settings put system screen_brightness 65535",
                      ScriptedPhone::Answer(ToolOutput{255, "", ""}));
    // A failed restore replaces the sweep's result with this sentence.
    EXPECT_EQ(p.run_test("brightness"),
              std::unexpected(std::string("Não foi possível restaurar o brilho. Confira a configuração no aparelho.")));
    EXPECT_EQ(p.cleanup_shell_calls().size(), 2u);   // the mode is still put back
}

// ---- the reading tests of this group

TEST(ReadingTests, SimPolls) {
    struct Case {
        std::vector<std::string> states;
        const char* status;
        std::size_t polls;
    };
    // READY anywhere in a comma list is ok. NOT_READY keeps polling until LOADED. CARD_IO_ERROR is
    // at once attention. An empty state polls 31 times and ends unavailable, and PIN_REQUIRED also
    // polls 31 times but ends attention.
    const Case cases[] = {
        {{"ABSENT,READY\n"}, "ok", 1},
        {{"NOT_READY", "LOADED"}, "ok", 2},
        {{"CARD_IO_ERROR"}, "attention", 1},
        {{""}, "unavailable", 31},
        {{"PIN_REQUIRED"}, "attention", 31},
    };
    for (const auto& c : cases) {
        Phone p;
        // With a single scripted answer, that answer serves every later poll.
        for (const auto& s : c.states) p.on("getprop gsm.sim.state", s);
        auto got = p.run_test("sim");
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->status, c.status) << c.states.back();
        EXPECT_EQ(p.shell_calls().size(), c.polls) << c.states.back();
        // Each gap between polls is 1500 ms, so 31 polls sleep 30 × 1500 = 45000 ms.
        EXPECT_EQ(p.pauses.slept, std::chrono::milliseconds(1500 * (c.polls - 1)));
        // The evidence keeps only the trimmed last state read.
        EXPECT_EQ(got->evidence, (json{{"simState", std::string(trim_white_space(c.states.back()))}}));
    }
    Phone p;
    p.on("getprop gsm.sim.state", "");
    // With 15 sleeps per 1500 ms pause, sleep 20 falls inside the second pause.
    p.pauses.cancel_at_sleep = 20;
    EXPECT_EQ(p.run_test("sim"), std::unexpected(std::string(cancelled)));
}

TEST(ReadingTests, HeadphoneJack) {
    // The jack's switch belongs to /dev/input/event5, so the capture below watches that device
    // only.
    const char* listing =
        "add device 1: /dev/input/event2\n  name: \"gpio-keys\"\n    KEY (0001): KEY_POWER\n"
        "add device 2: /dev/input/event5\n  name: \"jack\"\n    SW  (0005): SW_HEADPHONE_INSERT SW_MICROPHONE_INSERT\n";
    const std::string capture = "adb -t 3 shell -tt timeout 30 getevent -l /dev/input/event5";
    {
        Phone p;
        p.on("getevent -p", listing);
        p.tools.on(capture, "EV_SW SW_HEADPHONE_INSERT 00000001\n", 124);
        auto got = p.run_test("headphone");
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->status, "ok");
        EXPECT_EQ(got->evidence, (json{{"inserted", true}}));
        // The 30-second capture gets a tool limit of 35.
        EXPECT_EQ(p.tools.timeouts.back(), 35u);
    }
    {
        Phone p;
        p.on("getevent -p", listing);
        // A capture that ends by timeout with nothing in it still gives a result, with no
        // insertion.
        p.tools.on(capture, "", 124);
        EXPECT_EQ(p.run_test("headphone")->evidence, (json{{"inserted", false}}));
    }
    // No jack, or a device name the workbench will not send back to the phone.
    for (const char* odd : {"add device 1: /dev/input/event2\n", "add device 1: /dev/input/event2;reboot\n  SW_HEADPHONE_INSERT\n",
                            "SW_HEADPHONE_INSERT\nadd device 1: /dev/input/event2\n"}) {
        // These listings have no switch, have a device path with extra text, or list the switch
        // before any device.
        Phone p;
        p.on("getevent -p", odd);
        auto got = p.run_test("headphone");
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->status, "unavailable") << odd;
        EXPECT_EQ(got->evidence, json::object());
        // Only the listing ran; no capture was started.
        EXPECT_EQ(p.shell_calls().size(), 1u);
    }
}

TEST(ReadingTests, Fingerprint) {
    const char* feature = "feature:android.hardware.camera\n  feature:android.hardware.fingerprint\n";
    struct Case {
        const char* dump;
        const char* status;
        bool responding, failure;
    };
    // Zero HAL deaths is ok. A failed calibration or any HAL death is a reported failure. A dump
    // with none of the known lines means the sensor is not responding.
    const Case cases[] = {
        {"Fingerprint Manager\nHAL deaths since last reboot: 0\n", "ok", true, false},
        {"{\"service\": x}\nCalibration: failed\n", "attention", true, true},
        {"sensorId: 1\nHAL deaths since last reboot: 2\n", "attention", true, true},
        {"nothing known\n", "unavailable", false, false},
    };
    for (const auto& c : cases) {
        Phone p;
        p.on("pm list features", feature).on("dumpsys fingerprint", c.dump);
        auto got = p.run_test("fingerprint");
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->status, c.status) << c.dump;
        EXPECT_EQ(got->evidence, (json{{"responding", c.responding}, {"reportedFailure", c.failure}})) << c.dump;
    }
    Phone p;
    // Without the fingerprint feature, the dump is never requested.
    p.on("pm list features", "feature:android.hardware.camera\n");
    EXPECT_EQ(p.run_test("fingerprint")->status, "unavailable");
    EXPECT_EQ(p.shell_calls(), std::vector<std::string>{"pm list features"});
}

} // namespace
} // namespace vade
