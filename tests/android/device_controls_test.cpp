/*
 * Tests android_control, which turns each AndroidControlAction into an adb shell command and may
 * retry through a second command. The result is an accepted message or a sentence for the
 * operator. Each case scripts answers on a ScriptedPhone and checks the result and the exact shell
 * commands sent. Further cases pick the OEM test menu from the manufacturer property and refuse a
 * phone seen only by fastboot.
 */
#include "android/device_controls.h"

#include <gtest/gtest.h>

#include "android/scripted_phone.h"

namespace vade {
namespace {

using testing::phone;
using testing::ScriptedPhone;
using testing::shell;
using A = AndroidControlAction;

constexpr const char* accepted = "Comando aceito pelo Android. Confira o resultado no aparelho e registre a observação.";
constexpr const char* not_accepted = "O aparelho não aceitou esta ação por ADB. Use a conferência manual na tela.";

// Each action's command as adb receives it, accepted at the first try.
TEST(AndroidControl, EachActionsCommand) {
    const std::pair<A, const char*> cases[] = {
        {A::wifi_on, "svc wifi enable"},
        {A::wifi_off, "svc wifi disable"},
        {A::bluetooth_on, "cmd bluetooth_manager enable"},
        {A::bluetooth_off, "cmd bluetooth_manager disable"},
        {A::torch_on, "cmd flashlight set true"},
        {A::torch_off, "cmd flashlight set false"},
        {A::vibrate, "cmd vibrator_manager synced -f oneshot 1000"},
        {A::camera_rear, "am start -a android.media.action.STILL_IMAGE_CAMERA --ei android.intent.extras.CAMERA_FACING 0"},
        {A::camera_front, "am start -a android.media.action.STILL_IMAGE_CAMERA --ei android.intent.extras.CAMERA_FACING 1"},
        {A::nfc_settings, "am start -a android.settings.NFC_SETTINGS"},
        {A::fingerprint_settings, "am start -a android.settings.FINGERPRINT_SETTINGS"},
        {A::sim_settings, "am start -a android.settings.NETWORK_OPERATOR_SETTINGS"},
        {A::usb_settings, "am start -a android.settings.USB_SETTINGS"},
        {A::battery_settings, "am start -a android.intent.action.POWER_USAGE_SUMMARY"},
        {A::display_settings, "am start -a android.settings.DISPLAY_SETTINGS"},
    };
    for (const auto& [action, command] : cases) {
        ScriptedPhone p;
        // The answer text is arbitrary: any output without a refusal marker counts as accepted.
        p.tools.on(shell + std::string(command), "Starting: Intent\n");
        auto got = android_control(p, phone, action);
        ASSERT_TRUE(got) << command << ": " << got.error();
        EXPECT_EQ(*got, (json{{"message", accepted}}));
        EXPECT_EQ(p.shell_calls(), std::vector<std::string>{command});
        // Each device listing is an adb call plus a fastboot call, made once before and once after
        // the command.
        EXPECT_EQ(p.tools.calls.size(), 2u + 1 + 2) << command;   // listed, the command, listed again
    }
}

TEST(AndroidControl, FallbacksAndRefusals) {
    using Answer = ScriptedPhone::Answer;
    struct Case {
        const char* name;
        A action;
        std::vector<std::pair<const char*, Answer>> answers;
        std::expected<std::string, std::string> result;   // accepted message, or the sentence
        std::vector<std::string> sent;
    };
    // "Unknown command" output or a nonzero exit moves to the fallback command. An "Error:" prefix
    // or an exception on stderr is a refusal, and for wifi there is no fallback. A lower-case
    // "error:" is not a refusal. A tool time-out ends at once with its own sentence and no retry.
    const Case cases[] = {
        {"torch unknown command falls back", A::torch_on,
         {{"cmd flashlight set true", ToolOutput{0, "Unknown command: flashlight\n", ""}},
          {"cmd torch on", ToolOutput{0, "", ""}}},
         accepted, {"cmd flashlight set true", "cmd torch on"}},
        {"bluetooth exit 255 falls back", A::bluetooth_off,
         {{"cmd bluetooth_manager disable", ToolOutput{255, "", ""}}, {"svc bluetooth disable", ToolOutput{0, "", ""}}},
         accepted, {"cmd bluetooth_manager disable", "svc bluetooth disable"}},
        {"both refused", A::vibrate,
         {{"cmd vibrator_manager synced -f oneshot 1000", ToolOutput{0, "", "Exception in vibrator"}},
          {"cmd vibrator vibrate -f 1000", ToolOutput{0, "cmd: Can't find service: vibrator not found", ""}}},
         std::unexpected(not_accepted),
         {"cmd vibrator_manager synced -f oneshot 1000", "cmd vibrator vibrate -f 1000"}},
        {"wifi error has no fallback", A::wifi_on, {{"svc wifi enable", ToolOutput{0, "Error: no wifi\n", ""}}},
         std::unexpected(not_accepted), {"svc wifi enable"}},
        {"lower-case error is no refusal", A::wifi_off, {{"svc wifi disable", ToolOutput{0, "error: nothing\n", ""}}},
         accepted, {"svc wifi disable"}},
        {"activity that cannot resolve", A::nfc_settings,
         {{"am start -a android.settings.NFC_SETTINGS", ToolOutput{0, "", "Error: Activity not started, unable to resolve Intent"}}},
         std::unexpected(not_accepted), {"am start -a android.settings.NFC_SETTINGS"}},
        {"time-out ends without fallback", A::bluetooth_on,
         {{"cmd bluetooth_manager enable", std::unexpected(std::string("A ferramenta excedeu o tempo de resposta."))}},
         std::unexpected("A ferramenta excedeu o tempo de resposta."), {"cmd bluetooth_manager enable"}},
    };
    for (const auto& c : cases) {
        ScriptedPhone p;
        for (const auto& [line, answer] : c.answers) p.tools.on(shell + std::string(line), answer);
        auto got = android_control(p, phone, c.action);
        if (c.result) {
            ASSERT_TRUE(got) << c.name << ": " << got.error();
            EXPECT_EQ((*got)["message"], *c.result) << c.name;
        } else {
            EXPECT_EQ(got, std::unexpected(c.result.error())) << c.name;
        }
        EXPECT_EQ(p.shell_calls(), c.sent) << c.name;
    }
}

TEST(AndroidControl, TestMenuByManufacturer) {
    struct Case {
        ToolOutput maker;
        std::optional<std::string> started;
        std::string error;
    };
    // Several manufacturer strings can map to one menu, and text after the name never reaches the
    // am start command. An unknown manufacturer gets the guided-tests sentence. A failing getprop
    // returns the tool's refusal with its exit code.
    const Case cases[] = {
        {{0, "samsung\n", ""}, "com.sec.android.app.hwmoduletest/.HWModuleTest", ""},
        {{0, "Xiaomi\n", ""}, "com.miui.cit/.CitLauncherActivity", ""},
        {{0, "POCO\n", ""}, "com.miui.cit/.CitLauncherActivity", ""},
        {{0, "motorola\n", ""}, "com.motorola.motocit/.AppMainActivity", ""},
        {{0, "Google\n", ""}, std::nullopt, "Use os testes guiados. Este fabricante não tem um menu OEM cadastrado."},
        {{0, "samsung; reboot\n", ""}, "com.sec.android.app.hwmoduletest/.HWModuleTest", ""},
        {{1, "", ""}, std::nullopt,
         "A ferramenta recusou a operação (código 1). Confira cabo, confiança e permissões."},
    };
    for (const auto& c : cases) {
        ScriptedPhone p;
        p.tools.on(std::string(shell) + "getprop ro.product.manufacturer", c.maker);
        if (c.started) p.tools.on(std::string(shell) + "am start -n " + *c.started, "Starting\n");
        auto got = android_control(p, phone, A::oem_tests);
        std::vector<std::string> sent{"getprop ro.product.manufacturer"};
        if (c.started) {
            ASSERT_TRUE(got) << c.maker.stdout << got.error();
            sent.push_back("am start -n " + *c.started);
        } else {
            EXPECT_EQ(got, std::unexpected(c.error)) << c.maker.stdout;
        }
        EXPECT_EQ(p.shell_calls(), sent) << c.maker.stdout;
        // The third tool call is the manufacturer read, after the adb and fastboot listings, and
        // it runs with an 8-second limit.
        EXPECT_EQ(p.tools.timeouts[2], 8u);
    }
}

TEST(AndroidControl, FastbootTargetIsRefused) {
    ScriptedPhone p;
    // The serial shows up only in the fastboot list, so the action is refused with the sentence
    // asking for an ADB device.
    p.tools.replace(testing::fastboot_list, ToolOutput{0, "R58M31ABCDE\tfastboot\n", ""});
    EXPECT_EQ(android_control(p, testing::fastboot_phone, A::wifi_on),
              std::unexpected(std::string("Selecione um aparelho conectado por ADB.")));
}

} // namespace
} // namespace vade
