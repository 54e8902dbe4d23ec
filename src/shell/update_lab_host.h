// The update lab inside the shell: what its worker asks of the window (the
// runtime grant, the kept store locks, hiding, the exit) and the lab's two
// commands on the command surface.
#pragma once

#include <functional>
#include <memory>

#include "platform/file_lock.h"
#include "platform/shell.h"
#include "shell/acl.h"
#include "shell/app_config.h"
#include "shell/commands.h"
#include "update/release_store.h"
#include "update/update_lab.h"
#include "update/update_worker.h"

namespace vade {

// Held as managed state while this process serves as the current release:
// no other launcher updates the store or starts a release meanwhile.
struct KeptUpdateLocks {
    update::UpdateStore store;
    LockedFile running_lock;
};

class ShellLabHost final : public update::LabShell {
public:
    // `become_application` runs just before the grant: what the process
    // needs as the application and must not hold while it only supervises
    // (the sign-in state with its lease).
    ShellLabHost(Shell& shell, std::shared_ptr<Acl> acl, std::function<void()> become_application = nullptr)
        : shell_(shell), acl_(std::move(acl)), become_application_(std::move(become_application)) {}

    // Opens the application's commands to the lab's window and moves its
    // page to the application's website data.
    update::UpdateResult<void> grant_local_application() override;
    // A second value is dropped, which closes its two handles.
    void keep(update::UpdateStore store, LockedFile running_lock) override;
    void hide_updater_window() override;
    void exit_application(int code) override;

private:
    Shell& shell_;
    std::shared_ptr<Acl> acl_;
    std::function<void()> become_application_;
};

// update_start replies null; update_status the progress record.
void add_update_lab_commands(CommandBodies& bodies, std::shared_ptr<update::LabState> lab,
                             update::WorkerLauncher launch);

} // namespace vade
