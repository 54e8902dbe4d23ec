// What the page may ask an Android phone to do: device controls, app
// actions and reboot modes, in their declared order.
#pragma once

namespace vade {

enum class AndroidControlAction {
    wifi_on, wifi_off, bluetooth_on, bluetooth_off, torch_on, torch_off, vibrate, camera_rear,
    camera_front, nfc_settings, fingerprint_settings, sim_settings, usb_settings, battery_settings,
    display_settings, oem_tests,
};
enum class AppAction { details, force_stop, disable, enable, uninstall, deny_overlay, deny_install, revoke_permission };
enum class RebootMode { system, recovery, bootloader, shutdown, edl };

} // namespace vade
