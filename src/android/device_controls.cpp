/*
 * Turns a requested AndroidControlAction into shell commands on the phone through adb and reports
 * whether Android accepted one of them. control_commands gives an ordered list of alternatives for
 * each action. android_control tries them in that order, skips any the phone refuses, and stops at
 * the first accepted one after checking the target again. For the OEM test menu, the command is
 * built at run time from the phone's manufacturer property, matched against a fixed table of
 * components. Acceptance only means the command ran without a refusal sign, and the message asks
 * the user to check the phone.
 */
#include "android/device_controls.h"

#include <array>

#include "android/android_target.h"
#include "base/ascii.h"

namespace vade {
namespace {

constexpr const char* accepted = "Comando aceito pelo Android. Confira o resultado no aparelho e registre a observação.";
constexpr const char* not_accepted = "O aparelho não aceitou esta ação por ADB. Use a conferência manual na tela.";
constexpr const char* no_oem_menu = "Use os testes guiados. Este fabricante não tem um menu OEM cadastrado.";

// Searched case-sensitively in each output.
constexpr std::array<std::string_view, 6> refusal_words = {
    "Error:", "Exception", "Permission Denial", "not found", "Unknown command", "unable to resolve",
};

// A non-zero exit, or any refusal word in stdout or stderr, marks the command refused, so the next
// alternative is tried.
bool refused(const ToolOutput& out) {
    if (out.code != 0) return true;
    for (auto word : refusal_words)
        if (out.stdout.find(word) != std::string::npos || out.stderr.find(word) != std::string::npos) return true;
    return false;
}

using Args = std::vector<std::string>;

Args start_action(const char* action) { return {"am", "start", "-a", action}; }
Args camera(const char* facing) {
    return {"am", "start", "-a", "android.media.action.STILL_IMAGE_CAMERA", "--ei",
            "android.intent.extras.CAMERA_FACING", facing};
}

} // namespace

std::vector<std::vector<std::string>> control_commands(AndroidControlAction action) {
    using A = AndroidControlAction;
    switch (action) {
    case A::wifi_on: return {{"svc", "wifi", "enable"}};
    case A::wifi_off: return {{"svc", "wifi", "disable"}};
    // Alternatives are tried in order, and the second runs only when the first is refused.
    case A::bluetooth_on: return {{"cmd", "bluetooth_manager", "enable"}, {"svc", "bluetooth", "enable"}};
    case A::bluetooth_off: return {{"cmd", "bluetooth_manager", "disable"}, {"svc", "bluetooth", "disable"}};
    case A::torch_on: return {{"cmd", "flashlight", "set", "true"}, {"cmd", "torch", "on"}};
    case A::torch_off: return {{"cmd", "flashlight", "set", "false"}, {"cmd", "torch", "off"}};
    case A::vibrate:
        return {{"cmd", "vibrator_manager", "synced", "-f", "oneshot", "1000"},
                {"cmd", "vibrator", "vibrate", "-f", "1000"}};
    case A::camera_rear: return {camera("0")};
    case A::camera_front: return {camera("1")};
    case A::nfc_settings: return {start_action("android.settings.NFC_SETTINGS")};
    case A::fingerprint_settings: return {start_action("android.settings.FINGERPRINT_SETTINGS")};
    case A::sim_settings: return {start_action("android.settings.NETWORK_OPERATOR_SETTINGS")};
    case A::usb_settings: return {start_action("android.settings.USB_SETTINGS")};
    case A::battery_settings: return {start_action("android.intent.action.POWER_USAGE_SUMMARY")};
    case A::display_settings: return {start_action("android.settings.DISPLAY_SETTINGS")};
    // Empty here, because android_control builds the OEM command from the manufacturer property.
    case A::oem_tests: return {};
    }
    // Reached only for a value outside the listed enumerators. The empty list then ends in the
    // not-accepted message.
    return {};
}

std::optional<std::string> oem_test_component(std::string_view manufacturer) {
    // The text is lowercased and matched as substrings, so any letter case, and any longer maker
    // text containing a listed word, matches.
    const std::string maker = ascii_lower(manufacturer);
    auto has = [&](const char* word) { return maker.find(word) != std::string::npos; };
    if (has("samsung")) return "com.sec.android.app.hwmoduletest/.HWModuleTest";
    if (has("xiaomi") || has("redmi") || has("poco")) return "com.miui.cit/.CitLauncherActivity";
    if (has("motorola")) return "com.motorola.motocit/.AppMainActivity";
    return std::nullopt;
}

std::expected<json, std::string> android_control(const OutsideTools& tools, const Target& target,
                                                 AndroidControlAction action) {
    if (auto ok = require_android_target(tools, target); !ok) return std::unexpected(ok.error());
    auto candidates = control_commands(action);
    if (action == AndroidControlAction::oem_tests) {
        auto run = run_adb_for_target(tools, target, {"shell", "getprop", "ro.product.manufacturer"},
                                      manufacturer_timeout_seconds);
        if (!run) return std::unexpected(run.error());
        auto maker = check_tool_exit(*run);
        if (!maker) return std::unexpected(maker.error());
        // The maker's text is only matched; what goes to the phone is a fixed component.
        auto component = oem_test_component(*maker);
        if (!component) return std::unexpected(std::string(no_oem_menu));
        // The fixed component replaces the empty candidate list.
        candidates = {{"am", "start", "-n", *component}};
    }
    for (const auto& command : candidates) {
        std::vector<std::string> args{"shell"};
        args.insert(args.end(), command.begin(), command.end());
        auto run = run_adb_for_target(tools, target, args, control_timeout_seconds);
        if (!run) return std::unexpected(run.error());
        if (refused(*run)) continue;
        // The target is checked again after an accepted command, before success is reported.
        if (auto ok = require_android_target(tools, target); !ok) return std::unexpected(ok.error());
        return json{{"message", accepted}};
    }
    // Reached when every alternative was refused.
    return std::unexpected(std::string(not_accepted));
}

} // namespace vade
