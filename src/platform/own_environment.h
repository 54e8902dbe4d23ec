// The variables of the process's environment that are the workbench's own
// rather than the technician's session's: what the update lab hands it and
// what it sets for its own web engine. A program that the workbench opens
// for the technician (GioOpener) gets the session's environment without
// them, so that whatever is started from it, the workbench's own launcher
// included, starts as it would from the desktop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vade {

// Notes `name` as the workbench's own, whether or not it is set now.
void note_own_variable(std::string_view name);

// Sets `name` for this process and what it starts for its own work, and
// notes it as its own. Only before other threads may read the environment.
bool set_own_variable(std::string_view name, std::string_view value);

// Every name noted so far, each once.
std::vector<std::string> own_variables();

} // namespace vade
