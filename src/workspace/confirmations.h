// Every question the workbench asks before it deletes data or changes a phone.
// The texts are fixed; the arms only choose which one and fill its values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "android/phone_actions.h"
#include "platform/dialogs.h"

namespace vade {

struct Confirmation {
    std::string title;
    std::string text;
};

// The dialog every confirmation is shown in: warning kind, "Continuar" accepts.
MessageDialog confirmation_dialog(const Confirmation& c);

Confirmation confirm_record_delete();
Confirmation confirm_android_control(std::string_view serial);
Confirmation confirm_iphone_mode(bool enter, std::string_view serial);
Confirmation confirm_restore_start(bool erase, std::string_view model, std::string_view ecid_hex,
                                   std::string_view ios_version);
Confirmation confirm_restore_stop();
// The name an app action goes by in its question; empty for `details`, which asks none.
std::string_view app_action_label(AppAction action);
// `action_label` is the label of an app action (app_action_label); it is both title and first value.
Confirmation confirm_android_app_action(std::string_view action_label, std::string_view package,
                                        std::uint32_t user, std::string_view serial);
Confirmation confirm_android_reboot(std::string_view serial);
Confirmation confirm_android_agent(bool install, std::string_view serial);
Confirmation confirm_serial_write(std::string_view command);

} // namespace vade
