// The body of the update lab: decides which verified release this launch
// runs. It opens the store, checks the signed feed, adopts the installed
// launcher as the first release when the store is empty, fetches a newer
// release, and then either supervises a started release until it ends (the
// launcher then exits 0) or finds that this very executable is the current
// release and turns the lab's window into the application. Its only outputs
// are the progress phases, the store and the end of the process.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "platform/file_lock.h"
#include "update/release_store.h"
#include "update/signed_release.h"
#include "update/update_lab.h"

namespace vade::update {

inline constexpr char invalid_update_origin_text[] = "invalid update origin";
inline constexpr char no_verified_release_text[] = "no verified installed release";
inline constexpr char update_user_agent[] = "RuzozIvevUpdate/1";
inline constexpr char store_folder_name[] = "installation";
inline constexpr char output_log_folder_name[] = "logs";
inline constexpr std::chrono::seconds update_connect_timeout{3};
inline constexpr std::chrono::seconds update_stall_timeout{120};
inline constexpr std::chrono::seconds update_startup_timeout{45};

// What the worker asks of the shell that hosts the lab.
class LabShell {
public:
    virtual ~LabShell() = default;
    // Lets window "updater" call the application's commands; called while
    // the progress lock is held, so a page that reads local_ready can use them.
    virtual UpdateResult<void> grant_local_application() = 0;
    // Kept until the process ends, so no other launcher updates the store or
    // starts a release while this process serves as the application.
    virtual void keep(UpdateStore store, LockedFile running_lock) = 0;
    // Failures are ignored.
    virtual void hide_updater_window() = 0;
    virtual void exit_application(int code) = 0;
};

// The built-in service and key in the product; tests put their own.
struct UpdateWorkerSettings {
    std::string origin;
    std::string trust_key_text;
    ReleasePolicy policy = ReleasePolicy::built_in();
    std::filesystem::path ca_file;                  // empty: the system's roots
    std::optional<std::filesystem::path> running;   // none: this process's own file
    std::chrono::milliseconds startup_timeout = update_startup_timeout;
    const Clock* clock = nullptr;                   // the system's when null
    Sleeper* sleeper = nullptr;
    // Where a supervised release's output is kept; empty: dropped.
    std::filesystem::path output_log_folder;

    // The built-in service and key; the output kept in the data root's `logs`.
    static UpdateWorkerSettings built_in();
};

// One run on the calling thread. A failure sets the phase (unavailable when
// the verified executable cannot be run, error otherwise) and clears
// `started` so the page may try again; the store is closed before that.
void run_update_lab_worker(const std::shared_ptr<LabState>& lab, LabShell& shell,
                           const UpdateWorkerSettings& settings = UpdateWorkerSettings::built_in());

// The run on a detached thread of its own, as update_start starts it,
// marked going until its end (mark_run_going, mark_run_ended). The shell
// must outlive the run: the lab's end waits for it (stop_update_run).
WorkerLauncher detached_worker(std::shared_ptr<LabShell> shell,
                               UpdateWorkerSettings settings = UpdateWorkerSettings::built_in());

} // namespace vade::update
