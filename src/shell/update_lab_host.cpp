/*
 * Implements what the update worker asks of the shell and fills in the lab's two command bodies on
 * the command surface.
 */
#include "shell/update_lab_host.h"

#include <utility>

namespace vade {

update::UpdateResult<void> ShellLabHost::grant_local_application() {
    // Exchanging the callback for null before calling it means a repeated grant runs it at most
    // once.
    if (become_application_) std::exchange(become_application_, nullptr)();
    // If the capability cannot be added, the become-application step has already run and the page
    // move is skipped.
    if (auto added = acl_->add_capability(verified_local_updater_capability()); !added)
        return std::unexpected(update::UpdateError::message(added.error()));
    // From here on the window shows the application's pages, which keep
    // their website data in one place whatever the start.
    shell_.move_pages_to_application_data();
    return {};
}

void ShellLabHost::keep(update::UpdateStore store, LockedFile running_lock) {
    (void)shell_.state().manage(std::make_shared<KeptUpdateLocks>(std::move(store), std::move(running_lock)));
}

void ShellLabHost::hide_updater_window() { (void)shell_.hide_window(std::string(updater_window_label)); }

void ShellLabHost::exit_application(int code) { shell_.exit(code); }

void add_update_lab_commands(CommandBodies& bodies, std::shared_ptr<update::LabState> lab,
                             update::WorkerLauncher launch) {
    // Replies null once the run is started; a refusal from update_start is passed on as its text.
    bodies.update_start = [lab, launch = std::move(launch)]() -> BodyResult {
        if (auto started = update::update_start(lab, launch); !started) return std::unexpected(started.error());
        return json(nullptr);
    };
    bodies.update_status = [lab]() -> BodyResult {
        auto status = update::update_status(*lab);
        if (!status) return std::unexpected(status.error());
        return update::progress_to_json(*status);
    };
}

} // namespace vade
