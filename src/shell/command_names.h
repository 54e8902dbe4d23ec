// The names of the page commands, in one place for the command table and the
// permission tables.
#pragma once

#include <array>
#include <string_view>

namespace vade {

// What the application window may call (and the update lab, once granted).
inline constexpr std::array<std::string_view, 13> application_commands{
    "desktop_bootstrap", "desktop_ready",     "auth_status",       "auth_open_profile", "auth_profile_avatar",
    "auth_start",        "auth_cancel",       "auth_reopen",       "auth_logout",       "workspace_request",
    "workspace_stop",    "android_devices",   "android_read",
};

// The update lab's own two.
inline constexpr std::array<std::string_view, 2> update_lab_commands{"update_start", "update_status"};

} // namespace vade
