/*
 * The refresh argument wins; otherwise an absent update root variable gives the update lab, and a
 * present one gives the supervised application.
 */
#include "shell/start_mode.h"

#include "update/supervisor.h"

namespace vade {

StartMode choose_start_mode(int argc, const char* const* argv, const update::Environment& env) {
    if (argc > 1 && argv[1] && std::string_view(argv[1]) == refresh_launcher_argument)
        return StartMode::launcher_refresh;
    if (!env(update::root_variable)) return StartMode::update_lab;
    return StartMode::supervised_application;
}

} // namespace vade
