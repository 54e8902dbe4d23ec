// Which of its three modes the executable runs, from its first argument and
// its environment, looked at in a fixed order and nothing else.
#pragma once

#include <string_view>

#include "update/startup_handshake.h"

namespace vade {

enum class StartMode {
    launcher_refresh,         // replaces a stale launcher and starts its successor; no window
    update_lab,               // window "updater": checks, stores and starts a verified release
    supervised_application,   // window "main", after the start-up handshake
};

inline constexpr std::string_view refresh_launcher_argument = "--refresh-launcher";

// Only the argument after the program name counts, compared bytewise; a
// VADE_UPDATE_ROOT set to the empty text is present.
StartMode choose_start_mode(int argc, const char* const* argv, const update::Environment& env);

} // namespace vade
