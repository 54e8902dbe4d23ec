// A guided hardware test on a phone: the phone prepared (screen kept on, and
// bright for the screen tests), the loopback server started and reached from
// the phone through adb's reverse forwarding, the page opened in the phone's
// browser; and, however the session ends, the forwarding removed and every
// setting put back as it was read.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "android/guided_test_server.h"
#include "android/hardware_session.h"
#include "base/target.h"
#include "platform/outside_tools.h"

namespace vade {

inline constexpr std::string_view guided_test_invalid = "Teste de hardware inválido.";
inline constexpr std::string_view guided_page_unprepared = "Não foi possível preparar a página de teste.";
inline constexpr std::string_view guided_port_unavailable = "Porta de teste indisponível.";
inline constexpr std::string_view guided_server_unavailable = "Servidor de teste indisponível.";
inline constexpr std::string_view guided_page_not_opened =
    "O Android não conseguiu abrir a página de teste. Confira o navegador instalado.";

// Every name the page knows; the name travels in the page's URL on a phone
// shell line, so nothing else is ever put there.
inline constexpr std::array<std::string_view, 25> guided_test_names = {
    "audio_auto", "vibration_auto", "screen",    "brightness", "touch",       "rear_camera", "front_camera",
    "vibration",  "torch",          "buttons",   "speaker",    "earpiece",    "microphone",  "proximity",
    "wifi",       "bluetooth",      "usb_charge", "battery",   "stress",      "fingerprint", "nfc",
    "headphone",  "sim",            "gyro",      "compass"};
bool is_guided_test_name(std::string_view name);

// A system setting as it was before the test: its key and the text read.
struct SavedSetting {
    std::string key;
    std::string text;   // "null" (unset) or 1 to 10 ASCII digits
    friend bool operator==(const SavedSetting&, const SavedSetting&) = default;
};
// The trimmed text when it is one the clean-up may write back, else nothing.
std::optional<std::string> savable_setting(std::string_view read);

// What the session needs beyond the phone.
struct GuidedTestSetup {
    std::string owner;
    GuidedTestAssetLookup assets;
    HardwareEventSink emit;
    // adb for the clean-up, under a cancel flag of its own: a cancelled
    // operation must still put the phone back.
    std::function<std::unique_ptr<OutsideTools>()> cleanup_tools;
    GuidedTestLimits limits;
};

struct GuidedTestStarted {
    std::shared_ptr<HardwareSession> session;   // its server already listening
    std::vector<std::string> page_command;      // the adb arguments that open the page on the phone
};

// Checks the phone, opens the listener, saves and changes the settings,
// forwards the port and wakes the screen, then starts the server on the
// session's thread. A failure after the forwarding step runs the clean-up.
std::expected<GuidedTestStarted, std::string> start_hardware_test(const OutsideTools& tools, const Target& target,
                                                                  const std::string& test, GuidedTestSetup setup);

std::expected<void, std::string> open_hardware_test_page(const OutsideTools& tools, const Target& target,
                                                         const std::vector<std::string>& page_command);

// Best effort, nothing reported: when the phone is still the one listed,
// the forwarding of `port` is removed and each saved setting put back (or
// deleted when it was unset).
void end_hardware_session(const OutsideTools& tools, const Target& target, std::uint16_t port,
                          const std::vector<SavedSetting>& saved);

} // namespace vade
