// Keeping the installed launcher in step with the committed release: the
// check a supervised application runs in the background once its page is
// ready, and the refresh mode of the executable that replaces the launcher.
#pragma once

#include <functional>

namespace vade::update {

// The "--refresh-launcher" mode: replaces the installed launcher from the
// committed release and starts a successor. Diagnostics go to standard
// error; the caller then ends the process with 0 whatever happened.
void run_launcher_refresh_mode();

// Once per process, from desktop_ready: when the installed launcher is stale,
// starts the refresh mode and asks the application to exit with 0 through
// `exit_application`. Returns at once; the work runs on its own thread.
void refresh_launcher_in_background(std::function<void(int)> exit_application);

} // namespace vade::update
