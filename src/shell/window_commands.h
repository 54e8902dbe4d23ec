// The shell's own page commands: what a page's title bar does to its window
// (`plugin:window|…`) and the page's event subscriptions (`plugin:event|…`).
// Their arguments are read and checked here, once for every backend, with the
// command surface's refusal texts; a backend does only the operation.
#pragma once

#include <string_view>

#include "platform/shell.h"

namespace vade {

// A page reaches only its own window: any other label names no window for it.
inline constexpr std::string_view window_not_found = "window not found";

// Answers one "plugin:…" call that has passed the access check. Loop thread.
void run_shell_command(Shell& shell, Invoke call);

} // namespace vade
